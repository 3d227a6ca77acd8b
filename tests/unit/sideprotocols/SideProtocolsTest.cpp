// The driver's side protocols on the default laptop in strict mode: the
// panel's brightness and self test on the GOP child that shows the panel,
// native AUX on the graphics controller; where each is published and when it
// goes, every member's argument checks (refused before anything is touched)
// and what reaches the panel's encoder or the AUX channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/ChildDevice.h"
#include "driver/GopBist.h"
#include "gal/core/GalHotplug.h"
#include "scenario/HotplugStandIns.h"
#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/TavixSideProtocols.h"
#include "unit/modes/ModesTestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What reached the panel's encoder, with the TPL it ran at.
struct PanelEncoder {
  // The operations Install puts in place capture nothing, so what they record and what they answer
  // has to live in statics. The pointer is not owned: it names the firmware of the latest Boot,
  // and Tpl() dereferences it unchecked, so no operation may run before Install.
  static inline sim::Firmware* firmware = nullptr;
  static inline std::vector<std::string> calls;
  static inline EFI_STATUS bistResult = EFI_SUCCESS;
  static std::string Tpl() { return " @" + std::to_string(firmware->CurrentTpl()); }
  static void Install(sim::Firmware& on) {
    firmware = &on;
    // Statics outlive a test, and a test may boot twice; without this reset, calls and a failing
    // result of an earlier platform would leak into the next one.
    calls.clear();
    bistResult = EFI_SUCCESS;
    mGalBrightnessOperations = {
        [](LFP_PRIVATE_DATA* data) {
          // The level is taken from the private data, not from an argument, so the driver has to
          // store a new level there before it calls the encoder. With TPL_NOTIFY being 16, setting
          // 128 gives "edp 128 @16".
          calls.push_back("edp " + std::to_string(data->CurrentBacklightBrightnessValue) + Tpl());
        },
        [](DISPLAY_DEVICE*) { calls.push_back("mipi"); }, []() -> BOOLEAN { return FALSE; }};
    mGopBistOperations = {[](DISPLAY_DEVICE* panel) {
                            // The panel's display type goes into the entry to show which device
                            // was handed over. The result is read when the operation runs, so a
                            // test can change it between two calls.
                            calls.push_back("bist on " + std::to_string(panel->DisplayType) + Tpl());
                            return bistResult;
                          },
                          [](DISPLAY_DEVICE* panel) {
                            calls.push_back("bist off " + std::to_string(panel->DisplayType) + Tpl());
                            return bistResult;
                          }};
  }
};

// A DisplayPort receiver that notes the TPL each transaction ran at.
class TplNotingSink : public sim::DpSink {
 public:
  // Only a reference is kept, so the firmware must outlive the sink.
  explicit TplNotingSink(sim::Firmware& firmware) : firmware_(firmware) {}
  std::vector<uint8_t> Transact(const sim::AuxRequest& request) override {
    // Noted before the base class answers, which gives one entry per transaction whatever the
    // reply is.
    tpls.push_back(firmware_.CurrentTpl());
    return DpSink::Transact(request);
  }
  std::vector<EFI_TPL> tpls;

 private:
  sim::Firmware& firmware_;
};

// Built the same way as PanelEncoder::Tpl(), so expected entries can be compared as whole strings.
const std::string kTplNotify = " @" + std::to_string(TPL_NOTIFY);

// Every test starts from a connected default laptop and ends with the firmware's and the machine's
// own checks, so a test also fails when the driver misuses a service or causes a fault that the
// body never looks at.
class SideProtocols : public ::testing::Test {
 protected:
  // The default laptop, with `from` replaced by `to` in its text when given.
  void Boot(const std::string& from = "", const std::string& to = "") {
    sim::SimPlatformOptions options;
    {
      std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
      std::stringstream text;
      text << in.rdbuf();
      std::string scenario = text.str();
      if (!from.empty()) {
        // Only the first occurrence is replaced. Text that is not found fails here, because
        // otherwise the test would silently run on the unchanged laptop. The ASSERT leaves only
        // Boot, not the function that called it.
        const size_t at = scenario.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        scenario.replace(at, from.size(), to);
      }
      // One file per test: ctest runs the tests side by side.
      options.scenarioFile = testing::TempDir() + "/side-protocols-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + ".yaml";
      // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
      // and closed before the platform reads it. A second Boot in the same test overwrites it.
      std::ofstream(options.scenarioFile) << scenario;
    }
    // The old platform has to be gone before the new one is built; the assignment alone would
    // construct the new one first and have two alive at once.
    platform.reset();
    platform = std::make_unique<sim::SimPlatform>(options);
    ASSERT_EQ(platform->LoadDriver(), EFI_SUCCESS);
    tavix::test::MonitorDetection::Install(*platform);
    tavix::test::ModeSetStandIn::Install();
    PanelEncoder::Install(platform->firmware());
    ASSERT_EQ(platform->ConnectGraphics(), EFI_SUCCESS) << ::testing::PrintToString(platform->LogLinesWith("ERROR"));
  }
  void SetUp() override { Boot(); }
  void TearDown() override {
    // Null when an ASSERT left Boot before a platform was made.
    if (platform) {
      EXPECT_EQ(fw().CheckInvariants(), std::vector<std::string>{});
      EXPECT_EQ(fw().CallerErrors(), std::vector<std::string>{});
      EXPECT_TRUE(platform->machine().Faults().Empty());
    }
  }

