// DisplayPort detection on a strict machine: how each kind of connection is
// found and what it leaves (port state, PHY, AUX power), the sink's
// capabilities, the attachment check with and without EDID, the FIA's lanes
// and the highest pixel clock the link carries.
#include <gtest/gtest.h>

#include "base/MemoryAllocation.h"
#include "gal/core/GalEncoders.h"
#include "gal/dp/DisplayPort.h"
#include "sim/machine/models/aux/AuxModel.h"
#include "unit/dp/DpBench.h"

namespace {

using namespace dp_test;

// Native DPCD reads the sink answered, by address, in order.
std::vector<uint32_t> DpcdReads(DpBench& bench) {
  std::vector<uint32_t> addresses;
  for (const sim::AuxTransaction& t : bench.platform.monitors().Aux().Transactions(bench.setup.port)) {
    if (t.request.IsNative() && t.request.IsRead()) {
      addresses.push_back(t.request.address);
    }
  }
  return addresses;
}
std::vector<std::pair<uint32_t, uint8_t>> DpcdWrites(DpBench& bench) {
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  for (const sim::AuxTransaction& t : bench.platform.monitors().Aux().Transactions(bench.setup.port)) {
    if (t.request.IsNative() && !t.request.IsRead()) {
      for (size_t i = 0; i < t.request.data.size(); i++) {
        writes.emplace_back(t.request.address + static_cast<uint32_t>(i), t.request.data[i]);
      }
    }
  }
  return writes;
}
size_t AuxTransactions(DpBench& bench) { return bench.platform.monitors().Aux().Transactions(bench.setup.port).size(); }

struct ConnectionCase {
  const char* name;
  char port;
  bool typeCFlag;
  bool flxFlag;
  Connection connection;
  uint32_t portState;
  bool phyOwned;
};

class Connections : public ::testing::TestWithParam<ConnectionCase> {};

// Each kind of connection is found from its own live bit, gets its port
// state and, where the display engine drives the PHY, the PHY; AUX power
// is given back after detection except on an FLX channel.
TEST_P(Connections, DetectedWithTheirPortState) {
  const ConnectionCase& c = GetParam();
  DpBench bench({.port = c.port, .typeCFlag = c.typeCFlag, .flxFlag = c.flxFlag});
  if (c.port != 'B') {
    bench.Connect(c.connection);
  }
  bench.Restart();

  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  EXPECT_EQ(bench.device.Attached, 1);
  EXPECT_EQ(bench.efp.TypeCPortState, c.portState);
  EXPECT_TRUE(bench.machine().Faults().Empty());
  const uint32_t phyBit = c.port == 'B' ? 0 : 1u << bench.TypeCPort();
  EXPECT_EQ(bench.Peek(kPhyOwnership) & 0xF, c.phyOwned ? phyBit : 0);
  if (c.port == 'B' || c.connection == Connection::Flx) {
    // No PHY of its own to wait for.
    EXPECT_EQ(bench.machine().AccessTrace().ReadCount(0x163890), 0u);
  }
  // The EDID came over AUX and passed its checks.
  ASSERT_NE(bench.device.Edid, nullptr);
  EXPECT_EQ(bench.device.EdidValid, 1u);
  EXPECT_EQ(bench.device.EdidSize, 128u);
  EXPECT_EQ(bench.efp.PanelColorDepth, 24u);
  EXPECT_EQ(bench.efp.MaxLinkRate, 0x1E);
  EXPECT_EQ(bench.efp.AllowedLaneCount, 0x84);
  EXPECT_EQ(bench.efp.DownspreadEnabled, 1);
  const unsigned aux = bench.Ddi();
  if (c.connection == Connection::Flx) {
    EXPECT_EQ(AuxIoRefCount[aux], 1u);
    EXPECT_TRUE(bench.HasEvent(std::string("AUX IO ") + c.port + " FLX", "acknowledged"));
  } else {
    EXPECT_EQ(AuxIoRefCount[aux], 0u);
    EXPECT_TRUE(bench.events().Before({std::string("AUX IO ") + c.port, "acknowledged"},
                                      {std::string("AUX IO ") + c.port, "released"}));
  }
  EXPECT_TRUE(bench.Logged(std::string("[DP Detection successful for port: Ddi-") + c.port + "]"));
}

INSTANTIATE_TEST_SUITE_P(
    Dp, Connections,
    ::testing::Values(ConnectionCase{"ComboPort", 'B', false, false, Connection::Legacy, 0, false},
                      ConnectionCase{"Legacy", 'C', false, false, Connection::Legacy, 3, true},
                      ConnectionCase{"AlternateMode", 'D', true, false, Connection::TypeC, 1, true},
                      ConnectionCase{"Flx", 'E', false, true, Connection::Flx, 2, false},
                      ConnectionCase{"FlxPortInAlternateMode", 'F', false, true, Connection::TypeC, 1, true}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) { return std::string(info.param.name); });

TEST(DpDetect, NothingConnectedIsNotLiveAndTouchesNoAux) {
  DpBench bench({.port = 'D', .typeCFlag = true});
  bench.Connect(Connection::Nothing);
  bench.Restart();
  EXPECT_EQ(DpDetectDisplayDevice(&bench.device), EFI_DEVICE_ERROR);
  EXPECT_EQ(bench.device.Attached, 0);
  EXPECT_EQ(bench.efp.TypeCPortState, 0u);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpCheckLiveStatus()]:[DP Live State not set]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpDetectDisplayDevice()]:[DpCheckLiveStatus() failed]"));
  EXPECT_EQ(AuxTransactions(bench), 0u);
  EXPECT_EQ(bench.WritesTo(0x45440).size(), 0u);
  EXPECT_EQ(bench.Peek(kPhyOwnership), 0u);
}

