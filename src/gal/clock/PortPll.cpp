// Port PLL selection and the power / configure / enable / map sequence and its
// reverse.
#include "gal/clock/PortPll.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/Dvfs.h"
#include "gal/clock/TypeCPhyPll.h"
#include "gal/core/GfxMmio.h"

// Brings up the PLL that clocks one display and takes it down again, working from the id held in
// the display's GFX_RESOURCES. PortPllSelect only returns an id, so it must be stored in Pll
// before PortPllConfiguration runs. Configuration raises the voltage, powers, programs and enables
// the PLL, routes it to the DDI, and then asks for the level the running clocks need.
// PortPllDisable goes the other way, starting with the DDI clock. Displays on the FLX PLL share it
// through FlxPllUserCount, so each successful configuration needs one matching disable.
MODULE_STATE constinit UINT32 FlxPllUserCount = 0;

namespace {

// Indexed by PLL id, so the order must follow the PLL_NONE to PLL_UNKNOWN defines; the last entry
// also serves every id beyond the table.
constexpr const CHAR16* kPllNames[] = {u"PLL NONE",      u"DPLL0",         u"DPLL1",         u"FLXPLL",
                                       u"TC1_CLOCK_PLL", u"TC2_CLOCK_PLL", u"TC3_CLOCK_PLL", u"TC4_CLOCK_PLL",
                                       u"CDCLOCK PLL",   u"UNKNOWN"};
// Indexed by DisplayType. The last entry, index 6, is what PortPllSelect uses for a type above
// DisplayTypeMipi.
constexpr const CHAR16* kDisplayTypeNames[] = {u"NO DEVICE", u"EDP", u"HDMI", u"DP", u"DVI", u"MIPI", u"UNKNOWN"};

// Indexed by PllId - DPLL0, so the third entry belongs to FLXPLL. Type-C PHY PLL ids must not
// reach these two tables.
constexpr UINT32 kComboPllCfgCr0[] = {0x164000, 0x164080, 0x164100};
constexpr UINT32 kComboPllCfgCr1[] = {0x164004, 0x164084, 0x164104};
// Keeps bits 31:26 only. Everything below is replaced, including the SSC enable in bit 25, so the
// FLX PLL runs without spread spectrum.
constexpr UINT32 kFlxPllCfgCr0Keep = 0xFC000000;
// DCO 8.1 GHz: integer 337, fraction 16384 from 24 MHz; integer 421,
// fraction 28672 from 19.2 MHz.
constexpr UINT32 kFlxPllCfgCr0Ref24000 = 0x01000151;
// Also used when the reference is 38.4 MHz, which the PLL halves. Check: (421 + 28672 / 32768) x
// 19.2 MHz = 8100 MHz.
constexpr UINT32 kFlxPllCfgCr0Ref19200 = 0x01C001A5;
// P 5, K 1, Q ratio field 1 with the Q divider off.
constexpr UINT32 kFlxPllCfgCr1 = 0x450;

// Clock-off bits of DDI A..F in DPCLKA_CFCR0.
constexpr UINT32 kDdiClockOffBit[] = {1U << 10, 1U << 11, 1U << 12, 1U << 13, 1U << 14, 1U << 21};
// Has entries for DDI A and B alone, so the DDI must be checked before it is used as an index.
constexpr UINT32 kDdiClockSourceMask[] = {0x3, 0xC};
constexpr UINT32 kTypeCClockSelectMask = 0x0FFFFFFF;
constexpr UINT32 kTypeCClockSelectTypeCPll = 0x80000000;

// The PLL waits: a first stall and test, ExtraChecks further rounds that may
// still succeed, then one last stall and read that does not count.
constexpr UINT32 kPowerWaitIntervalUs = 50;
// 10001 checks that count, 50 µs apart, give the PLL about half a second.
constexpr UINT32 kPowerWaitExtraChecks = 10000;
constexpr UINT32 kUnlockWaitIntervalUs = 10;
// 21 checks that count, 10 µs apart, so an unlock has to show within roughly 210 µs.
constexpr UINT32 kUnlockWaitExtraChecks = 20;

// Polls until the bit equals Set. The stall comes before each read, so even a PLL that reacts at
// once costs one interval.
BOOLEAN WaitForPllBit(UINT32 Offset, UINT32 Bit, BOOLEAN Set, UINT32 IntervalUs, UINT32 ExtraChecks) {
  for (UINT32 Check = 0; Check <= ExtraChecks; Check++) {
    MicroSecondDelay(IntervalUs);
    // Both sides are reduced to true or false first, because the masked bit and a BOOLEAN may hold
    // different non-zero values.
    if (((GfxMmioRead32(Offset) & Bit) != 0) == (Set != FALSE)) {
      return TRUE;
    }
  }
  // A bit that changes during this last stall is still reported as a time-out.
  MicroSecondDelay(IntervalUs);
  (VOID) GfxMmioRead32(Offset);
  return FALSE;
}

// Leaves out PLL_NONE and CDCLOCK_PLL. An id that passes has a non-zero enable register, which
// PortPllDisable relies on.
BOOLEAN IsPortPllId(UINT32 PllId) { return PllId >= DPLL0 && PllId <= TC4_CLOCK_PLL; }

BOOLEAN IsTypeCPhyPll(UINT32 PllId) { return PllId >= TC1_CLOCK_PLL && PllId <= TC4_CLOCK_PLL; }

// Does not test for NULL, so callers must first make sure that the display has private data.
UINT32 DisplayPll(DISPLAY_DEVICE* DisplayDevice) { return PortPllResources(DisplayDevice)->Pll; }

// Select code of the FLX PLL clock in a Type-C DDI clock select; 0 for a
// clock the FLX PLL does not give.
UINT32 FlxClockSelectCode(UINT32 ClockKhz) {
  switch (ClockKhz) {
    case 162000: return 0xC;
    case 270000: return 0xD;
    case 540000: return 0xE;
    case 810000: return 0xF;
    default: return 0;
  }
}

// Step 1 of the map: clock source of DDI A or B.
EFI_STATUS SelectComboPhyClockSource(UINT32 PllId, UINT32 Ddi) {
  if (Ddi != DdiTypeA && Ddi != DdiTypeB) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[DPLL0 doesn't support selected DDI.]\n", "MapDpllToDdi"));
    return EFI_INVALID_PARAMETER;
  }
  // DPLL0 gives source 0 and DPLL1 source 1. Routing DPLL1 to DDI B clears bits 3:2 and writes 1
  // << 2 = 0x4, leaving DDI A's field as it was.
  UINT32 Source = PllId - DPLL0;
  GfxMmioAndThenOr32(DPCLKA_CFCR0_REG, ~kDdiClockSourceMask[Ddi], Source << (2 * Ddi));
  return EFI_SUCCESS;
}

// Step 2 of the map: the Type-C DDI's clock select. A Type-C PHY PLL drives
// only its own port.
EFI_STATUS SelectTypeCClock(UINT32 PllId, UINT32 Ddi, UINT32 ClockKhz) {
  BOOLEAN TypeCDdi = Ddi >= DdiTypeC && Ddi <= DdiTypeF;
  // The port check compares offsets: TC2_CLOCK_PLL is 5 - 4 = 1 and so fits DDI D only. FLXPLL
  // skips this check because it may feed any of DDI C..F.
  if (!TypeCDdi || (IsTypeCPhyPll(PllId) && PllId - TC1_CLOCK_PLL != Ddi - DdiTypeC)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI Type for FLX/MG PLL.]\n", "MapDpllToDdi"));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Select = kTypeCClockSelectTypeCPll;
  if (PllId == FLXPLL) {
    UINT32 Code = FlxClockSelectCode(ClockKhz);
    // 0 works as the failure mark because the valid codes are 0xC to 0xF. The refusal comes before
    // the register write, so the old select stays.
    if (Code == 0) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid frequency for FLX PLL.]\n", "MapDpllToDdi"));
      return EFI_INVALID_PARAMETER;
    }
    // The code goes into bits 31:28, so 540000 kHz becomes 0xE0000000.
    Select = Code << 28;
  }
  GfxMmioAndThenOr32(DDI_CLK_SEL_REG(Ddi - DdiTypeC), kTypeCClockSelectMask, Select);
  return EFI_SUCCESS;
}

