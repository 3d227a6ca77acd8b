// DisplayPort link training: bringing a DP or eDP main link up once the
// encoder has powered the port, set its clock and enabled the DDI buffer.
//
//   full training (DpLibTrainLink)
//     link rate and lane count to the sink (LINK_BW_SET or LINK_RATE_SET,
//     LANE_COUNT_SET)
//     -> clock recovery: pattern 1, the sink's adjust requests followed
//        until every lane reports CR (TrainPattern1)
//     -> channel equalisation: pattern 4, 3 or 2 by what the sink supports,
//        until every lane reports CR, EQ and symbol lock and the lanes are
//        aligned (TrainPattern2/3/4)
//     -> training off in the sink, idle pattern on the transport
//     -> a DP 1.2 sink at 5.4 Gbit/s: one link-quality check 220 ms later,
//        retrained once when its lanes fell out of alignment
//   fast training of an eDP panel (DpLibTrainFastLink)
//     the VBT's rate, lanes and drive levels, pattern 1 then pattern 2 or 3,
//     one status check, no adjust requests.
//
// Every DPCD access is a native AUX transfer on the display's AUX channel
// with its port state (TypeCPortState of a DP display, 0 for eDP). Drive
// levels reach the PHY first (Type-C PHY on DDI C..F, combo PHY on DDI A and
// B, none in the FLX state) and the sink's TRAINING_LANEx_SET after.
//
// Failures return EFI_DEVICE_ERROR (the encoder decides on a retry at a
// lower rate), bad parameters EFI_INVALID_PARAMETER. A failed DPCD access
// inside training is logged and training goes on with what was read.
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// DP transport control of DDI A..F.
#define DP_TP_CTL(Ddi) (0x64040U + 0x100U * (Ddi))
#define DP_TP_CTL_ENABLE 0x80000000U
#define DP_TP_CTL_FEC_ENABLE 0x40000000U
#define DP_TP_CTL_FEC_READY 0x10000000U
#define DP_TP_CTL_ENHANCED_FRAMING 0x00040000U
// Link pattern select, bits 10:8, always written as one AND-then-OR.
#define DP_TP_CTL_PATTERN_KEEP_MASK 0xFFFFF8FFU
#define DP_TP_CTL_PATTERN_1 0x000U
#define DP_TP_CTL_PATTERN_2 0x100U
#define DP_TP_CTL_PATTERN_IDLE 0x200U
#define DP_TP_CTL_PATTERN_NORMAL 0x300U
#define DP_TP_CTL_PATTERN_3 0x400U
#define DP_TP_CTL_PATTERN_4 0x500U

// DDI_BUF_CTL port width (lanes - 1).
#define DDI_BUF_CTL_PORT_WIDTH_SHIFT 1U
#define DDI_BUF_CTL_PORT_WIDTH_MASK 0xEU

// DPCD registers used by training.
#define DPCD_REV 0x000U
#define DPCD_REV_EXTENDED 0x2200U
#define DPCD_MAX_DOWNSPREAD 0x003U
#define DPCD_TPS4_SUPPORTED 0x80U
#define DPCD_NO_AUX_HANDSHAKE_TRAINING 0x40U
#define DPCD_TRAINING_AUX_RD_INTERVAL 0x00EU
#define DPCD_TRAINING_INTERVAL_MASK 0x7FU
#define DPCD_LINK_BW_SET 0x100U
#define DPCD_LANE_COUNT_SET 0x101U
#define DPCD_TRAINING_PATTERN_SET 0x102U
#define DPCD_TRAINING_LANE0_SET 0x103U
#define DPCD_LINK_RATE_SET 0x115U
#define DPCD_LANE0_1_STATUS 0x202U
#define DPCD_LANE_ALIGN_STATUS_UPDATED 0x204U
#define DPCD_INTERLANE_ALIGN_DONE 0x01U
#define DPCD_ADJUST_REQUEST_LANE0_1 0x206U
#define DPCD_EDP_REV 0x700U

// MAX_LANE_COUNT byte (DPCD 0x002), as the encoders hand it to training.
#define DP_LANE_COUNT_MASK 0x1FU
#define DP_LANE_COUNT_TPS3_SUPPORTED 0x40U
#define DP_LANE_COUNT_ENHANCED_FRAMING 0x80U

// TRAINING_PATTERN_SET: the select field is bits 1:0 before DPCD 1.4 and
// bits 3:0 from 1.4; bit 5 disables scrambling.
#define DPCD_TRAINING_PATTERN_FIELD 0x03U
#define DPCD_TRAINING_PATTERN_FIELD_14 0x0FU
#define DPCD_SCRAMBLING_DISABLE 0x20U
#define DPCD_TRAINING_PATTERN_1 0x21U
#define DPCD_TRAINING_PATTERN_2 0x22U
#define DPCD_TRAINING_PATTERN_3 0x23U
// Pattern 4 runs scrambled: bits 5 and 3 cleared, select 7.
#define DPCD_TRAINING_PATTERN_4_KEEP_MASK 0xD7U
#define DPCD_TRAINING_PATTERN_4 0x07U

// TRAINING_LANEx_SET: swing in bits 1:0, maximum swing reached bit 2,
// pre-emphasis in bits 4:3, maximum pre-emphasis reached bit 5.
#define DPCD_TRAINING_MAX_SWING_REACHED 0x04U
#define DPCD_TRAINING_PRE_EMPHASIS_SHIFT 3U
#define DPCD_TRAINING_MAX_PRE_EMPHASIS_REACHED 0x20U

// DPCD revisions that change what training does.
#define DPCD_REV_12 0x12U
#define DPCD_REV_14 0x14U
// EDP_DPCD_REV from which the link rate is an index into the panel's
// supported-link-rate table (eDP 1.4).
#define EDP_REV_14 3U

