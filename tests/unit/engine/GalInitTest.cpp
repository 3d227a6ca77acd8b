// Engine initialisation against the engine models: both paths, the use-count
// seeding, identification, stolen memory, combo PHYs and display buffers.
#include <gtest/gtest.h>

#include "gal/clock/CdClock.h"
#include "gal/clock/Watermark.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalInit.h"
#include "gal/core/GfxMmio.h"
#include "gal/power/PowerWell.h"
#include "sim/tooling/EngineReport.h"
#include "unit/engine/EnginePlatform.h"

namespace {

using engine_test::EnginePlatform;

std::vector<uint16_t> WellCounts() {
  return {PowerWellRefCount[1], PowerWellRefCount[2], PowerWellRefCount[3], PowerWellRefCount[4]};
}

sim::EngineModelConfig Inherited(bool transcoderC, std::vector<char> aux = {}) {
  sim::EngineModelConfig config;
  config.inherited.scratchPad = 0x000008;
  config.inherited.transcoderC = transcoderC;
  config.inherited.auxIo = std::move(aux);
  return config;
}

class ColdStart : public ::testing::TestWithParam<uint8_t> {};

TEST_P(ColdStart, DefaultPlatformComesUp) {
  EnginePlatform bench({}, GetParam());
  GfxMmioBase = 0;
  ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
  EXPECT_EQ(GfxMmioBase, bench.machine().RegisterBase());
  EXPECT_EQ(GfxFrameBufferBase, bench.machine().Gfx().BarAddress(2));
  EXPECT_EQ(PchType, PCH_TYPE_JPT_LP);
  EXPECT_EQ(RawClockFrequency, 24000u);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{3, 2, 1, 0}));

  // 64 MB of stolen memory, mapped page by page into the GTT.
  ASSERT_EQ(DsmSize, 64u);
  uint64_t stolen = bench.machine().Config().stolenBase;
  EXPECT_EQ(bench.regs().Peek64(0x800000), stolen | 1);
  EXPECT_EQ(bench.regs().Peek64(0x800000 + 8 * 16383), (stolen + 4096ull * 16383) | 1);
  EXPECT_EQ(bench.regs().Peek64(0x800000 + 8 * 16384), 0u);

  // The CD clock earlier firmware left (652 MHz at 38.4 MHz) is kept as the
  // maximum, recorded in SWF06 and run from the DE PLL.
  EXPECT_EQ(CurrentCdClock, 652u);
  EXPECT_EQ(MaxCdClock, 652u);
  EXPECT_EQ(bench.Peek(0x4F018) & 0x7FF, 0x518u);
  EXPECT_EQ(bench.Peek(0x46000) & 0xF807FF, 0x380518u);
  EXPECT_EQ(bench.Peek(0x46070), 0xC0000000u | 34);
  EXPECT_EQ(bench.models().powerController->VoltageRequests(), (std::vector<uint32_t>{3, 2}));

  EXPECT_EQ(bench.Peek(0x45008) >> 30, 3u);
  EXPECT_EQ(bench.Peek(0x44FE8) >> 30, 3u);
  EXPECT_EQ(bench.Peek(0x45038) & 0x3F1F1F, (1u << 20) | (1u << 16) | (16u << 8) | 16u);
  EXPECT_EQ(bench.Peek(0x46408), 0x10u);
  EXPECT_EQ(bench.Peek(0x162014), 0x10u);
  EXPECT_EQ(bench.Peek(0x6C014), 0x10u);
  // Each combo PHY step goes to PHY A, then to PHY B.
  std::vector<uint32_t> written = bench.trace().WrittenOffsets();
  auto firstWrite = [&](uint32_t offset) { return std::find(written.begin(), written.end(), offset); };
  for (uint32_t phyA : {0x64C00u, 0x162100u, 0x162104u, 0x162124u, 0x162128u, 0x162014u}) {
    uint32_t phyB = phyA == 0x64C00u ? 0x64C04u : phyA - 0x162000u + 0x6C000u;
    EXPECT_LT(firstWrite(phyA), firstWrite(phyB)) << std::hex << phyA;
  }
  // Compensation starts on PHY A, then B, after the reference values.
  std::vector<uint64_t> dw0A = bench.trace().WrittenValues(0x162100);
  ASSERT_FALSE(dw0A.empty());
  EXPECT_EQ(dw0A.back(), GetParam() ? 0x80000100u : 0x80000000u);
  EXPECT_LT(std::find(written.rbegin(), written.rend(), 0x162100u).base(),
            std::find(written.rbegin(), written.rend(), 0x6C100u).base());
  // Simulation mode also writes 0x100 to COMP DW0 before compensation starts.
  uint32_t dw0 = GetParam() ? 0x80000100u : 0x80000000u;
  EXPECT_EQ(bench.Peek(0x162100), dw0);
  EXPECT_EQ(bench.Peek(0x6C100), dw0);
  EXPECT_EQ(WmLatencySet1, sim::PowerControllerConfig{}.latency[0]);
  EXPECT_EQ(WmLatencySet2, sim::PowerControllerConfig{}.latency[1]);

  GAL_ENGINE_STATE state{};
  GalGetEngineState(&state);
  nlohmann::json report = sim::EngineStateJson(bench.models(), state);
  EXPECT_EQ(report["InitPath"], "cold");
  EXPECT_EQ(report["DsmSize"], 64);
  EXPECT_EQ(report["ReferenceFrequency"], 38400);
  EXPECT_EQ(report["PowerWellRefCount"], nlohmann::json({3, 2, 1, 0}));
  EXPECT_EQ(report["VoltageLevel"], 2);
}