// FLX PLL of the first FLX user: power, the fixed 8.1 GHz DCO, enable.
VOID ConfigureFlxPll(DISPLAY_DEVICE* DisplayDevice) {
  // Takes no clock argument because the PLL always runs at the same rate; each port picks its own
  // link rate later in SelectTypeCClock. The power must be up before the configuration registers
  // are written, and the enable comes last so that the PLL locks on the new values.
  PortPllPowerEnable(DisplayDevice);
  UINT32 CfgCr0 = GetDssmReferenceFrequency() == 24000 ? kFlxPllCfgCr0Ref24000 : kFlxPllCfgCr0Ref19200;
  GfxMmioAndThenOr32(kComboPllCfgCr0[FLXPLL - DPLL0], kFlxPllCfgCr0Keep, CfgCr0);
  ProgramDPllRegister(kComboPllCfgCr1[FLXPLL - DPLL0], DPLL_CFGCR1_MASK, kFlxPllCfgCr1);
  PortPllEnable(DisplayDevice);
}

// Power, configure and enable a PLL that is not the FLX PLL.
EFI_STATUS ConfigureDedicatedPll(DISPLAY_DEVICE* DisplayDevice, UINT32 PllId, UINT32 ClockKhz) {
  PortPllPowerEnable(DisplayDevice);
  // The divider code may refuse the clock. In that case the enable below is skipped, so the PLL is
  // not started on settings that do not match the request.
  EFI_STATUS Status = IsTypeCPhyPll(PllId) ? ConfigureMGPhyPortPll(DisplayDevice, ClockKhz)
                                           : ConfigureComboPhyPortPll(DisplayDevice, ClockKhz);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Failed to configure %s ]", "PortPllConfiguration", PortPllName(PllId)));
    return Status;
  }
  PortPllEnable(DisplayDevice);
  return EFI_SUCCESS;
}

}  // namespace

