// Hot-plug polling. Firmware gives the driver no interrupt, so after the
// first Start a periodic timer looks once a second for monitors plugged or
// unplugged and for a lid that opened or closed. On a change the driver
// removes its child handles, detects the displays again (the VBT is not read
// again), installs the new children and connects the new GOP child, so that
// the console follows the monitors.
#pragma once

#include "base/EfiLock.h"
#include "uefi/UefiTables.h"

// Once a second, in the timer's 100 ns units.
#define HOTPLUG_POLL_PERIOD 10000000ULL

// Allocated once per first Start.
struct HOTPLUG_CONTEXT {
  EFI_HANDLE ControllerHandle;
  // Re-entry guard: raises to TPL_CALLBACK while held.
  EFI_LOCK Lock;
  // A change was seen whose children could not all be replaced yet (a
  // consumer would not let go of a child): the next tick tries again.
  BOOLEAN RebuildPending;
  // The built-in panel's backlight level as it was set while the panel was
  // attached; given back to the panel when detection finds it again.
  BOOLEAN PanelBrightnessKnown;
  UINT32 PanelBrightness;
};

extern EFI_EVENT mHotplugTimerEvent;
extern HOTPLUG_CONTEXT* mHotplugContext;
// Tested by Stop and unload.
extern BOOLEAN mHotplugHandlerInstalled;
extern BOOLEAN mHotplugEventCreated;

// Creates the context and the periodic timer (first Start). A failure is
// logged and leaves nothing behind; Start goes on without polling.
EFI_STATUS InstallGfxHotPlugHandler(EFI_HANDLE Controller);

// The timer notification (TPL_CALLBACK). Returns at once when a previous run
// has not finished.
VOID EFIAPI HotplugHandler(EFI_EVENT Event, VOID* Context);

// Closes the timer event, so that no notification is pending or comes, and
// frees the context (Stop without children, unload). Nothing to do when the
// handler is not installed.
VOID UninstallGfxHotPlugHandler(VOID);
