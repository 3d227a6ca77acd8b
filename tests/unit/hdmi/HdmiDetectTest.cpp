// HDMI and DVI detection against the monitor models: HDMI versus DVI by the
// audio block, the live status and Type-C PHY mode waits, the hot-plug
// set-up, the debug port and a port left lit, the HDMI Forum block and the
// SCDC handshake, the CEA walk's reads and the EDID paths.
#include "base/MemoryAllocation.h"
#include "gal/core/GfxMmio.h"
#include "unit/hdmi/HdmiBench.h"

namespace hdmi_test {
namespace {

// The 1-byte EDID reads from the extension block, by offset, in order.
std::vector<uint32_t> ExtensionReads(HdmiBench& bench) {
  std::vector<uint32_t> offsets;
  for (const sim::GmbusCommand& command : bench.platform.monitors().Gmbus().Commands()) {
    const uint32_t index = (command.command >> 8) & 0xFF;
    if (command.address7 == 0x50 && command.read && index >= 0x80) {
      offsets.push_back(index);
    }
  }
  return offsets;
}

size_t GmbusCommands(HdmiBench& bench) { return bench.platform.monitors().Gmbus().Commands().size(); }

std::vector<uint8_t> BaseBlockOnly() { return MonitorEdid(Timing1080p(), std::nullopt); }
std::vector<uint8_t> WithoutAudio() {
  sim::CeaExtensionDescription cea;
  cea.audio = false;
  return MonitorEdid(Timing1080p(), cea);
}

// Outside simulation mode an HDMI record needs a sink with an audio block and
// a DVI record one without; in simulation mode the check is skipped.
TEST(HdmiDetect, HdmiAndDviByTheAudioBlock) {
  struct Case {
    const char* name;
    std::vector<uint8_t> edid;
    DISPLAY_TYPE type;
    uint8_t simulationMode;
    EFI_STATUS status;
    const char* line;
  };
  const Case cases[] = {
      {"audio sink as HDMI", MonitorEdid(Timing1080p()), DisplayTypeHdmi, 0, EFI_SUCCESS, nullptr},
      {"audio sink as DVI", MonitorEdid(Timing1080p()), DisplayTypeDvi, 0, EFI_NOT_FOUND,
       "[ERROR]:[HdmiDetectDisplayDevice()]:[DVI Detection failed. Audio block found in EDID]\n"},
      {"base block only as HDMI", BaseBlockOnly(), DisplayTypeHdmi, 0, EFI_NOT_FOUND,
       "[ERROR]:[HdmiDetectDisplayDevice()]:[HDMI Detection failed. No Audio block found in EDID]\n"},
      {"base block only as DVI", BaseBlockOnly(), DisplayTypeDvi, 0, EFI_SUCCESS, nullptr},
      {"extension without audio as HDMI", WithoutAudio(), DisplayTypeHdmi, 0, EFI_NOT_FOUND,
       "[ERROR]:[HdmiDetectDisplayDevice()]:[HDMI Detection failed. No Audio block found in EDID]\n"},
      {"extension without audio as DVI", WithoutAudio(), DisplayTypeDvi, 0, EFI_SUCCESS, nullptr},
      {"base block only as HDMI, simulated", BaseBlockOnly(), DisplayTypeHdmi, 1, EFI_SUCCESS, nullptr},
      {"audio sink as DVI, simulated", MonitorEdid(Timing1080p()), DisplayTypeDvi, 1, EFI_SUCCESS, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HdmiBench bench({.simulationMode = c.simulationMode, .monitors = {HdmiMonitor('B', c.edid)}});
    bench.SetLive(1, true);
    HdmiDisplay display(c.type, DdiTypeB);
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), c.status);
    EXPECT_EQ(display.device.Attached, c.status == EFI_SUCCESS ? 1 : 0);
    if (c.line != nullptr) {
      EXPECT_EQ(bench.CountLogged(c.line), 1u);
      EXPECT_FALSE(bench.Logged("HDMI/DVI Detection successful"));
    } else {
      EXPECT_TRUE(bench.Logged("[INFO]:[HdmiDetectDisplayDevice()]:[HDMI/DVI Detection successful for Port: Ddi-B]"));
      ASSERT_NE(display.device.Edid, nullptr);
      EXPECT_EQ(display.device.EdidSize, 128u);
      EXPECT_EQ(display.device.EdidValid, 1u);
      EXPECT_EQ(std::vector<uint8_t>(display.device.Edid, display.device.Edid + 128),
                std::vector<uint8_t>(c.edid.begin(), c.edid.begin() + 128));
    }
  }
}

// The live state bit of the port decides; a Type-C port then waits up to
// 100 µs (2 µs steps) for its PHY to report the legacy connection.
TEST(HdmiDetect, LiveStatusAndTypeCPhyMode) {
  struct Case {
    const char* name;
    DDI_TYPE ddi;
    bool live;
    bool phyNeverReady;
    EFI_STATUS status;
    uint32_t portState;
    const char* line;
  };
  const Case cases[] = {
      {"DDI B live", DdiTypeB, true, false, EFI_SUCCESS, TC_PORT_STATE_TYPEC, nullptr},
      {"DDI B not live", DdiTypeB, false, false, EFI_DEVICE_ERROR, TC_PORT_STATE_NONE,
       "[ERROR]:[HdmiCheckLiveStatus()]:[Live Status Bit is not set for HDMI]\n"},
      {"DDI D live", DdiTypeD, true, false, EFI_SUCCESS, TC_PORT_STATE_LEGACY, nullptr},
      {"DDI E not live", DdiTypeE, false, false, EFI_DEVICE_ERROR, TC_PORT_STATE_NONE,
       "[ERROR]:[HdmiCheckLiveStatus()]:[Live Status Bit is not set for HDMI]\n"},
      {"DDI F PHY never ready", DdiTypeF, true, true, EFI_DEVICE_ERROR, TC_PORT_STATE_NONE,
       "[ERROR]:[HdmiCheckLiveStatus()]:[Time-out while checking for Port PHY Mode status]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char port = static_cast<char>('A' + c.ddi);
    HdmiBench bench({.simulationMode = 0, .monitors = {HdmiMonitor(port, MonitorEdid(Timing1080p()))}});
    // Live state of every other port, so that a wrong bit would be seen.
    for (unsigned ddi = 1; ddi <= 5; ddi++) {
      bench.SetLive(ddi, ddi != c.ddi);
    }
    bench.SetLive(c.ddi, c.live);
    if (c.ddi >= DdiTypeC) {
      bench.ports().Fia(c.ddi - 2).readyAfterUs = 40;
      bench.ports().Fia(c.ddi - 2).phyNeverReady = c.phyNeverReady;
      bench.ports().Connect(c.ddi - 2, sim::TypeCConnection::Legacy);
    }
    bench.Restart();
    HdmiDisplay display(DisplayTypeHdmi, c.ddi);
    display.efp.TypeCPortState = TC_PORT_STATE_TYPEC;
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), c.status);
    // The state is left alone on DDI B, except that a port without its live
    // state has none.
    EXPECT_EQ(display.efp.TypeCPortState, c.portState);
    if (c.line != nullptr) {
      EXPECT_EQ(bench.CountLogged(c.line), 1u);
      EXPECT_EQ(bench.CountLogged("[ERROR]:[HdmiDetectDisplayDevice()]:[HdmiCheckLiveStatus() failed]\n"), 1u);
      EXPECT_EQ(GmbusCommands(bench), 0u);
      EXPECT_EQ(display.device.Attached, 0);
    }
    if (c.phyNeverReady) {
      // 100 µs of 2 µs stalls.
      EXPECT_EQ(bench.ElapsedUs(), 100u);
    } else if (c.ddi >= DdiTypeC && c.live) {
      EXPECT_GE(bench.ElapsedUs(), 40u);
      EXPECT_LT(bench.ElapsedUs(), 44u);
    }
  }
}