GFX_RESOURCES* PortPllResources(DISPLAY_DEVICE* DisplayDevice) {
  // The size test guards the cast. The same pointer is read as GFX_RESOURCES here and as EFP or
  // LFP data in the next two functions, so GFX_RESOURCES has to sit at the start of both
  // structures.
  if (DisplayDevice == NULL || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(GFX_RESOURCES)) {
    return NULL;
  }
  return (GFX_RESOURCES*)DisplayDevice->PrivateData;
}

EFP_PRIVATE_DATA* PortPllEfpData(DISPLAY_DEVICE* DisplayDevice) {
  // DeviceClass tells which structure the private data holds; the size alone could not tell EFP
  // from LFP data.
  if (PortPllResources(DisplayDevice) == NULL || DisplayDevice->DeviceClass != DeviceClassEfp ||
      DisplayDevice->PrivateDataSize < sizeof(EFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

LFP_PRIVATE_DATA* PortPllLfpData(DISPLAY_DEVICE* DisplayDevice) {
  if (PortPllResources(DisplayDevice) == NULL || DisplayDevice->DeviceClass != DeviceClassLfp ||
      DisplayDevice->PrivateDataSize < sizeof(LFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

// Ids above the table are clamped to PLL_UNKNOWN, so any value can be logged.
const CHAR16* PortPllName(UINT32 PllId) { return kPllNames[PllId < PLL_UNKNOWN ? PllId : PLL_UNKNOWN]; }

BOOLEAN PortPllWaitForPowerState(UINT32 EnableRegister, BOOLEAN On) {
  return WaitForPllBit(EnableRegister, PORT_PLL_POWER_STATE_BIT, On, kPowerWaitIntervalUs, kPowerWaitExtraChecks);
}

BOOLEAN PortPllWaitForUnlock(UINT32 EnableRegister) {
  return WaitForPllBit(EnableRegister, PORT_PLL_LOCK_BIT, FALSE, kUnlockWaitIntervalUs, kUnlockWaitExtraChecks);
}

// 0 stands for "no register", and callers test for it before any access. The Type-C registers are
// 4 bytes apart: TC3_CLOCK_PLL gives 0x46030 + 4 x 2 = 0x46038.
UINT32 PortPllEnableRegister(UINT32 PllId) {
  switch (PllId) {
    case DPLL0: return 0x46010;
    case DPLL1: return 0x46014;
    case FLXPLL: return 0x46020;
    default: return IsTypeCPhyPll(PllId) ? 0x46030 + 4 * (PllId - TC1_CLOCK_PLL) : 0;
  }
}

UINT32 IsPllAlreadyEnabled(UINT32 PllId) {
  UINT32 Register = PortPllEnableRegister(PllId);
  if (Register == 0) {
    return 0;
  }
  // Tests the enable request, not the lock, so a PLL counts as taken from the moment PortPllEnable
  // writes the bit, even if it never locks.
  return (GfxMmioRead32(Register) & PORT_PLL_ENABLE_BIT) != 0 ? 1 : 0;
}

// Reads hardware state and reserves nothing. Two calls for combo PHY displays with no
// PortPllEnable between them return the same PLL.
UINT32 PortPllSelect(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid display device.]\n", __func__));
    return PLL_NONE;
  }
  UINT32 PllId;
  UINT32 Ddi = DisplayDevice->DdiType;
  if (Ddi >= DdiTypeC && Ddi <= DdiTypeF) {
    EFP_PRIVATE_DATA* Efp = PortPllEfpData(DisplayDevice);
    // Without EFP data the port state is unknown, and the port falls back to its own Type-C PHY
    // PLL.
    BOOLEAN Flx = Efp != NULL && Efp->TypeCPortState == TC_PORT_STATE_FLX;
    PllId = Flx ? FLXPLL : TC1_CLOCK_PLL + (Ddi - DdiTypeC);
  } else if (IsPllAlreadyEnabled(DPLL0) == 0) {
    PllId = DPLL0;
  } else if (IsPllAlreadyEnabled(DPLL1) == 0) {
    PllId = DPLL1;
  } else {
    PllId = PLL_NONE;
  }
  UINT32 Type = DisplayDevice->DisplayType <= DisplayTypeMipi ? DisplayDevice->DisplayType : 6;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Display Type %s. Pll Selected %s.]\n", __func__, kDisplayTypeNames[Type],
         PortPllName(PllId)));
  return PllId;
}

// Mask names the bits to replace. Value is not masked, so a bit outside Mask would be ORed into a
// field that was meant to be kept.
VOID ProgramDPllRegister(UINT32 Offset, UINT32 Mask, UINT32 Value) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DPLL programming register: 0x%x. Mask:0x%8x. Value 0x%8x] \n", __func__, Offset,
         Mask, Value));
  GfxMmioAndThenOr32(Offset, ~Mask, Value);
  (VOID) GfxMmioRead32(Offset);
}

