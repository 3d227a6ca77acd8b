// The DisplayPort encoder: external DisplayPort displays on DDI B (combo PHY)
// and on the Type-C capable DDIs C..F, which a VBT entry wires as Type-C (DP
// alternate mode), as FLX (tunnelled) or as a plain DisplayPort connector.
//
// Detection (DpDetectDisplayDevice): hot-plug set-up, the live check that also
// decides the port's TypeCPortState and takes the Type-C PHY, the sink's
// capabilities, the attachment check (VGA converters without EDID included),
// the EDID and the lanes the FIA gave the port. Enable and disable
// (DpEnableDisplayDevice, DpDisableDisplayDevice): power, PLL, PHY, transport,
// link training with link-rate and lane fallback, then transcoder, pipe and
// plane; disable in reverse.
//
// The entry points the engine calls are declared in gal/core/GalEncoders.h;
// the steps below are the encoder's own, exposed for its tests.
#pragma once

#include "display/DisplayDevice.h"
#include "gal/dp/LinkTraining.h"
#include "uefi/UefiBaseType.h"

// --- hot-plug and Type-C connection registers -----------------------------
// Bit n of the Type-C groups belongs to DDI C + n.

// PCH hot-plug control: DDI B enable bit 7; DDI C..F enable bits 3, 7, 11, 15.
#define DP_SHOTPLUG_CTL_DDI_REG 0xC4030U
#define DP_SHOTPLUG_CTL_DDI_B_ENABLE 0x80U
#define DP_SHOTPLUG_CTL_TC_REG 0xC4034U
// Type-C and FLX hot-plug control: enable bits 3, 7, 11, 15 for DDI C..F.
#define DP_TC_HOTPLUG_CTL_REG 0x44038U
#define DP_FLX_HOTPLUG_CTL_REG 0x44030U
#define DP_HOTPLUG_ENABLE_TYPEC(PortFromC) (0x8U << (4U * (PortFromC)))

// PCH interrupt live state, mask and enable: DDI B bit 17, DDI C..F bits 24..27.
#define DP_SDE_ISR_REG 0xC4000U
#define DP_SDE_IMR_REG 0xC4004U
#define DP_SDE_IER_REG 0xC400CU
#define DP_SDE_HOTPLUG_DDI_B 0x20000U
#define DP_SDE_HOTPLUG_TYPEC(PortFromC) (0x1000000U << (PortFromC))

// North hot-plug live state, mask and enable: FLX bits 0..3, Type-C bits 16..19.
#define DP_DE_HPD_ISR_REG 0x44470U
#define DP_DE_HPD_IMR_REG 0x44474U
#define DP_DE_HPD_IER_REG 0x4447CU
#define DP_DE_HPD_FLX(PortFromC) (0x1U << (PortFromC))
#define DP_DE_HPD_TYPEC(PortFromC) (0x10000U << (PortFromC))

// Type-C PHY mode status (bit n: DDI C + n's PHY is in DisplayPort mode) and
// ownership (bit n: the display engine holds DDI C + n's PHY).
#define DP_PHY_MODE_STATUS_REG 0x163890U
#define DP_PHY_OWNERSHIP_REG 0x163894U
// The PHY reaches DisplayPort mode within 50 reads, 2 us apart.
#define DP_PHY_MODE_POLL_INTERVAL_US 2U
#define DP_PHY_MODE_POLL_READS 50U

// --- DPCD ------------------------------------------------------------------
#define DPCD_MAX_LINK_RATE 0x001U
#define DPCD_MAX_LANE_COUNT 0x002U
#define DPCD_DOWN_STREAM_PORT_PRESENT 0x005U
#define DPCD_MSTM_CAP 0x021U
#define DPCD_MSTM_CTRL 0x111U
#define DPCD_FEC_CONFIGURATION 0x120U
#define DPCD_SINK_COUNT 0x200U
#define DPCD_SET_POWER 0x600U
// Receivers with extended capabilities keep the copy their source must use
// here (0x2200 mirrors 0x000 ...).
#define DPCD_EXTENDED_CAPS_BASE 0x2200U

