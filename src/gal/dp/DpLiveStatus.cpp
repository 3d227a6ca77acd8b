// DisplayPort hot-plug set-up and the live check that decides how the port
// is connected.
//
// DDI B's hot-plug comes through the PCH. A Type-C capable DDI C..F can be
// reached three ways: wired to a plain DisplayPort connector (legacy: PCH
// hot-plug, the PHY is the display engine's once taken), through a USB
// Type-C connector in DP alternate mode (north Type-C hot-plug, PHY taken
// from the FIA) or tunnelled through the FLX path (north FLX hot-plug, no
// PHY of its own).
#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/DisplayPort.h"

namespace {

// DDI C..F as 0..3.
BOOLEAN IsTypeCDdi(UINT32 Ddi) { return (BOOLEAN)(Ddi >= DdiTypeC && Ddi <= DdiTypeF); }

// Sets a hot-plug enable bit of a Type-C group register for the VBT flag
// that asks for it.
VOID EnableTypeCHotplug(UINT32 Ddi, UINT32 Register, const CHAR8* ExceptionFormat) {
  if (!IsTypeCDdi(Ddi)) {
    DEBUG((DEBUG_EXCEPTION, ExceptionFormat, "DpSetupHpdRegs", Ddi));
    return;
  }
  GfxMmioOr32(Register, DP_HOTPLUG_ENABLE_TYPEC(Ddi - DdiTypeC));
}

// Unmasks and enables one hot-plug interrupt of a mask/enable pair.
VOID UnmaskHotplugInterrupt(UINT32 MaskRegister, UINT32 EnableRegister, UINT32 Bit) {
  GfxMmioAnd32(MaskRegister, ~Bit);
  GfxMmioOr32(EnableRegister, Bit);
}

}  // namespace

VOID DpSetupHpdRegs(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  const UINT32 Ddi = DisplayDevice->DdiType;

  // The status fields of the ports are write-1-to-clear: written as 0, so no
  // other port's pending event is lost (DDI A bits 1:0, B 5:4; C-F 1:0, 5:4,
  // 9:8, 13:12).
  if (Ddi == DdiTypeB) {
    GfxMmioAndThenOr32(DP_SHOTPLUG_CTL_DDI_REG, ~0x33U, DP_SHOTPLUG_CTL_DDI_B_ENABLE);
  } else if (IsTypeCDdi(Ddi)) {
    GfxMmioAndThenOr32(DP_SHOTPLUG_CTL_TC_REG, ~0x3333U, DP_HOTPLUG_ENABLE_TYPEC(Ddi - DdiTypeC));
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown DDI Type]\n", __func__));
  }
  if (Efp->TypeCPort != 0) {
    EnableTypeCHotplug(Ddi, DP_TC_HOTPLUG_CTL_REG,
                       "[EXCEPTION]:[%a()]:[DDI %d cannot be configured as a type C port in Quenra.]\n");
  }
  if (Efp->FlxPort != 0) {
    EnableTypeCHotplug(Ddi, DP_FLX_HOTPLUG_CTL_REG,
                       "[EXCEPTION]:[%a()]:[DDI %d cannot be configured as a FLX port in Quenra.]\n");
  }

  if (Efp->HpdInterruptEnable == 0) {
    return;
  }
  if (Ddi == DdiTypeB) {
    UnmaskHotplugInterrupt(DP_SDE_IMR_REG, DP_SDE_IER_REG, DP_SDE_HOTPLUG_DDI_B);
    return;
  }
  if (!IsTypeCDdi(Ddi)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown DDI Type]\n", __func__));
    return;
  }
  const UINT32 Port = Ddi - DdiTypeC;
  UnmaskHotplugInterrupt(DP_SDE_IMR_REG, DP_SDE_IER_REG, DP_SDE_HOTPLUG_TYPEC(Port));
  if (Efp->TypeCPort != 0) {
    UnmaskHotplugInterrupt(DP_DE_HPD_IMR_REG, DP_DE_HPD_IER_REG, DP_DE_HPD_TYPEC(Port));
  }
  if (Efp->FlxPort != 0) {
    UnmaskHotplugInterrupt(DP_DE_HPD_IMR_REG, DP_DE_HPD_IER_REG, DP_DE_HPD_FLX(Port));
  }
}

EFI_STATUS DpCheckLiveStatus(DISPLAY_DEVICE* DisplayDevice) {
  EFP_PRIVATE_DATA* Efp = DpEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Ddi = DisplayDevice->DdiType;
  if (Ddi != DdiTypeB && !IsTypeCDdi(Ddi)) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Unknown DDI Type]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  if (SimulationMode != 0) {
    // A simulated engine has every Type-C port wired as a plain connector.
    Efp->TypeCPortState = Ddi == DdiTypeB ? TC_PORT_STATE_NONE : TC_PORT_STATE_LEGACY;
    return EFI_SUCCESS;
  }

  if (Ddi == DdiTypeB) {
    Efp->TypeCPortState = TC_PORT_STATE_NONE;
    if ((GfxMmioRead32(DP_SDE_ISR_REG) & DP_SDE_HOTPLUG_DDI_B) == 0) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Live State not set]\n", __func__));
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }

  const UINT32 Port = Ddi - DdiTypeC;
  // A tunnelled sink has no PHY of its own to wait for or take.
  if (Efp->FlxPort != 0 && (GfxMmioRead32(DP_DE_HPD_ISR_REG) & DP_DE_HPD_FLX(Port)) != 0) {
    Efp->TypeCPortState = TC_PORT_STATE_FLX;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DP Live State is set for FLX on port %d.]\n", __func__, Ddi));
    return EFI_SUCCESS;
  }

  UINT32 LiveRegister;
  UINT32 LiveBit;
  if (Efp->TypeCPort == 0) {
    Efp->TypeCPortState = TC_PORT_STATE_LEGACY;
    LiveRegister = DP_SDE_ISR_REG;
    LiveBit = DP_SDE_HOTPLUG_TYPEC(Port);
  } else {
    Efp->TypeCPortState = TC_PORT_STATE_TYPEC;
    LiveRegister = DP_DE_HPD_ISR_REG;
    LiveBit = DP_DE_HPD_TYPEC(Port);
  }
  if ((GfxMmioRead32(LiveRegister) & LiveBit) == 0) {
    Efp->TypeCPortState = TC_PORT_STATE_NONE;
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DP Live State not set]\n", __func__));
    return EFI_DEVICE_ERROR;
  }

  const UINT32 PhyBit = 1U << Port;
  if (GfxMmioPoll32(DP_PHY_MODE_STATUS_REG, PhyBit, PhyBit, DP_PHY_MODE_POLL_READS * DP_PHY_MODE_POLL_INTERVAL_US,
                    DP_PHY_MODE_POLL_INTERVAL_US, GfxPollSameInSimulation) != EFI_SUCCESS) {
    Efp->TypeCPortState = TC_PORT_STATE_NONE;
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Time-out while checking for Port PHY Mode status]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  GfxMmioOr32(DP_PHY_OWNERSHIP_REG, PhyBit);
  return EFI_SUCCESS;
}

VOID DpReleaseTypeCPhy(UINT32 Ddi) {
  if (!IsTypeCDdi(Ddi)) {
    return;
  }
  GfxMmioAnd32(DP_PHY_OWNERSHIP_REG, ~(1U << (Ddi - DdiTypeC)));
}
