// Drive levels (voltage swing and pre-emphasis) of the combo PHYs and the
// Type-C PHYs, from the tables of DdiBufferTable.
#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/core/GfxMmio.h"
#include "gal/pipeline/DdiBufferTable.h"
#include "gal/pipeline/Port.h"
#include "gal/pipeline/PortDisplay.h"

MODULE_STATE constinit GAL_GET_DOCK_STATUS mGalGetDockStatus = NULL;

namespace {

constexpr UINT32 kBit8 = 1U << 8;
constexpr UINT32 kBit9 = 1U << 9;
constexpr UINT32 kBit10 = 1U << 10;
constexpr UINT32 kBit18 = 1U << 18;
constexpr UINT32 kBit19 = 1U << 19;
constexpr UINT32 kBit20 = 1U << 20;
constexpr UINT32 kBit29 = 1U << 29;
constexpr UINT32 kBit30 = 1U << 30;
constexpr UINT32 kBit31 = 1U << 31;

// PCS DW1: bit 26 is set for DisplayPort signalling.
constexpr UINT32 kPcsDw1DpMode = 1U << 26;
// TX DW2: swing select (bit 15 and bits 13:11), bits 10:8, RCOMP scalar.
constexpr UINT32 kTxDw2SwingSelectHigh = 1U << 15;
constexpr UINT32 kTxDw2SwingSelectShift = 11;
constexpr UINT32 kTxDw2SwingSelectLow = 0x7U << kTxDw2SwingSelectShift;
constexpr UINT32 kTxDw2RcompScalar = 0xFFU;
constexpr UINT32 kTxDw2Bits10To8 = kBit10 | kBit9 | kBit8;
// TX DW4: load generator select, cursor and post-cursor coefficients.
constexpr UINT32 kTxDw4LoadGenSelect = kBit31;
constexpr UINT32 kTxDw4Coefficients = 0x3FFFFU;
// TX DW5: training enable latches the programmed levels.
constexpr UINT32 kTxDw5TrainingEnable = kBit31;
constexpr UINT32 kTxDw5Bits20To18 = kBit20 | kBit19 | kBit18;
// Common lane DW5 bits 1:0.
constexpr UINT32 kClDw5Bits1To0 = 0x3U;
// COMP DW3 bits 25:24: the voltage the PHY runs at.
constexpr UINT32 kCompDw3VoltageShift = 24;

// Type-C PHY lane register offsets (from the port's PHY base) per lane-mask
// bit, in the order the lanes are programmed.
struct MG_PHY_LANE {
  UINT8 LaneBit;
  UINT32 LinkParameters;
  UINT32 DriveControl;
  UINT32 SwingControl;
  UINT32 CalibrationControl;
};

constexpr MG_PHY_LANE kMgPhyLanes[] = {
    {0x8, 0x4AC, 0x4C4, 0x4C8, 0x4CC},
    {0x4, 0x52C, 0x544, 0x548, 0x54C},
    {0x2, 0x0AC, 0x0C4, 0x0C8, 0x0CC},
    {0x1, 0x12C, 0x144, 0x148, 0x14C},
};

constexpr UINT32 kMgLinkParametersBit5 = 1U << 5;
constexpr UINT32 kMgSwingControlMask = 0x3FU;
constexpr UINT32 kMgDriveB0Shift = 16;
constexpr UINT32 kMgDriveB1Shift = 24;
constexpr UINT32 kMgDriveFieldMask = 0x3FU;
constexpr UINT32 kMgDriveBit22 = 1U << 22;
constexpr UINT32 kMgCalibrationLoad = 1U << 1;

// Dock status the redriver choice follows: what the platform reports now; 1
// when it does not report one or the query fails.
UINT32 GetPortDockStatus(VOID) {
  if (mGalGetDockStatus == NULL) {
    return 1;
  }
  UINT32 DockStatus = 1;
  if (EFI_ERROR(mGalGetDockStatus(&DockStatus))) {
    return 1;
  }
  return DockStatus;
}

// A DP port behind a redriver drives the levels the redriver was tuned for:
// the dock's when the port is routed to the dock and the system is docked,
// the board's otherwise. A settings byte holds the swing in bits 5:3 and the
// pre-emphasis in bits 2:0.
VOID ApplyRedriverSettings(const DISPLAY_DEVICE* DisplayDevice, UINT32 DockStatus, UINT32* VoltageSwing,
                           UINT32* PreEmphasis) {
  const EFP_PRIVATE_DATA* Efp = PortEfpData(DisplayDevice);
  if (DisplayDevice->DisplayType != DisplayTypeDp || Efp == NULL) {
    return;
  }
  BOOLEAN Present;
  UINT8 Settings;
  if (Efp->RoutingFlag != 0 && DockStatus == 0) {
    Present = Efp->OnDockRedriverPresent != 0;
    Settings = Efp->OnDockRedriverSettings;
  } else {
    Present = Efp->OnBoardRedriverPresent != 0;
    Settings = Efp->OnBoardRedriverSettings;
  }
  if (Present) {
    *VoltageSwing = (Settings >> 3) & 0x7;
    *PreEmphasis = Settings & 0x7;
  }
}

// Base of the combo PHY of a DDI type (MIPI A is on PHY A, MIPI C on PHY B);
// 0 for a DDI on a Type-C PHY.
UINT32 ComboPhyBase(UINT32 DdiType) {
  switch (DdiType) {
    case DdiTypeA:
    case DdiTypeMipiA: return COMBO_PHY_A_BASE;
    case DdiTypeB:
    case DdiTypeMipiC: return COMBO_PHY_B_BASE;
    default: return 0;
  }
}

UINT32 ComboPhyVoltage(UINT32 Base) { return (GfxMmioRead32(Base + COMBO_PHY_COMP_DW3) >> kCompDw3VoltageShift) & 0x3; }

COMBO_PHY_VSWING_ENTRY ComboPhyEntry(const DISPLAY_DEVICE* DisplayDevice, UINT32 Voltage, UINT32 VoltageSwing,
                                     UINT32 PreEmphasis, UINT32 LevelShifterIndex) {
  switch (DisplayDevice->DisplayType) {
    // eDP drives the DP levels whatever its swing table selection says.
    case DisplayTypeEdp:
    case DisplayTypeDp: return ComboPhyDpVswingEntry(Voltage, VoltageSwing, PreEmphasis);
    case DisplayTypeHdmi:
    case DisplayTypeDvi: return ComboPhyHdmiVswingEntry(Voltage, LevelShifterIndex);
    case DisplayTypeMipi: return ComboPhyMipiVswingEntry(Voltage);
    default: return {};
  }
}

// TX DW2 with the swing select and RCOMP scalar of Entry.
UINT32 WithSwingFields(UINT32 TxDw2, const COMBO_PHY_VSWING_ENTRY& Entry) {
  TxDw2 &= ~(kTxDw2SwingSelectHigh | kTxDw2SwingSelectLow | kTxDw2RcompScalar);
  if ((Entry.SwingSelect & 0x8) != 0) {
    TxDw2 |= kTxDw2SwingSelectHigh;
  }
  TxDw2 |= (UINT32)(Entry.SwingSelect & 0x7) << kTxDw2SwingSelectShift;
  TxDw2 |= Entry.RcompScalar;
  return TxDw2;
}

// Load generator select of the data lanes: off at high bit rates; on a
// four-lane link only lane 0 runs without it, on a narrower one lanes 0 and 3.
VOID ProgramLoadGenerator(UINT32 Base, UINT32 LaneCount, UINT32 BitRate) {
  if (BitRate > COMBO_PHY_LOADGEN_MAX_BIT_RATE) {
    GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_LN(0), ~kTxDw4LoadGenSelect);
    GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_LN(1), ~kTxDw4LoadGenSelect);
    GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_LN(2), ~kTxDw4LoadGenSelect);
    GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_LN(3), ~kTxDw4LoadGenSelect);
  } else if (LaneCount == 4) {
    GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_LN(0), ~kTxDw4LoadGenSelect);
    GfxMmioOr32(Base + COMBO_PHY_TX_DW4_LN(1), kTxDw4LoadGenSelect);
    GfxMmioOr32(Base + COMBO_PHY_TX_DW4_LN(2), kTxDw4LoadGenSelect);
    GfxMmioOr32(Base + COMBO_PHY_TX_DW4_LN(3), kTxDw4LoadGenSelect);
  } else if (LaneCount < 4) {
    GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_LN(0), ~kTxDw4LoadGenSelect);
    GfxMmioOr32(Base + COMBO_PHY_TX_DW4_LN(1), kTxDw4LoadGenSelect);
    GfxMmioOr32(Base + COMBO_PHY_TX_DW4_LN(2), kTxDw4LoadGenSelect);
    GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_LN(3), ~kTxDw4LoadGenSelect);
  }
}

