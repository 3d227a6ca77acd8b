/*
 * Looks a DDC bus number up in one of two tables chosen by PchType and falls back to 0 when there
 * is no match.
 */
#include "gal/hdmi/GmbusPins.h"

#include "base/DebugLog.h"
#include "gal/core/GalBase.h"

namespace {

// Pin-pair code by DDC bus number; 0xFF marks a bus the family does not wire.
constexpr UINT8 kUnmapped = 0xFF;
// The index is the bus number, so order matters: bus 3 gives code 4, bus 4 gives 3.
constexpr UINT8 kMprPinPairs[] = {0, 1, 2, 4, 3};
constexpr UINT8 kJptPinPairs[] = {0, kUnmapped, 2, kUnmapped, 9, 10, 11, 12};

}  // namespace

UINT8 GetPchGmBusPinPair(UINT8 DdcBusNumber) {
  const UINT8* Table;
  UINT32 Count;
  if (PchType == PCH_TYPE_MPR_LP || PchType == PCH_TYPE_MPR_H) {
    Table = kMprPinPairs;
    Count = sizeof(kMprPinPairs);
  } else if (PchType == PCH_TYPE_JPT_LP || PchType == PCH_TYPE_JPT_H) {
    Table = kJptPinPairs;
    Count = sizeof(kJptPinPairs);
  } else {
    return 0;
  }
  // The bound must be tested before the table is indexed.
  if (DdcBusNumber < Count && Table[DdcBusNumber] != kUnmapped) {
    return Table[DdcBusNumber];
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unknown DDCBusNumber]\n", __func__));
  return 0;
}