// A port the VBT does not let run through FLX is not taken as FLX by an FLX
// live bit: it is checked as its VBT says (here alternate mode, not live).
TEST(DpDetect, FlxLiveBitWithoutTheVbtFlagIsNotFlx) {
  DpBench bench({.port = 'D', .typeCFlag = true});
  bench.Connect(Connection::Flx);
  bench.Restart();
  EXPECT_EQ(DpDetectDisplayDevice(&bench.device), EFI_DEVICE_ERROR);
  EXPECT_EQ(bench.efp.TypeCPortState, 0u);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpCheckLiveStatus()]:[DP Live State not set]"));
  EXPECT_EQ(AuxTransactions(bench), 0u);
}

TEST(DpDetect, ComboPortWithoutItsLiveBitIsNotLive) {
  DpBench bench({.port = 'B'});
  bench.SetLive(false);
  EXPECT_EQ(DpDetectDisplayDevice(&bench.device), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpCheckLiveStatus()]:[DP Live State not set]"));
  EXPECT_EQ(AuxTransactions(bench), 0u);
}

// A legacy connector's PHY that never reaches DisplayPort mode: 50 reads of
// the mode status, 2 us apart, and the port is given up without its PHY.
TEST(DpDetect, PhyThatNeverReachesDisplayPortModeTimesOut) {
  DpBench bench({.port = 'C'});
  sim::PortModelsOf(bench.machine()).Fia(0).phyNeverReady = true;
  bench.Restart();
  EXPECT_EQ(DpDetectDisplayDevice(&bench.device), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpCheckLiveStatus()]:[Time-out while checking for Port PHY Mode status]"));
  EXPECT_EQ(bench.machine().AccessTrace().ReadCount(0x163890), 50u);
  EXPECT_EQ(bench.ElapsedUs(), 100u);
  EXPECT_EQ(bench.efp.TypeCPortState, 0u);
  EXPECT_EQ(bench.Peek(kPhyOwnership), 0u);
  EXPECT_EQ(AuxTransactions(bench), 0u);
}

// The PHY reaching DisplayPort mode a while after the connection is waited for.
TEST(DpDetect, PhyModeThatComesLateIsWaitedFor) {
  DpBench bench({.port = 'C'});
  sim::PortModelsOf(bench.machine()).Fia(0).readyAfterUs = 60;
  bench.Connect(Connection::Legacy);
  bench.Restart();
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  EXPECT_EQ(bench.machine().AccessTrace().ReadCount(0x163890), 31u);
  EXPECT_TRUE(bench.HasEvent("FIA", "DDI C PHY owned"));
}

struct LaneCase {
  uint8_t granted;
  uint8_t sinkLaneCount;
  EFI_STATUS status;
  uint8_t allowed;
};

