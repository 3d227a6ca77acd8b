// CD clock, DE PLL, voltage levels and the GT driver mailbox against the
// engine models.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/DisplayDevice.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/Dvfs.h"
#include "gal/core/GfxMmio.h"
#include "gal/power/PowerWell.h"
#include "unit/engine/EnginePlatform.h"

namespace {

using engine_test::EnginePlatform;

constexpr uint32_t kDePll = 0x46070;
constexpr uint32_t kCdClkCtl = 0x46000;
constexpr uint32_t kInterface = 0x138124;

sim::EngineModelConfig Reference(uint32_t khz, uint32_t cdClockDecimal = 0x518) {
  sim::EngineModelConfig config;
  config.referenceClockKhz = khz;
  config.cdClockDecimal = cdClockDecimal;
  return config;
}

DISPLAY_DEVICE Hdmi(UINT32 pixelClock) {
  DISPLAY_DEVICE display{};
  display.DisplayType = DisplayTypeHdmi;
  display.Timing.PixelClock = pixelClock;
  return display;
}

// CD clock = reference x ratio / 2: each frequency comes from the references
// that make it exactly, and only those.
TEST(DePll, RatioFollowsTheReference) {
  struct Case {
    uint32_t referenceKhz;
    UINT32 cdClock;
    uint32_t ratio;  // 0: this reference cannot make the frequency
  } cases[] = {
      {19200, 307, 32}, {19200, 556, 58}, {19200, 652, 68}, {19200, 312, 0}, {19200, 552, 0}, {19200, 648, 0},
      {24000, 312, 26}, {24000, 552, 46}, {24000, 648, 54}, {24000, 307, 0}, {24000, 556, 0}, {24000, 652, 0},
      {38400, 307, 16}, {38400, 556, 29}, {38400, 652, 34}, {38400, 312, 0}, {38400, 552, 0}, {38400, 648, 0},
  };
  for (const Case& c : cases) {
    EnginePlatform bench(Reference(c.referenceKhz, 0));
    bench.regs().Poke(kDePll, 0x3FFFFF00);
    ASSERT_EQ(SetMaxVoltageLevel(), EFI_SUCCESS);
    CurrentCdClock = c.cdClock;
    if (c.ratio == 0) {
      EXPECT_EQ(EnableCdClockPll(), EFI_DEVICE_ERROR) << c.referenceKhz << " " << c.cdClock;
      EXPECT_TRUE(bench.Logged("[ERROR]:[EnableCdClockPll()]:[Wrong Value of Cdclk frequency]"));
      EXPECT_EQ(bench.trace().WriteCount(kDePll), 0u);
      continue;
    }
    ASSERT_EQ(EnableCdClockPll(), EFI_SUCCESS) << c.referenceKhz << " " << c.cdClock;
    EXPECT_EQ(bench.Peek(kDePll), 0xC0000000u | 0x3FFFFF00u | c.ratio) << c.referenceKhz << " " << c.cdClock;
    // The PLL output is the frequency asked for.
    EXPECT_EQ(bench.models().dePll->OutputCdClockKhz() / 1000, c.cdClock);
  }
}

TEST(DePll, LockAndUnlockTimeOuts) {
  sim::EngineModelConfig config = Reference(38400, 0);
  config.pairFaults["de_pll"] = {sim::engine::AckFault::NeverAck, 0};
  {
    EnginePlatform bench(config);
    ASSERT_EQ(SetMaxVoltageLevel(), EFI_SUCCESS);
    CurrentCdClock = 652;
    EXPECT_EQ(EnableCdClockPll(), EFI_DEVICE_ERROR);
    EXPECT_TRUE(bench.Logged("[ERROR]:[EnableCdClockPll()]:[Timeout occured while enabling DE PLL.]"));
    EXPECT_EQ(bench.ElapsedUs(), 200u);
    EXPECT_EQ(bench.trace().StallCount(), 20u);
  }
  {
    // The simulated engine is given a fixed time instead of a lock poll.
    EnginePlatform bench(config, 1);
    ASSERT_EQ(SetMaxVoltageLevel(), EFI_SUCCESS);
    CurrentCdClock = 652;
    EXPECT_EQ(EnableCdClockPll(), EFI_SUCCESS);
    EXPECT_EQ(bench.ElapsedUs(), 500000u);
  }
  config = Reference(38400);
  config.pairFaults["de_pll"] = {sim::engine::AckFault::NeverRelease, 0};
  for (uint8_t simulation : {0, 1}) {
    EnginePlatform bench(config, simulation);
    EXPECT_EQ(DisableCdClockPll(), simulation ? EFI_SUCCESS : EFI_DEVICE_ERROR);
    EXPECT_EQ(bench.Logged("[ERROR]:[DisableCdClockPll()]:[Timeout occured while disabling DE PLL.]"), !simulation);
    EXPECT_EQ(bench.ElapsedUs(), simulation ? 0u : 200u);
  }
}

// A decimal outside the table, or one whose frequency the reference cannot
// make (652 MHz from 24 MHz, 312 MHz from 38.4 MHz), is no clock to adopt.
TEST(CdClockInit, UnknownFirmwareClockFallsBackToTheMaximum) {
  struct Case {
    uint32_t referenceKhz;
    uint32_t firmwareDecimal;
    UINT32 frequency;
    uint32_t decimal;
  } cases[] = {{24000, 0, 648, 1294}, {19200, 0, 652, 1304}, {24000, 0x518, 648, 1294}, {38400, 0x26E, 652, 1304}};
  for (const Case& c : cases) {
    EnginePlatform bench(Reference(c.referenceKhz, 0));
    bench.regs().Poke(0x4F018, 0xABCDE000);
    bench.regs().Poke(kCdClkCtl, 0x12000000 | c.firmwareDecimal);
    ASSERT_EQ(InitializeCdClockFrequency(), EFI_SUCCESS);
    EXPECT_EQ(MaxCdClock, c.frequency);
    EXPECT_EQ(CurrentCdClock, c.frequency);
    EXPECT_EQ(bench.Peek(0x4F018), 0xABCDE000u | c.decimal);
    EXPECT_EQ(bench.Peek(kCdClkCtl), 0x12000000u | 0x380000u | c.decimal);
    EXPECT_TRUE(
        bench.Logged("[WARNING]:[InitializeCdClockFrequency()]:[Invalid CD clock value provided by the "
                     "BIOS. Using the max CD clock " +
                     std::to_string(c.frequency) + "Mhz]"));
    EXPECT_EQ(bench.models().powerController->VoltageRequests(), (std::vector<uint32_t>{3, 2}));
    EXPECT_EQ(bench.models().dePll->OutputCdClockKhz() / 1000, c.frequency);
  }
}

// The firmware's PLL still runs at the cold start: it is seen to unlock after
// the new ratio goes in, and to lock again before CDCLK_CTL is written, all
// inside the voltage requests.
TEST(CdClockInit, RunningPllRelocksInsideTheVoltageRequests) {
  EnginePlatform bench(Reference(38400));
  ASSERT_EQ(InitializeCdClockFrequency(), EFI_SUCCESS);
  const sim::ModelEventLog& events = bench.machine().Events();
  std::vector<std::pair<std::string, std::string>> order = {
      {"power controller", "voltage request 0x3"},
      {"power controller", "voltage granted 0x3"},
      {"DE PLL", "disabled"},
      {"DE PLL", "unlocked"},
      {"DE PLL", "enabled ratio 34"},
      {"DE PLL", "locked"},
      {"CDCLK_CTL", "decimal 0x518"},
      {"power controller", "voltage request 0x2"},
  };
  size_t from = 0;
  for (const auto& [model, event] : order) {
    std::optional<size_t> at = events.Find({model, event}, from);
    ASSERT_TRUE(at.has_value()) << model << ": " << event << " in order\n" << events.Describe();
    from = *at + 1;
  }
  EXPECT_EQ(events.Count({"DE PLL", "locked"}), 1u);
  // The cold start logs the decimal in hexadecimal.
  EXPECT_TRUE(bench.Logged(
      "[INFO]:[InitializeCdClockFrequency()]:[Value of CD Freq Select: 0x0. Value of CD Freq Decimal: 0x518]"));
  EXPECT_TRUE(bench.Logged(
      "[INFO]:[InitializeCdClockFrequency()]:[Configuring the CD clock control register with the value: 0x380518]"));
  // The unlock and the lock take their time: 20 and 50 µs, polled 10 µs apart.
  EXPECT_EQ(bench.ElapsedUs(), 20u + 50u);
}

// What the DE PLL, CDCLK_CTL and the power controller refuse, each made by
// hand on a PLL locked at 652.8 MHz from 38.4 MHz at the maximum voltage.
TEST(DePllRules, SequencesTheHardwareRefuses) {
  struct Case {
    const char* name;
    std::function<void()> sequence;
    const char* rule;
  } cases[] = {
      {"ratio while enabled", [] { GfxMmioAndThenOr32(kDePll, 0xFFFFFF00, 16); }, "while the DE PLL is enabled"},
      {"CDCLK_CTL unlocked",
       [] {
         GfxMmioAnd32(kDePll, 0x7FFFFFFF);
         MicroSecondDelay(100);
         GfxMmioAndThenOr32(kCdClkCtl, 0xFF07F800, 0x380518);
       },
       "written while the DE PLL is not locked"},
      {"CDCLK_CTL before the relock",
       [] {
         GfxMmioAnd32(kDePll, 0x7FFFFFFF);
         GfxMmioOr32(kDePll, 0x80000000);
         GfxMmioAndThenOr32(kCdClkCtl, 0xFF07F800, 0x380518);
       },
       "written while the DE PLL is not locked"},
      {"CDCLK_CTL of another clock", [] { GfxMmioAndThenOr32(kCdClkCtl, 0xFF07F800, 0x380264); },
       "does not match the DE PLL output of 652800 kHz"},
      {"CDCLK_CTL below the maximum voltage",
       [] {
         SetRequiredVoltageLevel(2);
         GfxMmioAndThenOr32(kCdClkCtl, 0xFF07F800, 0x380518);
       },
       "below the maximum level 3"},
      {"PLL enabled below the maximum voltage",
       [] {
         SetRequiredVoltageLevel(2);
         GfxMmioAnd32(kDePll, 0x7FFFFFFF);
         MicroSecondDelay(100);
         GfxMmioOr32(kDePll, 0x80000000);
       },
       "enabled at voltage level 2"},
      {"voltage below the clock's", [] { SetRequiredVoltageLevel(1); }, "level 1 is below level 2"},
  };
  for (const Case& c : cases) {
    EnginePlatform bench(Reference(38400));
    ASSERT_EQ(SetMaxVoltageLevel(), EFI_SUCCESS);
    try {
      c.sequence();
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const sim::StrictAccessError& error) {
      EXPECT_NE(std::string(error.what()).find(c.rule), std::string::npos) << c.name << ": " << error.what();
    }
  }
  // A ratio that makes no table clock from the reference never locks.
  EnginePlatform bench(Reference(38400, 0));
  ASSERT_EQ(SetMaxVoltageLevel(), EFI_SUCCESS);
  GfxMmioAndThenOr32(kDePll, 0x7FFFFF00, 26);
  GfxMmioOr32(kDePll, 0x80000000);
  MicroSecondDelay(1000);
  EXPECT_EQ(GfxMmioRead32(kDePll) & 0x40000000, 0u);
}

TEST(CdClockChange, BracketsThePllByVoltageRequests) {
  EnginePlatform bench(Reference(38400));
  CurrentCdClock = MaxCdClock = 652;
  ASSERT_EQ(ChangeCdClockFrequency(307), EFI_SUCCESS);
  EXPECT_EQ(CurrentCdClock, 307u);
  EXPECT_EQ(bench.Peek(kDePll), 0xC0000000u | 16);
  EXPECT_EQ(bench.Peek(kCdClkCtl) & 0xF807FF, 0x380264u);
  // A change logs it in decimal.
  EXPECT_TRUE(
      bench.Logged("[INFO]:[ChangeCdClockFrequency()]:[Value of CD Freq Select: 0x0. Value of CD Freq Decimal: 612]"));
  EXPECT_EQ(bench.models().powerController->VoltageRequests(), (std::vector<uint32_t>{3, 0}));
  // The PLL is switched off before the new ratio goes in.
  std::vector<uint64_t> pllWrites = bench.trace().WrittenValues(kDePll);
  ASSERT_EQ(pllWrites.size(), 3u);
  EXPECT_EQ(pllWrites[0] >> 31, 0u);

  EXPECT_EQ(ChangeCdClockFrequency(500), EFI_INVALID_PARAMETER);
  // 312 MHz is in the table but 38.4 MHz cannot make it (ratio 26 would give
  // 499.2 MHz).
  size_t pllWritesBefore = bench.trace().WriteCount(kDePll);
  EXPECT_EQ(ChangeCdClockFrequency(312), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bench.trace().WriteCount(kDePll), pllWritesBefore);
  EXPECT_EQ(CurrentCdClock, 307u);
}

// Each step of a clock change that can fail, and what it leaves behind: a
// failed voltage raise or PLL switch-off changes nothing; a PLL that does not
// lock again leaves the new frequency recorded and the PLL requested.
TEST(CdClockChange, FailingStepsAndWhatTheyLeave) {
  struct Case {
    const char* name;
    std::function<void(const sim::EngineModels&)> fault;
    const char* line;
    UINT32 currentAfter;
    uint32_t dePllAfter;
  } cases[] = {
      {"voltage", [](const auto& m) { m.powerController->SetMode(sim::PowerControllerMode::Busy); },
       "[ERROR]:[ChangeCdClockFrequency()]:[SetMaxVoltageLevel() has failed.]", 652, 0xC0000000u | 34},
      {"pll-off", [](const auto& m) { m.Pair("de_pll").behaviour.fault = sim::engine::AckFault::NeverRelease; },
       "[ERROR]:[ChangeCdClockFrequency()]:[DisableCdClockPll() has failed.]", 652, 0x40000000u | 34},
      {"pll-lock", [](const auto& m) { m.Pair("de_pll").behaviour.fault = sim::engine::AckFault::NeverAck; },
       "[ERROR]:[ChangeCdClockFrequency()]:[EnableCdClockPll() has failed.]", 307, 0x80000000u | 16},
  };
  for (const Case& c : cases) {
    EnginePlatform bench(Reference(38400));
    CurrentCdClock = MaxCdClock = 652;
    c.fault(bench.models());
    EXPECT_EQ(ChangeCdClockFrequency(307), EFI_DEVICE_ERROR) << c.name;
    EXPECT_TRUE(bench.Logged(c.line)) << c.name;
    EXPECT_EQ(CurrentCdClock, c.currentAfter) << c.name;
    EXPECT_EQ(bench.Peek(kDePll), c.dePllAfter) << c.name;
    EXPECT_EQ(bench.trace().WriteCount(kCdClkCtl), 0u) << c.name;
    EXPECT_LE(bench.models().powerController->VoltageRequests().size(), 1u) << c.name << ": no required level after";
  }
  // The callers turn the failure into EFI_DEVICE_ERROR with their own line.
  EnginePlatform bench(Reference(38400));
  bench.models().Pair("de_pll").behaviour.fault = sim::engine::AckFault::NeverAck;
  CurrentCdClock = MaxCdClock = 652;
  DISPLAY_DEVICE display = Hdmi(300000);
  EXPECT_EQ(SetOptimizedCdClock(&display), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[SetOptimizedCdClock()]:[ChangeCdClockFrequency() failed]"));
  EXPECT_EQ(SetDefaultCdClock(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[Error]: [SetDefaultCdClock()]:[ChangeCdClockFrequency () failed.] "));
}

TEST(CdClockInit, FailingStepsEndInitialisation) {
  struct Case {
    const char* name;
    std::function<void(const sim::EngineModels&)> fault;
    const char* line;
  } cases[] = {
      {"voltage", [](const auto& m) { m.powerController->SetMode(sim::PowerControllerMode::Busy); },
       "[ERROR]:[InitializeCdClockFrequency()]:[SetMaxVoltageLevel() has failed.]"},
      {"pll-lock", [](const auto& m) { m.Pair("de_pll").behaviour.fault = sim::engine::AckFault::NeverAck; },
       "[ERROR]:[InitializeCdClockFrequency()]:[EnableCdClockPll() has failed.]"},
  };
  for (const Case& c : cases) {
    EnginePlatform bench(Reference(38400));
    c.fault(bench.models());
    EXPECT_EQ(InitializeCdClockFrequency(), EFI_DEVICE_ERROR) << c.name;
    EXPECT_TRUE(bench.Logged(c.line)) << c.name;
    // The maximum is already adopted; CDCLK_CTL is not programmed.
    EXPECT_EQ(MaxCdClock, 652u) << c.name;
    EXPECT_EQ(bench.trace().WriteCount(kCdClkCtl), 0u) << c.name;
  }
}

class CdClockChoice : public ::testing::Test {
 protected:
  EnginePlatform bench{Reference(38400)};
  void SetUp() override { CurrentCdClock = MaxCdClock = 652; }
  size_t ClockWrites() {
    return bench.trace().WriteCount(kDePll) + bench.trace().WriteCount(kCdClkCtl) +
           bench.trace().WriteCount(kInterface);
  }
};

// The lowest frequency the reference makes whose 1980 kHz per MHz exceeds the
// pixel clock: 307.2/556.8/652.8 MHz from 19.2 and 38.4 MHz, 312/552/648 MHz
// from 24 MHz.
TEST(CdClockChoiceByReference, LowestSufficientFrequencyTheReferenceMakes) {
  struct Case {
    uint32_t referenceKhz;
    UINT32 pixelClock;
    UINT32 cdClock;  // 0: none suffices
  } cases[] = {
      {38400, 607859, 307}, {38400, 607860, 556},  {38400, 1100879, 556}, {38400, 1100880, 652}, {38400, 1290959, 652},
      {38400, 1290960, 0},  {19200, 607860, 556},  {19200, 1290959, 652}, {24000, 300000, 312},  {24000, 617759, 312},
      {24000, 617760, 552}, {24000, 1092959, 552}, {24000, 1092960, 648}, {24000, 1283039, 648}, {24000, 1283040, 0},
  };
  for (const Case& c : cases) {
    EnginePlatform bench(Reference(c.referenceKhz, 0));
    DISPLAY_DEVICE display = Hdmi(c.pixelClock);
    EXPECT_EQ(CalculateOptimalCdClock(&display), c.cdClock) << c.referenceKhz << " " << c.pixelClock;
  }
}

TEST_F(CdClockChoice, LowestSufficientFrequency) {
  struct Case {
    UINT32 pixelClock;
    UINT32 cdClock;
  } cases[] = {{607859, 307}, {607860, 556}, {1100880, 652}, {300000, 307}};
  for (const Case& c : cases) {
    DISPLAY_DEVICE display = Hdmi(c.pixelClock);
    EXPECT_EQ(SetOptimizedCdClock(&display), EFI_SUCCESS) << c.pixelClock;
    EXPECT_EQ(CurrentCdClock, c.cdClock) << c.pixelClock;
    EXPECT_TRUE(
        bench.Logged("[INFO]:[CalculateOptimalCdClock()]:[Optimal CD Clock is: " + std::to_string(c.cdClock) + "MHz]"));
  }
  // Already there: nothing is written.
  size_t writes = ClockWrites();
  DISPLAY_DEVICE same = Hdmi(300000);
  EXPECT_EQ(OptimizeCdClock(TRUE, &same), EFI_SUCCESS);
  EXPECT_EQ(ClockWrites(), writes);
  // Back to the maximum.
  EXPECT_EQ(OptimizeCdClock(FALSE, &same), EFI_SUCCESS);
  EXPECT_EQ(CurrentCdClock, 652u);
  EXPECT_FALSE(bench.Logged("[ERROR]"));
  // The burst-mode line belongs to MIPI displays only.
  EXPECT_FALSE(bench.Logged("Original Pixel Clock"));
  DISPLAY_DEVICE mipi = Hdmi(300000);
  mipi.DisplayType = DisplayTypeMipi;
  EXPECT_EQ(CalculateOptimalCdClock(&mipi), 307u);
  EXPECT_TRUE(
      bench.Logged("[INFO]:[CalculateOptimalCdClock()]:[Original Pixel Clock: 300000 and Burst Mode Pixel "
                   "Clock: 300000]"));
  EXPECT_EQ(SetOptimizedCdClock(NULL), EFI_INVALID_PARAMETER);
}

TEST_F(CdClockChoice, NoFrequencyLeavesTheClockAlone) {
  size_t writes = ClockWrites();
  DISPLAY_DEVICE display = Hdmi(1290960);
  EXPECT_EQ(OptimizeCdClock(TRUE, &display), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]: [CalculateOptimalCdClock()]:[Unsupported CD Clock Frequency] "));
  EXPECT_TRUE(bench.Logged("[ERROR]: [OptimizeCdClock()]:[SetOptimizedCdClock() failed.]"));
  EXPECT_FALSE(bench.Logged("[ERROR]:[SetOptimizedCdClock()]:[ChangeCdClockFrequency() failed]"));
  EXPECT_EQ(CurrentCdClock, 652u);
  // No maximum to return to (SWF06 held no known frequency).
  MaxCdClock = 0;
  CurrentCdClock = 307;
  EXPECT_EQ(OptimizeCdClock(FALSE, &display), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[Error]: [SetDefaultCdClock()]:[ChangeCdClockFrequency () failed.] "));
  EXPECT_TRUE(bench.Logged("[ERROR]: [OptimizeCdClock()]:[SetDefaultCdClock() failed.]"));
  EXPECT_EQ(CurrentCdClock, 307u);
  EXPECT_EQ(ClockWrites(), writes);
}

TEST_F(CdClockChoice, DpSinkQueryPowersItsAuxChannel) {
  EFP_PRIVATE_DATA efp{};
  efp.AuxChannel = 0x10;
  DISPLAY_DEVICE display = Hdmi(300000);
  display.DisplayType = DisplayTypeDp;
  display.PrivateData = &efp;
  EXPECT_EQ(SetOptimizedCdClock(&display), EFI_SUCCESS);
  EXPECT_EQ(CurrentCdClock, 307u);
  EXPECT_EQ(bench.trace().WrittenValues(0x45440), (std::vector<uint64_t>{0x8, 0x4}));
  EXPECT_EQ(bench.Peek(0x45440), 0u);
  EXPECT_EQ(AuxIoRefCount[1], 0);
  EXPECT_EQ(PowerWellRefCount[1], 0);
}

TEST(CdClockChoiceFailure, AuxPowerFailureChoosesNothing) {
  sim::EngineModelConfig config = Reference(38400);
  config.pairFaults["aux_b"] = {sim::engine::AckFault::NeverAck, 0};
  EnginePlatform bench(config);
  CurrentCdClock = MaxCdClock = 652;
  EFP_PRIVATE_DATA efp{};
  efp.AuxChannel = 0x10;
  DISPLAY_DEVICE display = Hdmi(300000);
  display.DisplayType = DisplayTypeDp;
  display.PrivateData = &efp;
  EXPECT_EQ(SetOptimizedCdClock(&display), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[CalculateOptimalCdClock()]:[EnableAuxIoPower() failed.]"));
  EXPECT_EQ(CurrentCdClock, 652u);
  EXPECT_EQ(bench.trace().WriteCount(kDePll), 0u);
}

TEST(Mailbox, TimeOutIsRoundedAndAnUnansweredRequestCountsAsDone) {
  sim::EngineModelConfig config;
  config.powerController.mode = sim::PowerControllerMode::Silent;
  EnginePlatform bench(config);
  UINT32 data0 = 5, data1 = 6, timeOut = 95;
  EXPECT_TRUE(ReadValueFromGTDriverMailbox(&data0, &data1, 7, 0, &timeOut));
  EXPECT_EQ(data0, 1u);
  EXPECT_EQ(timeOut, 0u);
  // Both data words were in place when the command went.
  ASSERT_EQ(bench.models().powerController->Requests().size(), 1u);
  EXPECT_EQ(bench.models().powerController->Requests()[0].data0, 5u);
  EXPECT_EQ(bench.models().powerController->Requests()[0].data1, 6u);
  // One read finds it free, then 10 answer polls 10 µs apart.
  EXPECT_EQ(bench.trace().ReadCount(kInterface), 11u);
  EXPECT_EQ(bench.ElapsedUs(), 100u);
  for (const char* line : {"[ERROR]:[ReadValueFromGTDriverMailbox()]:[The read operation of GT Driver mailbox has "
                           "timed out for the following input:]",
                           "[ERROR]:[ReadValueFromGTDriverMailbox()]:[Input Data0: 0x5]",
                           "[ERROR]:[ReadValueFromGTDriverMailbox()]:[Input Data1: 0x6]",
                           "[ERROR]:[ReadValueFromGTDriverMailbox()]:[Input Command Value: 0x7]",
                           "[ERROR]:[ReadValueFromGTDriverMailbox()]:[Input Address Control Value: 0x0]",
                           "[WARNING]:[ReadValueFromGTDriverMailbox()]:[Forcing status as TRUE despite failure!!]"}) {
    EXPECT_TRUE(bench.Logged(line)) << line;
  }
}

TEST(Mailbox, AnswerComesBackWithTheRemainingTime) {
  sim::EngineModelConfig config;
  config.powerController.answerDelayReads = 3;
  EnginePlatform bench(config);
  UINT32 data0 = 0, data1 = 9, timeOut = 100;
  EXPECT_TRUE(ReadValueFromGTDriverMailbox(&data0, &data1, 6, 0, &timeOut));
  EXPECT_EQ(data0, config.powerController.latency[0]);
  EXPECT_EQ(data1, 0u);  // the answer's Data1
  EXPECT_EQ(timeOut, 70u);
  EXPECT_EQ(bench.CountLogged("Interface register run busy bit is still set. Trying again."), 3u);
  EXPECT_TRUE(bench.Logged("[INFO]:[ReadValueFromGTDriverMailbox()]:[Remaining time out value: 70]"));
}

TEST(Mailbox, BusyBeforeTheRequestFailsTheCallers) {
  sim::EngineModelConfig config;
  config.powerController.mode = sim::PowerControllerMode::Busy;
  EnginePlatform bench(config);
  EXPECT_EQ(SetMaxVoltageLevel(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged(
      "[ERROR]:[ReadValueFromGTDriverMailbox()]:[Operation timed out while waiting for GTMailbox to be free.]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[SetMaxVoltageLevel()]:[ReadValueFromGTDriverMailbox() has timed out.]"));
  EXPECT_EQ(bench.trace().ReadCount(kInterface), 10u);
  EXPECT_EQ(bench.trace().WriteCount(kInterface), 0u);
  EXPECT_EQ(bench.ElapsedUs(), 100u);  // 10 µs after each busy read
  SetRequiredVoltageLevel(1);
  EXPECT_TRUE(bench.Logged(
      "[WARNING]:[SetRequiredVoltageLevel()]:[ReadValueFromGTDriverMailbox() has failed. Continuing after failure.]"));
}

// A controller that stays "not ready" and answers after 10 busy reads: 27
// requests of 110 µs each leave 30 µs, too short for an answer; the mailbox
// then forces a status word of 1, which is no "ready".
TEST(Mailbox, MaxVoltageFailsWhenTheLastRequestIsOnlyForcedDone) {
  sim::EngineModelConfig config;
  config.powerController.voltageNotReady = sim::PowerControllerConfig::kAlways;
  config.powerController.answerDelayReads = 10;
  EnginePlatform bench(config);
  EXPECT_EQ(SetMaxVoltageLevel(), EFI_DEVICE_ERROR);
  EXPECT_EQ(bench.models().powerController->VoltageRequests().size(), 28u);
  EXPECT_TRUE(bench.Logged("[WARNING]:[ReadValueFromGTDriverMailbox()]:[Forcing status as TRUE despite failure!!]"));
  EXPECT_FALSE(bench.Logged("[INFO]:[SetMaxVoltageLevel()]:[Max Voltage level is set]"));
  EXPECT_EQ(bench.ElapsedUs(), 27u * 110 + 30 + 10);
  // Its callers fail with it.
  EXPECT_EQ(InitializeCdClockFrequency(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[InitializeCdClockFrequency()]:[SetMaxVoltageLevel() has failed.]"));
}

TEST(Mailbox, MaxVoltageRetriesUntilTheControllerIsReady) {
  sim::EngineModelConfig config;
  config.powerController.voltageNotReady = 2;
  {
    EnginePlatform bench(config);
    EXPECT_EQ(SetMaxVoltageLevel(), EFI_SUCCESS);
    EXPECT_EQ(bench.models().powerController->VoltageRequests(), (std::vector<uint32_t>{3, 3, 3}));
    EXPECT_EQ(bench.models().powerController->CurrentVoltageLevel(), 3);
  }
  config.powerController.voltageNotReady = sim::PowerControllerConfig::kAlways;
  for (uint8_t simulation : {0, 1}) {
    EnginePlatform bench(config, simulation);
    EXPECT_EQ(SetMaxVoltageLevel(), EFI_DEVICE_ERROR);
    // 3000 µs in steps of 10 µs between immediate answers.
    EXPECT_EQ(bench.models().powerController->VoltageRequests().size(), 300u);
    EXPECT_EQ(bench.ElapsedUs(), 3000u);
    EXPECT_FALSE(bench.Logged("[ERROR]:[SetMaxVoltageLevel()]"));
  }
}

// The display reference from DSSM bits 31:29; other codes are refused and
// leave no CD clock the DE PLL could make.
TEST(Reference, CodesOutsideTheThreeFrequencies) {
  struct Case {
    uint32_t code;
    UINT32 khz;
  } cases[] = {{0, 19200}, {1, 24000}, {2, 38400}, {3, 0}, {7, 0}};
  for (const Case& c : cases) {
    sim::EngineModelConfig config = Reference(38400, 0);
    config.referenceCode = c.code;
    EnginePlatform bench(config);
    EXPECT_EQ(GetDssmReferenceFrequency(), c.khz) << c.code;
    EXPECT_EQ(bench.Logged("[ERROR]:[GetDssmReferenceFrequency()]:[Wrong Value of Reference frequency]"), c.khz == 0);
    EXPECT_TRUE(bench.Logged("[INFO]:[GetDssmReferenceFrequency()]:[DPLL reference frequency from register: " +
                             std::to_string(c.khz) + " MHz]"));
    if (c.khz == 0) {
      EXPECT_EQ(InitializeCdClockFrequency(), EFI_DEVICE_ERROR);
      EXPECT_TRUE(bench.Logged("[ERROR]:[EnableCdClockPll()]:[Wrong Value of Cdclk frequency]"));
    }
  }
}

// Port PLL register state as the PLL code leaves it.
void RunDpll0At(EnginePlatform& bench, uint32_t cfgcr1) {
  bench.regs().Poke(0x46010, 0xC0000000);
  bench.regs().Poke(0x164000, (28672u << 10) | 421);  // DCO 8,100,000 kHz at 19.2 MHz
  bench.regs().Poke(0x164004, cfgcr1);
  bench.regs().Poke(0x164280, 0xFFFFFBFC);  // DDI A from DPLL0, clock on; others off
}

TEST(VoltageLevel, CdClockAndRunningPortPlls) {
  struct Case {
    const char* name;
    uint32_t cdClockDecimal;
    bool dePllOn;
    std::function<void(EnginePlatform&)> plls;
    UINT32 level;
  } cases[] = {
      {"307", 0x264, true, [](EnginePlatform&) {}, 0},
      {"648", 0x50E, true, [](EnginePlatform&) {}, 2},
      {"556", 0x458, true, [](EnginePlatform&) {}, 1},
      {"pll-off", 0x518, false, [](EnginePlatform&) {}, 0},
      {"unknown", 0x123, true, [](EnginePlatform&) {}, 0},
      {"dpll0-hbr", 0x264, true, [](EnginePlatform& b) { RunDpll0At(b, ((2u << 4) | 2u) << 2); }, 0},
      {"dpll0-hbr3", 0x264, true, [](EnginePlatform& b) { RunDpll0At(b, ((1u << 4) | 1u) << 2); }, 1},
      {"648-hbr3", 0x50E, true, [](EnginePlatform& b) { RunDpll0At(b, ((1u << 4) | 1u) << 2); }, 2},
      {"flx-8.1", 0x264, true,
       [](EnginePlatform& b) {
         b.regs().Poke(0x46020, 0x80000000);
         b.regs().Poke(0x164280, 0xFFFFEFFF);  // only DDI C clocked
         b.regs().Poke(0x46108, 0xF0000000);
       },
       1},
      {"tc1-5.4", 0x264, true,
       [](EnginePlatform& b) {
         // Reference 19.2 MHz: M1 2, M2 210 + 0x3C0000 / 2^22; HS divider 3, DS 1.
         b.regs().Poke(0x46030, 0x80000000);
         b.regs().Poke(0x168A04, 0x1012);
         b.regs().Poke(0x168A00, (0x3C0000u << 8) | 210);
         b.regs().Poke(0x1688D4, (1u << 12) | (1u << 8));
       },
       0},
      {"tc1-5.94", 0x264, true,
       [](EnginePlatform& b) {
         // M1 4, M2 193 + 0x170000 / 2^22: DCO 14,850,000 kHz; HS divider 5, DS 1:
         // exactly 5,940,000, not above it.
         b.regs().Poke(0x46030, 0x80000000);
         b.regs().Poke(0x168A04, 0x1014);
         b.regs().Poke(0x168A00, (0x170000u << 8) | 193);
         b.regs().Poke(0x1688D4, (2u << 12) | (1u << 8));
       },
       0},
      {"tc4-8.1", 0x264, true,
       [](EnginePlatform& b) {
         // The last Type-C PLL (port F): DCO 8,100,000 kHz, HS divider 2, DS 1.
         b.regs().Poke(0x4603C, 0x80000000);
         b.regs().Poke(0x16BA04, 0x1012);
         b.regs().Poke(0x16BA00, (0x3C0000u << 8) | 210);
         b.regs().Poke(0x16B8D4, (0u << 12) | (1u << 8));
       },
       1},
  };
  for (const Case& c : cases) {
    EnginePlatform bench(Reference(std::string(c.name).starts_with("tc") ? 19200 : 38400, 0));
    // The level follows CDCLK_CTL while the DE PLL is enabled, whatever it runs at.
    bench.regs().Poke(kCdClkCtl, 0x380000 | c.cdClockDecimal);
    bench.regs().Poke(kDePll, c.dePllOn ? 0xC0000022 : 0);
    c.plls(bench);
    EXPECT_EQ(GetReqVoltageLvlforCdClk(), c.level) << c.name;
    EXPECT_EQ(bench.Logged("[ERROR]:[GetReqVoltageLvlforCdClk()]:[Unsupported Cd Clock]"),
              c.name == std::string("unknown"))
        << c.name;
  }
}

}  // namespace