VOID ProgramCoefficients(UINT32 Base, const COMBO_PHY_VSWING_ENTRY& Entry) {
  GfxMmioAndThenOr32(Base + COMBO_PHY_TX_DW4_LN(0), ~kTxDw4Coefficients, Entry.Coefficients);
  GfxMmioAndThenOr32(Base + COMBO_PHY_TX_DW4_LN(1), ~kTxDw4Coefficients, Entry.Coefficients);
  GfxMmioAndThenOr32(Base + COMBO_PHY_TX_DW4_LN(2), ~kTxDw4Coefficients, Entry.Coefficients);
  GfxMmioAndThenOr32(Base + COMBO_PHY_TX_DW4_LN(3), ~kTxDw4Coefficients, Entry.Coefficients);
}

// The steps of the DSI drive-level sequence for one PHY. A dual-link panel
// runs each step on PHY A, then on PHY B, before the next step.
typedef VOID (*DSI_VSWING_STEP)(UINT32 Base, const COMBO_PHY_VSWING_ENTRY& Entry);

VOID DsiPcsNotDp(UINT32 Base, const COMBO_PHY_VSWING_ENTRY&) {
  GfxMmioWrite32(Base + COMBO_PHY_PCS_DW1_GRP, GfxMmioRead32(Base + COMBO_PHY_PCS_DW1_LN0) & ~kPcsDw1DpMode);
  GfxMmioAnd32(Base + COMBO_PHY_PCS_DW1_AUX, ~kPcsDw1DpMode);
}