// The lanes the FIA grants in alternate mode limit the sink's; the sink's
// flags stay. A grant that is no usable group of lanes fails the port.
TEST(DpDetect, AlternateModeLanesAreThoseTheFiaGranted) {
  const LaneCase cases[] = {
      {0xF, 0x84, EFI_SUCCESS, 0x84},   {0x3, 0x84, EFI_SUCCESS, 0x82}, {0xC, 0xC4, EFI_SUCCESS, 0xC2},
      {0x8, 0x84, EFI_SUCCESS, 0x81},   {0xF, 0x82, EFI_SUCCESS, 0x82}, {0x5, 0x84, EFI_DEVICE_ERROR, 0},
      {0x0, 0x84, EFI_DEVICE_ERROR, 0},
  };
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "granted 0x" << std::hex << int(c.granted));
    DpBench bench({.port = 'D', .typeCFlag = true, .dpcd = {{0x002, {c.sinkLaneCount}}}});
    bench.Connect(Connection::TypeC, c.granted);
    bench.Restart();
    EXPECT_EQ(DpDetectDisplayDevice(&bench.device), c.status);
    EXPECT_EQ(bench.efp.AllowedLaneCount, c.allowed);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(bench.efp.TypeCPortState, 1u);
    } else {
      EXPECT_TRUE(bench.Logged("[ERROR]:[DpDetectDisplayDevice()]:[No Lanes are assigned for MgPhy Port]"));
      EXPECT_TRUE(bench.Logged("[Assigned LaneCount to MgPhy Port by FIA = 0]"));
      // The port and its PHY are given back, and the AUX power.
      EXPECT_EQ(bench.efp.TypeCPortState, 0u);
      EXPECT_EQ(bench.Peek(kPhyOwnership), 0u);
      EXPECT_EQ(AuxIoRefCount[3], 0u);
    }
  }
}

// The lane count of each FIA lane mask.
TEST(DpDetect, LaneCountOfEachFiaMask) {
  const uint32_t expected[16] = {0, 1, 1, 2, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 4};
  for (uint8_t mask = 0; mask < 16; mask++) {
    EXPECT_EQ(DpLaneCountFromFiaMask(mask), expected[mask]) << int(mask);
  }
}

struct EdidLessCase {
  const char* name;
  uint8_t downstream;
  uint8_t sinkCount;
  bool attached;
};