#define DPCD_EXTENDED_RECEIVER_CAP 0x80U  // TRAINING_AUX_RD_INTERVAL bit 7
#define DPCD_MSTM_CAPABLE 0x01U
#define DPCD_MAX_DOWNSPREAD_0_5 0x01U
#define DPCD_SET_POWER_D0 0x01U
#define DPCD_FEC_READY 0x01U
// DOWN_STREAM_PORT_PRESENT: bit 0 branch device, bits 2:1 port type (01 analog VGA).
#define DPCD_BRANCH_PRESENT 0x01U
#define DPCD_DOWNSTREAM_TYPE_MASK 0x06U
#define DPCD_DOWNSTREAM_TYPE_VGA 0x02U
// SINK_COUNT bits 7 and 5:0 (bit 6 is CP_READY).
#define DPCD_SINK_COUNT_MASK 0xBFU
// Lane-count byte: bits 4:0 lanes, bit 5 post-LT adjust, bit 6 TPS3, bit 7
// enhanced framing.
#define DP_LANE_COUNT_FLAGS 0xE0U

// --- DDI and transport registers ---------------------------------------------
// DDI_BUF_CTL: bit 31 enable, bit 16 lane reversal, bits 15:8 the Type-C
// symbol-clock count, bits 3:1 port width (lanes - 1), bit 7 idle.
#define DP_DDI_BUF_LANE_REVERSAL 0x10000U
#define DP_DDI_BUF_WIDTH_KEEP_MASK 0xFFFFFFF1U
#define DP_DDI_BUF_TC_COUNT_SHIFT 8U
#define DP_DDI_BUF_TC_COUNT_KEEP_MASK 0xFFFF00FFU
// DP transport control (DP_TP_CTL, with link training): bit 31 enable, bit 30
// FEC enable, bit 28 FEC ready, bit 18 enhanced framing, bits 10:8 pattern.
// Pattern 1 with the enhanced-framing bit cleared for the caller to set.
#define DP_TP_CTL_TRAINING_KEEP_MASK 0xFFFBF8FFU
// An enabled transport is held in idle pattern this long before it is disabled.
#define DP_TP_IDLE_BEFORE_DISABLE_US 17000U
// The FEC status is polled every 1 ms, 11 times at most.
#define DP_FEC_POLL_INTERVAL_US 1000U
#define DP_FEC_POLL_COUNT 11U

// The connector data of a DisplayPort display, or NULL for any other record
// or one whose private data is missing or short.
inline EFP_PRIVATE_DATA* DpEfpData(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL || DisplayDevice->DisplayType != DisplayTypeDp ||
      DisplayDevice->DeviceClass != DeviceClassEfp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(EFP_PRIVATE_DATA)) {
    return NULL;
  }
  return (EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
}

// Sets up the DDI's hot-plug detection: the hot-plug enables of its PCH,
// Type-C and FLX groups and, when the VBT asks, its hot-plug interrupts.
VOID DpSetupHpdRegs(DISPLAY_DEVICE* DisplayDevice);
// Checks that a sink is connected and decides the port's TypeCPortState; on a
// Type-C or legacy connection waits for the PHY's DisplayPort mode and takes
// the PHY. EFI_DEVICE_ERROR when nothing is connected or the PHY never
// reaches DisplayPort mode; EFI_INVALID_PARAMETER for a DDI other than B..F.
EFI_STATUS DpCheckLiveStatus(DISPLAY_DEVICE* DisplayDevice);
// Gives DDI C..F's PHY back to its other users; nothing for other DDIs.
VOID DpReleaseTypeCPhy(UINT32 Ddi);
// Powers the sink up (unless its buffer already runs) and reads its
// capabilities: extended-receiver flag, revision, MST off, down-spread, the
// maximum link rate and lane count.
EFI_STATUS DpInitializePort(DISPLAY_DEVICE* DisplayDevice);
// TRUE when an EDID answers over AUX, when the EDID is not to be read, or
// when a VGA converter with a sink behind it is connected.
BOOLEAN DpIsDisplayAttached(DISPLAY_DEVICE* DisplayDevice);
// After a failed EDID read: TRUE when the downstream port is an analog VGA
// converter, which is accepted without EDID.
BOOLEAN IsEdidLessDownstreamDeviceConnected(DISPLAY_DEVICE* DisplayDevice);
// Lanes of a Type-C port for the lane mask the FIA gave it; 0 for a mask
// that is not a usable group.
UINT32 DpLaneCountFromFiaMask(UINT8 LaneMask);
// Forward error correction: the sink's FEC_CONFIGURATION, then the
// transport's FEC enable and, on real hardware, the wait for its status.
VOID EnableFec(DISPLAY_DEVICE* DisplayDevice);
