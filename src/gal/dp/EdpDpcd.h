// DPCD registers of an embedded DisplayPort panel that the eDP encoder reads
// and writes beside those of link training (LinkTraining.h): the receiver
// capabilities, and the eDP-only ones (eDP revision, general capabilities,
// supported link rates, multi-SST operation, panel self test).
#pragma once

#include "gal/dp/LinkTraining.h"

// Receiver capabilities.
#define DPCD_MAX_LINK_RATE 0x001U
#define DPCD_MAX_LANE_COUNT 0x002U
// MAX_DOWNSPREAD bit 0: the sink takes a down-spread link.
#define DPCD_DOWNSPREAD_SUPPORTED 0x01U
// SUPPORTED_LINK_RATES: eight 16-bit little-endian entries in 200 kHz units.
#define EDP_SUPPORTED_LINK_RATES 0x010U
// Compression capability.
#define EDP_DSC_SUPPORT 0x060U
#define EDP_DSC_SUPPORT_DECOMPRESSION 0x01U
#define EDP_DSC_DECODER_COLOR_DEPTH 0x06AU
// eDP.
#define EDP_CONFIGURATION_SET 0x10AU
#define EDP_CONFIGURATION_SET_PANEL_SELF_TEST 0x80U
#define EDP_GENERAL_CAPABILITY_1 0x701U
#define EDP_GENERAL_CAPABILITY_1_SELF_TEST_OVER_AUX 0x10U
#define EDP_MSO_LINK_CAPABILITIES 0x7A4U
#define EDP_MSO_SST_LINK_COUNT_MASK 0x7U
#define EDP_MSO_INDEPENDENT_LINK_BIT 0x8U

// EDP_DPCD_REV from which the panel reports multi-SST operation (eDP 1.4b);
// from EDP_REV_14 it has the supported-link-rate table.
#define EDP_REV_14B 4U
