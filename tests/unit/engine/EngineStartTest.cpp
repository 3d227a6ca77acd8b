// The display engine brought up by the driver's real Start, as firmware
// connects the graphics controller: image load, Supported, Start and, inside
// it, engine initialisation, on a strictly decoding machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gal/core/GalBase.h"
#include "gal/core/GalInit.h"
#include "gal/core/GalState.h"
#include "sim/tooling/SimPlatform.h"
#include "unit/engine/EnginePlatform.h"

namespace {

std::vector<std::string> LinesWith(const sim::SimPlatform& platform, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : platform.LogLines()) {
    if (line.find(text) != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

class EngineStart : public ::testing::TestWithParam<const char*> {
 protected:
  bool Simulation() const { return std::string(GetParam()) == "1"; }
};

TEST_P(EngineStart, ColdPlatformComesUpThroughStart) {
  // Nothing plugged in: the engine's start-up alone, no display lit after it.
  sim::SimPlatform platform(
      {.simulationSetting = std::string(GetParam()), .monitors = std::vector<sim::MonitorConfig>{}});
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);

  EXPECT_EQ(LinesWith(platform, Simulation() ? "Simulation mode is enabled." : "Simulation mode is disabled.").size(),
            1u);
  EXPECT_EQ(LinesWith(platform,
                      "[INFO]:[TavixGopDriverBindingStart()]:[TavixGopDriverBindingStartWorker() call "
                      "completed successfully.]\n")
                .size(),
            1u);
  for (const char* level : {"[ERROR]", "[EXCEPTION]", "[WARN"}) {
    std::vector<std::string> lines = LinesWith(platform, level);
    // Display detection comes after the engine is up; with nothing plugged in
    // every display of the VBT reports a failed detection (the encoders and
    // the DDC bus say why).
    std::erase_if(lines, [](const std::string& line) {
      for (const char* detection :
           {"[GalDetectDisplayDevice()]", "[HdmiDetectDisplayDevice()]", "[HdmiCheckLiveStatus()]",
            "[HdmiIsDisplayAttached()]", "[GmbusWaitForAssertion()]", "[CommandRead()]", "[GmbusRead()]",
            "[AuxSendMessage()]", "[AuxRead()]", "[AuxWrite()]", "[EdpInitializePort()]", "[EdpDetectDisplayDevice()]",
            "[DpCheckLiveStatus()]", "[DpInitializePort()]", "[DpDetectDisplayDevice()]"}) {
        if (line.find(detection) != std::string::npos) {
          return true;
        }
      }
      return false;
    });
    EXPECT_EQ(lines, std::vector<std::string>{}) << level;
  }

  GAL_ENGINE_STATE state{};
  GalGetEngineState(&state);
  EXPECT_EQ(state.InitPath, GalInitPathCold);
  EXPECT_EQ(state.DsmSize, 64u);
  EXPECT_EQ(state.PchType, PCH_TYPE_JPT_LP);
  EXPECT_EQ(state.CurrentCdClock, 652u);
  EXPECT_EQ(state.MaxCdClock, 652u);
  EXPECT_EQ(std::vector<uint16_t>(state.PowerWellRefCount, state.PowerWellRefCount + 4),
            (std::vector<uint16_t>{3, 2, 1, 0}));
  EXPECT_EQ(std::vector<uint16_t>(state.AuxIoRefCount, state.AuxIoRefCount + 6), std::vector<uint16_t>(6, 0));

  // What the hardware holds afterwards: wells 1-3 and both buffer slices up,
  // the DE PLL locked at 652.8 MHz from 38.4 MHz, voltage back at level 2.
  sim::RegisterFile& regs = platform.machine().Registers();
  EXPECT_EQ(regs.Peek(0x45400), 0x3Fu);
  EXPECT_EQ(regs.Peek(0x45008) >> 30, 3u);
  EXPECT_EQ(regs.Peek(0x44FE8) >> 30, 3u);
  EXPECT_EQ(regs.Peek(0x46070), 0xC0000000u | 34);
  EXPECT_EQ(regs.Peek(0x46000) & 0xF807FF, 0x380518u);
  EXPECT_EQ(platform.engine().powerController->VoltageRequests(), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(platform.engine().powerController->CurrentVoltageLevel(), 2);

  // Simulation mode skips the fuse wait of well 3 and gives the DE PLL a fixed
  // half second instead of polling its unlock and lock. Wells 1-3 and both
  // buffer slices take 2 µs each to acknowledge; the running DE PLL takes 20 µs
  // to unlock and 50 µs to lock again. The detection of the unplugged
  // displays follows (the panel's AUX replies time out), so the start-up's
  // own time is read at the DE PLL's lock.
  EXPECT_EQ(platform.machine().AccessTrace().ReadCount(0x42000), Simulation() ? 3u : 4u);
  const auto& events = platform.machine().Events();
  const std::optional<size_t> locked = events.FindLast({"DE PLL", "locked"});
  ASSERT_TRUE(locked.has_value()) << events.Describe();
  EXPECT_EQ(events.All()[*locked].timeUs, 3u * 2 + (Simulation() ? 500000u : 20u + 50u)) << events.Describe();
}

INSTANTIATE_TEST_SUITE_P(BothSettings, EngineStart, ::testing::Values("0", "1"),
                         [](const auto& info) { return std::string(info.param) == "1" ? "Simulation" : "Hardware"; });

TEST(EngineStartFailure, PowerWellTimeOutEndsStartAndReleasesTheDevice) {
  sim::SimPlatform platform({.simulationSetting = std::string("0")});
  platform.engine().Pair("power_well_2").behaviour.fault = sim::engine::AckFault::NeverAck;
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  // No driver took the controller, so the connection reports none found; the
  // driver's Start itself failed with the engine's status.
  EXPECT_EQ(platform.ConnectGraphics(), EFI_NOT_FOUND);
  ASSERT_EQ(platform.DriverModelCalls().size(), 2u);
  EXPECT_EQ(platform.DriverModelCalls()[1].operation, "Start");
  EXPECT_EQ(platform.DriverModelCalls()[1].status, EFI_DEVICE_ERROR);

  std::vector<std::string> errors = LinesWith(platform, "[E");
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "[ERROR]:[EnablePowerWell2()]:[Timeout occured while enabling power well 2.]\n",
                        "[ERROR]:[InitializeDisplay()]:[EnablePowerWell2() has failed.]\n",
                        "[EXCEPTION]:[InitializeGal()]:[InitializeDisplay () failed]\n",
                        "[ERROR]:[TavixGopDriverBindingStartWorker()]:[InitializeGal() failed]\n",
                    }));
  // The CD clock was never touched and the controller is free again.
  EXPECT_EQ(platform.machine().AccessTrace().WriteCount(0x46070), 0u);
  EXPECT_EQ(platform.machine().Gfx().Command() & 0x7, 0);
}

}  // namespace