// Without an EDID a VGA converter with a monitor behind it is attached; any
// other sink, or a converter with nothing behind it, is not.
TEST(DpDetect, VgaConverterWithoutEdid) {
  const EdidLessCase cases[] = {
      {"vga converter", 0x03, 0x01, true},
      {"vga converter, CP_READY only", 0x03, 0x40, false},
      {"vga converter, no sink", 0x03, 0x00, false},
      {"dvi converter", 0x05, 0x01, false},
      {"no branch", 0x02, 0x01, false},
  };
  for (const EdidLessCase& c : cases) {
    SCOPED_TRACE(c.name);
    DpBench bench({.port = 'C', .edid = {}, .dpcd = {{0x005, {c.downstream}}, {0x200, {c.sinkCount}}}});
    EXPECT_EQ(DpDetectDisplayDevice(&bench.device), c.attached ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(bench.device.Attached, c.attached ? 1 : 0);
    EXPECT_EQ(bench.device.Edid, nullptr);
    EXPECT_TRUE(bench.Logged("[WARNING]:[DpIsDisplayAttached()]:[I2CReadOverAux transaction failed]"));
    EXPECT_TRUE(bench.Logged("[INFO]:[DpIsDisplayAttached()]:[Check if EDIDless VGA is connected]"));
    EXPECT_EQ(bench.Logged("[EDIDless VGA is connected]"), c.attached);
    EXPECT_EQ(AuxIoRefCount[2], 0u);
    // A port found empty gives its PHY back.
    EXPECT_EQ(bench.Peek(kPhyOwnership), c.attached ? 1u : 0u);
    EXPECT_EQ(bench.efp.TypeCPortState, c.attached ? 3u : 0u);
  }
}

// An EDID whose header answers but whose block fails its checks: accepted
// without EDID only behind a VGA converter.
TEST(DpDetect, BadEdidIsAcceptedOnlyBehindAVgaConverter) {
  std::vector<uint8_t> edid = MonitorEdid(Timing1080p());
  edid[127] ^= 1;
  for (uint8_t downstream : {uint8_t{0x03}, uint8_t{0x01}}) {
    DpBench bench({.port = 'C', .edid = edid, .dpcd = {{0x005, {downstream}}, {0x200, {1}}}});
    EFI_STATUS status = DpDetectDisplayDevice(&bench.device);
    EXPECT_TRUE(bench.Logged("[VerifyEdidChecksum () failed]"));
    EXPECT_EQ(bench.device.Edid, nullptr);
    if (downstream == 0x03) {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(bench.device.Attached, 1);
      EXPECT_FALSE(bench.Logged("[ReadEdid failed]"));
    } else {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      EXPECT_EQ(bench.device.Attached, 0);
      EXPECT_TRUE(bench.Logged("[ERROR]:[DpDetectDisplayDevice()]:[ReadEdid failed]"));
    }
  }
}

// With the EDID not to be read, the display is attached without any I2C
// traffic and gets a synthetic EDID around the VBT's timing.
TEST(DpDetect, EdidNotReadGetsTheSyntheticEdid) {
  DpBench bench({.port = 'C', .edidRequired = false, .edid = {}});
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  EXPECT_TRUE(bench.Logged("[INFO]:[DpDetectDisplayDevice()]:[Edid Read disabled create fake EDID]"));
  for (const sim::AuxTransaction& t : bench.platform.monitors().Aux().Transactions('C')) {
    EXPECT_TRUE(t.request.IsNative());
  }
  ASSERT_NE(bench.device.Edid, nullptr);
  EXPECT_EQ(bench.device.EdidValid, 1u);
  // Descriptor 1 is the port's VBT timing.
  EXPECT_TRUE(std::equal(bench.efp.EfpDtd, bench.efp.EfpDtd + 18, bench.device.Edid + 0x36));
  EXPECT_EQ(bench.efp.PanelColorDepth, 24u);
}

// A sink whose capability read fails is not detected and nothing stays held.
TEST(DpDetect, FailedCapabilityReadLeavesNothingHeld) {
  DpBench bench({.port = 'C'});
  // The sink NACKs from its fourth read on (after TRAINING_AUX_RD_INTERVAL,
  // DPCD_REV and MSTM_CAP): MAX_DOWNSPREAD fails.
  bench.platform.monitors().Aux().AddFault('C',
                                           {.kind = sim::AuxFaultKind::NativeNack, .onTransaction = 5, .times = 100});
  EXPECT_EQ(DpDetectDisplayDevice(&bench.device), EFI_NOT_FOUND);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpInitializePort()]:[Aux transaction failed]"));
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpDetectDisplayDevice()]:[DpInitializePort() failed]"));
  EXPECT_EQ(bench.device.Attached, 0);
  EXPECT_EQ(bench.efp.TypeCPortState, 0u);
  EXPECT_EQ(bench.Peek(kPhyOwnership), 0u);
  EXPECT_EQ(AuxIoRefCount[2], 0u);
  EXPECT_TRUE(bench.HasEvent("FIA", "DDI C PHY released"));
}

// A port whose AUX channel does not power up gives its PHY back; an FLX port
// whose sink is not found gives its AUX power back.
TEST(DpDetect, AuxPowerFailureGivesThePhyBack) {
  DpBench bench({.port = 'C', .engineFaults = {{"aux_c", {sim::engine::AckFault::NeverAck}}}});
  EXPECT_EQ(DpDetectDisplayDevice(&bench.device), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged("[ERROR]:[DpDetectDisplayDevice()]:[EnableAuxIoPower() failed.]"));
  EXPECT_TRUE(bench.events().Before({"FIA", "DDI C PHY owned"}, {"FIA", "DDI C PHY released"}));
  EXPECT_EQ(bench.Peek(kPhyOwnership), 0u);
  EXPECT_EQ(bench.efp.TypeCPortState, 0u);
  EXPECT_EQ(AuxTransactions(bench), 0u);
}

TEST(DpDetect, FlxSinkNotFoundGivesItsAuxPowerBack) {
  DpBench bench({.port = 'E', .flxFlag = true, .edid = {}, .dpcd = {{0x005, {0x00}}}});
  bench.Connect(Connection::Flx);
  bench.Restart();
  EXPECT_EQ(DpDetectDisplayDevice(&bench.device), EFI_NOT_FOUND);
  EXPECT_TRUE(bench.events().Before({"AUX IO E FLX", "acknowledged"}, {"AUX IO E FLX", "released"}));
  EXPECT_EQ(AuxIoRefCount[4], 0u);
  EXPECT_EQ(bench.efp.TypeCPortState, 2u);
  EXPECT_EQ(bench.WritesTo(kPhyOwnership).size(), 0u);
}

