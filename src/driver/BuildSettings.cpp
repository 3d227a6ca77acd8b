/*
 * Turns the macros of the build configuration into constant-initialized data that the driver can
 * read without any startup code running. The assertions stop the build when the device list or a
 * string does not have the size expected of it.
 */
#include "driver/BuildSettings.h"

#include "TavixBuildConfig.h"
#include "base/ModuleState.h"

MODULE_STATE constinit CHAR8 mSimulationSetting[8] = TAVIX_SIMULATION_SETTING;
constinit const CHAR8 mVersionMajorSetting[] = TAVIX_VERSION_MAJOR;
constinit const CHAR8 mVersionMinorSetting[] = TAVIX_VERSION_MINOR;
constinit const CHAR8 mVersionBuildSetting[] = TAVIX_VERSION_BUILD;

constinit const UINT16 mGfxVendorId = TAVIX_GFX_VENDOR_ID;
constinit const UINT16 mSupportedDeviceIds[] = {TAVIX_SUPPORTED_DEVICE_IDS};
constinit const UINTN mSupportedDeviceIdCount = sizeof(mSupportedDeviceIds) / sizeof(mSupportedDeviceIds[0]);
static_assert(sizeof(mSupportedDeviceIds) / sizeof(mSupportedDeviceIds[0]) == 21,
              "the build supplies exactly 21 supported device IDs");

// The version string "major.minor.build" must fit in 16 characters, and the
// driver name "Tavix(R) GOP Driver [major.minor.build] [DEBUG]" in 63.
static_assert(sizeof(TAVIX_VERSION_MAJOR) + sizeof(TAVIX_VERSION_MINOR) + sizeof(TAVIX_VERSION_BUILD) - 1 <= 16,
              "driver version string longer than 16 characters");
// Each sizeof counts a NUL: two of the version's three stand for the dots and the third is
// subtracted. The fixed text takes 21 + 9 characters, so a 16-character version gives 46.
static_assert(sizeof("Tavix(R) GOP Driver [") - 1 + sizeof(TAVIX_VERSION_MAJOR) + sizeof(TAVIX_VERSION_MINOR) +
                      sizeof(TAVIX_VERSION_BUILD) - 1 + sizeof("] [DEBUG]") - 1 <=
                  63,
              "driver name longer than 63 characters");
static_assert(sizeof(TAVIX_SIMULATION_SETTING) <= sizeof(mSimulationSetting), "simulation setting too long");