// With every bit of the registers the cold power-up changes by
// read-modify-write set beforehand, each keeps exactly the bits its sequence
// does not own: a mask that clears too much or too little shows here.
TEST(ColdStartMasks, ReadModifyWritesKeepTheOtherBits) {
  struct Case {
    uint32_t offset;
    uint32_t after;
  } cases[] = {
      {0x46408, 0xFFFFFFFF},                          // PCH reset handshake on
      {0x64C00, 0xFF7FFFFF},                          // PHY A compensation power-down cleared
      {0x64C04, 0xFF7FFFFF},                          // PHY B
      {0x162014, 0xFFFFFFFF},                         // common-lane power-down enable
      {0x162104, 0xFF00FF00},                         // COMP DW1 of row 0
      {0x6C104, 0xFF00FF00},  {0xC6204, 0xC017FFFF},  // raw clock divider 23, denominator 0
      {0x45038, 0xFFD1F0F0},                          // MBUS credits 16, 16, 1, 1
      {0x4F018, 0xFFFFFD18},                          // SWF06: the fallback 652 MHz
      {0x46000, 0xFF3FFD18},                          // CDCLK_CTL: CD2X fields and decimal
      {0x46070, 0xFFFFFF22},                          // DE PLL ratio 34, enabled and locked
  };
  EnginePlatform bench;
  for (const Case& c : cases) {
    bench.regs().Poke(c.offset, 0xFFFFFFFF);
  }
  ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
  for (const Case& c : cases) {
    EXPECT_EQ(bench.Peek(c.offset), c.after) << std::hex << c.offset;
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, ColdStart, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Simulation" : "Hardware"; });

TEST(InheritedStart, SeedsCountsAndReadsTheClocksBack) {
  struct Case {
    bool transcoderC;
    std::vector<uint16_t> counts;
  } cases[] = {{true, {4, 3, 2, 1}}, {false, {3, 2, 1, 0}}};
  for (const Case& c : cases) {
    sim::EngineModelConfig config = Inherited(c.transcoderC);
    config.cdClockDecimal = 0x458;  // 556.8 MHz from the 38.4 MHz reference
    config.swf06Decimal = 0x518;
    EnginePlatform bench(config);
    ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
    EXPECT_EQ(WellCounts(), c.counts);
    EXPECT_EQ(CurrentCdClock, 556u);
    EXPECT_EQ(MaxCdClock, 652u);
    EXPECT_EQ(mGalInitPath, GalInitPathInherited);
    // Nothing is re-initialised: no GTT entry, no well, clock or buffer write.
    for (uint32_t offset : bench.trace().WrittenOffsets()) {
      EXPECT_TRUE(offset == 0xC6204 || offset >= 0x138124) << std::hex << offset;
    }
  }
}

TEST(InheritedStart, AuxChannelsLeftOnTakeTheirUses) {
  {
    EnginePlatform bench(Inherited(false, {'A', 'F'}));
    ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
    EXPECT_EQ(AuxIoRefCount[0], 1);
    EXPECT_EQ(AuxIoRefCount[5], 1);
    EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{5, 3, 2, 0}));
  }
  // AUX A takes one use of well 1 only, AUX B one of wells 1-3.
  struct Alone {
    char channel;
    std::vector<uint16_t> counts;
  } alone[] = {{'A', {4, 2, 1, 0}}, {'B', {4, 3, 2, 0}}};
  for (const Alone& a : alone) {
    EnginePlatform bench(Inherited(false, {a.channel}));
    ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
    EXPECT_EQ(WellCounts(), a.counts) << a.channel;
  }
  EnginePlatform onlyE(Inherited(false, {'E'}));
  ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
  EXPECT_EQ(AuxIoRefCount[4], 0);
  EXPECT_EQ(WellCounts(), (std::vector<uint16_t>{3, 2, 1, 0}));
}