// The capability reads of a sink that is not running yet: power-up, the
// extended-capability flag, the revision, MST off for a DP 1.2 sink that can
// do it, down-spread, rate and lanes, in that order.
TEST(DpDetect, CapabilityReadsOfADp12SinkThatCanDoMst) {
  DpBench bench({.port = 'C', .dpcd = {{0x000, {0x12}}, {0x021, {0x01}}}});
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  std::vector<uint32_t> reads = DpcdReads(bench);
  reads.resize(7);
  EXPECT_EQ(reads, (std::vector<uint32_t>{0x00E, 0x000, 0x021, 0x003, 0x005, 0x001, 0x002}));
  EXPECT_EQ(DpcdWrites(bench), (std::vector<std::pair<uint32_t, uint8_t>>{{0x600, 1}, {0x111, 0}}));
  EXPECT_EQ(bench.sink().Dpcd(0x600), 1);
  EXPECT_TRUE(bench.Logged("[INFO]:[DpInitializePort()]:[DPCD revision is 0x12]"));
  EXPECT_TRUE(bench.Logged("[INFO]:[DpInitializePort()]:[Maximum Link Rate for DP is 0x1e]"));
  EXPECT_TRUE(bench.Logged("[INFO]:[DpInitializePort()]:[Panel Lane Count for DP is 4]"));
  // The sink gets 10 ms to leave MST.
  bool paused = false;
  for (const sim::TraceEntry& e : bench.machine().AccessTrace().Entries()) {
    paused = paused || (e.kind == sim::AccessKind::Stall && e.value == 10000);
  }
  EXPECT_TRUE(paused);
}

// A DP 1.1 sink is not asked about MST.
TEST(DpDetect, Dp11SinkIsNotAskedAboutMst) {
  DpBench older({.port = 'C', .dpcd = {{0x000, {0x11}}, {0x021, {0x01}}}});
  ASSERT_EQ(DpDetectDisplayDevice(&older.device), EFI_SUCCESS);
  std::vector<uint32_t> reads = DpcdReads(older);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x021u), 0);
  EXPECT_EQ(DpcdWrites(older), (std::vector<std::pair<uint32_t, uint8_t>>{{0x600, 1}}));
}

// A receiver with extended capabilities is read at the 0x2200 copy.
TEST(DpDetect, ExtendedReceiverCapabilitiesComeFromTheirCopy) {
  DpBench bench(
      {.port = 'C',
       .dpcd = {{0x00E, {0x80}}, {0x2200, {0x14, 0x14}}, {0x2205, {0x00}}, {0x000, {0x12}}, {0x001, {0x0A}}}});
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  EXPECT_EQ(bench.efp.ExtendedReceiverCaps, 1);
  EXPECT_EQ(bench.efp.MaxLinkRate, 0x14);
  std::vector<uint32_t> reads = DpcdReads(bench);
  EXPECT_NE(std::find(reads.begin(), reads.end(), 0x2200u), reads.end());
  EXPECT_NE(std::find(reads.begin(), reads.end(), 0x2201u), reads.end());
  EXPECT_NE(std::find(reads.begin(), reads.end(), 0x2205u), reads.end());
  EXPECT_EQ(std::find(reads.begin(), reads.end(), 0x001u), reads.end());
  EXPECT_TRUE(bench.Logged("[DP panel supports extended registers. AuxReadInterval value: 0x80]"));
  EXPECT_TRUE(bench.Logged("[DPCD revision is 0x14]"));
}

struct DownspreadCase {
  const char* name;
  uint8_t maxDownspread;
  uint8_t downstream;
  uint8_t panelFlag;
  uint8_t dongleFlag;
  bool enabled;
  const char* line;
};

