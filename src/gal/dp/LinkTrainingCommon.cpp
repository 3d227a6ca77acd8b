// What full and fast link training share.
#include "base/DebugLog.h"
#include "gal/dp/Aux.h"
#include "gal/dp/LinkTraining.h"
#include "gal/dp/LinkTrainingInternal.h"
#include "gal/pipeline/Port.h"

// The null test must come first because both data getters dereference DisplayDevice. They also
// check display type, device class and record size, so a pass here means one of them returns a
// usable record.
BOOLEAN DpTrainingDisplayValid(const CHAR8* Caller, const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL || DisplayDevice->DdiType > DdiTypeF ||
      (DpTrainingEfpData(DisplayDevice) == NULL && DpTrainingLfpData(DisplayDevice) == NULL)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device for link training.]\n", Caller));
    return FALSE;
  }
  return TRUE;
}

BOOLEAN DpTrainingLaneCountValid(const CHAR8* Caller, UINT32 LaneCount) {
  if (LaneCount != 1 && LaneCount != 2 && LaneCount != 4) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid lane count %d for a DP link.]\n", Caller, LaneCount));
    return FALSE;
  }
  return TRUE;
}

BOOLEAN DpTrainingLevelsValid(const CHAR8* Caller, UINT32 VoltageSwing, UINT32 PreEmphasis) {
  // Testing PreEmphasis first keeps the unsigned subtraction from wrapping. With a maximum of 3,
  // pre-emphasis 2 leaves room for swing 0 or 1, while an unchecked 4 would turn the limit into
  // 0xFFFFFFFF and let every swing through.
  if (PreEmphasis > DP_MAX_DRIVE_LEVEL || VoltageSwing > DP_MAX_DRIVE_LEVEL - PreEmphasis) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid drive levels: swing %d, pre-emphasis %d.]\n", Caller,
           VoltageSwing, PreEmphasis));
    return FALSE;
  }
  return TRUE;
}

const EFP_PRIVATE_DATA* DpTrainingEfpData(const DISPLAY_DEVICE* DisplayDevice) {
  // The size check guards the cast below: a record shorter than the structure counts as missing.
  // DisplayDevice itself must not be NULL.
  if (DisplayDevice->DisplayType != DisplayTypeDp || DisplayDevice->DeviceClass != DeviceClassEfp ||
      DisplayDevice->PrivateData == NULL || DisplayDevice->PrivateDataSize < sizeof(EFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (const EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

const LFP_PRIVATE_DATA* DpTrainingLfpData(const DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice->DisplayType != DisplayTypeEdp || DisplayDevice->DeviceClass != DeviceClassLfp ||
      DisplayDevice->PrivateData == NULL || DisplayDevice->PrivateDataSize < sizeof(LFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

UINT32 DpTrainingPortState(const DISPLAY_DEVICE* DisplayDevice) {
  const EFP_PRIVATE_DATA* Efp = DpTrainingEfpData(DisplayDevice);
  return Efp != NULL ? Efp->TypeCPortState : TC_PORT_STATE_NONE;
}

// On FALSE neither output is written, so the caller needs its own start levels.
BOOLEAN DpTrainingVbtStartLevels(const DISPLAY_DEVICE* DisplayDevice, UINT8* VoltageSwing, UINT8* PreEmphasis) {
  const LFP_PRIVATE_DATA* Lfp = DpTrainingLfpData(DisplayDevice);
  if (Lfp == NULL || Lfp->UseVbtStartLevels == 0) {
    return FALSE;
  }
  // The VBT holds 4 bits per level: a level a sink cannot be asked for is
  // driven as the nearest one it can.
  UINT8 PreEmph = Lfp->VbtStartPreEmphasis;
  // Pre-emphasis is limited first and the swing gets what is left, so pre-emphasis wins a
  // conflict: swing 3 with pre-emphasis 2 becomes swing 1, and pre-emphasis 9 becomes 3 and forces
  // swing 0.
  if (PreEmph > DP_MAX_DRIVE_LEVEL) {
    PreEmph = DP_MAX_DRIVE_LEVEL;
  }
  UINT8 Swing = Lfp->VbtStartVoltageSwing;
  if (Swing > DP_MAX_DRIVE_LEVEL - PreEmph) {
    Swing = (UINT8)(DP_MAX_DRIVE_LEVEL - PreEmph);
  }
  *VoltageSwing = Swing;
  *PreEmphasis = PreEmph;
  return TRUE;
}

VOID DpTrainingProgramPhy(DISPLAY_DEVICE* DisplayDevice, UINT32 PortState, UINT32 LaneCount, UINT8 LaneAssignment,
                          UINT8 VoltageSwing, UINT8 PreEmphasis, UINT32 LinkClock) {
  if (PortState == TC_PORT_STATE_FLX) {
    return;
  }
  // Relies on the DDI types being numbered in port order. LinkClock matters only to the combo PHY
  // and LaneAssignment only to the Type-C one.
  if (DisplayDevice->DdiType > DdiTypeB) {
    SetMgPhyVswingPreEmphValues(DisplayDevice, LaneAssignment, VoltageSwing, PreEmphasis, 0);
  } else {
    SetComboPhyVswingPreEmphValues(DisplayDevice, LaneCount, VoltageSwing, PreEmphasis, 0, LinkClock);
  }
}

// PortState moves from second place here to fifth in AuxRead. The status is returned as it comes,
// with no retry at this level.
EFI_STATUS DpcdRead(UINT8 AuxChannel, UINT32 PortState, UINT32 Address, UINT32 Count, UINT8* Buffer) {
  return AuxRead(AuxChannel, Address, AUX_NATIVE_READ, Count, PortState, Buffer);
}

EFI_STATUS DpcdWrite(UINT8 AuxChannel, UINT32 PortState, UINT32 Address, UINT32 Count, const UINT8* Buffer) {
  return AuxWrite(AuxChannel, Address, AUX_NATIVE_WRITE, Count, PortState, Buffer);
}

UINT8 DpcdTrainingPatternField(UINT8 DpcdRevision) {
  // Revisions compare as plain numbers, so those after 1.4 use the 1.4 field too.
  return DpcdRevision >= DPCD_REV_14 ? DPCD_TRAINING_PATTERN_FIELD_14 : DPCD_TRAINING_PATTERN_FIELD;
}
