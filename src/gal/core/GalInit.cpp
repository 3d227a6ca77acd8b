#include "gal/core/GalInit.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalIdTables.h"
#include "gal/core/GalModeSet.h"
#include "gal/core/GfxMmio.h"
#include "gal/power/PowerWell.h"

MODULE_STATE constinit UINT32 mGalInitPath = GalInitPathNone;
// Size of the global GTT the platform firmware allocated, in MB.
MODULE_STATE constinit UINT32 mGttSize = 0;

namespace {

#define PCH_PCI_BUS 0
#define PCH_PCI_DEVICE 31
#define PCH_PCI_FUNCTION 0

constexpr UINT32 kGttSizeMb[4] = {0, 2, 4, 8};

// Combo PHY compensation reference values, indexed by process + 2 x voltage.
// Row 1 has no values: the PHY's own references are kept.
struct COMBO_PHY_REFERENCE {
  BOOLEAN Valid;
  UINT8 Dw1Bits23To16;
  UINT8 Dw1Bits7To0;
  UINT32 Dw9;
  UINT32 Dw10;
};
constexpr COMBO_PHY_REFERENCE kComboPhyReference[6] = {
    {TRUE, 0x00, 0x00, 0x62AB67BB, 0x51914F96}, {FALSE, 0, 0, 0, 0},
    {TRUE, 0x00, 0x00, 0x86E172C7, 0x77CA5EAB}, {TRUE, 0x00, 0x00, 0x93F87FE1, 0x8AE871C5},
    {TRUE, 0x00, 0x00, 0x98FA82DD, 0x89E46DC1}, {TRUE, 0x44, 0x00, 0x9A00AB25, 0x8AE38FF1},
};

BOOLEAN DisplaysRunning() {
  return (GfxMmioRead32(DISPLAY_SCRATCH_PAD_REG) & DISPLAY_SCRATCH_PAD_PIPES_MASK) != 0 ? TRUE : FALSE;
}

// AUX IO state bits examined at hand-over, with their count index. AUX E
// (bit 8) is not taken over.
struct INHERITED_AUX {
  UINT32 StateBit;
  UINT32 Index;
};
constexpr INHERITED_AUX kInheritedAux[] = {{1U << 0, 0}, {1U << 2, 1}, {1U << 4, 2}, {1U << 6, 3}, {1U << 10, 5}};

// Seeds the well counts with what the enables of the earlier boot stage would
// have produced: its displays hold wells 1-3, and well 4 when transcoder C
// runs.
VOID SeedPowerWellCounts() {
  if (!DisplaysRunning()) {
    PowerWellRefCount[1] = 0;
    PowerWellRefCount[2] = 0;
    PowerWellRefCount[3] = 0;
    PowerWellRefCount[4] = 0;
  } else if ((GfxMmioRead32(TRANS_CONF_C_REG) & TRANS_CONF_ENABLE_BIT) != 0) {
    PowerWellRefCount[1] = 4;
    PowerWellRefCount[2] = 3;
    PowerWellRefCount[3] = 2;
    PowerWellRefCount[4] = 1;
  } else {
    PowerWellRefCount[1] = 3;
    PowerWellRefCount[2] = 2;
    PowerWellRefCount[3] = 1;
    PowerWellRefCount[4] = 0;
  }
}

// An AUX channel left powered holds one use of itself and of the well it
// needs, as its enable would have taken.
VOID SeedAuxIoCounts() {
  for (UINT16& Count : AuxIoRefCount) {
    Count = 0;
  }
  UINT32 AuxState = GfxMmioRead32(PWR_WELL_CTL_AUX_REG);
  for (const INHERITED_AUX& Aux : kInheritedAux) {
    if ((AuxState & Aux.StateBit) != 0) {
      AuxIoRefCount[Aux.Index]++;
      if (Aux.Index == 0) {
        EnablePowerWell1();
      } else {
        EnablePowerWell3();
      }
    }
  }
}

}  // namespace

BOOLEAN DsmSizeFromCode(UINT32 Code, UINT32* SizeMb) {
  if (Code <= 0x10) {
    *SizeMb = Code * 32;
  } else if (Code == 0x20) {
    *SizeMb = 1024;
  } else if (Code == 0x30) {
    *SizeMb = 1536;
  } else if (Code == 0x40) {
    *SizeMb = 2048;
  } else if (Code >= 0xF0 && Code <= 0xFE) {
    *SizeMb = (Code - 0xEF) * 4;
  } else {
    return FALSE;
  }
  return TRUE;
}