// A plugged monitor drives its port's hot-plug line: its live state is set
// while it is plugged in and clear after it is pulled out.
TEST(HdmiDetect, TheMonitorDrivesItsHotPlugLine) {
  for (auto [ddi, bit] : {std::pair{DdiTypeB, 1u << 17}, {DdiTypeD, 1u << 25}}) {
    SCOPED_TRACE(ddi);
    const char port = static_cast<char>('A' + ddi);
    HdmiBench bench({.simulationMode = 0, .monitors = {HdmiMonitor(port, MonitorEdid(Timing1080p()))}});
    if (ddi != DdiTypeB) {
      bench.ports().Connect(ddi - 2, sim::TypeCConnection::Legacy);
    }
    EXPECT_EQ(bench.regs().Read32(kSdeStatus), bit);
    HdmiDisplay plugged(DisplayTypeHdmi, ddi);
    EXPECT_EQ(HdmiDetectDisplayDevice(&plugged), EFI_SUCCESS);

    bench.monitor().Unplug();
    EXPECT_EQ(bench.regs().Read32(kSdeStatus), 0u);
    HdmiDisplay pulled(DisplayTypeHdmi, ddi);
    EXPECT_EQ(HdmiDetectDisplayDevice(&pulled), EFI_DEVICE_ERROR);

    bench.monitor().Plug();
    EXPECT_EQ(bench.regs().Read32(kSdeStatus), bit);
  }
}

