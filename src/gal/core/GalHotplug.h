// Hot-plug detection and brightness dispatch: the two engine entries between
// the UEFI side and the hardware that the hot-plug poll and the panel's
// brightness protocol use.
//
// Firmware gets no hot-plug interrupt: the poll reads the interrupt identity
// and hot-plug control registers of the PCH (south) and of the display
// engine's Type-C and FLX ports (north), reports whether a monitor was plugged
// or unplugged and clears what it read, so that each event is reported once.
// When nothing was plugged it compares the lid with its last state.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/Protocol/PlatformGopPolicy.h"
#include "uefi/UefiBaseType.h"

// South (PCH) display interrupt identity: the hot-plug summary bits of DDI B
// (bit 17) and of DDI C-F in legacy mode (bits 24-27). Write 1 to clear.
#define SOUTH_INTERRUPT_IDENTITY_REG 0xC4008U
#define SOUTH_HOTPLUG_SUMMARY_BITS 0x0F020000U
// South hot-plug control of the DDI ports: DDI B short (bit 4) and long
// (bit 5) pulse status.
#define SOUTH_HOTPLUG_CTL_DDI_REG 0xC4030U
#define SOUTH_HOTPLUG_DDI_B_LONG_PULSE 0x20U
#define SOUTH_HOTPLUG_DDI_B_STATUS_BITS 0x30U
// South hot-plug control of the Type-C ports in legacy mode: per DDI C-F a
// nibble with short (bit 0) and long (bit 1) pulse status.
#define SOUTH_HOTPLUG_CTL_TC_REG 0xC4034U
#define SOUTH_HOTPLUG_TC_STATUS_BITS 0x3333U
// Long-pulse bits of DDI C (0x0002), D (0x0020), E (0x0200) and F (0x2000),
// the same in the south Type-C control and the north controls.
#define HOTPLUG_TC_LONG_PULSE_BITS 0x2222U
#define HOTPLUG_TC_LONG_PULSE_C 0x0002U
#define HOTPLUG_TC_LONG_PULSE_D 0x0020U
#define HOTPLUG_TC_LONG_PULSE_E 0x0200U
#define HOTPLUG_TC_LONG_PULSE_F 0x2000U
// North hot-plug interrupt identity: FLX ports (bits 0-3) and Type-C ports
// (bits 16-19), DDI C first. Write 1 to clear.
#define NORTH_HOTPLUG_IDENTITY_REG 0x44478U
#define NORTH_HOTPLUG_FLX_BITS 0x0000000FU
#define NORTH_HOTPLUG_TC_BITS 0x000F0000U
#define NORTH_HOTPLUG_IDENTITY_BITS 0x000F000FU
// North hot-plug controls of the FLX and Type-C ports: long-pulse status as in
// the south Type-C control.
#define NORTH_HOTPLUG_CTL_FLX_REG 0x44030U
#define NORTH_HOTPLUG_CTL_TC_REG 0x44038U

// A read that left status set is read and cleared again, at most this often.
#define GAL_HOTPLUG_PASSES 10U

// What the engine library needs from the platform to poll: whether the VBT
// enables hot-plug at all (block 1 offset 4 bit 7) and the lid.
struct GAL_HOTPLUG_PLATFORM {
  BOOLEAN HotplugSupported;
  // The platform's lid query; NULL when the platform does not report the lid.
  // Asked only when no hot-plug was seen.
  GET_PLATFORM_LID_STATUS GetLidStatus;
  // The lid status last read (1 open): compared with the platform's answer
  // and updated when it changed. Needed only with GetLidStatus.
  UINT32* LidStatus;
};

// EFI_SUCCESS when a monitor was plugged or unplugged or the lid changed,
// EFI_NOT_FOUND otherwise (also without hot-plug support, when no register is
// touched). EFI_INVALID_PARAMETER for a missing platform record, or a lid
// query without the lid status to compare with.
EFI_STATUS GalDetectHotplug(const GAL_HOTPLUG_PLATFORM* Platform);

// The clearing steps of one pass: the control registers' status bits, then
// the interrupt identity. EFI_SUCCESS when the identity reads back clear,
// EFI_DEVICE_ERROR (after an ERROR line) when a register kept status bits.
EFI_STATUS ClearSouthHpdBits(VOID);
EFI_STATUS ClearNorthHpdBits(VOID);

// The panel encoders' brightness entries. Tests replace entries; a fresh image
// load restores them.
struct GAL_BRIGHTNESS_OPERATIONS {
  VOID (*EdpSetBrightnessLevel)(LFP_PRIVATE_DATA* PanelData);
  VOID (*MipiDsiSetBrightnessLevel)(DISPLAY_DEVICE* DisplayDevice);
  BOOLEAN (*MipiDsiPanelEnabled)(VOID);
};
extern GAL_BRIGHTNESS_OPERATIONS mGalBrightnessOperations;

// The built-in panel of a child (DisplayDevice[0], then [1]) with its private
// data, or NULL.
DISPLAY_DEVICE* GalGetChildPanel(const GFX_CHILD_INFO* GfxChildInfo);

// Stores Level (0-255) as the panel's current backlight level and hands it to
// the panel's encoder (a MIPI panel only once it has been enabled). The level
// is applied even below the panel's minimum, and EFI_UNSUPPORTED then tells
// the caller so. EFI_INVALID_PARAMETER for a level above 255 or no child;
// EFI_NOT_FOUND when the child has no built-in panel.
EFI_STATUS GalSetBrightnessLevel(GFX_CHILD_INFO* GfxChildInfo, UINT32 Level);
