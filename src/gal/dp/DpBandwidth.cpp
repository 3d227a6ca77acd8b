// DisplayPort link bandwidth and the transcoder's M/N values.
#include "gal/dp/DpBandwidth.h"

#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/dp/LinkTraining.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Transcoder.h"

namespace {

// Colour depths in bits per pixel, from the deepest down.
constexpr UINT32 kColorDepthChain[] = {36, 30, 24, 18, 16, 15, 12, 10, 8};
constexpr UINT32 kColorDepthChainLength = sizeof(kColorDepthChain) / sizeof(kColorDepthChain[0]);
// The steps that are logged: 36 -> 30, 30 -> 24 and 24 -> 18.
constexpr UINT32 kLoggedFallbackSteps = 3;

// A depth that is not in the chain gives the chain length, so the search in
// DpLibGetPanelColorDepth makes no pass and ends in its error return.
UINT32 ChainIndexOf(UINT32 ColorDepth) {
  for (UINT32 Index = 0; Index < kColorDepthChainLength; Index++) {
    if (kColorDepthChain[Index] == ColorDepth) {
      return Index;
    }
  }
  return kColorDepthChainLength;
}

}  // namespace

// One set bit in the capability field is enough for HBR3. PlanLink takes the smaller of this code
// and the sink's, which works because the codes rise with the rate.
UINT8 CalculatePortMaxLinkRateDpcd(VOID) {
  UINT8 LinkRate = DP_LINK_RATE_HBR3;
  if ((GfxMmioRead32(DP_PORT_CAPABILITY_REG) & DP_PORT_CAPABILITY_HBR3_MASK) == 0) {
    LinkRate = DP_LINK_RATE_HBR2;
  }
  DEBUG((DEBUG_INFO, "[INFO][%a ()][Maximum port link rate DPCD : 0x%x] \n", __func__, LinkRate));
  return LinkRate;
}

EFI_STATUS DpLibGetPanelColorDepth(UINT32* PixelClock, UINT32 LaneCount, UINT32 SymbolClock, UINT32* ColorDepth) {
  if (PixelClock == NULL || ColorDepth == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[DP/eDP Unsupported PanelColorDepth]\n", __func__));
    return EFI_UNSUPPORTED;
  }
  // In 64 bits: the link's capacity must not wrap for any lane count.
  const UINT64 LinkBandwidth = (UINT64)LaneCount * SymbolClock * 8U;
  // Four lanes at 540000 kHz carry 17280000 kbit/s. A 594000 kHz timing starting at 36 passes over
  // 36 (limit 480000) and 30 (limit 576000) and stops at 24 (limit 720000).
  for (UINT32 Index = ChainIndexOf(*ColorDepth); Index < kColorDepthChainLength; Index++) {
    const UINT32 Depth = kColorDepthChain[Index];
    if (Depth != *ColorDepth) {
      // Index is the new depth's place, so 1 to 3 are logged; 0 cannot occur here, as the first
      // pass holds the caller's own depth.
      if (Index <= kLoggedFallbackSteps) {
        DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Fallback from %d to %d Bpp]\n", __func__, *ColorDepth, Depth));
      }
      *ColorDepth = Depth;
    }
    if (*PixelClock <= LinkBandwidth / Depth) {
      return EFI_SUCCESS;
    }
  }
  DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[DP/eDP Unsupported PanelColorDepth]\n", __func__));
  return EFI_UNSUPPORTED;
}

EFI_STATUS DpLibConfigMNTu(UINT32 PixelClock, UINT32 SymbolClock, UINT32 LaneCount, UINT32 BitsPerPixel,
                           UINT8 DownspreadEnabled) {
  // Both are divisors below: a link without a clock or lanes has no M/N.
  if (SymbolClock == 0 || LaneCount == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[No link for M/N: symbol clock %d, lane count %d]\n", __func__,
           SymbolClock, LaneCount));
    return EFI_INVALID_PARAMETER;
  }
  // The factor 10 is in both clocks and cancels in the ratios; here it keeps one more digit
  // through the down-spread division.
  UINT64 Pixel = (UINT64)PixelClock * 10U;
  if (DownspreadEnabled != 0) {
    Pixel = Pixel * DP_DOWNSPREAD_NUMERATOR / DP_DOWNSPREAD_DENOMINATOR;
  }
  const UINT64 Link = (UINT64)SymbolClock * 10U;
  // For 148500 kHz on four lanes at 270000 kHz, 24 bpp and no down-spread, link M is 288358 and
  // data M 3460300.
  const UINT64 LinkM = (Pixel << DP_LINK_N_SHIFT) / Link;
  // The shift applies to the whole product, which at 36 bpp stays below 2^64 for any 32-bit pixel
  // clock.
  const UINT64 DataM = (((UINT64)BitsPerPixel * Pixel << DP_DATA_N_SHIFT) / ((UINT64)LaneCount * Link)) / 8U;

  // A stream this far beyond its link has no M/N the registers hold.
  if (LinkM > TRANS_DATA_M_MASK || DataM > TRANS_DATA_M_MASK) {
    DEBUG(
        (DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[M/N do not fit: link M 0x%lx, data M 0x%lx]\n", __func__, LinkM, DataM));
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Base = TranscoderTimingBase(CurrentTranscoder);
  if (Base == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current transcoder.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // Data M was checked against 24 bits above, so it cannot spill into the TU field.
  GfxMmioWrite32(Base + TRANS_DATA_M_OFFSET, (UINT32)DataM | TRANS_DATA_M_TU_64);
  // Each N must stay 1 shifted by the count used for its M, or the ratio changes.
  GfxMmioWrite32(Base + TRANS_DATA_N_OFFSET, DP_DATA_N);
  GfxMmioWrite32(Base + TRANS_LINK_M_OFFSET, (UINT32)LinkM);
  GfxMmioWrite32(Base + TRANS_LINK_N_OFFSET, DP_LINK_N);
  return EFI_SUCCESS;
}