// A second detection of the same record (after a hot-plug) replaces the
// EDID it holds: the pool keeps one EDID, not two.
TEST(HdmiDetect, DetectionAgainReplacesTheEdid) {
  HdmiBench bench({.monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p()))}});
  HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
  ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
  const size_t pool = bench.platform.firmware().OutstandingAllocations();
  ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
  EXPECT_EQ(bench.platform.firmware().OutstandingAllocations(), pool);
  ASSERT_NE(display.device.Edid, nullptr);
  EXPECT_EQ(display.device.EdidSize, 128u);
}

// In simulation mode the live state is not read: every port but DDI B is
// taken as a legacy Type-C connection.
TEST(HdmiDetect, SimulationSkipsTheLiveStatus) {
  for (DDI_TYPE ddi : {DdiTypeB, DdiTypeC}) {
    HdmiBench bench(
        {.simulationMode = 1, .monitors = {HdmiMonitor(static_cast<char>('A' + ddi), MonitorEdid(Timing1080p()))}});
    HdmiDisplay display(DisplayTypeHdmi, ddi);
    display.efp.TypeCPortState = TC_PORT_STATE_FLX;
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    EXPECT_EQ(display.efp.TypeCPortState, ddi == DdiTypeB ? TC_PORT_STATE_FLX : TC_PORT_STATE_LEGACY);
    EXPECT_EQ(bench.trace().ReadCount(kSdeStatus), 0u);
    EXPECT_EQ(bench.trace().ReadCount(0x163890), 0u);
  }
}

// The hot-plug detect enable of each port, and with HpdInterruptEnable the
// port's interrupt unmasked and enabled; other bits stay.
TEST(HdmiDetect, HotPlugSetUpOfEachPort) {
  struct Case {
    DDI_TYPE ddi;
    uint32_t control;
    uint32_t enableBit;
    uint32_t liveBit;
  };
  const Case cases[] = {{DdiTypeB, kHotplugDdi, 0x80, 1u << 17},
                        {DdiTypeC, kHotplugTypeC, 0x8, 1u << 24},
                        {DdiTypeD, kHotplugTypeC, 0x80, 1u << 25},
                        {DdiTypeE, kHotplugTypeC, 0x800, 1u << 26},
                        {DdiTypeF, kHotplugTypeC, 0x8000, 1u << 27}};
  for (const Case& c : cases) {
    for (uint8_t interrupt : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "DDI " << char('A' + c.ddi) << " interrupt " << int(interrupt));
      HdmiBench bench({.monitors = {}});
      // Other ports' mask and enable bits, DDI A's pin used as a GPIO (bit
      // 27) and pending status of DDI A, C and F: all left as they are.
      const uint32_t mask = 0x0A010000 | c.liveBit;
      bench.regs().Poke(kSdeMask, mask);
      bench.regs().Poke(kSdeEnable, 0x01020000);
      bench.regs().Poke(kHotplugDdi, 0x08000001);
      bench.regs().Poke(kHotplugTypeC, 0x3003);
      HdmiDisplay display(DisplayTypeHdmi, c.ddi);
      display.efp.HpdInterruptEnable = interrupt;
      HdmiSetupHpdRegs(&display);
      const uint32_t otherControl = c.control == kHotplugDdi ? kHotplugTypeC : kHotplugDdi;
      EXPECT_EQ(bench.Peek(c.control), (c.control == kHotplugDdi ? 0x08000001u : 0x3003u) | c.enableBit);
      EXPECT_EQ(bench.Peek(otherControl), otherControl == kHotplugDdi ? 0x08000001u : 0x3003u);
      EXPECT_EQ(bench.Peek(kSdeMask), interrupt != 0 ? mask & ~c.liveBit : mask);
      EXPECT_EQ(bench.Peek(kSdeEnable), interrupt != 0 ? 0x01020000u | c.liveBit : 0x01020000u);
      if (interrupt != 0) {
        // Unmasked before it is enabled.
        std::vector<uint32_t> writes = bench.trace().WrittenOffsets();
        auto unmask = std::find(writes.begin(), writes.end(), kSdeMask);
        auto enable = std::find(writes.begin(), writes.end(), kSdeEnable);
        EXPECT_LT(unmask, enable);
      }
    }
  }
}

