// eDP detection on the simulated laptop: the forced VDD and the panel's
// hot-plug wait, the panel's capabilities, the power sequencer set-up, the
// link-rate choice and pixel-clock limit, and the EDID.
#include <gtest/gtest.h>

#include <cstring>

#include "base/BaseLib.h"
#include "gal/dp/EmbeddedDisplayPort.h"
#include "gal/dp/PanelPower.h"
#include "gal/edid/Edid.h"
#include "sim/machine/models/aux/AuxModel.h"
#include "unit/edp/EdpRig.h"

namespace edp_test {
namespace {

// The AUX controller is seen idle (one poll, 100 us) before each send.
constexpr uint64_t kAuxIdleCheckUs = 100;

// Virtual time of the first AUX transaction to the panel.
uint64_t FirstAuxAt(Laptop& laptop) {
  const auto& transactions = laptop.platform.monitors().Aux().Transactions('A');
  return transactions.empty() ? 0 : transactions.front().sentAtUs;
}

// Reads of a register from virtual time `fromUs` on, for `forUs`.
size_t ReadsOf(Laptop& laptop, uint32_t offset, uint64_t fromUs = 0, uint64_t forUs = UINT64_MAX) {
  size_t reads = 0;
  for (const sim::TraceEntry& entry : laptop.machine().AccessTrace().Entries()) {
    const bool inWindow = entry.timeUs >= fromUs && entry.timeUs - fromUs < forUs;
    reads += entry.kind == sim::AccessKind::Read && entry.offset == offset && inWindow ? 1 : 0;
  }
  return reads;
}

TEST(EdpDetect, PanelGetsForcedVddThenT3ThenTheSequencerIsProgrammedFromTheVbt) {
  struct Case {
    int t12;
    uint32_t cycleSteps;
  };
  for (Case c : {Case{5000, 6}, Case{5001, 7}, Case{40000, 31}}) {
    SCOPED_TRACE(c.t12);
    Laptop laptop(LaptopScenario("t12-" + std::to_string(c.t12), [&](YAML::Node& doc) {
      VbtPanel(doc)["edp"]["t12"] = c.t12;
      PanelMonitor(doc)["panel-power"]["t12-us"] = c.t12 * 100;
    }));
    ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
    std::optional<uint64_t> forced = laptop.At("panel power", "VDD forced on");
    ASSERT_TRUE(forced);
    // The AUX channel's IO power for the detection only.
    std::optional<size_t> auxOn = laptop.machine().Events().Find({"AUX IO A", "acknowledged"});
    std::optional<size_t> auxOff = laptop.machine().Events().Find({"AUX IO A", "released"});
    std::optional<size_t> powerOn = laptop.machine().Events().Find({"panel power", "power on requested"});
    ASSERT_TRUE(auxOn && auxOff && powerOn);
    EXPECT_LE(laptop.machine().Events().All()[*auxOn].timeUs, *forced);
    EXPECT_LT(*auxOff, *powerOn);
    // 10 ms for VDD, then T3 (2000 x 100 us) before the panel is spoken to.
    EXPECT_EQ(FirstAuxAt(laptop), *forced + 10000 + 200000 + kAuxIdleCheckUs);
    EXPECT_EQ(laptop.regs().Peek(kPpOnDelays), 0x00010001u);
    EXPECT_EQ(laptop.regs().Peek(kPpOffDelays), (500u << 16) | 1u);
    EXPECT_EQ(laptop.regs().Peek(kPpControl) & 0x1F2u, (c.cycleSteps << 4) | 0x2u)
        << "power cycle delay in 100 ms steps, held at the field's 31 steps";
    EXPECT_EQ(laptop.regs().Peek(kPpMisc) & 1u, 1u);
  }
}

TEST(EdpDetect, WithT3OptimisationThePanelIsPolledEvery10msUntilItsHotPlugComes) {
  Laptop laptop(LaptopScenario("t3-optimised", [](YAML::Node& doc) {
    VbtPanel(doc)["edp"]["t3_optimization"] = true;
    PanelMonitor(doc)["panel-power"]["hpd-us"] = 55000;
  }));
  ASSERT_EQ(laptop.platform.LoadDriver(), EFI_SUCCESS);
  // A pending plug event of DDI B must survive the panel's wait.
  laptop.regs().Poke(kHotplugCtl, 0x20);
  mGalSetModeOperation = LightPanelOnly;
  ASSERT_EQ(laptop.platform.ConnectGraphics(), EFI_SUCCESS);
  std::optional<uint64_t> forced = laptop.At("panel power", "VDD forced on");
  ASSERT_TRUE(forced);
  // 10 ms for VDD, then looks at 10, 20, 30, 40, 50 ms (not live) and 60 ms.
  EXPECT_EQ(FirstAuxAt(laptop), *forced + 60000 + kAuxIdleCheckUs);
  EXPECT_EQ(laptop.regs().Peek(kHotplugCtl) & 0x3Bu, 0x28u)
      << "detect enabled, the panel's own status cleared, DDI B's event kept";
  EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit");
}

TEST(EdpDetect, APanelWhoseHotPlugNeverComesIsNotAttachedAndNotLeftPowered) {
  struct Case {
    bool optimised;
    const char* line;
  };
  for (Case c : {Case{true, "[ERROR]:[EdpWaitForHpdSignal()]:[Edp live state not set after T3 wait time]\n"},
                 Case{false, "[ERROR]:[EdpDetectDisplayDevice()]:[EdpInitializePort () Failed]\n"}}) {
    SCOPED_TRACE(c.optimised);
    Laptop laptop(LaptopScenario(std::string("never-ready-") + (c.optimised ? "1" : "0"), [&](YAML::Node& doc) {
      VbtPanel(doc)["edp"]["t3_optimization"] = c.optimised;
      PanelMonitor(doc)["panel-power"]["never-ready"] = true;
    }));
    laptop.Boot();
    EXPECT_TRUE(laptop.strictError.empty()) << laptop.strictError;
    EXPECT_EQ(laptop.CountLogged(c.line), 1u);
    EXPECT_TRUE(laptop.Logged("[ERROR]:[GalDetectDisplayDevice()]:[EdpDetectDisplayDevice() failed]"));
    EXPECT_EQ(gLitDisplay, nullptr);
    if (c.optimised) {
      // T3 = 200 ms: 20 looks at the hot-plug line, 10 ms apart (the other
      // ports' detection reads the register too, later).
      std::optional<uint64_t> forced = laptop.At("panel power", "VDD forced on");
      ASSERT_TRUE(forced);
      EXPECT_EQ(ReadsOf(laptop, kSdeIsr, *forced, 200000 + 10000), 20u);
    }
    EXPECT_EQ(laptop.regs().Peek(kPpControl) & 0x9u, 0u) << "VDD force released, panel not powered";
    EXPECT_FALSE(laptop.panel().Powered());
  }
}

TEST(EdpDetect, ASecondDetectionOfAPanelWithVddForcedOnlyChecksItIsLive) {
  Laptop laptop(LaptopScenario("redetect", nullptr));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  DISPLAY_DEVICE* display = gLitDisplay;
  ASSERT_NE(display, nullptr);
  EdpDisableDisplayDevice(display);
  laptop.platform.firmware().BootServices()->Stall(600000);
  laptop.regs().Write32(kPpControl, laptop.regs().Read32(kPpControl) | 0x8);
  laptop.platform.firmware().BootServices()->Stall(100000);
  const uint64_t start = laptop.platform.NowUs();
  laptop.platform.ClearLog();
  ASSERT_EQ(EdpDetectDisplayDevice(display), EFI_SUCCESS);
  EXPECT_EQ(display->Attached, 1);
  EXPECT_FALSE(laptop.Logged("EdpWaitForHpdSignal failed"));
  // No 10 ms VDD wait and no T3 (210 ms together): the 100 us recheck and
  // the AUX traffic of the capability reads only.
  EXPECT_LT(laptop.platform.NowUs() - start, 50000u);

  // A panel that went away meanwhile: VDD still forced, its hot-plug low.
  laptop.panel().Timings().neverReady = true;
  laptop.regs().Write32(kPpControl, laptop.regs().Read32(kPpControl) & ~0x8u);
  laptop.platform.firmware().BootServices()->Stall(600000);
  laptop.regs().Write32(kPpControl, laptop.regs().Read32(kPpControl) | 0x8);
  laptop.platform.ClearLog();
  EXPECT_EQ(EdpDetectDisplayDevice(display), EFI_DEVICE_ERROR);
  EXPECT_EQ(display->Attached, 0);
  EXPECT_EQ(laptop.CountLogged("[ERROR]:[EdpWaitForHpdSignal()]:[Edp live state not set]\n"), 1u);
}

TEST(EdpDetect, TheLinkRateIsTheFirstTableEntryTheSourceDrivesThatCarriesTheTiming) {
  Laptop laptop(LaptopScenario("link-rates", nullptr));
  ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
  DISPLAY_DEVICE* display = gLitDisplay;
  ASSERT_NE(display, nullptr);
  // The panel's six rates, read entry by entry up to the zero that ends them.
  const UINT16 panelRates[] = {8100, 10800, 13500, 16200, 21600, 27000};
  ASSERT_EQ(mEdpSupportedLinkRateCount, 6u);
  EXPECT_EQ(0, std::memcmp(mEdpSupportedLinkRates, panelRates, sizeof(panelRates)));
  size_t tableReads = 0;
  for (const auto& t : laptop.platform.monitors().Aux().Transactions('A')) {
    tableReads += t.request.IsNative() && t.request.IsRead() && t.request.address >= 0x10 && t.request.address < 0x20;
  }
  EXPECT_EQ(tableReads, 7u);
  // 4 lanes, 24 bpp: a link of L kbit/s per lane carries 4 x L x 8 / 240 kHz.
  mEdpRevision = 3;
  mEdpFastLinkTraining = 0;
  mEdpMaxLaneCount = 0x84;
  const UINT16 table[] = {8100, 12150, 13500, 27000, 40500};
  CopyMem(mEdpSupportedLinkRates, table, sizeof(table));
  mEdpSupportedLinkRateCount = 5;
  struct Case {
    uint32_t pixelClock;
    uint8_t index;
  };
  for (Case c : {Case{148500, 0}, Case{216000, 0}, Case{216001, 2}, Case{500000, 3}, Case{720001, 8}}) {
    SCOPED_TRACE(c.pixelClock);
    laptop.platform.ClearLog();
    display->Timing.PixelClock = c.pixelClock;
    EXPECT_EQ(GetOptimalLinkRateIndex(display), c.index);
    // 2.43 Gbit/s is no rate of the source's PLLs, 8.1 Gbit/s above this port.
    EXPECT_EQ(laptop.CountLogged("[INFO]:[GetOptimalLinkRateIndex ()]:[Link rate 2430000 is not supported by source]"),
              c.index >= 2 ? 1u : 0u);
  }
  EXPECT_TRUE(
      laptop.Logged("[INFO]:[GetOptimalLinkRateIndex()]:[EdpMaxPixelClock@ 1620000 link rate KHz : 216000 "
                    "and Current Timing Config Pixel Clock: 720001]"));
  EXPECT_TRUE(laptop.Logged("[INFO]:[GetOptimalLinkRateIndex ()]:[Link rate 8100000 is not supported by source]"));
  EXPECT_TRUE(laptop.Logged("[EXCEPTION]:[GetOptimalLinkRateIndex()]:[No link rate found. This is not as per spec.]"));

  struct Limit {
    uint8_t revision, fast, maxLinkRate, laneCount;
    uint32_t limit;
  };
  // The panel's rate (the table's last entry, 8.1 Gbit/s, or its code)
  // held at the port's 5.4 Gbit/s; a fast-trained panel by its VBT code.
  for (Limit l : {Limit{3, 0, 0, 0x84, 720000}, Limit{0, 0, 10, 0x82, 180000}, Limit{2, 0, 30, 0x84, 720000},
                  Limit{3, 1, 6, 0x81, 54000}, Limit{1, 0, 0x0C, 0x84, 0}}) {
    SCOPED_TRACE(int(l.maxLinkRate));
    mEdpRevision = l.revision;
    mEdpFastLinkTraining = l.fast;
    mEdpMaxLinkRate = l.maxLinkRate;
    mEdpMaxLaneCount = l.laneCount;
    EXPECT_EQ(EdpGetMaxPixelClock(display), l.limit);
  }
  // An EDID that reserves its colour-depth code gives no depth: no timing fits.
  display->Edid[20] |= 0x70;
  mEdpMaxLinkRate = 20;
  EXPECT_EQ(GetPanelColorDepth(display), 0u);
  EXPECT_EQ(EdpGetMaxPixelClock(display), 0u);
}

TEST(EdpDetect, MultiSstPanelsOfTwoLinksAreDrivenInSegmentsOthersAreRefused) {
  struct Case {
    int links;
    bool independent;
    bool supported;
  };
  for (Case c : {Case{2, false, true}, Case{4, false, false}, Case{2, true, false}}) {
    SCOPED_TRACE(c.links);
    Laptop laptop(LaptopScenario("mso-" + std::to_string(c.links) + (c.independent ? "i" : ""), [&](YAML::Node& doc) {
      VbtPanel(doc)["pixel_overlap"] = 3;
      YAML::Node panel = PanelMonitor(doc);
      panel["edp-revision"] = 4;
      panel["mso-links"] = c.links;
      panel["mso-independent"] = c.independent;
      // Each segment's timing: half the panel.
      panel["edid"]["timing"]["PixelClock"] = 69390;
      panel["edid"]["timing"]["HActive"] = 960;
      panel["edid"]["timing"]["HBlank"] = 80;
      panel["edid"]["timing"]["HSyncOffset"] = 24;
      panel["edid"]["timing"]["HSyncWidth"] = 16;
    }));
    laptop.Boot();
    ASSERT_TRUE(laptop.strictError.empty()) << laptop.strictError;
    if (!c.supported) {
      EXPECT_TRUE(laptop.Logged("[ERROR]:[EdpInitializePort()]:[Unsupported Edp MSO panel is connected]"));
      EXPECT_EQ(gLitDisplay, nullptr);
      continue;
    }
    EXPECT_TRUE(laptop.Logged("[INFO]:[EdpInitializePort()]:[Supported Edp MSO panel is connected]"));
    ASSERT_NE(gLitDisplay, nullptr);
    const auto* lfp = static_cast<const LFP_PRIVATE_DATA*>(gLitDisplay->PrivateData);
    EXPECT_EQ(lfp->MsoCaps[0], 1);
    EXPECT_EQ(lfp->MsoCaps[1], 2);
    EXPECT_EQ(gLitDisplay->Timing.HActive, 1920u) << "the mode table joins the segments";
    EXPECT_EQ(laptop.regs().Peek(kMsoCtl), 0x80030000u) << "splitter on with the VBT's pixel overlap";
    EXPECT_EQ(laptop.regs().Peek(0x6F000) & 0xFFFF, 959u) << "the transcoder runs one segment";
  }
}

TEST(EdpDetect, TheEdidIsThePanelsOwnOrOneBuiltFromTheVbt) {
  struct Case {
    const char* name;
    bool readEnabled;
    bool panelHasEdid;
    uint32_t pixelClock;  // of the EDID's first timing
    const char* line;
  };
  for (Case c : {Case{"own", true, true, 138000, nullptr},
                 Case{"disabled", false, true, 138780, "[INFO]:[EdpDetectDisplayDevice()]:[EDID read is disabled\n"},
                 Case{"missing", true, false, 138780, "[ERROR]:[EdpDetectDisplayDevice()]:[ReadEdid() failed]\n"}}) {
    SCOPED_TRACE(c.name);
    Laptop laptop(LaptopScenario(std::string("edid-") + c.name, [&](YAML::Node& doc) {
      doc["vbt"]["panel_edid_read"] = c.readEnabled;
      if (c.panelHasEdid) {
        PanelMonitor(doc)["edid"]["timing"]["PixelClock"] = 138000;
      } else {
        PanelMonitor(doc).remove("edid");
      }
    }));
    ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
    ASSERT_NE(gLitDisplay, nullptr);
    ASSERT_EQ(gLitDisplay->EdidSize, 128u);
    const uint8_t* dtd = gLitDisplay->Edid + 54;
    EXPECT_EQ((dtd[0] | dtd[1] << 8) * 10u, c.pixelClock);
    const auto* lfp = static_cast<const LFP_PRIVATE_DATA*>(gLitDisplay->PrivateData);
    EXPECT_EQ(0, std::memcmp(lfp->PanelDtd, dtd, 18)) << "the panel's timing is the EDID's";
    if (c.line != nullptr) {
      EXPECT_EQ(laptop.CountLogged(c.line), 1u);
    }
  }
}

TEST(EdpDetect, CompressionSupportIsRecordedForAnEdp14PanelWithADecoderDepth) {
  struct Case {
    const char* name;
    int dpcdRevision, dscSupport, decoderDepth;
    uint8_t recorded;
  };
  for (Case c : {Case{"dsc", 0x14, 1, 0x02, 1}, Case{"no-depth", 0x14, 1, 0x00, 0}, Case{"no-dsc", 0x14, 0, 0x02, 0},
                 Case{"dp-1.2", 0x12, 1, 0x02, 0}}) {
    SCOPED_TRACE(c.name);
    Laptop laptop(LaptopScenario(std::string("dsc-") + c.name, [&](YAML::Node& doc) {
      PanelMonitor(doc)["dpcd"]["0x0"] = c.dpcdRevision;
      PanelMonitor(doc)["dpcd"]["0x60"] = c.dscSupport;
      PanelMonitor(doc)["dpcd"]["0x6A"] = c.decoderDepth;
    }));
    ASSERT_EQ(laptop.Boot(), EFI_SUCCESS) << laptop.strictError;
    EXPECT_EQ(mEdpDscSupported, c.recorded);
    EXPECT_EQ(laptop.panel().Status()["Verdict"], "lit") << "driven uncompressed either way";
  }
}

TEST(EdpDetect, EntryPointsRefuseAMissingDisplayBeforeAnyRegisterAccess) {
  Laptop laptop(LaptopScenario("null", nullptr));
  ASSERT_EQ(laptop.platform.LoadDriver(), EFI_SUCCESS);
  const size_t accesses = laptop.machine().AccessTrace().Entries().size();
  EXPECT_EQ(EdpDetectDisplayDevice(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EdpInitializePort(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EdpInitializePanelMsoCaps(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EdpWaitForHpdSignal(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EdpSetupHpdRegs(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EdpProgramPanelPowerSequencer(nullptr), EFI_INVALID_PARAMETER);
  UINT32 size[2] = {1920, 1080};
  EXPECT_EQ(EdpEnableDisplayDevice(nullptr, size, nullptr), EFI_INVALID_PARAMETER);
  EdpDisableDisplayDevice(nullptr);
  EXPECT_EQ(EdpGetMaxPixelClock(nullptr), 0u);
  EXPECT_EQ(laptop.machine().AccessTrace().Entries().size(), accesses);
}

TEST(EdpDetect, APortTheDebugPortClaimsIsLeftAlone) {
  Laptop debug(LaptopScenario("debug-port", nullptr));
  ASSERT_EQ(debug.platform.LoadDriver(), EFI_SUCCESS);
  debug.regs().Poke(0x45050, 0x3);  // debug port enabled, claiming DDI A
  mGalSetModeOperation = LightPanelOnly;
  debug.platform.ConnectGraphics();
  EXPECT_TRUE(
      debug.Logged("[ERROR]:[EdpDetectDisplayDevice()]:[Ddi-A is being used as a debug port. GOP will not "
                   "enable this port.]"));
  EXPECT_FALSE(debug.panel().Powered());
}

}  // namespace
}  // namespace edp_test