VOID DsiLoadGenerator(UINT32 Base, const COMBO_PHY_VSWING_ENTRY&) {
  GfxMmioOr32(Base + COMBO_PHY_TX_DW4_LN(0), kTxDw4LoadGenSelect);
  GfxMmioOr32(Base + COMBO_PHY_TX_DW4_LN(1), kTxDw4LoadGenSelect);
  GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_LN(2), ~kTxDw4LoadGenSelect);
  GfxMmioOr32(Base + COMBO_PHY_TX_DW4_LN(3), kTxDw4LoadGenSelect);
  GfxMmioAnd32(Base + COMBO_PHY_TX_DW4_AUX, ~kTxDw4LoadGenSelect);
}

VOID DsiTxDw2Bits10To8(UINT32 Base, const COMBO_PHY_VSWING_ENTRY&) {
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW2_GRP, (GfxMmioRead32(Base + COMBO_PHY_TX_DW2_LN0) & ~kBit9) | kBit10 | kBit8);
  GfxMmioAnd32(Base + COMBO_PHY_TX_DW2_LN2, ~kTxDw2Bits10To8);
  GfxMmioAndThenOr32(Base + COMBO_PHY_TX_DW2_AUX, ~kTxDw2Bits10To8, kBit10 | kBit8);
}

VOID DsiCommonLane(UINT32 Base, const COMBO_PHY_VSWING_ENTRY&) {
  GfxMmioAndThenOr32(Base + COMBO_PHY_CL_DW5, ~kClDw5Bits1To0, kClDw5Bits1To0);
}

VOID DsiTrainingOff(UINT32 Base, const COMBO_PHY_VSWING_ENTRY&) {
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW5_GRP, GfxMmioRead32(Base + COMBO_PHY_TX_DW5_LN0) & ~kTxDw5TrainingEnable);
  GfxMmioAnd32(Base + COMBO_PHY_TX_DW5_AUX, ~kTxDw5TrainingEnable);
}

VOID DsiTxDw5Bits20To18(UINT32 Base, const COMBO_PHY_VSWING_ENTRY&) {
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW5_GRP, (GfxMmioRead32(Base + COMBO_PHY_TX_DW5_LN0) & ~kBit18) | kBit20 | kBit19);
  GfxMmioAndThenOr32(Base + COMBO_PHY_TX_DW5_AUX, ~kTxDw5Bits20To18, kBit20 | kBit19);
}

VOID DsiTxDw5Bits30To29(UINT32 Base, const COMBO_PHY_VSWING_ENTRY&) {
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW5_GRP, GfxMmioRead32(Base + COMBO_PHY_TX_DW5_LN0) | kBit30 | kBit29);
  GfxMmioOr32(Base + COMBO_PHY_TX_DW5_AUX, kBit30 | kBit29);
}

VOID DsiSwing(UINT32 Base, const COMBO_PHY_VSWING_ENTRY& Entry) {
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW2_GRP, WithSwingFields(GfxMmioRead32(Base + COMBO_PHY_TX_DW2_LN0), Entry));
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW2_AUX, WithSwingFields(GfxMmioRead32(Base + COMBO_PHY_TX_DW2_AUX), Entry));
}

