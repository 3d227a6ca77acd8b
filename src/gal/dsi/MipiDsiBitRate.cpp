/*
 * Takes the lane count from the panel's MIPI configuration bytes and spreads the pixel bit stream
 * over those lanes.
 */
#include "gal/dsi/MipiDsiBitRate.h"

UINT16 MipiDsiPortDesc(const LFP_PRIVATE_DATA* LfpPrivateData) {
  if (LfpPrivateData == NULL || LfpPrivateData->MipiConfig == NULL) {
    return 0;
  }
  const UINT8* PortDesc = LfpPrivateData->MipiConfig + MIPI_CONFIG_PORT_DESC_OFFSET;
  return (UINT16)(PortDesc[0] | (PortDesc[1] << 8));
}

EFI_STATUS MipiDsiGetBitRate(const LFP_PRIVATE_DATA* LfpPrivateData, UINT32* BitRate) {
  if (LfpPrivateData == NULL || LfpPrivateData->MipiConfig == NULL || BitRate == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Lanes = ((MipiDsiPortDesc(LfpPrivateData) >> 2) & 0x3) + 1;
  // Multiplying in 64 bits avoids wrapping before the division; 148500 at depth 24 over 4 lanes
  // gives 891000.
  UINT64 Bits = (UINT64)LfpPrivateData->MipiDsiPixelClock * LfpPrivateData->PanelColorDepth;
  *BitRate = (UINT32)((Bits + Lanes - 1) / Lanes);
  return EFI_SUCCESS;
}
