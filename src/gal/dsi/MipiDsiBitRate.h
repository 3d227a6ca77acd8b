// The DSI link's bit rate per lane and the port layout it is taken from (the
// panel's MIPI configuration record, a copy of its VBT block 52 entry).
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/UefiBaseType.h"

// Byte offset of PortDesc in the MIPI configuration record: bits 1:0
// dual-link mode (0 single link), bits 3:2 data lanes - 1.
#define MIPI_CONFIG_PORT_DESC_OFFSET 6U
#define MIPI_PORT_DESC_DUAL_LINK_MASK 0x3U

// PortDesc of the panel; 0 when it has no MIPI configuration.
UINT16 MipiDsiPortDesc(const LFP_PRIVATE_DATA* LfpPrivateData);
// BitRate = ceiling(MipiDsiPixelClock x PanelColorDepth / lanes) in kbit/s
// per lane. EFI_INVALID_PARAMETER without a MIPI configuration.
EFI_STATUS MipiDsiGetBitRate(const LFP_PRIVATE_DATA* LfpPrivateData, UINT32* BitRate);