VOID DsiCoefficients(UINT32 Base, const COMBO_PHY_VSWING_ENTRY& Entry) {
  ProgramCoefficients(Base, Entry);
  GfxMmioAndThenOr32(Base + COMBO_PHY_TX_DW4_AUX, ~kTxDw4Coefficients, Entry.Coefficients);
}

VOID DsiTrainingOn(UINT32 Base, const COMBO_PHY_VSWING_ENTRY&) {
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW5_GRP, GfxMmioRead32(Base + COMBO_PHY_TX_DW5_LN0) | kTxDw5TrainingEnable);
  GfxMmioOr32(Base + COMBO_PHY_TX_DW5_AUX, kTxDw5TrainingEnable);
}

constexpr DSI_VSWING_STEP kDsiVswingSteps[] = {
    DsiPcsNotDp,        DsiLoadGenerator,   DsiTxDw2Bits10To8, DsiCommonLane,   DsiTrainingOff,
    DsiTxDw5Bits20To18, DsiTxDw5Bits30To29, DsiSwing,          DsiCoefficients, DsiTrainingOn,
};

// A DSI panel is dual link when its port description (block 52 record offset
// 6) has a dual-link mode in bits 1:0.
BOOLEAN IsDsiDualLink(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice->DeviceClass != DeviceClassLfp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(LFP_PRIVATE_DATA)) {
    return FALSE;
  }
  const UINT8* MipiConfig = ((const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData)->MipiConfig;
  return MipiConfig != NULL && (MipiConfig[6] & 0x3) != 0;
}

MG_PHY_VSWING_ENTRY MgPhyEntry(const DISPLAY_DEVICE* DisplayDevice, UINT32 VoltageSwing, UINT32 PreEmphasis,
                               UINT32 LevelShifterIndex) {
  switch (DisplayDevice->DisplayType) {
    case DisplayTypeDp: return MgPhyDpVswingEntry(VoltageSwing, PreEmphasis);
    case DisplayTypeHdmi:
    case DisplayTypeDvi: return MgPhyHdmiVswingEntry(LevelShifterIndex);
    default: return {};
  }
}

}  // namespace

VOID SetComboPhyVswingPreEmphValues(DISPLAY_DEVICE* DisplayDevice, UINT32 LaneCount, UINT32 VoltageSwing,
                                    UINT32 PreEmphasis, UINT32 LevelShifterIndex, UINT32 BitRate) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  UINT32 DockStatus = GetPortDockStatus();
  UINT32 Base = ComboPhyBase(DisplayDevice->DdiType);
  if (Base == 0) {
    DEBUG((DEBUG_WARN, "[WARN]:[%a()]:[Invalid Ddi Type]\n", __func__));
    return;
  }
  ApplyRedriverSettings(DisplayDevice, DockStatus, &VoltageSwing, &PreEmphasis);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Vswing Level: %d, Pre-Emphasis Level: %d, LS index: %d, BitRate: %d]\n", __func__,
         VoltageSwing, PreEmphasis, LevelShifterIndex, BitRate));

  UINT32 Voltage = ComboPhyVoltage(Base);
  COMBO_PHY_VSWING_ENTRY Entry = ComboPhyEntry(DisplayDevice, Voltage, VoltageSwing, PreEmphasis, LevelShifterIndex);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Vswing and PreEmph values: 0x%x, 0x%x, 0x%x]\n", __func__, Entry.Coefficients,
         Entry.SwingSelect, Entry.RcompScalar));
  if (Entry.SwingSelect == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Vswing/Pre-emphasis register bit values.]\n", __func__));
    return;
  }

  UINT32 PcsDw1 = GfxMmioRead32(Base + COMBO_PHY_PCS_DW1_LN0);
  if (DisplayDevice->DisplayType == DisplayTypeEdp || DisplayDevice->DisplayType == DisplayTypeDp) {
    PcsDw1 |= kPcsDw1DpMode;
  } else {
    PcsDw1 &= ~kPcsDw1DpMode;
  }
  GfxMmioWrite32(Base + COMBO_PHY_PCS_DW1_GRP, PcsDw1);

  ProgramLoadGenerator(Base, LaneCount, BitRate);
  GfxMmioAndThenOr32(Base + COMBO_PHY_CL_DW5, ~kClDw5Bits1To0, kClDw5Bits1To0);

  // Training off while the new levels go in; the final training enable
  // latches them.
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW5_GRP, GfxMmioRead32(Base + COMBO_PHY_TX_DW5_LN0) & ~kTxDw5TrainingEnable);
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW5_GRP, (GfxMmioRead32(Base + COMBO_PHY_TX_DW5_LN0) & ~kBit18) | kBit20 | kBit19);
  GfxMmioWrite32(Base + COMBO_PHY_TX_DW5_GRP, GfxMmioRead32(Base + COMBO_PHY_TX_DW5_LN0) & ~(kBit30 | kBit29));

  GfxMmioWrite32(Base + COMBO_PHY_TX_DW2_GRP, WithSwingFields(GfxMmioRead32(Base + COMBO_PHY_TX_DW2_LN0), Entry));
  ProgramCoefficients(Base, Entry);

  GfxMmioWrite32(Base + COMBO_PHY_TX_DW5_GRP, GfxMmioRead32(Base + COMBO_PHY_TX_DW5_LN0) | kTxDw5TrainingEnable);
}