TEST(InheritedStart, ClockReadBackOfUnknownDecimalIsZero) {
  sim::EngineModelConfig config = Inherited(false);
  config.cdClockDecimal = 0x518;
  config.swf06Decimal = 0;
  EnginePlatform bench(config);
  ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
  EXPECT_EQ(CurrentCdClock, 652u);
  EXPECT_EQ(MaxCdClock, 0u);
}

TEST(GalInit, OnlyTheLowPipeBytesOfTheScratchPadCount) {
  sim::EngineModelConfig config;
  config.inherited.scratchPad = 0xFF000000;
  EnginePlatform bench(config);
  ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
  EXPECT_EQ(mGalInitPath, GalInitPathCold);
}

TEST(GalInit, StolenMemorySizeCodes) {
  struct Case {
    uint8_t code;
    uint32_t sizeMb;
  } cases[] = {{0xF0, 4},    {0xFE, 60}, {0x40, 2048}, {0x10, 512}, {0x20, 1024},
               {0x30, 1536}, {0x11, 0},  {0x1F, 0},    {0xEF, 0},   {0xFF, 0}};
  for (const Case& c : cases) {
    sim::EngineModelConfig config;
    config.stolenMemoryCode = c.code;
    EnginePlatform bench(config);
    bench.trace().SetEnabled(false);
    ASSERT_EQ(InitializeGal(), EFI_SUCCESS);
    EXPECT_EQ(DsmSize, c.sizeMb);
    uint32_t entries = c.sizeMb * 256;
    uint64_t stolen = bench.machine().Config().stolenBase;
    if (entries > 0) {
      EXPECT_EQ(bench.regs().Peek64(0x800000 + 8 * (entries - 1)), (stolen + 4096ull * (entries - 1)) | 1);
    }
    EXPECT_EQ(bench.regs().Peek64(0x800000 + 8 * entries), 0u) << int(c.code);
    EXPECT_EQ(bench.Logged("GsmTableIndex as per BIOS is:"), c.sizeMb != 0);
    // Its own status says whether the code was recognised; engine start-up
    // goes on either way.
    EXPECT_EQ(InitializeDsmSizeVariable(), c.sizeMb != 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR) << int(c.code);
  }
  EXPECT_EQ(0x800000 + 8 * (2048 * 256 - 1), 0xBFFFF8);
}

// The GTT holds what the firmware allocated for it: 2 MB of 8-byte entries map
// the first 1 GB of 2 GB of stolen memory, and no entry goes past its end (the
// model decodes exactly the GTT's size); without a GTT nothing is written.
TEST(GalInit, GttEntriesStopAtTheEndOfTheGtt) {
  struct Case {
    uint8_t gttCode;
    uint32_t entries;
  } cases[] = {{1, 2u << 17}, {2, 4u << 17}, {0, 0}};
  for (const Case& c : cases) {
    sim::EngineModelConfig config;
    config.stolenMemoryCode = 0x40;  // 2048 MB
    config.gttSizeCode = c.gttCode;
    EnginePlatform bench(config);
    bench.trace().SetEnabled(false);
    ASSERT_EQ(InitializeGal(), EFI_SUCCESS) << int(c.gttCode);
    EXPECT_EQ(DsmSize, 2048u);
    uint64_t stolen = bench.machine().Config().stolenBase;
    if (c.entries > 0) {
      uint32_t last = 0x800000 + 8 * (c.entries - 1);
      EXPECT_EQ(bench.regs().Peek64(last), (stolen + 4096ull * (c.entries - 1)) | 1) << int(c.gttCode);
    }
    EXPECT_FALSE(bench.regs().IsDeclared(0x800000 + 8 * c.entries)) << int(c.gttCode);
    EXPECT_TRUE(bench.machine().Faults().Empty());
  }
}

