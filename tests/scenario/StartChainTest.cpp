// Whole first starts on described platforms: what each platform-configuration
// failure does to Start, and that Stop then Start begins again from the VBT.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sim/tooling/SimPlatform.h"

namespace {

// A scenario that reuses the default laptop's VBT with another policy section.
std::string WriteScenario(const std::string& name, const std::string& policy) {
  std::string path = testing::TempDir() + "/" + name + ".yaml";
  std::ofstream out(path);
  out << "description: default laptop with " << name << "\n"
      << "vbt: " << TAVIX_SOURCE_DIR << "/tests/fixtures/vbt/laptop-edp-hdmi-typec.yaml\n"
      << policy;
  return path;
}

bool Logged(const sim::SimPlatform& platform, const std::string& text) { return !platform.LogLinesWith(text).empty(); }

TEST(StartChain, DefaultLaptopStartsAndEnumeratesItsDisplays) {
  sim::SimPlatform platform;
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(platform.policy()->VbtQueries(), 1u);
  EXPECT_TRUE(Logged(platform, "[INFO]:[EnumerateSupportedDisplays()]:[Display class is: EDP only.]\n"));
  EXPECT_FALSE(Logged(platform, "[ERROR]:[TavixGopDriverBindingStartWorker()]"));
}

TEST(StartChain, PlatformConfigurationFailuresEndStartThroughTheErrorExit) {
  const struct {
    const char* name;
    const char* policy;
    const char* line;
  } cases[] = {
      {"no-policy", "policy: none\n", "[ERROR]:[TavixGopDriverBindingStartWorker()]:[PlatformPolicyInit() failed]\n"},
      {"vbt-missing", "policy: {revision: 3, vbt: missing}\n",
       "[ERROR]:[TavixGopDriverBindingStartWorker()]:[InitializeVbtManager() failed]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPlatform platform({.scenarioFile = WriteScenario(c.name, c.policy)});
    ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    EXPECT_TRUE(EFI_ERROR(platform.ConnectGraphics()));
    EXPECT_TRUE(Logged(platform, c.line));
    EXPECT_TRUE(Logged(platform,
                       "[INFO]:[TavixGopDriverBindingStart()]:[TavixGopDriverBindingStartWorker() has "
                       "failed.]\n"));
    // The error exit disabled the device and let go of the controller.
    EXPECT_EQ(platform.machine().Gfx().Command() & 0x7, 0);
    EXPECT_TRUE(platform.firmware().OpenRecords(platform.GraphicsController(), gEfiPciIoProtocolGuid).empty());
    EXPECT_FALSE(Logged(platform, "[INFO]:[InitializeGfxMmioBase()]"));  // the engine was never touched
  }
}

TEST(StartChain, StopThenStartObtainsTheVbtAgain) {
  sim::SimPlatform platform;
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  ASSERT_EQ(platform.DisconnectGraphics(), EFI_SUCCESS);
  platform.ClearLog();
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(platform.policy()->VbtQueries(), 2u);
  EXPECT_TRUE(Logged(platform, "Driver is starting for the first time"));
  EXPECT_TRUE(Logged(platform, "[INFO]:[EnumerateSupportedDisplays()]:[Display class is: EDP only.]\n"));
  ASSERT_EQ(platform.UnloadDriver(), EFI_SUCCESS);
  EXPECT_EQ(platform.firmware().CheckInvariants(), std::vector<std::string>{});
}

TEST(StartChain, BothSimulationModesBringTheDefaultLaptopUp) {
  for (const char* setting : {"0", "1"}) {
    SCOPED_TRACE(setting);
    sim::SimPlatform platform({.simulationSetting = setting});
    ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    EXPECT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
    EXPECT_TRUE(Logged(platform, "[INFO]:[WatermarkInit()]:[Watermark Init is done]\n"));  // last engine step
    EXPECT_FALSE(Logged(platform, "[ERROR]:[TavixGopDriverBindingStartWorker()]"));
  }
}

}  // namespace
