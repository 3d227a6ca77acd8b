#include "driver/ImageEntry.h"

#include "base/UefiLib.h"
#include "driver/TavixGopDriver.h"

// The library constructors (image handle, system table, boot services) run
// before the driver's own entry point, as in any firmware image.
extern "C" EFI_STATUS EFIAPI TavixImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  UefiLibConstructor(ImageHandle, SystemTable);
  return TavixGopDriverEntryPoint(ImageHandle, SystemTable);
}
