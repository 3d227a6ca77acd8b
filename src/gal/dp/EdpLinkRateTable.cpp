// The eDP panel's supported-link-rate table: filled by the eDP encoder from
// the panel's SUPPORTED_LINK_RATES, read by link training.
#include "base/ModuleState.h"
#include "gal/dp/LinkTraining.h"

MODULE_STATE UINT16 mEdpSupportedLinkRates[EDP_SUPPORTED_LINK_RATE_ENTRIES];
MODULE_STATE UINT8 mEdpSupportedLinkRateCount;