VOID PortPllPowerEnable(DISPLAY_DEVICE* DisplayDevice) {
  UINT32 Register = PortPllEnableRegister(DisplayPll(DisplayDevice));
  if (Register == 0) {
    return;
  }
  // ORs the bit in, since the same register also holds the enable bit.
  GfxMmioOr32(Register, PORT_PLL_POWER_ENABLE_BIT);
  // In simulation mode the power state is not polled at all.
  if (SimulationMode != 0) {
    return;
  }
  if (!PortPllWaitForPowerState(Register, TRUE)) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()] :[Timeout occured during check of PLL power status.]\n", __func__));
  }
}

VOID PortPllEnable(DISPLAY_DEVICE* DisplayDevice) {
  UINT32 Register = PortPllEnableRegister(DisplayPll(DisplayDevice));
  if (Register == 0) {
    return;
  }
  GfxMmioOr32(Register, PORT_PLL_ENABLE_BIT);
  // The lock is awaited in simulation mode as well.
  if (!WaitForPllBit(Register, PORT_PLL_LOCK_BIT, TRUE, kPowerWaitIntervalUs, kPowerWaitExtraChecks)) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()] :[Timeout occured during check of PLL lock status.] \n", __func__));
  }
}

EFI_STATUS MapDpllToDdi(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz) {
  GFX_RESOURCES* Resources = PortPllResources(DisplayDevice);
  if (Resources == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid display device.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Ddi = DisplayDevice->DdiType;
  // The source is chosen while the DDI clock is still in its earlier state, and the clock-off bit
  // is cleared only after the select succeeded. The DDI is therefore not switched on with a
  // routing that was refused.
  EFI_STATUS Status = (Resources->Pll == DPLL0 || Resources->Pll == DPLL1)
                          ? SelectComboPhyClockSource(Resources->Pll, Ddi)
                          : SelectTypeCClock(Resources->Pll, Ddi, ClockKhz);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Both selects accept only DDI A..F, which all have a clock-off bit.
  GfxMmioAnd32(DPCLKA_CFCR0_REG, ~kDdiClockOffBit[Ddi]);
  return EFI_SUCCESS;
}

VOID TurnOffDdiClock(DISPLAY_DEVICE* DisplayDevice) {
  // The range check protects the index into the clock-off table, which ends at DDI F.
  if (DisplayDevice == NULL || DisplayDevice->DdiType > DdiTypeF) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDi type.]\n", __func__));
    return;
  }
  GfxMmioOr32(DPCLKA_CFCR0_REG, kDdiClockOffBit[DisplayDevice->DdiType]);
}