TEST(GalInit, ComboPhyReferenceRows) {
  sim::EngineModelConfig config;
  config.comboPhy[0] = {1, 0};  // row 1: keep the PHY's references
  config.comboPhy[1] = {1, 2};  // row 5
  EnginePlatform bench(config);
  for (uint32_t base : {0x162000u, 0x6C000u}) {
    bench.regs().Poke(base + 0x104, 0x12345678);
    bench.regs().Poke(base + 0x124, 0xAAAAAAAA);
    bench.regs().Poke(base + 0x128, 0xBBBBBBBB);
  }
  InitializeComboPhys();
  EXPECT_EQ(bench.Peek(0x162104), 0x12345678u);
  EXPECT_EQ(bench.Peek(0x162124), 0xAAAAAAAAu);
  EXPECT_EQ(bench.Peek(0x162128), 0xBBBBBBBBu);
  EXPECT_EQ(bench.Peek(0x162100) & 0x80000000, 0x80000000u);
  EXPECT_EQ(bench.Peek(0x6C104), 0x12445600u);
  EXPECT_EQ(bench.Peek(0x6C124), 0x9A00AB25u);
  EXPECT_EQ(bench.Peek(0x6C128), 0x8AE38FF1u);
  EXPECT_EQ(bench.Peek(0x6C100) & 0x80000000, 0x80000000u);
}

TEST(GalInit, RawClockFollowsTheFuseStrap) {
  for (bool strap24 : {false, true}) {
    sim::EngineModelConfig config;
    config.rawClock24Mhz = strap24;
    EnginePlatform bench(config);
    bench.regs().Poke(0xC6204, 0xDEADBEEF);
    ASSERT_EQ(InitializePchObject(), EFI_SUCCESS);
    EXPECT_EQ(RawClockFrequency, strap24 ? 24000u : 19200u);
    EXPECT_EQ(bench.Peek(0xC6204), (0xDEADBEEFu & 0xC000FFFF) | (strap24 ? 0x00170000u : 0x10120000u));
  }
}

TEST(GalInit, IdentificationFailuresTouchNoEngineRegister) {
  struct Case {
    const char* name;
    uint16_t gfxId;
    uint16_t pchId;
    uint8_t simulation;
    const char* line;
  } cases[] = {
      {"gpu", 0x7A14, 0x7B40, 0, "[ERROR]:[InitializeGpuObject()]:[Unsupported GFX ID: 0x7A14 found]"},
      {"gpu-sim", 0x7A01, 0x7B40, 1, "[ERROR]:[InitializeGpuObject()]:[Unsupported GFX ID: 0x7A01 found]"},
      {"pch", 0x7A00, 0x7B80, 0, "[ERROR]:[InitializePchObject()]:[Unsupported PCH ID: 0x7B80 found]"},
  };
  for (const Case& c : cases) {
    sim::PlatformConfig platform;
    platform.gfxDeviceId = c.gfxId;
    platform.pchDeviceId = c.pchId;
    EnginePlatform bench({}, c.simulation, platform);
    EXPECT_EQ(InitializeGal(), EFI_DEVICE_ERROR) << c.name;
    EXPECT_TRUE(bench.Logged(c.line)) << c.name;
    EXPECT_TRUE(bench.Logged("[EXCEPTION]:[InitializeGal()]:[")) << c.name;
    EXPECT_TRUE(bench.trace().WrittenOffsets().empty()) << c.name;
  }
  // In simulation mode the PCH is taken as JPT LP whatever its ID.
  sim::PlatformConfig platform;
  platform.pchDeviceId = 0x7B80;
  EnginePlatform bench({}, 1, platform);
  EXPECT_EQ(InitializeGal(), EFI_SUCCESS);
  EXPECT_EQ(PchType, PCH_TYPE_JPT_LP);
}

