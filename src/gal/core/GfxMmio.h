// Register access, delays, PCI configuration access and the run mode.
//
// Every access of the engine library to the display engine goes through this
// layer: one load or store of the stated width per operation, no caching, no
// reordering. The read-modify-write forms are not atomic; all callers run on
// the single firmware thread.
#pragma once

#include "uefi/UefiBaseType.h"

// Physical base of the display engine's register aperture (BAR0); 0 until
// InitializeGfxMmioBase has run.
extern UINT64 GfxMmioBase;
// 1 when the driver runs against a simulated display engine, else 0. Fixed by
// the entry point before anything else runs.
extern UINT8 SimulationMode;

UINT32 GfxMmioRead32(UINT32 Offset);
VOID GfxMmioWrite32(UINT32 Offset, UINT32 Value);
// Masks are the complement of the bits to clear: And32(Offset, 0x7FFFFFFF)
// clears bit 31.
VOID GfxMmioAnd32(UINT32 Offset, UINT32 Mask);
VOID GfxMmioOr32(UINT32 Offset, UINT32 Bits);
VOID GfxMmioAndThenOr32(UINT32 Offset, UINT32 Mask, UINT32 Bits);
UINT64 GfxMmioRead64(UINT32 Offset);
VOID GfxMmioWrite64(UINT32 Offset, UINT64 Value);

// Busy delay through the firmware's Stall service.
VOID MicroSecondDelay(UINTN Microseconds);

// Packed PCI configuration address: bus << 20 | device << 15 | function << 12 | register.
#define PCI_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((((UINTN)(Bus)) << 20) | (((UINTN)(Device)) << 15) | (((UINTN)(Function)) << 12) | ((UINTN)(Register)))

// Configuration mechanism #1 through ports 0xCF8/0xCFC, with the address port's
// previous content and the interrupt state restored afterwards.
UINT8 PciRead8(UINTN Address);
UINT16 PciRead16(UINTN Address);
UINT32 PciRead32(UINTN Address);
VOID PciWrite32(UINTN Address, UINT32 Value);

// Graphics device location.
#define GFX_PCI_BUS 0
#define GFX_PCI_DEVICE 2
#define GFX_PCI_FUNCTION 0

// Reads BAR0 of the graphics device into GfxMmioBase. EFI_NOT_READY if memory
// decoding is off or the BAR is unprogrammed.
EFI_STATUS InitializeGfxMmioBase(VOID);

// Budget used instead of the caller's in simulation mode, where the caller asks.
#define GFX_POLL_SIMULATION_BUDGET_US 60000000U

enum GFX_POLL_SIMULATION { GfxPollSameInSimulation, GfxPollSimulationBudget };

// The bounded poll: reads Offset until (value AND Mask) == Expected, stalling
// IntervalUs after every failed read until BudgetUs is used up. EFI_SUCCESS
// when the condition held, EFI_TIMEOUT otherwise; the caller logs and maps the
// time-out to its own status.
EFI_STATUS GfxMmioPoll32(UINT32 Offset, UINT32 Mask, UINT32 Expected, UINT32 BudgetUs, UINT32 IntervalUs,
                         GFX_POLL_SIMULATION Simulation);

// Converts the simulation build setting: 1 exactly turns simulation on.
UINT8 SimulationModeFromSetting(const CHAR8* Setting);