  sim::Firmware& fw() { return platform->firmware(); }
  // Null for no GOP handle and also for more than one, so a non-null result means exactly one
  // child. It is looked up on each call because a reconnect or a second Boot can change the
  // handle.
  EFI_HANDLE GopChild() {
    const std::vector<EFI_HANDLE> gops = fw().HandlesWith(gEfiGraphicsOutputProtocolGuid);
    return gops.size() == 1 ? gops[0] : nullptr;
  }
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid) { return fw().HandlesWith(guid); }
  DISPLAY_BRIGHTNESS_PROTOCOL* Brightness() {
    return static_cast<DISPLAY_BRIGHTNESS_PROTOCOL*>(fw().InterfaceOn(GopChild(), gDisplayBrightnessProtocolGuid));
  }
  DISPLAY_BIST_PROTOCOL* Bist() {
    return static_cast<DISPLAY_BIST_PROTOCOL*>(fw().InterfaceOn(GopChild(), gDisplayBistProtocolGuid));
  }
  NATIVE_AUX_PROTOCOL* Aux() {
    return static_cast<NATIVE_AUX_PROTOCOL*>(fw().InterfaceOn(platform->GraphicsController(), gNativeAuxProtocolGuid));
  }
  // The number the next traced access will get: two equal readings mean that nothing was accessed
  // between them.
  uint64_t NextAccess() { return platform->machine().AccessTrace().NextSeq(); }

  std::unique_ptr<sim::SimPlatform> platform;
};

// ---- Where the protocols are ---------------------------------------------------

TEST_F(SideProtocols, ThePanelsProtocolsAreOnTheGopChildAndNativeAuxOnTheController) {
  // The lookups below compare with this handle, so they mean nothing without it.
  ASSERT_NE(GopChild(), nullptr);
  EXPECT_THAT(HandlesWith(gDisplayBrightnessProtocolGuid), ElementsAre(GopChild()));
  EXPECT_THAT(HandlesWith(gDisplayBistProtocolGuid), ElementsAre(GopChild()));
  EXPECT_THAT(HandlesWith(gNativeAuxProtocolGuid), ElementsAre(platform->GraphicsController()));
  EXPECT_EQ(Brightness()->Revision, DISPLAY_BRIGHTNESS_PROTOCOL_REVISION);
  EXPECT_EQ(Bist()->Revision, DISPLAY_BIST_PROTOCOL_REVISION);
  EXPECT_EQ(Aux()->Revision, NATIVE_AUX_PROTOCOL_REVISION);

  // Stop takes all of them away, and the next Start publishes them again.
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  EXPECT_THAT(HandlesWith(gDisplayBrightnessProtocolGuid), IsEmpty());
  EXPECT_THAT(HandlesWith(gDisplayBistProtocolGuid), IsEmpty());
  EXPECT_THAT(HandlesWith(gNativeAuxProtocolGuid), IsEmpty());
  ASSERT_EQ(platform->ConnectGraphics(), EFI_SUCCESS);
  EXPECT_THAT(HandlesWith(gDisplayBistProtocolGuid), ElementsAre(GopChild()));
  EXPECT_THAT(HandlesWith(gNativeAuxProtocolGuid), ElementsAre(platform->GraphicsController()));

  // Stopped and unloaded, nothing is taken away twice.
  platform->ClearLog();
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  ASSERT_EQ(platform->UnloadDriver(), EFI_SUCCESS);
  // The log was cleared just before the stop, so an error here can only come from the stop or the
  // unload.
  EXPECT_THAT(platform->LogLinesWith("[ERROR]"), IsEmpty());
}

