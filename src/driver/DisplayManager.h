// The display manager: the displays the VBT declares, those that are really
// there, and the children that show them.
//
// Lists keep creation order (tail insertion), so the first element is the
// preferred one. Attached displays are copies of supported ones, so detection
// never changes a supported record. The lists live from the first Start to
// Stop without children.
#pragma once

#include "base/List.h"
#include "display/DisplayDevice.h"
#include "driver/VbtBlocks.h"
#include "uefi/UefiBaseType.h"

// One DISPLAY_DEVICE per display the VBT declares.
extern LIST_ENTRY mSupportedDisplays;
// Copies of the supported displays whose detection succeeded, or a fake DVI.
extern LIST_ENTRY mAttachedDisplays;
// DXE_GFX_CHILD_DEVICE records, each with its GFX_CHILD_INFO.
extern LIST_ENTRY mDxeGfxChildDeviceList;

// Builds all three lists (first Start).
VOID InitializeDisplayManager(VOID);

// The steps, also run again by hot-plug handling (all but the first).
VOID EnumerateSupportedDisplays(VOID);
VOID EnumerateAttachedDisplays(VOID);
VOID AddFakeDviDisplay(VOID);
VOID EnumerateDxeGfxChildDevices(VOID);

// Private data of one display from block 2 entry ChildIndex and the blocks
// it points to.
VOID EnumerateLFPPrivateData(DISPLAY_DEVICE* DisplayDevice, UINT32 ChildIndex);
VOID EnumerateEFPPrivateData(DISPLAY_DEVICE* DisplayDevice, UINT32 ChildIndex);
VOID InitializeEfpDisplayDevice(DISPLAY_DEVICE* DisplayDevice, const VBT_CHILD_DEVICE* Child);

// The block 2 entry ChildIndex (0-7), or NULL when the block is absent or the
// entry is not wholly inside it.
const VBT_CHILD_DEVICE* GetVbtChildDevice(UINT32 ChildIndex);

// OR of the slot bits of all attached displays.
UINT8 GetAttachedDisplaysVector(VOID);
// Slot bit of one display (LFP 0x08, EFP by EfpIndex; 0 for anything else).
UINT8 GetDisplaySlotBit(const DISPLAY_DEVICE* DisplayDevice);

// First attached display in the slot SlotBit.
EFI_STATUS GetDisplayDeviceFromVector(UINT8 SlotBit, DISPLAY_DEVICE** DisplayDevice);

// A new record with its own copies of Edid and PrivateData (the pointers
// inside the private data are shared), or NULL.
DISPLAY_DEVICE* CopyOf(const DISPLAY_DEVICE* DisplayDevice);

// Clean-up (Stop without children, hot-plug).
VOID FreeDxeGfxChildDevices(VOID);
VOID FreeAttachedDisplays(VOID);
VOID FreeAllDisplays(VOID);
