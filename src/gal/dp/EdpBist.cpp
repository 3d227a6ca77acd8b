// The eDP panel's built-in self test: a panel from eDP 1.2 on that offers it
// over AUX shows its own test pattern while EDP_CONFIGURATION_SET bit 7 is set.
#include "base/DebugLog.h"
#include "gal/core/GalEncoders.h"
#include "gal/dp/Aux.h"
#include "gal/dp/EdpDpcd.h"
#include "gal/dp/EmbeddedDisplayPort.h"

namespace {

// Logs under the name of the public entry point and hands the status back unchanged, so a failing
// step can log and return in one statement.
EFI_STATUS AuxFailed(EFI_STATUS Status, const CHAR8* Function) {
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Aux transaction failed]\n", Function));
  return Status;
}

// Reads EDP_CONFIGURATION_SET of a panel that offers the self test over AUX.
EFI_STATUS ReadSelfTestConfiguration(UINT8 AuxChannel, UINT8* Configuration, const CHAR8* Function) {
  UINT8 Value = 0;
  EFI_STATUS Status = AuxRead(AuxChannel, DPCD_EDP_REV, AUX_NATIVE_READ, 1, TC_PORT_STATE_NONE, &Value);
  if (EFI_ERROR(Status)) {
    return AuxFailed(Status, Function);
  }
  // In the DisplayPort standard revision 0 means eDP 1.1 or earlier, so a nonzero value is enough
  // to go on to the eDP 1.2 capability register.
  if (Value == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[BIST not supported for EDP Revision %08x]\n", Function, Value));
    return EFI_UNSUPPORTED;
  }
  Status = AuxRead(AuxChannel, EDP_GENERAL_CAPABILITY_1, AUX_NATIVE_READ, 1, TC_PORT_STATE_NONE, &Value);
  if (EFI_ERROR(Status)) {
    return AuxFailed(Status, Function);
  }
  if ((Value & EDP_GENERAL_CAPABILITY_1_SELF_TEST_OVER_AUX) == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[BIST is not supported by the panel]\n", Function));
    return EFI_UNSUPPORTED;
  }
  // The whole byte is fetched because bit 7 shares it with other settings, which the callers have
  // to write back as they were.
  Status = AuxRead(AuxChannel, EDP_CONFIGURATION_SET, AUX_NATIVE_READ, 1, TC_PORT_STATE_NONE, Configuration);
  if (EFI_ERROR(Status)) {
    return AuxFailed(Status, Function);
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteConfiguration(UINT8 AuxChannel, UINT8 Configuration, const CHAR8* Function) {
  EFI_STATUS Status =
      AuxWrite(AuxChannel, EDP_CONFIGURATION_SET, AUX_NATIVE_WRITE, 1, TC_PORT_STATE_NONE, &Configuration);
  return EFI_ERROR(Status) ? AuxFailed(Status, Function) : EFI_SUCCESS;
}

}  // namespace

// Turns the pattern on by read-modify-write. Nothing is written unless the panel data, the
// revision, the capability bit and the current configuration have all been obtained.
EFI_STATUS EdpEnableBist(DISPLAY_DEVICE* DisplayDevice) {
  const LFP_PRIVATE_DATA* Lfp = EdpPanelData(DisplayDevice);
  if (Lfp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Not an eDP panel with its panel data]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Configuration = 0;
  EFI_STATUS Status = ReadSelfTestConfiguration(Lfp->AuxChannel, &Configuration, __func__);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only bit 7 changes: a configuration of 0x01 is written back as 0x81.
  return WriteConfiguration(Lfp->AuxChannel, (UINT8)(Configuration | EDP_CONFIGURATION_SET_PANEL_SELF_TEST), __func__);
}

EFI_STATUS EdpDisableBist(DISPLAY_DEVICE* DisplayDevice) {
  const LFP_PRIVATE_DATA* Lfp = EdpPanelData(DisplayDevice);
  if (Lfp == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Not an eDP panel with its panel data]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Configuration = 0;
  EFI_STATUS Status = ReadSelfTestConfiguration(Lfp->AuxChannel, &Configuration, __func__);
  // Two outcomes share this return: an error from the read, or EFI_SUCCESS when the self test is
  // already off and no write is needed.
  if (EFI_ERROR(Status) || (Configuration & EDP_CONFIGURATION_SET_PANEL_SELF_TEST) == 0) {
    return Status;
  }
  // The complement is wider than a byte, hence the cast: 0x81 becomes 0x01.
  return WriteConfiguration(Lfp->AuxChannel, (UINT8)(Configuration & ~EDP_CONFIGURATION_SET_PANEL_SELF_TEST), __func__);
}
