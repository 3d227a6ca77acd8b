// Device paths in the text form the UEFI shell prints them in, for handle
// names and reports: "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80011400)".
#pragma once

#include <cstddef>
#include <string>

#include "uefi/Protocol/DevicePath.h"

namespace sim {

// The nodes up to the end node, joined by "/". A node the text form has no
// name for is shown as Path(type,subtype,hex bytes); a node shorter than its
// header ends the text with "<malformed>". Stops after maxBytes.
std::string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes = 4096);

}  // namespace sim