EFI_STATUS PortPllConfiguration(DISPLAY_DEVICE* DisplayDevice, UINT32 ClockKhz) {
  // The PLL is checked before the voltage is raised, so that a request that
  // cannot be served leaves the voltage level alone.
  GFX_RESOURCES* Resources = PortPllResources(DisplayDevice);
  if (Resources == NULL || !IsPortPllId(Resources->Pll)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:Unknown Port PLL is selected \n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // From here on the id is 1 to 7.
  UINT32 PllId = Resources->Pll;
  EFI_STATUS Status = SetMaxVoltageLevel();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[SetMaxVoltageLevel() has failed.]\n", __func__));
    return Status;
  }
  if (PllId != FLXPLL) {
    Status = ConfigureDedicatedPll(DisplayDevice, PllId, ClockKhz);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    // The FLX PLL is shared: only its first user switches it on.
    if (FlxPllUserCount == 0) {
      ConfigureFlxPll(DisplayDevice);
    }
    // A second user, even at another link rate, leaves the running PLL untouched. The user is
    // counted before the map, so the count does not depend on the map's result.
    FlxPllUserCount++;
  }
  // A map error is kept and returned at the end, so that the voltage request is still brought back
  // from the maximum.
  Status = MapDpllToDdi(DisplayDevice, ClockKhz);
  // Has to follow the map, because the bit-rate read-back of a running PLL looks at the DDI
  // clock-off and clock select bits.
  SetRequiredVoltageLevel(GetReqVoltageLvlforCdClk());
  DumpPortPllRegisters(DisplayDevice);
  return Status;
}