EFI_STATUS InitializeGpuObject(VOID) {
  GfxDeviceId = PciRead16(PCI_LIB_ADDRESS(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, 0x02));
  GfxSteppingId = PciRead8(PCI_LIB_ADDRESS(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, 0x08));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GfxDeviceId = 0x%X and GfxSteppingId = 0x%X]\n", __func__, GfxDeviceId,
         GfxSteppingId));
  const UINT16* Table = SimulationMode != 0 ? mSimulationGpuDeviceIdTable : mGpuDeviceIdTable;
  UINTN Count = SimulationMode != 0 ? SIMULATION_GPU_DEVICE_ID_TABLE_SIZE : GPU_DEVICE_ID_TABLE_SIZE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index] == GfxDeviceId) {
      return EFI_SUCCESS;
    }
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported GFX ID: 0x%X found]\n", __func__, GfxDeviceId));
  return EFI_DEVICE_ERROR;
}

EFI_STATUS InitializePchObject(VOID) {
  PchDeviceId = PciRead16(PCI_LIB_ADDRESS(PCH_PCI_BUS, PCH_PCI_DEVICE, PCH_PCI_FUNCTION, 0x02));
  PchStepping = PciRead8(PCI_LIB_ADDRESS(PCH_PCI_BUS, PCH_PCI_DEVICE, PCH_PCI_FUNCTION, 0x08));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[PCH Device Id = 0x%X and Stepping value: 0x%X]\n", __func__, PchDeviceId,
         PchStepping));
  if (SimulationMode != 0) {
    PchType = PCH_TYPE_JPT_LP;
  } else {
    PchType = PCH_TYPE_UNKNOWN;
    for (const PCH_DEVICE_ID_RANGE& Range : mPchDeviceIdRanges) {
      if (PchDeviceId >= Range.First && PchDeviceId < Range.First + PCH_DEVICE_ID_RANGE_LENGTH) {
        PchType = Range.PchType;
        break;
      }
    }
    switch (PchType) {
      case PCH_TYPE_MPR_LP: DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[PCH Type is MPR LP.]\n", __func__)); break;
      case PCH_TYPE_MPR_H: DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[PCH Type is MPR H.]\n", __func__)); break;
      case PCH_TYPE_JPT_LP: DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[PCH Type is JPT LP.]\n", __func__)); break;
      case PCH_TYPE_JPT_H: DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[PCH Type is JPT H.]\n", __func__)); break;
      default:
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported PCH ID: 0x%X found]\n", __func__, PchDeviceId));
        return EFI_DEVICE_ERROR;
    }
  }
  // The raw clock follows the PCH fuse strap: 24 MHz (divider 23,
  // denominator 0) or 19.2 MHz (divider 18, denominator 4).
  if ((GfxMmioRead32(PCH_FUSE_STRAP_REG) & PCH_FUSE_STRAP_RAWCLK_24MHZ_BIT) != 0) {
    RawClockFrequency = 24000;
    GfxMmioAndThenOr32(PCH_RAWCLK_FREQ_REG, 0xC000FFFF, 0x00170000);
  } else {
    RawClockFrequency = 19200;
    GfxMmioAndThenOr32(PCH_RAWCLK_FREQ_REG, 0xC000FFFF, 0x10120000);
  }
  return EFI_SUCCESS;
}

VOID InitializeGfxFrameBufferBase(VOID) {
  UINT64 Low = PciRead32(PCI_LIB_ADDRESS(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, 0x18));
  UINT64 High = PciRead32(PCI_LIB_ADDRESS(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, 0x1C));
  GfxFrameBufferBase = ((High << 32) | Low) & ~(UINT64)0xF;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GFX FrameBuffer Base Address: 0x%lx]\n", __func__, GfxFrameBufferBase));
}

EFI_STATUS InitializeDsmSizeVariable(VOID) {
  UINT32 ControlWord = GfxMmioRead32(GFX_CONTROL_WORD_REG);
  mGttSize = kGttSizeMb[(ControlWord >> 6) & 0x3];
  DEBUG(
      (DEBUG_INFO, "[INFO]:[%a()]:[Amount of main memory pre-allocated by BIOS for GTT:%d MB]\n", __func__, mGttSize));
  UINT32 Code = (ControlWord >> 8) & 0xFF;
  UINT32 SizeMb;
  if (!DsmSizeFromCode(Code, &SizeMb)) {
    return EFI_DEVICE_ERROR;
  }
  DsmSize = SizeMb;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GsmTableIndex as per BIOS is: %d and GsmTableSize %dMB]\n", __func__, Code,
         DsmSize));
  return EFI_SUCCESS;
}