// DDI A and the MIPI ports have no HDMI hot-plug: nothing is written.
TEST(HdmiDetect, PortsWithoutHdmiHotPlugWriteNothing) {
  for (DDI_TYPE ddi : {DdiTypeA, DdiTypeMipiA}) {
    HdmiBench bench({.monitors = {}});
    HdmiDisplay display(DisplayTypeHdmi, ddi);
    display.efp.HpdInterruptEnable = 1;
    HdmiSetupHpdRegs(&display);
    EXPECT_TRUE(bench.trace().WrittenOffsets().empty());
    EXPECT_EQ(bench.CountLogged("[EXCEPTION]:[HdmiSetupHpdRegs()]:[Unknown DDI Type]\n"), 2u);
  }
}

// A port the debug port claims is never detected; a port earlier firmware
// left lit skips the hot-plug set-up and the live status.
TEST(HdmiDetect, DebugPortAndPortLeftLit) {
  {
    HdmiBench bench({.simulationMode = 0, .monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p()))}});
    bench.SetLive(1, true);
    bench.regs().Poke(0x45050, 0x1 | 0x8);
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), EFI_DEVICE_ERROR);
    EXPECT_TRUE(bench.Logged(
        "[ERROR]:[HdmiDetectDisplayDevice()]:[Ddi-B is being used as a debug port. GOP will not enable this port.]\n"));
    EXPECT_TRUE(bench.trace().WrittenOffsets().empty());
    EXPECT_EQ(GmbusCommands(bench), 0u);
  }
  {
    HdmiBench bench({.simulationMode = 0, .monitors = {HdmiMonitor('C', MonitorEdid(Timing1080p()))}});
    bench.regs().Poke(BufCtl(2), 0x80000000);
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeC);
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    EXPECT_EQ(display.efp.TypeCPortState, TC_PORT_STATE_LEGACY);
    EXPECT_EQ(bench.trace().ReadCount(kSdeStatus), 0u);
    std::vector<uint32_t> writes = bench.trace().WrittenOffsets();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), kHotplugTypeC), 0);
  }
}

struct HfVsdbCase {
  const char* name;
  std::vector<uint8_t> edid;
  uint8_t version;
  uint32_t oui;
  uint8_t maxRate;
  uint8_t flags;
  bool scrambling;
};

// The EDID with byte `offset` of the extension replaced (checksum kept
// valid; the driver reads the extension byte by byte and never checks it).
std::vector<uint8_t> Patched(std::vector<uint8_t> edid, std::vector<std::pair<uint32_t, uint8_t>> bytes) {
  for (const auto& [offset, value] : bytes) {
    edid[offset] = value;
  }
  return edid;
}

