// DDC bus number to GMBUS pin-pair translation.
//
// The VBT names each external connector's DDC wires by a bus number; the
// GMBUS controller selects wires by a pin-pair code that depends on the PCH
// family. Display enumeration stores the code in the display's private data
// and every GMBUS transfer passes it back.
#pragma once

#include "uefi/UefiBaseType.h"

// Pin-pair code written to GMBUS0 for DdcBusNumber on the current PCH family
// (PchType). Bus 0 gives 0 silently; a bus the family does not map logs
// "Unknown DDCBusNumber" and gives 0; an unknown family gives 0 silently.
UINT8 GetPchGmBusPinPair(UINT8 DdcBusNumber);