VOID InitializeVideoMemory(VOID) {
  // The stolen memory is 1 MB aligned.
  UINT64 Bdsm = GfxMmioRead64(BDSM_REG) & ~(UINT64)0xFFFFF;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[BDSM value from MMIO offset 0x1080C0: 0x%lx]\n", __func__, Bdsm));
  // One valid GTT entry per 4 KB page, so graphics address 4096 x i and the
  // same offset in the frame-buffer aperture reach stolen-memory page i. The
  // GTT holds 8-byte entries: a GTT smaller than the stolen memory needs
  // maps only its first part, and nothing is written past its end.
  UINT32 Entries = DsmSize * 256;
  UINT32 GttEntries = mGttSize * (1024 * 1024 / 8);
  if (Entries > GttEntries) {
    Entries = GttEntries;
  }
  for (UINT32 Index = 0; Index < Entries; Index++) {
    GfxMmioWrite64(GTT_BASE_OFFSET + 8 * Index, (Bdsm + 4096 * (UINT64)Index) | 1);
  }
}

VOID InitializeComboPhys(VOID) {
  static constexpr UINT32 kPhyBase[2] = {COMBO_PHY_A_BASE, COMBO_PHY_B_BASE};
  GfxMmioAnd32(COMBO_PHY_A_MISC_REG, 0xFF7FFFFF);
  GfxMmioAnd32(COMBO_PHY_B_MISC_REG, 0xFF7FFFFF);
  if (SimulationMode != 0) {
    GfxMmioWrite32(COMBO_PHY_A_BASE + COMBO_PHY_COMP_DW0, 0x100);
    GfxMmioWrite32(COMBO_PHY_B_BASE + COMBO_PHY_COMP_DW0, 0x100);
  }
  for (UINT32 Base : kPhyBase) {
    UINT32 Dw3 = GfxMmioRead32(Base + COMBO_PHY_COMP_DW3);
    UINT32 Process = (Dw3 >> 26) & 0x7;
    UINT32 Voltage = (Dw3 >> 24) & 0x3;
    UINT32 Row = Process + 2 * Voltage;
    // Rows past the table are not reported by the hardware; like row 1 they
    // keep the PHY's own references.
    if (Row >= sizeof(kComboPhyReference) / sizeof(kComboPhyReference[0]) || !kComboPhyReference[Row].Valid) {
      continue;
    }
    const COMBO_PHY_REFERENCE& Reference = kComboPhyReference[Row];
    GfxMmioAndThenOr32(Base + COMBO_PHY_COMP_DW1, 0xFF00FF00,
                       ((UINT32)Reference.Dw1Bits23To16 << 16) | Reference.Dw1Bits7To0);
    GfxMmioWrite32(Base + COMBO_PHY_COMP_DW9, Reference.Dw9);
    GfxMmioWrite32(Base + COMBO_PHY_COMP_DW10, Reference.Dw10);
  }
  GfxMmioOr32(COMBO_PHY_A_BASE + COMBO_PHY_COMP_DW0, 0x80000000);
  GfxMmioOr32(COMBO_PHY_B_BASE + COMBO_PHY_COMP_DW0, 0x80000000);
}

