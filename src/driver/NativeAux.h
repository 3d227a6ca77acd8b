// Native DPCD access through the AUX channels for other platform software:
// one constant protocol instance on the graphics controller from the first
// Start to Stop without children.
#pragma once

#include "uefi/Protocol/TavixSideProtocols.h"
#include "uefi/UefiBaseType.h"

// The AUX channel code of a VBT AUX port number (0 A, 2 B, 4 C, 6 D, 8 E,
// 10 F); FALSE for any other number.
BOOLEAN GetAuxChannelNumber(UINT32 AuxPort, UINT8* AuxChannel);

EFI_STATUS EFIAPI NativeAuxProtocolRead(UINT32 AuxPort, UINT32 DpcdAddress, UINT32 ByteCount, UINT8* ReadBuffer);
EFI_STATUS EFIAPI NativeAuxProtocolWrite(UINT32 AuxPort, UINT32 DpcdAddress, UINT32 ByteCount, UINT8* WriteBuffer);

EFI_STATUS InstallNativeAuxProtocol(EFI_HANDLE Controller);
EFI_STATUS UninstallNativeAuxProtocol(EFI_HANDLE Controller);
// TRUE while the instance is installed (unload takes away what Stop left).
extern BOOLEAN mNativeAuxInstalled;
extern EFI_HANDLE mNativeAuxController;