TEST(DpDetect, DownspreadNeedsTheSinkAndTheVbtFlagOfItsKind) {
  const DownspreadCase cases[] = {
      {"panel", 0x01, 0x00, 1, 0, true, "[Enable down spread for panel]"},
      {"TPS4 only", 0x80, 0x00, 1, 1, false, nullptr},
      {"panel flag clear", 0x01, 0x00, 0, 1, false, nullptr},
      {"dongle", 0x01, 0x01, 0, 1, true, "[Enable down spread for dongle]"},
      {"dongle flag clear", 0x01, 0x01, 1, 0, false, nullptr},
  };
  for (const DownspreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    DpBench bench({.port = 'C', .dpcd = {{0x003, {c.maxDownspread}}, {0x005, {c.downstream}}}});
    bench.efp.DownspreadForPanel = c.panelFlag;
    bench.efp.DownspreadForDongle = c.dongleFlag;
    bench.efp.DownspreadEnabled = 1;
    ASSERT_EQ(DpInitializePort(&bench.device), EFI_SUCCESS);
    EXPECT_EQ(bench.efp.DownspreadEnabled, c.enabled ? 1 : 0);
    EXPECT_EQ(bench.CountLogged("down spread"), c.line != nullptr ? 1u : 0u);
    if (c.line != nullptr) {
      EXPECT_TRUE(bench.Logged(c.line));
    }
  }
}

// A port claimed by the debug port is left alone.
TEST(DpDetect, DebugPortIsLeftAlone) {
  DpBench bench({.port = 'C'});
  bench.regs().Poke(kDebugPort, 0x21);
  bench.Restart();
  EXPECT_EQ(DpDetectDisplayDevice(&bench.device), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bench.Logged(
      "[ERROR]:[DpDetectDisplayDevice()]:[Ddi-C is being used as a debug port. GOP will not enable this port.]"));
  EXPECT_EQ(bench.machine().AccessTrace().WrittenOffsets().size(), 0u);
  EXPECT_EQ(AuxTransactions(bench), 0u);
}

// A buffer earlier firmware left running keeps its connection: no hot-plug
// set-up, no live check, no AUX power switched, no sink power-up; its port
// state comes from the VBT and the DDI IO power.
TEST(DpDetect, RunningBufferKeepsItsConnection) {
  struct Case {
    bool typeCFlag;
    bool ddiIoOn;
    uint32_t state;
  };
  for (const Case& c : {Case{true, true, 1}, Case{true, false, 2}, Case{false, true, 3}}) {
    DpBench bench({.port = 'D', .typeCFlag = c.typeCFlag});
    bench.regs().PokeBits(BufCtl(3), 0x80000000, 0);
    bench.regs().PokeBits(kDdiIo, c.ddiIoOn ? 3u << 6 : 0, 3u << 6);
    // Earlier firmware left the AUX channel powered.
    bench.regs().PokeBits(kAuxIo, 3u << 6, 0);
    bench.Restart();
    ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
    EXPECT_EQ(bench.efp.TypeCPortState, c.state);
    EXPECT_EQ(bench.efp.ExtendedReceiverCaps, 0);  // the sink has no extended capabilities
    EXPECT_EQ(bench.WritesTo(kHotplugTypeCPch).size(), 0u);
    EXPECT_EQ(bench.WritesTo(kAuxIo).size(), 0u);
    EXPECT_EQ(bench.WritesTo(kPhyOwnership).size(), 0u);
    EXPECT_EQ(bench.machine().AccessTrace().ReadCount(kSdeIsr), 0u);
    EXPECT_TRUE(DpcdWrites(bench).empty());
  }
}

// On a simulated engine a Type-C port is a plain connector: no live bit, no
// PHY, no AUX power.
TEST(DpDetect, SimulatedEngineFindsEveryTypeCPortLegacy) {
  DpBench bench({.port = 'C', .simulation = 1, .typeCFlag = true});
  bench.Connect(Connection::Nothing);
  bench.Restart();
  ASSERT_EQ(DpDetectDisplayDevice(&bench.device), EFI_SUCCESS);
  EXPECT_EQ(bench.efp.TypeCPortState, 3u);
  EXPECT_EQ(bench.machine().AccessTrace().ReadCount(kDeHpdIsr), 0u);
  EXPECT_EQ(bench.machine().AccessTrace().ReadCount(0x163890), 0u);
  EXPECT_EQ(bench.WritesTo(kAuxIo).size(), 0u);
  EXPECT_EQ(bench.efp.AllowedLaneCount, 0x84);
}

struct HotplugCase {
  const char* name;
  char port;
  bool typeC;
  bool flx;
  bool interrupts;
  std::vector<std::pair<uint32_t, uint32_t>> set;    // register, bits set
  std::vector<std::pair<uint32_t, uint32_t>> clear;  // register, bits cleared
};