EFI_STATUS EnableDisplayBuffers(VOID) {
  GfxMmioAndThenOr32(DBUF_CTL_S1_REG, 0x7FFFFFFF, DBUF_POWER_REQUEST_BIT);
  if (GfxMmioPoll32(DBUF_CTL_S1_REG, DEBUF_POWER_STATE_BIT, DEBUF_POWER_STATE_BIT, 20, 2, GfxPollSimulationBudget) !=
      EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured during check of DEBUF_POWER_STATE_BIT for DBUF 1.]\n",
           __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioAndThenOr32(DBUF_CTL_S2_REG, 0x7FFFFFFF, DBUF_POWER_REQUEST_BIT);
  if (GfxMmioPoll32(DBUF_CTL_S2_REG, DEBUF_POWER_STATE_BIT, DEBUF_POWER_STATE_BIT, 20, 2, GfxPollSimulationBudget) !=
      EFI_SUCCESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Timeout occured during check of DEBUF_POWER_STATE_BIT for DBUF 2.]\n",
           __func__));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS InitializeDisplay(VOID) {
  GfxMmioOr32(PCH_RESET_HANDSHAKE_REG, 0x10);
  InitializeComboPhys();
  GfxMmioOr32(COMBO_PHY_A_BASE + COMBO_PHY_CL_DW5, 0x10);
  GfxMmioOr32(COMBO_PHY_B_BASE + COMBO_PHY_CL_DW5, 0x10);

  EFI_STATUS Status = EnablePowerWell1();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnablePowerWell1() has failed.]\n", __func__));
    return Status;
  }
  Status = EnablePowerWell2();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnablePowerWell2() has failed.]\n", __func__));
    return Status;
  }
  Status = EnablePowerWell3();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnablePowerWell3() has failed.]\n", __func__));
    return Status;
  }
  Status = InitializeCdClockFrequency();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InitializeCdClockFrequency() has failed.]\n", __func__));
    return Status;
  }
  EFI_STATUS BufferStatus = EnableDisplayBuffers();
  if (EFI_ERROR(BufferStatus)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[EnableDisplayBufer() has failed.]\n", __func__));
  }
  // MBUS credits, one field per write: bits 4:0 and 12:8 get 16, bits 19:16
  // and 21:20 get 1.
  GfxMmioAndThenOr32(MBUS_ABOX_CTL_REG, 0xFFFFFFE0, 16U << 0);
  GfxMmioAndThenOr32(MBUS_ABOX_CTL_REG, 0xFFFFE0FF, 16U << 8);
  GfxMmioAndThenOr32(MBUS_ABOX_CTL_REG, 0xFFF0FFFF, 1U << 16);
  GfxMmioAndThenOr32(MBUS_ABOX_CTL_REG, 0xFFCFFFFF, 1U << 20);
  return BufferStatus;
}

EFI_STATUS InitializeGal(VOID) {
  EFI_STATUS Status = InitializeGfxMmioBase();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[InitializeGfxMmioObject () failed with status: %r]\n", __func__,
           Status));
    return EFI_DEVICE_ERROR;
  }
  Status = InitializeGpuObject();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[InitializeGpuObject () failed with status: %r]\n", __func__, Status));
    return EFI_DEVICE_ERROR;
  }
  Status = InitializePchObject();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[InitializePchObject () failed with status: %r]\n", __func__, Status));
    return EFI_DEVICE_ERROR;
  }
  InitializeGfxFrameBufferBase();
  // An unrecognised size code leaves DsmSize at 0; every mode is then refused.
  InitializeDsmSizeVariable();

  SeedPowerWellCounts();
  SeedAuxIoCounts();

  if (!DisplaysRunning()) {
    mGalInitPath = GalInitPathCold;
    InitializeVideoMemory();
    Status = InitializeDisplay();
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[InitializeDisplay () failed]\n", __func__));
      return EFI_DEVICE_ERROR;
    }
  } else {
    mGalInitPath = GalInitPathInherited;
  }

  // Only a frequency the DE PLL makes from this reference can be running.
  UINT32 Reference = GetDssmReferenceFrequency();
  CurrentCdClock = CdClockFrequencyFromDecimal(GfxMmioRead32(CDCLK_CTL_REG) & CDCLK_CTL_DECIMAL_MASK, Reference);
  MaxCdClock = CdClockFrequencyFromDecimal(GfxMmioRead32(SWF06_REG) & CDCLK_CTL_DECIMAL_MASK, Reference);

  Status = EFI_SUCCESS;
  if (!WatermarkInit()) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[InitializeGal()]:[Watermark Initialization failed]\n"));
    Status = EFI_DEVICE_ERROR;
  }
  // No display may be active yet: the mode set and the adoption of lit
  // displays record them only after start-up. One recorded now would be
  // taken as running by the next mode set.
  for (UINT32 Slot = 0; Slot < GAL_DISPLAY_SLOT_COUNT; Slot++) {
    if (mCurrentActiveDisplays[Slot] != NULL) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Display slot %d is active before the engine is initialised]\n",
             __func__, Slot));
      Status = EFI_DEVICE_ERROR;
    }
  }
  return Status;
}