EFI_STATUS PortPllDisable(DISPLAY_DEVICE* DisplayDevice) {
  // The DDI is cut off first so that it does not run from a PLL that is being stopped. This
  // happens even if the PLL id turns out to be unknown.
  TurnOffDdiClock(DisplayDevice);
  GFX_RESOURCES* Resources = PortPllResources(DisplayDevice);
  if (Resources == NULL || !IsPortPllId(Resources->Pll)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:Unknown Port PLL is selected \n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT32 PllId = Resources->Pll;
  if (PllId == FLXPLL) {
    if (FlxPllUserCount == 0) {
      // More releases than users: the PLL is switched off and the count stays 0.
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[FLX PLL released without a user.]\n", __func__));
    } else {
      FlxPllUserCount--;
    }
  }
  // Evaluated after the decrement: with two users the first release leaves 1 and the PLL runs on,
  // the second leaves 0 and switches it off.
  BOOLEAN SharedStillUsed = PllId == FLXPLL && FlxPllUserCount != 0;
  EFI_STATUS Status = SetMaxVoltageLevel();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[SetMaxVoltageLevel() has failed.]\n", __func__));
    return Status;
  }
  UINT32 Register = PortPllEnableRegister(PllId);
  if (!SharedStillUsed) {
    GfxMmioAnd32(Register, ~PORT_PLL_ENABLE_BIT);
    // The PLL must lose its lock before its power is removed. On a time-out the function stops
    // here, with the power request and the raised voltage left in place.
    if (SimulationMode == 0 && !PortPllWaitForUnlock(Register)) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:Port PLL not unlocked \n", __func__));
      return EFI_TIMEOUT;
    }
  }
  // Also needed when the FLX PLL keeps running, since the maximum was requested above. With the
  // PLL off, its rate no longer has to be covered.
  SetRequiredVoltageLevel(GetReqVoltageLvlforCdClk());
  if (SharedStillUsed) {
    return EFI_SUCCESS;
  }
  // Power goes last, the reverse of the order used to switch on.
  GfxMmioAnd32(Register, ~PORT_PLL_POWER_ENABLE_BIT);
  if (SimulationMode != 0) {
    return EFI_SUCCESS;
  }
  if (!PortPllWaitForPowerState(Register, FALSE)) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()] :[Timeout occured during check of PLL power status.]\n", __func__));
    return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}

VOID DumpPortPllRegisters(DISPLAY_DEVICE* DisplayDevice) {
  GFX_RESOURCES* Resources = PortPllResources(DisplayDevice);
  UINT32 PllId = Resources != NULL ? Resources->Pll : PLL_NONE;
  // The tables below cover these three ids only. PLL_NONE, used when there are no resources,
  // leaves here too.
  if (PllId != DPLL0 && PllId != DPLL1 && PllId != FLXPLL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[MG PHY PLL registers are already dumped as part of enable.]\n",
           __func__));
    return;
  }
  UINT32 Enable = PortPllEnableRegister(PllId);
  UINT32 CfgCr0 = kComboPllCfgCr0[PllId - DPLL0];
  UINT32 CfgCr1 = kComboPllCfgCr1[PllId - DPLL0];
  DEBUG((DEBUG_INFO, "=========== Dumping %s registers ===============\n", PortPllName(PllId)));
  DEBUG((DEBUG_INFO, "PORT_PLL_ENABLE_REG    [0x%8X]: 0x%08X\n", Enable, GfxMmioRead32(Enable)));
  DEBUG((DEBUG_INFO, "PORT_PLL_CFG_CR0_REG   [0x%8X]: 0x%08X\n", CfgCr0, GfxMmioRead32(CfgCr0)));
  DEBUG((DEBUG_INFO, "PORT_PLL_CFG_CR1_REG   [0x%8X]: 0x%08X\n", CfgCr1, GfxMmioRead32(CfgCr1)));
  DEBUG((DEBUG_INFO, "DPCLKA_CFCR0_REG       [0x%8X]: 0x%08X\n", DPCLKA_CFCR0_REG, GfxMmioRead32(DPCLKA_CFCR0_REG)));
  DEBUG((DEBUG_INFO, "============= End of dumping ====================\n"));
}