VOID SetComboPhyDsiVswingValues(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  UINT32 Bases[2];
  UINT32 PhyCount = 0;
  if (IsDsiDualLink(DisplayDevice)) {
    Bases[PhyCount++] = COMBO_PHY_A_BASE;
    Bases[PhyCount++] = COMBO_PHY_B_BASE;
  } else if (DisplayDevice->DdiType == DdiTypeMipiA) {
    Bases[PhyCount++] = COMBO_PHY_A_BASE;
  } else if (DisplayDevice->DdiType == DdiTypeMipiC) {
    Bases[PhyCount++] = COMBO_PHY_B_BASE;
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type.]\n", __func__));
    return;
  }

  // Each PHY runs at its own voltage and drives that voltage's DSI entry.
  COMBO_PHY_VSWING_ENTRY Entries[2];
  for (UINT32 Phy = 0; Phy < PhyCount; Phy++) {
    Entries[Phy] = ComboPhyMipiVswingEntry(ComboPhyVoltage(Bases[Phy]));
    if (Entries[Phy].SwingSelect == 0) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Vswing/Pre-emphasis register bit values.]\n", __func__));
      return;
    }
  }
  for (DSI_VSWING_STEP Step : kDsiVswingSteps) {
    for (UINT32 Phy = 0; Phy < PhyCount; Phy++) {
      Step(Bases[Phy], Entries[Phy]);
    }
  }
}

VOID SetMgPhyVswingPreEmphValues(DISPLAY_DEVICE* DisplayDevice, UINT8 LaneMask, UINT32 VoltageSwing, UINT32 PreEmphasis,
                                 UINT32 LevelShifterIndex) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  UINT32 DockStatus = GetPortDockStatus();
  UINT32 Port = PortTypeCIndex(DisplayDevice);
  if (Port == TYPEC_PORT_NONE) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid DDI type for MgPhy]\n", __func__));
    return;
  }
  ApplyRedriverSettings(DisplayDevice, DockStatus, &VoltageSwing, &PreEmphasis);
  MG_PHY_VSWING_ENTRY Entry = MgPhyEntry(DisplayDevice, VoltageSwing, PreEmphasis, LevelShifterIndex);
  if (Entry.B1 == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Could not find Valid Vswing PreEmph Program Values]\n", __func__));
    return;
  }

  UINT32 Base = MG_PHY_BASE(Port);
  for (const MG_PHY_LANE& Lane : kMgPhyLanes) {
    if ((LaneMask & Lane.LaneBit) == 0) {
      continue;
    }
    GfxMmioAnd32(Base + Lane.LinkParameters, ~kMgLinkParametersBit5);
    GfxMmioAndThenOr32(Base + Lane.SwingControl, ~kMgSwingControlMask, Entry.B2);
    GfxMmioAndThenOr32(Base + Lane.DriveControl, ~(kMgDriveFieldMask << kMgDriveB0Shift),
                       (UINT32)Entry.B0 << kMgDriveB0Shift);
    GfxMmioAndThenOr32(Base + Lane.DriveControl, ~(kMgDriveFieldMask << kMgDriveB1Shift),
                       (UINT32)Entry.B1 << kMgDriveB1Shift);
    GfxMmioOr32(Base + Lane.DriveControl, kMgDriveBit22);
  }
  // The calibration load takes the new levels, lane by lane in the same order.
  for (const MG_PHY_LANE& Lane : kMgPhyLanes) {
    if ((LaneMask & Lane.LaneBit) != 0) {
      GfxMmioOr32(Base + Lane.CalibrationControl, kMgCalibrationLoad);
    }
  }
}