TEST(GalInit, RegisterApertureNotDecoded) {
  EnginePlatform bench;
  sim::PciFunction& gfx = bench.machine().Gfx();
  gfx.Poke16(sim::pci::kCommand, gfx.Command() & ~sim::pci::kCommandMemorySpace);
  EXPECT_EQ(InitializeGal(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(
      bench.Logged("[ERROR]:[InitializeGfxMmioBase()]:[Memory Space is not enabled in STSCMD register of GFX "
                   "Device.]"));
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[InitializeGal()]:[InitializeGfxMmioObject () failed with status: Not Ready]"));
}

TEST(GalInit, DisplayBufferTimeOuts) {
  for (const char* slice : {"dbuf_1", "dbuf_2"}) {
    sim::EngineModelConfig config;
    config.pairFaults[slice] = {sim::engine::AckFault::NeverAck, 0};
    EnginePlatform bench(config);
    EXPECT_EQ(InitializeGal(), EFI_DEVICE_ERROR);
    std::string number = slice[5] == '1' ? "1" : "2";
    EXPECT_TRUE(
        bench.Logged("[ERROR]:[EnableDisplayBuffers()]:[Timeout occured during check of "
                     "DEBUF_POWER_STATE_BIT for DBUF " +
                     number + ".]"));
    EXPECT_TRUE(bench.Logged("[ERROR]:[InitializeDisplay()]:[EnableDisplayBufer() has failed.]"));
    EXPECT_TRUE(bench.Logged("[EXCEPTION]:[InitializeGal()]:[InitializeDisplay () failed]"));
    // The buffer wait is 10 polls 2 µs apart; slice 2 is not requested after
    // slice 1 failed; the MBUS credits are still programmed.
    EXPECT_EQ(bench.trace().ReadCount(number == "1" ? 0x45008 : 0x44FE8), 1u + 10u);
    EXPECT_EQ(bench.Peek(0x44FE8) >> 31, number == "1" ? 0u : 1u);
    EXPECT_EQ(bench.Peek(0x45038) & 0x1F, 16u);
  }
}

TEST(GalInit, DisplayBuffersGetTheLongBudgetInSimulation) {
  for (const char* slice : {"dbuf_1", "dbuf_2"}) {
    for (uint8_t simulation : {0, 1}) {
      EnginePlatform bench({}, simulation);
      ASSERT_EQ(EnablePowerWell1(), EFI_SUCCESS);  // the slices are fed by well 1
      bench.models().Pair(slice).behaviour.delayReads = 1000;
      EXPECT_EQ(EnableDisplayBuffers(), simulation ? EFI_SUCCESS : EFI_DEVICE_ERROR) << slice << int(simulation);
    }
  }
}

TEST(GalInit, PowerWellOrClockFailureEndsInitialisation) {
  struct Case {
    const char* pair;
    const char* line;
  } cases[] = {
      {"power_well_1", "[ERROR]:[InitializeDisplay()]:[EnablePowerWell1() has failed.]"},
      {"power_well_2", "[ERROR]:[InitializeDisplay()]:[EnablePowerWell2() has failed.]"},
      {"power_well_3", "[ERROR]:[InitializeDisplay()]:[EnablePowerWell3() has failed.]"},
      {"de_pll", "[ERROR]:[InitializeDisplay()]:[InitializeCdClockFrequency() has failed.]"},
  };
  for (const Case& c : cases) {
    sim::EngineModelConfig config;
    config.pairFaults[c.pair] = {sim::engine::AckFault::NeverAck, 0};
    EnginePlatform bench(config);
    EXPECT_EQ(InitializeGal(), EFI_DEVICE_ERROR) << c.pair;
    EXPECT_TRUE(bench.Logged(c.line)) << c.pair;
    EXPECT_TRUE(bench.Logged("[EXCEPTION]:[InitializeGal()]:[InitializeDisplay () failed]")) << c.pair;
    // Nothing after the failed step runs: no display buffer is requested.
    EXPECT_EQ(bench.trace().WriteCount(0x45008), 0u) << c.pair;
  }
}

TEST(GalInit, BusyMailboxFailsWatermarkInitButFinishes) {
  sim::EngineModelConfig config = Inherited(false);
  config.swf06Decimal = 0x518;
  config.powerController.mode = sim::PowerControllerMode::Busy;
  EnginePlatform bench(config);
  EXPECT_EQ(InitializeGal(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[InitializeGal()]:[Watermark Initialization failed]"));
  EXPECT_EQ(MaxCdClock, 652u);
  EXPECT_EQ(WmLatencySet1, 0u);
}

}  // namespace