// Fields the driver keeps of the HDMI Forum block and whether it scrambles.
TEST(HdmiDetect, HdmiForumBlock) {
  const std::vector<uint8_t> hdmi2 = MonitorEdid(Timing1080p(), Hdmi2(600000));
  // The HF-VSDB is the last block of the built extension: header at 0x80 + 4
  // + video (2) + audio (4) + HDMI VSDB (6) = 0x90.
  ASSERT_EQ(hdmi2[0x90], 0x67);
  sim::CeaExtensionDescription readRequest = Hdmi2(0);
  readRequest.readRequest = true;
  readRequest.scdcPresent = false;
  const HfVsdbCase cases[] = {
      {"600 MHz with SCDC", hdmi2, 1, 0xC45DD8, 120, 0x2, true},
      {"340 MHz", MonitorEdid(Timing1080p(), Hdmi2(340000)), 1, 0xC45DD8, 68, 0x2, false},
      {"345 MHz", MonitorEdid(Timing1080p(), Hdmi2(345000)), 1, 0xC45DD8, 69, 0x2, true},
      {"scrambling at 340 MHz and below", MonitorEdid(Timing1080p(), Hdmi2(0, true)), 1, 0xC45DD8, 0, 0x3, true},
      {"read requests without SCDC", MonitorEdid(Timing1080p(), readRequest), 1, 0xC45DD8, 0, 0x4, false},
      {"version 2", Patched(hdmi2, {{0x94, 2}}), 2, 0xC45DD8, 120, 0x2, false},
      {"no HDMI Forum block", MonitorEdid(Timing1080p()), 0, 0, 0, 0, false},
      // A vendor block too short to hold the capabilities is no HF-VSDB.
      {"length 6", Patched(hdmi2, {{0x90, 0x66}}), 0, 0, 0, 0, false},
      // The collection ends (d) one byte before the block does.
      {"past the collection", Patched(hdmi2, {{0x82, 0x17}}), 0, 0, 0, 0, false},
      {"real HDMI 2.0 TV", EdidFixture("hdmi-04-SAM1017-CE43DB.bin"), 1, 0xC45DD8, 120, 0x2, true},
      {"real monitor with rate 0", EdidFixture("hdmi-07-HPN3559-AC5125.bin"), 1, 0xC45DD8, 0, 0x2, false},
  };
  for (const HfVsdbCase& c : cases) {
    SCOPED_TRACE(c.name);
    HdmiBench bench({.monitors = {HdmiMonitor('B', c.edid)}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    // Earlier values are cleared, the flag bits above bit 2 kept.
    display.efp.HfVsdbVersion = 9;
    display.efp.HfVsdbOui = 0x123456;
    display.efp.HfVsdbMaxTmdsCharRate = 200;
    display.efp.HfVsdbFlags = 0xFF;
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    EXPECT_EQ(display.efp.HfVsdbVersion, c.version);
    EXPECT_EQ(display.efp.HfVsdbOui, c.oui);
    EXPECT_EQ(display.efp.HfVsdbMaxTmdsCharRate, c.maxRate);
    EXPECT_EQ(display.efp.HfVsdbFlags, 0xF8 | c.flags);
    EXPECT_EQ(HdmiIsScramblingInUse(&display.efp), c.scrambling);
  }
}

// The walk reads tag, revision and d first; d = 4 (no data blocks) ends it
// there, and so do another tag or revision. Without an extension nothing
// beyond the base block is read.
TEST(HdmiDetect, ExtensionReads) {
  const std::vector<uint8_t> edid = MonitorEdid(Timing1080p());
  struct Case {
    const char* name;
    std::vector<uint8_t> edid;
    std::vector<uint32_t> reads;
  };
  const Case cases[] = {
      {"d = 4", Patched(edid, {{0x82, 4}}), {0x80, 0x81, 0x82, 0x80, 0x81, 0x82}},
      {"tag 0x70", Patched(edid, {{0x80, 0x70}}), {0x80, 0x80}},
      {"revision 2", Patched(edid, {{0x81, 2}}), {0x80, 0x81, 0x80, 0x81}},
      {"no extension", BaseBlockOnly(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HdmiBench bench({.monitors = {HdmiMonitor('B', c.edid)}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    // One walk for the HDMI Forum block (the audio check is off in
    // simulation mode), done twice here: once more for the audio block.
    EXPECT_FALSE(HdmiIsAudioSupported(&display));
    EXPECT_EQ(ExtensionReads(bench), c.reads);
  }
}

// An HDMI 2.x sink with SCDC is told source version 1 and read requests off,
// in that order, when it reports sink version 1; nothing without SCDC.
TEST(HdmiDetect, ScdcHandshake) {
  struct Case {
    const char* name;
    std::vector<uint8_t> edid;
    uint8_t sinkVersion;
    std::vector<std::pair<uint8_t, uint8_t>> writes;
  };
  sim::CeaExtensionDescription noScdc = Hdmi2();
  noScdc.scdcPresent = false;
  const Case cases[] = {
      {"HDMI 2.0 sink", MonitorEdid(Timing1080p(), Hdmi2()), 1, {{0x02, 1}, {0x30, 0}}},
      {"sink version 2", MonitorEdid(Timing1080p(), Hdmi2()), 2, {}},
      {"HF-VSDB without SCDC", MonitorEdid(Timing1080p(), noScdc), 1, {}},
      {"HDMI 1.4 sink", MonitorEdid(Timing1080p()), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HdmiBench bench({.monitors = {HdmiMonitor('B', c.edid)}});
    bench.monitor().Scdc()->Registers()[0x01] = c.sinkVersion;
    bench.monitor().Scdc()->Registers()[0x30] = 0x01;
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    EXPECT_EQ(bench.monitor().Scdc()->Writes(), c.writes);
    size_t scdcReads = 0;
    for (const sim::GmbusCommand& command : bench.platform.monitors().Gmbus().Commands()) {
      scdcReads += command.address7 == 0x54 && command.read ? 1 : 0;
    }
    EXPECT_EQ(scdcReads, c.edid == MonitorEdid(Timing1080p(), Hdmi2()) ? 1u : 0u);
  }
}

// Without EDID use the VBT's timing becomes a synthetic EDID, with no DDC
// traffic at all; a sink whose EDID cannot be read or checked is not found.
TEST(HdmiDetect, EdidPaths) {
  {
    HdmiBench bench({.monitors = {}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    display.efp.EdidSupported = 0;
    display.efp.EfpDtd[0] = 0x02;  // 148.5 MHz
    display.efp.EfpDtd[1] = 0x3A;
    display.efp.EfpDtd[2] = 0x80;
    display.efp.EfpDtd[4] = 0x71;
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    EXPECT_TRUE(bench.Logged("[INFO]:[HdmiDetectDisplayDevice()]:[Edid Read disabled create fake EDID]\n"));
    ASSERT_NE(display.device.Edid, nullptr);
    EXPECT_EQ(display.device.Edid[0x36], 0x02);
    EXPECT_EQ(display.device.Edid[0x37], 0x3A);
    EXPECT_EQ(GmbusCommands(bench), 0u);
    EXPECT_EQ(display.device.Attached, 1);
  }
  {
    std::vector<uint8_t> bad = MonitorEdid(Timing1080p());
    bad[0x7F] ^= 1;
    HdmiBench bench({.monitors = {HdmiMonitor('B', bad)}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), EFI_NOT_FOUND);
    EXPECT_TRUE(bench.Logged("[ERROR]:[HdmiDetectDisplayDevice()]:[ReadEdid () failed]\n"));
    EXPECT_EQ(display.device.Attached, 0);
    EXPECT_EQ(display.device.Edid, nullptr);
  }
  {
    // No EEPROM answers: the header read fails.
    HdmiBench bench({.monitors = {HdmiMonitor('B', {})}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), EFI_NOT_FOUND);
    EXPECT_TRUE(bench.Logged("[ERROR]:[HdmiIsDisplayAttached()]:[GmbusRead() failed]\n"));
    EXPECT_EQ(display.device.Attached, 0);
  }
  {
    // Something answers that is no EDID.
    std::vector<uint8_t> notEdid(128, 0x11);
    HdmiBench bench({.monitors = {HdmiMonitor('B', notEdid)}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    EXPECT_EQ(HdmiDetectDisplayDevice(&display), EFI_NOT_FOUND);
    EXPECT_TRUE(bench.Logged("[ERROR]:[HdmiIsDisplayAttached()]:[VerifyEdidHeader() failed]\n"));
  }
  {
    // A record detected again replaces its EDID.
    HdmiBench bench({.monitors = {HdmiMonitor('B', MonitorEdid(Timing1080p()))}});
    HdmiDisplay display(DisplayTypeHdmi, DdiTypeB);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    ASSERT_EQ(HdmiDetectDisplayDevice(&display), EFI_SUCCESS);
    EXPECT_EQ(display.device.EdidSize, 128u);
  }
}

}  // namespace
}  // namespace hdmi_test