TEST_F(SideProtocols, AGopChildWithoutAPanelHasNeitherPanelProtocol) {
  // SetUp has already booted with the lid open; this replaces that platform with a new one.
  Boot("lid: open", "lid: closed");
  // The child still exists with the lid closed, so the missing protocols below are not just the
  // result of a missing handle.
  ASSERT_NE(GopChild(), nullptr);
  EXPECT_THAT(HandlesWith(gDisplayBrightnessProtocolGuid), IsEmpty());
  EXPECT_THAT(HandlesWith(gDisplayBistProtocolGuid), IsEmpty());
  EXPECT_THAT(HandlesWith(gNativeAuxProtocolGuid), ElementsAre(platform->GraphicsController()));
}

// ---- Brightness -------------------------------------------------------------------

TEST_F(SideProtocols, BrightnessMembersCheckTheirArgumentsAndTheLevelReachesTheEncoder) {
  DISPLAY_BRIGHTNESS_PROTOCOL* b = Brightness();
  ASSERT_NE(b, nullptr);
  // The copy has the same revision and the same members and differs only in its address, so a
  // check of the contents alone would accept it.
  DISPLAY_BRIGHTNESS_PROTOCOL foreign = *b;  // not an instance the driver published
  UINT32 level = 0;
  struct Case {
    const char* name;
    std::function<EFI_STATUS()> call;
  };
  // Apart from the argument under test, each call is valid. The levels 256 and 0xFFFFFFFF would
  // become 0 and 255 if cut to a byte, both in range, so the check has to see all 32 bits.
  const Case refused[] = {
      {"max, no instance", [&] { return b->GetMaxBrightnessLevel(nullptr, &level); }},
      {"max, no result", [&] { return b->GetMaxBrightnessLevel(b, nullptr); }},
      {"max, foreign", [&] { return b->GetMaxBrightnessLevel(&foreign, &level); }},
      {"current, no instance", [&] { return b->GetCurrentBrightnessLevel(nullptr, &level); }},
      {"current, no result", [&] { return b->GetCurrentBrightnessLevel(b, nullptr); }},
      {"current, foreign", [&] { return b->GetCurrentBrightnessLevel(&foreign, &level); }},
      {"set, no instance", [&] { return b->SetBrightnessLevel(nullptr, 100); }},
      {"set, above 255", [&] { return b->SetBrightnessLevel(b, 256); }},
      {"set, far above", [&] { return b->SetBrightnessLevel(b, 0xFFFFFFFF); }},
      {"set, foreign", [&] { return b->SetBrightnessLevel(&foreign, 100); }},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(c.call(), EFI_INVALID_PARAMETER) << c.name;
  }
  // The refused getters, the foreign ones included, wrote nothing through the result pointer.
  EXPECT_EQ(level, 0u);
  EXPECT_THAT(PanelEncoder::calls, IsEmpty());

  EXPECT_EQ(b->GetMaxBrightnessLevel(b, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 255u);
  EXPECT_EQ(b->GetCurrentBrightnessLevel(b, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 200u) << "the VBT's level until one is set";

  // The panel's minimum is 10: a level below it is applied and reported.
  struct Set {
    UINT32 level;
    EFI_STATUS status;
  };
  // 255 and 10 are the ends of the supported range, 9 is the first level below it and 0 the lowest
  // possible. EFI_UNSUPPORTED does not mean the level was dropped: after 9 the getter returns 9
  // and the encoder has received it. The closing 128 shows that a low level does not block later
  // ones.
  for (const Set& set : {Set{255, EFI_SUCCESS}, Set{10, EFI_SUCCESS}, Set{9, EFI_UNSUPPORTED}, Set{0, EFI_UNSUPPORTED},
                         Set{128, EFI_SUCCESS}}) {
    EXPECT_EQ(b->SetBrightnessLevel(b, set.level), set.status) << set.level;
    EXPECT_EQ(b->GetCurrentBrightnessLevel(b, &level), EFI_SUCCESS);
    EXPECT_EQ(level, set.level);
  }
  // Five sets give five entries, so the getters called in between do not reach the encoder.
  EXPECT_THAT(PanelEncoder::calls, ElementsAre("edp 255" + kTplNotify, "edp 10" + kTplNotify, "edp 9" + kTplNotify,
                                               "edp 0" + kTplNotify, "edp 128" + kTplNotify));
  // The level raised for the encoder call is back down once the member returns.
  EXPECT_EQ(fw().CurrentTpl(), TPL_APPLICATION);
}

// ---- Self test -------------------------------------------------------------------

TEST_F(SideProtocols, BistMembersCheckTheirInstanceAndPassTheEncodersStatusOn) {
  DISPLAY_BIST_PROTOCOL* bist = Bist();
  ASSERT_NE(bist, nullptr);
  DISPLAY_BIST_PROTOCOL foreign = *bist;
  EXPECT_EQ(bist->GalEnableBist(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bist->GalDisableBist(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bist->GalEnableBist(&foreign), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bist->GalDisableBist(&foreign), EFI_INVALID_PARAMETER);
  EXPECT_THAT(PanelEncoder::calls, IsEmpty());

  const std::string edp = std::to_string(DisplayTypeEdp);
  EXPECT_EQ(bist->GalEnableBist(bist), EFI_SUCCESS);
  EXPECT_EQ(bist->GalDisableBist(bist), EFI_SUCCESS);
  // From here on the encoder fails, and the same two calls are repeated to see its status come
  // back unchanged.
  PanelEncoder::bistResult = EFI_DEVICE_ERROR;
  EXPECT_EQ(bist->GalEnableBist(bist), EFI_DEVICE_ERROR);
  EXPECT_EQ(bist->GalDisableBist(bist), EFI_DEVICE_ERROR) << "a self test that may still run is not reported off";
  // The calls that failed are listed too: they got as far as the encoder, while the four refused
  // above left no entry.
  EXPECT_THAT(PanelEncoder::calls, ElementsAre("bist on " + edp + kTplNotify, "bist off " + edp + kTplNotify,
                                               "bist on " + edp + kTplNotify, "bist off " + edp + kTplNotify));
  EXPECT_EQ(fw().CurrentTpl(), TPL_APPLICATION);
  // One line for each of the two failed calls; neither the successful nor the refused ones log
  // such a line.
  EXPECT_THAT(platform->LogLinesWith("Bist () failed"),
              ElementsAre("[ERROR]:[GalEnableBist()]:[EdpEnableBist () failed]\n",
                          "[ERROR]:[GalDisableBist()]:[EdpDisableBist () failed]\n"));
}

// ---- Native AUX ------------------------------------------------------------------

TEST_F(SideProtocols, NativeAuxRefusesBadRequestsBeforeTouchingAChannel) {
  NATIVE_AUX_PROTOCOL* aux = Aux();
  ASSERT_NE(aux, nullptr);
  UINT8 buffer[32] = {};
  struct Case {
    UINT32 port, count;
    bool noBuffer;
  };
  const uint64_t before = NextAccess();
  // Each row has one thing wrong. The first four use port 4, which is valid, with no buffer, then
  // a count of 0, of 17 (one above the 16 allowed) and of the largest value. The last four ask for
  // one byte, which is valid, on odd codes or on codes above 10, the last port.
  for (const Case& c : {Case{4, 16, true}, Case{4, 0, false}, Case{4, 17, false}, Case{4, 0xFFFFFFFF, false},
                        Case{1, 1, false}, Case{3, 1, false}, Case{12, 1, false}, Case{0xFFFFFFFF, 1, false}}) {
    SCOPED_TRACE(::testing::Message() << "port " << c.port << ", " << c.count << " bytes");
    UINT8* data = c.noBuffer ? nullptr : buffer;
    EXPECT_EQ(aux->NativeAuxProtocolRead(c.port, 0, c.count, data), EFI_INVALID_PARAMETER);
    EXPECT_EQ(aux->NativeAuxProtocolWrite(c.port, 0x600, c.count, data), EFI_INVALID_PARAMETER);
  }
  // Covers all sixteen calls at once, a read and a write for each row.
  EXPECT_EQ(NextAccess(), before) << "no register was touched";
}

TEST_F(SideProtocols, NativeAuxReadsAndWritesTheDpcdOnThePortsChannel) {
  NATIVE_AUX_PROTOCOL* aux = Aux();
  ASSERT_NE(aux, nullptr);
  sim::AuxModel& channels = platform->monitors().Aux();
  // The panel answers on its channel only once powered: VDD forced on, as
  // its encoder does before it reads the panel, and its hot-plug come.
  constexpr uint32_t kPanelPowerControl = 0xC7204;
  constexpr uint32_t kVddForce = 1u << 3;
  sim::RegisterFile& regs = platform->machine().Registers();
  // Read, modified and written back, so that only bit 3 changes and the other power control bits
  // stay as the driver left them.
  regs.Write32(kPanelPowerControl, regs.Read32(kPanelPowerControl) | kVddForce);
  fw().AdvanceUs(platform->monitors().OnPort('A')->Panel()->Timings().hpdUs);
  // AuxPort codes 0 A ... 10 F; the monitors sit on A (panel) and C (DP).
  struct Port {
    // Twice the channel's position counted from A: 4 is C, 6 is D and 8 is E.
    UINT32 code;
    char channel;
  };
  for (const Port& port : {Port{0, 'A'}, Port{4, 'C'}}) {
    SCOPED_TRACE(port.channel);
    // Traffic from connecting would otherwise be counted with the two transactions expected below.
    channels.ClearTransactions(port.channel);
    UINT8 dpcd[16] = {};
    ASSERT_EQ(aux->NativeAuxProtocolRead(port.code, 0x000, 16, dpcd), EFI_SUCCESS);
    auto* sink = channels.SinkOn(port.channel);
    ASSERT_NE(sink, nullptr);
    // Compared with what the sink itself holds rather than with fixed numbers, so the same check
    // serves the panel and the monitor. The read began at address 0, so the index in the buffer is
    // the DPCD address.
    EXPECT_EQ(dpcd[0], dynamic_cast<sim::DpSink*>(sink)->Dpcd(0x000));
    EXPECT_EQ(dpcd[2], dynamic_cast<sim::DpSink*>(sink)->Dpcd(0x002));

    UINT8 power[1] = {0x02};
    ASSERT_EQ(aux->NativeAuxProtocolWrite(port.code, 0x600, 1, power), EFI_SUCCESS);
    EXPECT_EQ(dynamic_cast<sim::DpSink*>(sink)->Dpcd(0x600), 0x02);
    const std::vector<sim::AuxTransaction>& sent = channels.Transactions(port.channel);
    // Two member calls, two transactions: the 16 bytes went out as one request, not in pieces. It
    // also guards the indexing below.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request.command, 0x9) << "native read";
    EXPECT_EQ(sent[0].request.length, 16u);
    EXPECT_EQ(sent[1].request.command, 0x8) << "native write";
    EXPECT_EQ(sent[1].request.address, 0x600u);
    EXPECT_THAT(sent[1].request.data, ElementsAre(0x02));
  }
  EXPECT_EQ(fw().CurrentTpl(), TPL_APPLICATION);

  // Each transaction runs above the hot-plug poll's level.
  auto noting = std::make_shared<TplNotingSink>(fw());
  // Port D has no monitor in this scenario, so the noting sink takes nobody's place.
  channels.Connect('D', noting);
  UINT8 bytes[2] = {0x01, 0x02};
  ASSERT_EQ(aux->NativeAuxProtocolWrite(6, 0x600, 1, bytes), EFI_SUCCESS);
  ASSERT_EQ(aux->NativeAuxProtocolRead(6, 0x000, 2, bytes), EFI_SUCCESS);
  EXPECT_THAT(noting->tpls, ::testing::Each(TPL_NOTIFY));
  // Each also holds for an empty list, so the size is what proves that both requests reached the
  // sink.
  EXPECT_THAT(noting->tpls, ::testing::SizeIs(2));
  EXPECT_EQ(fw().CurrentTpl(), TPL_APPLICATION);
  channels.Disconnect('D');

  // Channels without a sink answer nothing: the failure is the channel's.
  // AuxPort 8 is port E's channel.
  for (const Port& port : {Port{2, 'B'}, Port{8, 'E'}, Port{10, 'F'}}) {
    SCOPED_TRACE(port.channel);
    UINT8 byte = 0;
    // These codes are valid, so the error comes from the channel and not from the argument check;
    // the recorded transaction on the next line confirms that a request was sent. Which error it
    // is stays open.
    EXPECT_TRUE(EFI_ERROR(aux->NativeAuxProtocolRead(port.code, 0x000, 1, &byte)));
    EXPECT_FALSE(channels.Transactions(port.channel).empty());
  }
  // One line per port without a sink. The log is not cleared in this test, so this also shows that
  // no read before them, while connecting or above, failed this way.
  EXPECT_THAT(platform->LogLinesWith("NativeAuxRead failed"), ::testing::SizeIs(3));
}

}  // namespace