// The hot-plug enables of the port's groups and, with the VBT's hot-plug
// flag, its interrupts unmasked and enabled; nothing else is written.
TEST(DpDetect, HotplugSetUpOfEachPortKind) {
  const HotplugCase cases[] = {
      {"DDI B", 'B', false, false, true, {{kHotplugDdi, 0x80}, {kSdeIer, 1u << 17}}, {{kSdeImr, 1u << 17}}},
      {"DDI B without interrupts", 'B', false, false, false, {{kHotplugDdi, 0x80}}, {}},
      {"legacy DDI D", 'D', false, false, true, {{kHotplugTypeCPch, 0x80}, {kSdeIer, 1u << 25}}, {{kSdeImr, 1u << 25}}},
      {"Type-C DDI E",
       'E',
       true,
       false,
       true,
       {{kHotplugTypeCPch, 0x800}, {kHotplugTypeC, 0x800}, {kSdeIer, 1u << 26}, {kDeHpdIer, 1u << 18}},
       {{kSdeImr, 1u << 26}, {kDeHpdImr, 1u << 18}}},
      {"FLX DDI F",
       'F',
       false,
       true,
       true,
       {{kHotplugTypeCPch, 0x8000},
        {kHotplugTypeC, 0x8000},
        {kHotplugFlx, 0x8000},
        {kSdeIer, 1u << 27},
        {kDeHpdIer, (1u << 19) | (1u << 3)}},
       {{kSdeImr, 1u << 27}, {kDeHpdImr, (1u << 19) | (1u << 3)}}},
  };
  for (const HotplugCase& c : cases) {
    SCOPED_TRACE(c.name);
    DpBench bench({.port = c.port, .typeCFlag = c.typeC, .flxFlag = c.flx, .hpdInterrupts = c.interrupts});
    // Every hot-plug interrupt masked (DDI A, B bits 16, 17 and DDI C-F
    // bits 24-27 in the south; FLX bits 0-3 and Type-C bits 16-19 north).
    constexpr uint32_t kSouthAllMasked = 0x0F030000;
    constexpr uint32_t kNorthAllMasked = 0x000F000F;
    bench.regs().Poke(kSdeImr, kSouthAllMasked);
    bench.regs().Poke(kDeHpdImr, kNorthAllMasked);
    bench.Restart();
    DpSetupHpdRegs(&bench.device);
    std::map<uint32_t, uint32_t> expected = {
        {kHotplugDdi, 0}, {kHotplugTypeCPch, 0}, {kHotplugTypeC, 0},         {kHotplugFlx, 0},
        {kSdeIer, 0},     {kDeHpdIer, 0},        {kSdeImr, kSouthAllMasked}, {kDeHpdImr, kNorthAllMasked}};
    for (const auto& [reg, bits] : c.set) {
      expected[reg] |= bits;
    }
    for (const auto& [reg, bits] : c.clear) {
      expected[reg] &= ~bits;
    }
    for (const auto& [reg, value] : expected) {
      EXPECT_EQ(bench.Peek(reg), value) << bench.regs().NameOf(reg);
    }
    // Each interrupt is unmasked, then enabled: a mask write and the write
    // of its enable register (8 bytes on) right after it.
    std::vector<uint32_t> order;
    for (const sim::TraceEntry& e : bench.machine().AccessTrace().Entries()) {
      if (e.IsWrite() &&
          (e.offset == kSdeImr || e.offset == kSdeIer || e.offset == kDeHpdImr || e.offset == kDeHpdIer)) {
        order.push_back(e.offset);
      }
    }
    ASSERT_EQ(order.size() % 2, 0u);
    EXPECT_GE(order.size(), 2 * c.clear.size());
    for (size_t i = 0; i < order.size(); i += 2) {
      EXPECT_TRUE(order[i] == kSdeImr || order[i] == kDeHpdImr) << i;
      EXPECT_EQ(order[i + 1], order[i] + 8) << i;
    }
  }
}

