// The driver's protocols for other platform software: the built-in panel's
// brightness and its self test, published on the GOP child that shows the
// panel, and native DPCD access through the AUX channels, published on the
// graphics controller.
#pragma once

#include "uefi/UefiBaseType.h"

inline constexpr EFI_GUID gDisplayBrightnessProtocolGuid = {
    0x6FF23F1D, 0x877C, 0x4B1B, {0x93, 0xFC, 0xF1, 0x42, 0xB2, 0xEE, 0xA6, 0xA7}};
inline constexpr EFI_GUID gDisplayBistProtocolGuid = {
    0xF51DD33A, 0xE57F, 0x4020, {0xB4, 0x66, 0xF4, 0xC1, 0x71, 0xC6, 0xE4, 0xF7}};
inline constexpr EFI_GUID gNativeAuxProtocolGuid = {
    0xC7D4703B, 0x0F36, 0x4E51, {0xA9, 0x83, 0x5E, 0x61, 0xAC, 0xB8, 0x68, 0x3C}};

#define DISPLAY_BRIGHTNESS_PROTOCOL_REVISION 1
#define DISPLAY_BIST_PROTOCOL_REVISION 1
#define NATIVE_AUX_PROTOCOL_REVISION 1

// Brightness levels run from 0 to 255.
#define DISPLAY_BRIGHTNESS_LEVEL_MAX 255U

struct DISPLAY_BRIGHTNESS_PROTOCOL;

typedef EFI_STATUS(EFIAPI* DISPLAY_BRIGHTNESS_GET_MAX_LEVEL)(DISPLAY_BRIGHTNESS_PROTOCOL* This,
                                                             UINT32* MaxBrightnessLevel);
typedef EFI_STATUS(EFIAPI* DISPLAY_BRIGHTNESS_GET_CURRENT_LEVEL)(DISPLAY_BRIGHTNESS_PROTOCOL* This,
                                                                 UINT32* CurrentBrightnessLevel);
typedef EFI_STATUS(EFIAPI* DISPLAY_BRIGHTNESS_SET_LEVEL)(DISPLAY_BRIGHTNESS_PROTOCOL* This, UINT32 BrightnessLevel);

struct DISPLAY_BRIGHTNESS_PROTOCOL {
  UINT64 Revision;
  DISPLAY_BRIGHTNESS_GET_MAX_LEVEL GetMaxBrightnessLevel;
  DISPLAY_BRIGHTNESS_GET_CURRENT_LEVEL GetCurrentBrightnessLevel;
  DISPLAY_BRIGHTNESS_SET_LEVEL SetBrightnessLevel;
};
static_assert(offsetof(DISPLAY_BRIGHTNESS_PROTOCOL, GetMaxBrightnessLevel) == 8);
static_assert(sizeof(DISPLAY_BRIGHTNESS_PROTOCOL) == 32);

struct DISPLAY_BIST_PROTOCOL;

typedef EFI_STATUS(EFIAPI* DISPLAY_BIST_ENABLE)(DISPLAY_BIST_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* DISPLAY_BIST_DISABLE)(DISPLAY_BIST_PROTOCOL* This);

struct DISPLAY_BIST_PROTOCOL {
  UINT64 Revision;
  DISPLAY_BIST_ENABLE GalEnableBist;
  DISPLAY_BIST_DISABLE GalDisableBist;
};
static_assert(sizeof(DISPLAY_BIST_PROTOCOL) == 24);

// The members take no instance: there is one AUX controller per engine.
// AuxPort is the VBT's AUX channel code of a port (0 A, 2 B, 4 C, 6 D, 8 E,
// 10 F); ByteCount is 1 to 16.
typedef EFI_STATUS(EFIAPI* NATIVE_AUX_READ)(UINT32 AuxPort, UINT32 DpcdAddress, UINT32 ByteCount, UINT8* ReadBuffer);
typedef EFI_STATUS(EFIAPI* NATIVE_AUX_WRITE)(UINT32 AuxPort, UINT32 DpcdAddress, UINT32 ByteCount, UINT8* WriteBuffer);

struct NATIVE_AUX_PROTOCOL {
  UINT64 Revision;
  NATIVE_AUX_READ NativeAuxProtocolRead;
  NATIVE_AUX_WRITE NativeAuxProtocolWrite;
};
static_assert(sizeof(NATIVE_AUX_PROTOCOL) == 24);