// Link-rate codes (LINK_BW_SET) and their link clocks, the bit rate of one
// lane in kbit/s.
#define DP_LINK_RATE_RBR 6U
#define DP_LINK_RATE_HBR 10U
#define DP_LINK_RATE_HBR2 20U
#define DP_LINK_RATE_HBR3 30U
#define DP_LINK_CLOCK_RBR 1620000U
#define DP_LINK_CLOCK_HBR 2700000U
#define DP_LINK_CLOCK_HBR2 5400000U
#define DP_LINK_CLOCK_HBR3 8100000U

// Drive levels are 0..3; a pre-emphasis level leaves 3 - PE for the swing.
#define DP_MAX_DRIVE_LEVEL 3U

// Waits: the status-read interval by TRAINING_AUX_RD_INTERVAL code (code 0:
// 100 us in clock recovery, 400 us in equalisation; codes 1..4: 4 ms each),
// 400 us between the fast-training phases, 1 ms after training, 220 ms before
// the link-quality read.
#define DP_CR_INTERVAL_US 100U
#define DP_EQ_INTERVAL_US 400U
#define DP_INTERVAL_UNIT_US 4000U
#define DP_INTERVAL_MAX_CODE 4U
#define DP_FAST_TRAINING_PHASE_US 400U
#define DP_TRAINING_END_US 1000U
#define DP_LQA_DELAY_US 220000U

// Loop limits: clock recovery ends after the fifth identical adjust request
// in a row, and after at most ten status reads whatever the sink asks for;
// equalisation after the sixth status check.
#define DP_CR_SAME_REQUEST_LIMIT 4U
#define DP_CR_MAX_STATUS_READS 10U
#define DP_EQ_MAX_ADJUSTMENTS 5U

// The eDP panel's SUPPORTED_LINK_RATES table (units of 200 kHz, in the
// panel's order) and the number of entries filled. The eDP encoder fills them
// when it reads the panel's capabilities; an eDP 1.4 panel is trained with an
// index into this table.
#define EDP_SUPPORTED_LINK_RATE_ENTRIES 8U
#define EDP_LINK_RATE_UNIT_KHZ 200U
extern UINT16 mEdpSupportedLinkRates[EDP_SUPPORTED_LINK_RATE_ENTRIES];
extern UINT8 mEdpSupportedLinkRateCount;

// DPCD_REV of the sink, read at 0x2200 for a DP display whose
// extended-receiver-capability flag is set; 0 when the read fails.
UINT8 GetDpcdRevision(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel);
// ADJUST_REQUEST_LANE0_1 / LANE2_3 as one value (0x206 in the low byte); 0
// when the read fails.
UINT16 GetAdjustRequestLanes(UINT8 AuxChannel, UINT32 PortState);
// The levels to drive for an adjust request: the largest swing and the
// largest pre-emphasis requested by lanes 0 and 1 (and 2 and 3 on 4 lanes),
// the swing then lowered to 3 - PE.
VOID GetRequestedDriveLevels(UINT16 AdjustRequest, UINT8* VoltageSwing, UINT8* PreEmphasis, UINT32 LaneCount);
// Writes TRAINING_LANE0_SET onward, one byte per lane (1, 2 or 4), in one
// transfer.
EFI_STATUS SetTrainingLanes(UINT8 AuxChannel, UINT32 LaneCount, UINT8 VoltageSwing, UINT8 PreEmphasis,
                            BOOLEAN MaxSwingReached, BOOLEAN MaxPreEmphasisReached, UINT32 PortState);

// Clock recovery on LaneCount lanes (1, 2 or 4). IntervalCode is
// TRAINING_AUX_RD_INTERVAL bits 6:0 (0 when not read), LinkClock the lane bit
// rate in kbit/s. On success *AdjustRequest is the request the lanes locked
// with, the start of equalisation.
EFI_STATUS TrainPattern1(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                         UINT32 LinkClock, UINT16* AdjustRequest);
// Channel equalisation with pattern 2, 3 or 4 from the clock-recovery result.
// Pattern 4 needs a DPCD 1.4 sink.
EFI_STATUS TrainPattern2(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                         UINT32 LinkClock, UINT16 AdjustRequest);
EFI_STATUS TrainPattern3(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                         UINT32 LinkClock, UINT16 AdjustRequest);
EFI_STATUS TrainPattern4(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LaneCount, UINT32 IntervalCode,
                         UINT32 LinkClock, UINT16 AdjustRequest);

// Full training. LinkRate is a link-rate code (6, 10, 20, 30), or for an
// eDP 1.4 panel an index into mEdpSupportedLinkRates; LaneCountByte is the
// sink's MAX_LANE_COUNT byte with the lane count the encoder uses in bits
// 4:0 (1, 2 or 4). The DDI buffer's port width gives the lanes announced in
// LANE_COUNT_SET.
EFI_STATUS DpLibTrainLink(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT32 LinkRate, UINT8 LaneCountByte);

// Fast training of an eDP panel from the VBT settings of its LFP_PRIVATE_DATA
// (FltDataRate, FltLaneCount, FltVoltageSwing, FltPreEmphasis); port state 0.
EFI_STATUS FastLinkTrainPattern1(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel);
EFI_STATUS FastLinkTrainPattern2(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel);
EFI_STATUS FastLinkTrainPattern3(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel);
EFI_STATUS DpLibTrainFastLink(DISPLAY_DEVICE* DisplayDevice, UINT8 AuxChannel, UINT8 LaneCountByte);

// The link clock (kbit/s per lane) of a link-rate code; 0 for another code.
UINT32 DpLinkClockOfCode(UINT32 LinkRateCode);