// A VBT that calls DDI B a Type-C or FLX port is told so and nothing is
// written for it; a DP display on DDI A has no hot-plug bit at all.
TEST(DpDetect, HotplugFlagsOnAPortWithoutThem) {
  DpBench bench({.port = 'B', .typeCFlag = true, .flxFlag = true});
  bench.Restart();
  DpSetupHpdRegs(&bench.device);
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DpSetupHpdRegs()]:[DDI 1 cannot be configured as a type C port in Quenra.]"));
  EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DpSetupHpdRegs()]:[DDI 1 cannot be configured as a FLX port in Quenra.]"));
  EXPECT_EQ(bench.Peek(kHotplugTypeC), 0u);
  EXPECT_EQ(bench.Peek(kHotplugFlx), 0u);
  EXPECT_EQ(bench.Peek(kDeHpdIer), 0u);

  bench.device.DdiType = DdiTypeA;
  bench.efp.TypeCPort = 0;
  bench.efp.FlxPort = 0;
  bench.Restart();
  DpSetupHpdRegs(&bench.device);
  EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[DpSetupHpdRegs()]:[Unknown DDI Type]"), 2u);
  EXPECT_EQ(bench.machine().AccessTrace().WrittenOffsets().size(), 0u);
  EXPECT_EQ(DpCheckLiveStatus(&bench.device), EFI_INVALID_PARAMETER);
}

struct PixelClockCase {
  uint8_t comboPhyVoltage;
  uint8_t sinkRate;
  uint8_t lanes;
  uint32_t depth;
  uint32_t expected;
};

// Lanes x link clock x 8 / (depth x 10) at the lower of the sink's and the
// port's rate.
TEST(DpDetect, MaxPixelClockOfTheLink) {
  const PixelClockCase cases[] = {
      {0, 20, 4, 24, 720000},    {0, 30, 4, 24, 720000}, {1, 30, 4, 24, 1080000},
      {2, 30, 0x84, 30, 864000}, {0, 10, 2, 30, 144000}, {0, 6, 1, 18, 72000},
      {0, 20, 4, 0, 0},          {0, 0, 4, 24, 0},       {0, 0x14, 0xC2, 36, 240000},
  };
  for (const PixelClockCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << int(c.sinkRate) << " lanes " << int(c.lanes) << " depth " << c.depth
                                      << " voltage " << int(c.comboPhyVoltage));
    DpBench bench({.port = 'C', .comboPhyVoltage = c.comboPhyVoltage});
    bench.efp.MaxLinkRate = c.sinkRate;
    bench.efp.AllowedLaneCount = c.lanes;
    bench.efp.PanelColorDepth = c.depth;
    EXPECT_EQ(DpGetMaxPixelClock(&bench.device), c.expected);
    if (c.sinkRate == 0) {
      EXPECT_TRUE(bench.Logged("[EXCEPTION]:[DpGetMaxPixelClock()]:[Unsupported Link rate by panel]"));
    } else if (c.expected != 0) {
      EXPECT_TRUE(bench.Logged(std::string("[INFO]:[DpGetMaxPixelClock()]:[DpMaxPixelClock = ") +
                               std::to_string(c.expected) + " KHz]"));
    }
  }
}

TEST(DpDetect, MaxPixelClockLogsTheLinkItIsBasedOn) {
  DpBench bench({.port = 'C'});
  bench.efp.MaxLinkRate = 30;
  bench.efp.AllowedLaneCount = 0x82;
  bench.efp.PanelColorDepth = 30;
  EXPECT_EQ(DpGetMaxPixelClock(&bench.device), 288000u);
  EXPECT_TRUE(
      bench.Logged("[INFO]:[DpGetMaxPixelClock()]:[LinkRate = 5400 Mbps, AllowedLaneCount = 2, "
                   "PanelColorDepth = 30]"));
}

// Records that are not a DisplayPort display are refused before any access.
TEST(DpDetect, RecordsThatAreNoDisplayPortDisplayAreRefused) {
  DpBench bench({.port = 'C'});
  bench.Restart();
  DISPLAY_DEVICE hdmi = bench.device;
  hdmi.DisplayType = DisplayTypeHdmi;
  DISPLAY_DEVICE shortData = bench.device;
  shortData.PrivateDataSize = sizeof(EFP_PRIVATE_DATA) - 1;
  for (DISPLAY_DEVICE* device : {&hdmi, &shortData, static_cast<DISPLAY_DEVICE*>(nullptr)}) {
    EXPECT_EQ(DpDetectDisplayDevice(device), EFI_INVALID_PARAMETER);
    EXPECT_EQ(DpGetMaxPixelClock(device), 0u);
  }
  EXPECT_EQ(bench.machine().AccessTrace().Entries().size(), 0u);
}

}  // namespace
