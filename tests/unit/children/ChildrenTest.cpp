// Child handles on the default laptop, booted through the firmware emulator
// on a strictly decoding machine: the handles, their device paths, names and
// protocols, the GOP on one child at a time, Stop with children, a console
// holding the GOP, the mode set failing while the encoders are missing, and
// the adoption of displays left lit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/MemoryAllocation.h"
#include "driver/ChildDevice.h"
#include "driver/DisplayManager.h"
#include "driver/PlatformPolicy.h"
#include "gal/core/GalDetect.h"
#include "gal/core/GalModeSet.h"
#include "sim/firmware/DevicePathText.h"
#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/ComponentName2.h"
#include "uefi/Protocol/Edid.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/PciIo.h"
#include "unit/engine/EnginePlatform.h"
#include "unit/firmware/FirmwareTestSupport.h"
#include "unit/modes/ModesTestSupport.h"

namespace {

using tavix::test::Dtd;
using tavix::test::EncoderRecorder;
using tavix::test::MakeEdid;
using ::testing::ElementsAre;

// The values differ by nibble: the lowest is the display's EFP index, the next its DDI, the next 4
// for a panel or 3 for an EFP, and the next its kind. 0x80013321 therefore reads DP (3), EFP (3),
// DDI C (2), index 1. AdrAndNameOfEachDisplayKind checks the same layout against display records.
constexpr UINT32 kEdpAdr = 0x80011400;   // eDP on DDI A, a panel
constexpr UINT32 kHdmiAdr = 0x80012310;  // HDMI on DDI B, EFP 1
constexpr UINT32 kDpAdr = 0x80013321;    // DP on DDI C, EFP 2

// Detection stand-in: the display types in the map are there, with the EDID
// given (empty: none), as the encoders' detection will report them.
struct Detection {
  // The map is static because Detect is installed as a plain function pointer and has no object to
  // read from. Its contents outlive a test, so Create installs the laptop's displays again.
  static inline std::map<UINT32, std::vector<uint8_t>> present;
  static EFI_STATUS Detect(DISPLAY_DEVICE* display) {
    auto found = present.find(display->DisplayType);
    if (found == present.end()) {
      return EFI_NOT_FOUND;
    }
    display->Attached = 1;
    if (!found->second.empty()) {
      // The display gets its own pool copy of the EDID. That copy counts as an outstanding
      // allocation, so the comparisons with poolAfterLoad also show that Stop frees it.
      display->Edid = static_cast<UINT8*>(AllocateCopyPool(found->second.size(), found->second.data()));
      display->EdidSize = static_cast<UINT32>(found->second.size());
      display->EdidValid = 1;
    }
    return EFI_SUCCESS;
  }
  static void Install(std::map<UINT32, std::vector<uint8_t>> displays) {
    present = std::move(displays);
    // The same function fills all four slots and looks the display up by DisplayType, so it does
    // not matter which slot the driver calls.
    mGalDetectOperations = {Detect, Detect, Detect, Detect};
  }
};

// The laptop's panel and monitors, all 1920 x 1080 but the DP monitor.
std::map<UINT32, std::vector<uint8_t>> LaptopDisplays() {
  return {{DisplayTypeEdp, MakeEdid({Dtd(138780, 1920, 160, 1080, 31)})},
          {DisplayTypeHdmi, MakeEdid({Dtd(148500, 1920, 280, 1080, 45)})},
          {DisplayTypeDp, MakeEdid({Dtd(241500, 2560, 160, 1440, 41)})}};
}

// Builds a remaining device path of one _ADR node and an end node. The length byte covers the
// 4-byte header and 4 bytes for each value, so the panel alone gives 8 and the pair gives 12.
std::vector<uint8_t> AdrPath(std::vector<UINT32> adrs) {
  std::vector<uint8_t> path = {ACPI_DEVICE_PATH, ACPI_ADR_DP, static_cast<uint8_t>(4 + 4 * adrs.size()), 0};
  for (UINT32 adr : adrs) {
    // Device path values are little-endian whatever the host: 0x80011400 goes in as 00 14 01 80.
    for (int shift = 0; shift < 32; shift += 8) {
      path.push_back(static_cast<uint8_t>(adr >> shift));
    }
  }
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

std::string Hex(UINT32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}
// Spells a child's path as DevicePathToText prints it: the controller's two nodes, then one
// AcpiAdr node with its values separated by commas. The order of the values counts, the panel
// coming first in the pair.
std::string ChildPath(std::vector<UINT32> adrs) {
  std::string text = "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(";
  for (size_t i = 0; i < adrs.size(); i++) {
    text += (i > 0 ? "," : "") + Hex(adrs[i]);
  }
  return text + ")";
}

// Keeps the low byte of each character, which is enough for the ASCII names compared here. A null
// pointer gives an empty string.
std::string Narrow(const CHAR16* text) {
  std::string result;
  for (; text != nullptr && *text != 0; text++) {
    result += static_cast<char>(*text);
  }
  return result;
}

// What a test may change about the machine before the driver loads. Create is called with
// designated initialisers, which must follow the order of these members, so moving one breaks
// those calls.
struct BootOptions {
  std::string simulationSetting = "1";
  sim::EngineModelConfig engine{};
  std::string scenarioFile{};
};

// Fixture that boots a fresh platform for each test. Connect and DisconnectGraphics drive the
// driver through the firmware; the other helpers read back handles, protocols, open records and
// log lines from the firmware's own tables, so that tests compare what a caller would see.
class Children : public ::testing::Test {
 protected:
  void Create(const BootOptions& boot = {}) {
    // The old platform must be gone before the next is built. Without this line make_unique would
    // finish the new one first, and the two would exist together for a while.
    platform.reset();
    sim::PlatformConfig strict;
    strict.strict = true;
    platform = std::make_unique<sim::SimPlatform>(sim::SimPlatformOptions{.scenarioFile = boot.scenarioFile,
                                                                          .simulationSetting = boot.simulationSetting,
                                                                          .platform = strict,
                                                                          .engine = boot.engine});
    ASSERT_EQ(platform->LoadDriver(), EFI_SUCCESS);
    // Detection and encoders are replaced after the load and before a test's first Connect,
    // because Start is what detects displays and sets mode 0. The recorder is tied to this
    // platform's machine, so it has to be installed again after each Create.
    Detection::Install(LaptopDisplays());
    EncoderRecorder::Install(&platform->machine());
    // The baseline is taken with the driver loaded but not started. A test that disconnects must
    // come back to exactly this number, otherwise Start or Stop has left something allocated.
    poolAfterLoad = fw().OutstandingAllocations();
  }
  void SetUp() override { Create(); }
  // The firmware's own checks run after the test body, once its local variables are gone. Anything
  // a test installed from its stack, such as a console's binding, has to be uninstalled before the
  // body ends.
  void TearDown() override {
    if (platform) {
      EXPECT_EQ(fw().CheckInvariants(), std::vector<std::string>{});
      EXPECT_EQ(fw().CallerErrors(), std::vector<std::string>{});
    }
  }

  sim::Firmware& fw() { return platform->firmware(); }
  EFI_HANDLE Controller() { return platform->GraphicsController(); }
  // Connects the controller with an optional remaining device path. Null means no path at all,
  // which is a different request from a path holding just an end node: the first asks for
  // children, the second for none.
  EFI_STATUS Connect(std::vector<uint8_t>* path = nullptr) {
    return platform->ConnectGraphics(path != nullptr ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path->data())
                                                     : nullptr);
  }

  std::vector<EFI_HANDLE> ChildHandles() { return fw().HandlesWith(gGfxChildDeviceProtocolGuid); }
  // Collects the children's names in handle order and checks on the way that each name agrees with
  // the device path installed on that handle. Handles come in the order they were created, not in
  // the order of the driver's child list.
  std::vector<std::string> ChildPaths() {
    std::vector<std::string> paths;
    for (EFI_HANDLE handle : ChildHandles()) {
      paths.push_back(fw().HandleName(handle));
      EXPECT_EQ(paths.back(), sim::DevicePathToText(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
                                  fw().InterfaceOn(handle, gEfiDevicePathProtocolGuid))));
    }
    return paths;
  }
  std::vector<std::string> ProtocolsOn(EFI_HANDLE handle) {
    std::vector<std::string> names;
    for (const EFI_GUID& guid : fw().ProtocolsOn(handle)) {
      names.push_back(sim::Firmware::ProtocolName(guid));
    }
    return names;
  }
  DXE_GFX_CHILD_DEVICE* RecordOn(EFI_HANDLE handle) {
    return static_cast<DXE_GFX_CHILD_DEVICE*>(fw().InterfaceOn(handle, gGfxChildDeviceProtocolGuid));
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* GopOn(EFI_HANDLE handle) {
    return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(fw().InterfaceOn(handle, gEfiGraphicsOutputProtocolGuid));
  }
  // Asks the driver's ComponentName2 for a child's name. A failure comes back as text, so a
  // comparison with an expected name fails and shows the status; the cast to 32 bits drops the
  // error bit at the top of a 64-bit status.
  std::string NameOf(EFI_HANDLE child) {
    auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
        fw().InterfaceOn(platform->DriverImage(), gEfiComponentName2ProtocolGuid));
    CHAR16* name = nullptr;
    EFI_STATUS status = names->GetControllerName(names, Controller(), child, const_cast<CHAR8*>("en-US"), &name);
    return EFI_ERROR(status) ? "error " + Hex(static_cast<UINT32>(status)) : Narrow(name);
  }
  // The driver opens PCI I/O for itself too, so the records are filtered down to those made on
  // behalf of a child. There should be one for each child handle.
  std::vector<sim::OpenRecord> ChildOpensOfPciIo() {
    std::vector<sim::OpenRecord> children;
    for (const sim::OpenRecord& open : fw().OpenRecords(Controller(), gEfiPciIoProtocolGuid)) {
      if (open.attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) {
        children.push_back(open);
      }
    }
    return children;
  }
  bool Logged(const std::string& text) { return !platform->LogLinesWith(text).empty(); }

  std::unique_ptr<sim::SimPlatform> platform;
  size_t poolAfterLoad = 0;
};

// The expected protocol lists are compared with ElementsAre, which is strict about order as well
// as content. Installing the same protocols in another order would fail these tests.
const std::string kDevicePath = "EFI_DEVICE_PATH_PROTOCOL";
const std::string kChildDevice = "GfxChildDeviceProtocol";
const std::string kGop = "EFI_GRAPHICS_OUTPUT_PROTOCOL";
const std::string kEdidDiscovered = "EFI_EDID_DISCOVERED_PROTOCOL";
const std::string kEdidActive = "EFI_EDID_ACTIVE_PROTOCOL";
// A GOP child with an eDP panel also carries the panel's protocols.
const std::string kBist = "DisplayBistProtocol";
const std::string kBrightness = "DisplayBrightnessProtocol";

TEST_F(Children, EveryChildGetsAHandleAndTheFirstCarriesTheGop) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);

  // Block 253 pairs the panel with EFP 1 and lists each display alone.
  EXPECT_THAT(ChildPaths(), ElementsAre(ChildPath({kEdpAdr, kHdmiAdr}), ChildPath({kEdpAdr}), ChildPath({kHdmiAdr}),
                                        ChildPath({kDpAdr})));
  const std::vector<EFI_HANDLE> children = ChildHandles();
  ASSERT_EQ(children.size(), 4u);
  EXPECT_THAT(ProtocolsOn(children[0]), ElementsAre(kDevicePath, kChildDevice, kGop, kBist, kBrightness));
  // The three children with a single display carry EDID discovered, while the pair above has none.
  for (size_t i = 1; i < 4; i++) {
    EXPECT_THAT(ProtocolsOn(children[i]), ElementsAre(kDevicePath, kChildDevice, kEdidDiscovered)) << i;
  }
  EXPECT_THAT(
      (std::vector<std::string>{NameOf(children[0]), NameOf(children[1]), NameOf(children[2]), NameOf(children[3])}),
      ElementsAre("EDP1 + HDMI1", "EDP1", "HDMI1", "DP2"));
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
      fw().InterfaceOn(platform->DriverImage(), gEfiComponentName2ProtocolGuid));
  CHAR16* name = nullptr;
  // A missing language is a caller's error, while a language the driver does not have is merely
  // unsupported; the two statuses must stay apart.
  EXPECT_EQ(names->GetControllerName(names, Controller(), children[0], nullptr, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(names->GetControllerName(names, Controller(), children[0], const_cast<CHAR8*>("fr-FR"), &name),
            EFI_UNSUPPORTED);

  // Each child holds the controller's PCI I/O open as a child of the driver.
  const std::vector<sim::OpenRecord> opens = ChildOpensOfPciIo();
  // The records are in the same order as the handles, so index i means the same child in both
  // lists.
  ASSERT_EQ(opens.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(opens[i].agent, platform->DriverImage());
    EXPECT_EQ(opens[i].controller, children[i]);
    EXPECT_EQ(RecordOn(children[i])->PciIo, fw().InterfaceOn(Controller(), gEfiPciIoProtocolGuid));
  }

  // EDID discovered is the display's EDID.
  const std::vector<uint8_t> hdmiEdid = LaptopDisplays()[DisplayTypeHdmi];
  auto* discovered =
      static_cast<EFI_EDID_DISCOVERED_PROTOCOL*>(fw().InterfaceOn(children[2], gEfiEdidDiscoveredProtocolGuid));
  ASSERT_EQ(discovered->SizeOfEdid, hdmiEdid.size());
  EXPECT_EQ(std::vector<uint8_t>(discovered->Edid, discovered->Edid + discovered->SizeOfEdid), hdmiEdid);

  // Mode 0 of the pair is set when its GOP is installed: both displays are
  // lit at its size.
  const GFX_CHILD_INFO* pair = RecordOn(children[0])->GfxChildInfo;
  // There is one enable for each display of the pair, in the order of its DisplayDevice array. No
  // other child's displays are enabled, because only the first child gets the GOP.
  ASSERT_EQ(EncoderRecorder::enables.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(EncoderRecorder::enables[i].display, pair->DisplayDevice[i]) << i;
    EXPECT_EQ(EncoderRecorder::enables[i].width, 1920u) << i;
    EXPECT_EQ(EncoderRecorder::enables[i].height, 1080u) << i;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = GopOn(children[0]);
  ASSERT_NE(gop, nullptr);
  EXPECT_EQ(gop->Mode->MaxMode, 5u);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1920u);
  EXPECT_EQ(gop->Mode->FrameBufferBase, reinterpret_cast<UINTN>(platform->machine().FrameBuffer()));

  // The GOP draws into the graphics aperture.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = {0, 0, 0xFF, 0};
  // Fills the single pixel at x = 1919, y = 1, the last one of the second row. Its offset is (1 x
  // 1920 + 1919) x 4 = 15356 bytes, which holds only if a row has 1920 pixels and no padding.
  ASSERT_EQ(gop->Blt(gop, &red, EfiBltVideoFill, 0, 0, 1919, 1, 1, 1, 0), EFI_SUCCESS);
  uint32_t pixel = 0;
  std::memcpy(&pixel, platform->machine().FrameBuffer() + (1920 + 1919) * 4, 4);
  // The Blt pixel lists blue, green, red and a reserved byte, so 0xFF in the third place reads
  // back as 0x00FF0000 from a little-endian word.
  EXPECT_EQ(pixel, 0x00FF0000u);
}

// The fixture boots with the simulation setting "1". With it the path is not used to pick a child:
// all four are installed and the first one carries the GOP. NamedChild covers the other setting.
TEST_F(Children, InSimulationModeAPathStillGivesEveryChild) {
  std::vector<uint8_t> panel = AdrPath({kEdpAdr});
  ASSERT_EQ(Connect(&panel), EFI_SUCCESS);
  EXPECT_EQ(ChildHandles().size(), 4u);
  EXPECT_NE(GopOn(ChildHandles()[0]), nullptr) << "the first child, not the one the path names";
}

TEST_F(Children, ASecondStartAddsNothing) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  const std::vector<std::string> paths = ChildPaths();
  const size_t pool = fw().OutstandingAllocations();
  platform->ClearLog();

  // Connect reports success although nothing is started anew. The log line shows that Supported
  // recognised its own earlier start, and the counts after it show no new handles, open records,
  // enables or allocations.
  EXPECT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_TRUE(Logged("[INFO]:[TavixGopDriverBindingSupported()]:[Supported Already Started]\n"));
  EXPECT_EQ(ChildPaths(), paths);
  EXPECT_EQ(ChildOpensOfPciIo().size(), 4u);
  EXPECT_EQ(EncoderRecorder::enables.size(), 2u) << "the GOP stays where it is";
  EXPECT_TRUE(EncoderRecorder::disables.empty());
  EXPECT_EQ(fw().OutstandingAllocations(), pool);
}

TEST_F(Children, StopRemovesEveryChildAndTheNextStartBuildsThemAgain) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  const std::vector<std::string> paths = ChildPaths();
  const GFX_CHILD_INFO* gopChild = RecordOn(ChildHandles()[0])->GfxChildInfo;
  // Stop frees the child records, so the display pointers are copied out first. Afterwards they
  // are compared as addresses only and must not be followed.
  const std::vector<DISPLAY_DEVICE*> gopDisplays = {gopChild->DisplayDevice[0], gopChild->DisplayDevice[1]};
  fw().ClearDriverModelCalls();

  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);

  const auto& calls = platform->DriverModelCalls();
  // The firmware calls Stop twice: first with the child handles, then with none to release the
  // controller itself. The driver has to handle both forms.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].children.size(), 4u);
  EXPECT_EQ(calls[0].status, EFI_SUCCESS);
  EXPECT_TRUE(calls[1].children.empty());
  EXPECT_TRUE(ChildHandles().empty());
  EXPECT_TRUE(ChildOpensOfPciIo().empty());
  // The GOP child's displays were switched off.
  EXPECT_EQ(EncoderRecorder::disables, gopDisplays);
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad) << "children, tables and the mode record are freed";

  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(ChildPaths(), paths);
  EXPECT_NE(GopOn(ChildHandles()[0]), nullptr);
}

TEST_F(Children, StopTriesEveryChildAndReportsTheLastFailure) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  std::vector<EFI_HANDLE> children = ChildHandles();
  EFI_HANDLE stranger = fwtest::MakeHandle(fw(), "not a child");
  // The stranger stands between two real children, so the test sees both that Stop goes on after a
  // failure and that the later success does not hide it.
  EFI_HANDLE buffer[] = {children[3], stranger, children[2]};
  EXPECT_EQ(platform->Binding()->Stop(platform->Binding(), Controller(), 3, buffer), EFI_UNSUPPORTED);
  EXPECT_THAT(ChildPaths(), ElementsAre(ChildPath({kEdpAdr, kHdmiAdr}), ChildPath({kEdpAdr})));
  EXPECT_EQ(ChildOpensOfPciIo().size(), 2u);
  fw().UninstallProtocol(stranger, fwtest::kMarkerGuid, nullptr);
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad);
}

TEST_F(Children, AConsoleOnTheGopIsStoppedBeforeTheChildGoes) {
  fwtest::FakeDriver console;
  fwtest::InstallFakeDriver(fw(), console, "Console", 0x10, gEfiGraphicsOutputProtocolGuid);
  // The boot manager connects the graphics controller and what it produces.
  ASSERT_EQ(fw().ConnectController(Controller(), nullptr, true), EFI_SUCCESS);
  const std::vector<EFI_HANDLE> children = ChildHandles();
  const std::vector<sim::OpenRecord> gopOpens = fw().OpenRecords(children[0], gEfiGraphicsOutputProtocolGuid);
  ASSERT_EQ(gopOpens.size(), 1u);
  EXPECT_EQ(gopOpens[0].agent, console.Handle());

  // A console that will not let go keeps the GOP child whole; the others go.
  console.stopStatus = EFI_DEVICE_ERROR;
  // The firmware must first stop the console before the GOP can be uninstalled. As the console
  // refuses, the child has to be put back whole, including the PCI I/O record that was already
  // closed.
  EXPECT_EQ(platform->DisconnectGraphics(), EFI_NOT_FOUND);
  EXPECT_THAT(ChildHandles(), ElementsAre(children[0]));
  EXPECT_THAT(ProtocolsOn(children[0]), ElementsAre(kDevicePath, kChildDevice, kGop, kBist, kBrightness));
  ASSERT_EQ(ChildOpensOfPciIo().size(), 1u) << "the child's PCI I/O record is opened again";
  EXPECT_EQ(ChildOpensOfPciIo()[0].controller, children[0]);
  EXPECT_EQ(NameOf(children[0]), "EDP1 + HDMI1");

  console.stopStatus = EFI_SUCCESS;
  // The names are recorded while the child still exists. After the disconnect its handle is gone
  // and the call log could no longer be put into words.
  auto names = fwtest::NamesNow(fw());
  fw().ClearDriverModelCalls();
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  const std::string child = names[children[0]];
  // The console's Stop is nested inside the driver's first Stop, since removing the GOP makes the
  // firmware disconnect its users. The last call has no child and releases the controller.
  EXPECT_THAT(fwtest::CallText(fw(), names),
              ElementsAre("Stop TavixGopDriver PciRoot(0x0)/Pci(0x2,0x0) " + child, "Stop Console " + child,
                          "Stop TavixGopDriver PciRoot(0x0)/Pci(0x2,0x0)"));
  EXPECT_TRUE(ChildHandles().empty());
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad);
  // The binding lives in a local variable, so the firmware must let go of it before the test
  // returns.
  fw().UninstallProtocol(console.Handle(), gEfiDriverBindingProtocolGuid, &console.binding);
}

TEST_F(Children, WithTheEncodersMissingStartSaysWhichEnableFailed) {
  // Puts the build's own encoder functions back in place of the recorder, so that the first enable
  // fails.
  EncoderRecorder::UseTheBuildsEncoders();
  EXPECT_EQ(Connect(), EFI_NOT_FOUND) << "no driver started the controller successfully";
  // The firmware only says that no driver started, so the driver's own status is read from the
  // last recorded call. The log lines below follow the failure outwards, from the enable through
  // the mode set and the GOP to the installation of the children.
  EXPECT_EQ(platform->DriverModelCalls().back().status, EFI_DEVICE_ERROR);
  for (const char* line :
       {"[ERROR]:[EnableDisplayDevice()]:[EdpEnableDisplayDevice() failed]\n",
        "[ERROR]:[GalSetMode()]:[EnableDisplayDevice() failed.]\n", "[ERROR]:[SetMode()]:[GalSetMode() has failed.]\n",
        "[ERROR]:[InstallGop()]:[SetMode() failed with Status = Device Error]\n",
        "[ERROR]:[InstallAllChildHandles()]:[InstallAllChildHandles failed with error code: "
        "Device Error]\n"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  // The children are there, none with a GOP.
  ASSERT_EQ(ChildHandles().size(), 4u);
  EXPECT_TRUE(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid).empty());
  EXPECT_EQ(mActiveGopChild, nullptr);

  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad) << "the table of the GOP that was never installed too";
}

TEST_F(Children, ChildInstallationThatFailsIsTakenBackAndRetried) {
  std::vector<uint8_t> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  // This first Connect starts the controller and builds the child list without installing handles.
  // In the loop below the allocations being counted therefore belong to child installation and not
  // to Start.
  ASSERT_EQ(Connect(&end), EFI_SUCCESS);
  EXPECT_TRUE(ChildHandles().empty()) << "an end node asks for no children";

  // The first child's device path, then its name table cannot be allocated.
  for (uint64_t k : {1, 2}) {
    // Allocation 1 is the first child's device path and allocation 2 its name table. By the second
    // round the other three children are already installed, so the count begins at the first child
    // again.
    SCOPED_TRACE(k);
    platform->ClearLog();
    fw().FailAllocationNumber(k);
    EXPECT_EQ(Connect(), EFI_NOT_FOUND);
    // Zero disarms the failure; it has to happen before the next Connect.
    fw().FailAllocationNumber(0);
    EXPECT_TRUE(
        Logged("[ERROR]:[InstallChildHandleWorker()]:[InstallChildHandleWorker failed. Error code: "
               "0x80000009]\n"));
    // One failing child does not stop the others. The pair is missing here, and the GOP with it,
    // because the GOP goes to the first child of the list and is not passed on to the next.
    EXPECT_THAT(ChildPaths(), ElementsAre(ChildPath({kEdpAdr}), ChildPath({kHdmiAdr}), ChildPath({kDpAdr})));
    EXPECT_TRUE(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid).empty());
    DXE_GFX_CHILD_DEVICE* first = DXE_GFX_CHILD_DEVICE_FROM_LINK(GetFirstNode(&mDxeGfxChildDeviceList));
    // The record stays in the list with its three fields cleared. That is what lets a later Start
    // try the same child again.
    EXPECT_EQ(first->Handle, nullptr);
    EXPECT_EQ(first->DevicePath, nullptr);
    EXPECT_EQ(first->ChildDeviceNameTable, nullptr);
  }
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  // The pair's handle was created last and so comes last here, although its record is still first
  // in the list.
  EXPECT_THAT(ChildPaths(), ElementsAre(ChildPath({kEdpAdr}), ChildPath({kHdmiAdr}), ChildPath({kDpAdr}),
                                        ChildPath({kEdpAdr, kHdmiAdr})));
  EXPECT_NE(GopOn(ChildHandles().back()), nullptr) << "the first child of the list carries the GOP";
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad);
}

TEST_F(Children, ArgumentsAreCheckedBeforeAnythingIsTouched) {
  std::vector<uint8_t> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  // Gives a built child list with no handles yet, so `first` is a valid record that InstallGop
  // must refuse for lack of a handle.
  ASSERT_EQ(Connect(&end), EFI_SUCCESS);
  DXE_GFX_CHILD_DEVICE* first = DXE_GFX_CHILD_DEVICE_FROM_LINK(GetFirstNode(&mDxeGfxChildDeviceList));
  ASSERT_NE(first, nullptr);
  const size_t pool = fw().OutstandingAllocations();

  EXPECT_EQ(InstallSingleChildHandle(Controller(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IsChildOfController(Controller(), nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(InstallGop(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InstallGop(first), EFI_INVALID_PARAMETER) << "a child without its handle";
  EXPECT_EQ(UninstallChildProtocols(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InstallChildHandleWorker(Controller(), nullptr), EFI_INVALID_PARAMETER);
  CHAR16 name[CHILD_DEVICE_NAME_MAX_LENGTH + 1];
  EXPECT_EQ(BuildChildDeviceName(nullptr, name, std::size(name)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildChildDeviceName(first, nullptr, std::size(name)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildChildDeviceName(first, name, 0), EFI_INVALID_PARAMETER);
  // "EDP1 + HDMI1" is 4 + 3 + 5 = 12 characters and a terminator, so 4 is too small, while the
  // full-sized buffer is used for the calls above.
  EXPECT_EQ(BuildChildDeviceName(first, name, 4), EFI_BUFFER_TOO_SMALL) << "\"EDP1 + HDMI1\" needs 13";
  DXE_GFX_CHILD_DEVICE* child = nullptr;
  EXPECT_EQ(GetGfxChildDevice(Controller(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetGfxChildDevice(Controller(), &child), EFI_UNSUPPORTED) << "the controller is no child";
  EXPECT_EQ(child, nullptr);

  EXPECT_TRUE(ChildHandles().empty());
  EXPECT_EQ(fw().OutstandingAllocations(), pool);
  EXPECT_TRUE(EncoderRecorder::enables.empty());

  // Only a BY_CHILD_CONTROLLER record makes a handle a child.
  EFI_HANDLE agent = fwtest::MakeHandle(fw(), "another agent");
  EFI_HANDLE other = fwtest::MakeHandle(fw(), "opened for, not a child");
  VOID* pciIo = nullptr;
  // This record names `other` as the controller but is opened with GET_PROTOCOL.
  // IsChildOfController must look at the attributes and not just at the presence of the handle.
  ASSERT_EQ(
      fw().OpenProtocol(Controller(), &gEfiPciIoProtocolGuid, &pciIo, agent, other, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
      EFI_SUCCESS);
  EXPECT_EQ(IsChildOfController(Controller(), other), EFI_UNSUPPORTED);
  fw().CloseProtocol(Controller(), &gEfiPciIoProtocolGuid, agent, other);
  fw().UninstallProtocol(agent, fwtest::kMarkerGuid, nullptr);
  fw().UninstallProtocol(other, fwtest::kMarkerGuid, nullptr);
}

// The child's path is the controller's path, node by node, then its _ADR
// node; a parent path with a node shorter than its header is refused.
TEST_F(Children, ChildPathExtendsTheControllersPath) {
  std::vector<uint8_t> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  ASSERT_EQ(Connect(&end), EFI_SUCCESS);
  DXE_GFX_CHILD_DEVICE* first = DXE_GFX_CHILD_DEVICE_FROM_LINK(GetFirstNode(&mDxeGfxChildDeviceList));
  // Each case is a hand-written parent path of one hardware node and an end node. The third byte
  // is the node's length: 4 is just the header and is accepted, 3 is shorter than the header and
  // must be refused.
  struct Case {
    std::vector<uint8_t> parent;
    EFI_STATUS status;
    const char* path;
  } cases[] = {
      // A node of just its header is a node like any other.
      {{HARDWARE_DEVICE_PATH, 0x05, 4, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0},
       EFI_SUCCESS,
       "Path(1,5,)/AcpiAdr(0x80011400,0x80012310)"},
      {{HARDWARE_DEVICE_PATH, 0x05, 3, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0},
       EFI_INVALID_PARAMETER,
       nullptr},
  };
  // Only an address is needed to install PCI I/O on the made-up controller; the worker is called
  // directly, without a Start on that handle.
  int pciIo = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "malformed");
    EFI_HANDLE controller = fw().CreateHandle("another controller");
    // The firmware is given the bytes of the case itself, not a copy made here, so they must stay
    // in place until the protocol is uninstalled at the end of the round.
    ASSERT_EQ(fw().InstallProtocol(&controller, gEfiDevicePathProtocolGuid, c.parent.data()), EFI_SUCCESS);
    ASSERT_EQ(fw().InstallProtocol(&controller, gEfiPciIoProtocolGuid, &pciIo), EFI_SUCCESS);
    const size_t pool = fw().OutstandingAllocations();
    ASSERT_EQ(InstallChildHandleWorker(controller, first), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(sim::DevicePathToText(first->DevicePath), c.path);
      EXPECT_EQ(fw().HandleName(first->Handle), c.path);
      // Both cases use the same child record. It has to be uninstalled here so that the next round
      // again begins with a child without a handle.
      ASSERT_EQ(UninstallChildHandle(controller, first->Handle), EFI_SUCCESS);
    }
    EXPECT_EQ(first->Handle, nullptr);
    // Holds for both cases: the refused path must not leave a partly built child path allocated,
    // and the accepted one must be freed by the uninstall.
    EXPECT_EQ(fw().OutstandingAllocations(), pool);
    fw().UninstallProtocol(controller, gEfiPciIoProtocolGuid, &pciIo);
    fw().UninstallProtocol(controller, gEfiDevicePathProtocolGuid, c.parent.data());
  }
}

// Stopping only the GOP child lets the next Start give the GOP to the first
// child again.
TEST_F(Children, StoppingTheGopChildAloneFreesTheGopForTheNextStart) {
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  const std::vector<EFI_HANDLE> children = ChildHandles();
  // Names one child, so the controller stays started and the other three children remain. The next
  // Connect thus goes through the path of a second Start, not a fresh one.
  ASSERT_EQ(fw().DisconnectController(Controller(), platform->DriverImage(), children[0]), EFI_SUCCESS);
  EXPECT_EQ(mActiveGopChild, nullptr);
  EXPECT_TRUE(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid).empty());
  EXPECT_EQ(ChildHandles().size(), 3u);

  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid).size(), 1u);
  // The recreated handle is no longer the first one, so the GOP is found by its protocol and then
  // identified by its path.
  EXPECT_EQ(fw().HandleName(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid)[0]), ChildPath({kEdpAdr, kHdmiAdr}));
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad);
}

// On hardware a remaining device path names the child to show.
class NamedChild : public Children {
 protected:
  // Boots with the setting "0", under which a remaining path picks a single child, in contrast to
  // the base fixture's "1".
  void SetUp() override { Create({.simulationSetting = "0"}); }
};

TEST_F(NamedChild, GopMovesToTheChildThePathNames) {
  std::vector<uint8_t> panel = AdrPath({kEdpAdr});
  ASSERT_EQ(Connect(&panel), EFI_SUCCESS);
  std::vector<EFI_HANDLE> children = ChildHandles();
  ASSERT_THAT(ChildPaths(), ElementsAre(ChildPath({kEdpAdr})));
  // A child with one display and the GOP carries both EDID protocols. EDID active comes last in
  // the list, after the panel's protocols.
  EXPECT_THAT(ProtocolsOn(children[0]),
              ElementsAre(kDevicePath, kChildDevice, kEdidDiscovered, kGop, kBist, kBrightness, kEdidActive));
  auto* active = static_cast<EFI_EDID_ACTIVE_PROTOCOL*>(fw().InterfaceOn(children[0], gEfiEdidActiveProtocolGuid));
  auto* discovered =
      static_cast<EFI_EDID_DISCOVERED_PROTOCOL*>(fw().InterfaceOn(children[0], gEfiEdidDiscoveredProtocolGuid));
  // The pointers are compared, not the bytes: active and discovered share one EDID buffer, which
  // must therefore be freed only once.
  EXPECT_EQ(active->Edid, discovered->Edid);
  EXPECT_EQ(active->SizeOfEdid, discovered->SizeOfEdid);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* sharedMode = GopOn(children[0])->Mode;

  // The pair: its handle is added and the GOP moves to it, the panel's
  // displays going off first.
  std::vector<uint8_t> pair = AdrPath({kEdpAdr, kHdmiAdr});
  ASSERT_EQ(Connect(&pair), EFI_SUCCESS);
  children = ChildHandles();
  ASSERT_THAT(ChildPaths(), ElementsAre(ChildPath({kEdpAdr}), ChildPath({kEdpAdr, kHdmiAdr})));
  EXPECT_THAT(ProtocolsOn(children[0]), ElementsAre(kDevicePath, kChildDevice, kEdidDiscovered))
      << "the panel's protocols go with the GOP";
  EXPECT_THAT(ProtocolsOn(children[1]), ElementsAre(kDevicePath, kChildDevice, kGop, kBist, kBrightness));
  EXPECT_EQ(RecordOn(children[0])->GfxChildInfo->SupportedModes, nullptr) << "the table goes with the GOP";
  const GFX_CHILD_INFO* pairInfo = RecordOn(children[1])->GfxChildInfo;
  ASSERT_EQ(EncoderRecorder::disables,
            std::vector<DISPLAY_DEVICE*>{RecordOn(children[0])->GfxChildInfo->DisplayDevice[0]});
  // The first enable is the panel shown alone, the other two belong to the pair. The panel is
  // switched off and enabled again, even though it is part of both children.
  ASSERT_EQ(EncoderRecorder::enables.size(), 3u);
  EXPECT_EQ(EncoderRecorder::enables[1].display, pairInfo->DisplayDevice[0]);
  EXPECT_EQ(EncoderRecorder::enables[2].display, pairInfo->DisplayDevice[1]);
  // Clients of the old and the new GOP look at the same mode record, so its address must survive
  // the move.
  EXPECT_EQ(GopOn(children[1])->Mode, sharedMode) << "one mode record for all children";

  // The same path again changes nothing.
  platform->ClearLog();
  ASSERT_EQ(Connect(&pair), EFI_SUCCESS);
  EXPECT_TRUE(Logged("[INFO]:[InstallSingleChildHandle()]:[Device is already installed]\n"));
  EXPECT_EQ(EncoderRecorder::enables.size(), 3u);
  EXPECT_EQ(EncoderRecorder::disables.size(), 1u);

  // A path that names no child.
  std::vector<uint8_t> unknown = AdrPath({0x80019999});
  EXPECT_EQ(Connect(&unknown), EFI_NOT_FOUND);
  EXPECT_TRUE(
      Logged("[ERROR]:[InstallSingleChildHandle()]:[Returning unsupported from install single child handle!!]\n"));

  // Without a path every child is installed; the GOP stays on the pair.
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_THAT(ChildPaths(), ElementsAre(ChildPath({kEdpAdr}), ChildPath({kEdpAdr, kHdmiAdr}), ChildPath({kHdmiAdr}),
                                        ChildPath({kDpAdr})));
  // The HDMI and DP children are new, yet the GOP is not moved back to the first child of the
  // list: a GOP that is already installed stays put.
  EXPECT_EQ(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid), std::vector<EFI_HANDLE>{children[1]});
  EXPECT_EQ(EncoderRecorder::enables.size(), 3u);
  EXPECT_EQ(EncoderRecorder::disables.size(), 1u);
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad);
}

TEST_F(NamedChild, TheGopStaysWhereAConsoleWillNotLetGoOfIt) {
  fwtest::FakeDriver console;
  fwtest::InstallFakeDriver(fw(), console, "Console", 0x10, gEfiGraphicsOutputProtocolGuid);
  std::vector<uint8_t> panel = AdrPath({kEdpAdr});
  ASSERT_EQ(Connect(&panel), EFI_SUCCESS);
  const EFI_HANDLE panelChild = ChildHandles()[0];
  // The driver's handles were not connected in turn by the Connect above, so the console is bound
  // to the panel child here. The connect is not recursive because the GOP is on that very handle.
  ASSERT_EQ(fw().ConnectController(panelChild, nullptr, false), EFI_SUCCESS);
  ASSERT_EQ(fw().OpenRecords(panelChild, gEfiGraphicsOutputProtocolGuid).size(), 1u);

  console.stopStatus = EFI_DEVICE_ERROR;
  std::vector<uint8_t> pair = AdrPath({kEdpAdr, kHdmiAdr});
  // Moving the GOP needs it uninstalled from the panel first. The console refuses, so the move
  // must be abandoned before the pair gets a GOP, with the old child restored and still recorded
  // as the active one.
  EXPECT_EQ(Connect(&pair), EFI_NOT_FOUND);
  EXPECT_TRUE(Logged("[ERROR]:[InstallSingleChildHandle()]:[InstallSingleChildHandle failed. Error code: "));
  EXPECT_EQ(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid), std::vector<EFI_HANDLE>{panelChild}) << "never two GOPs";
  EXPECT_EQ(mActiveGopChild, RecordOn(panelChild));
  EXPECT_THAT(ProtocolsOn(panelChild),
              ElementsAre(kDevicePath, kChildDevice, kEdidDiscovered, kGop, kBist, kBrightness, kEdidActive))
      << "EDID active and the panel's protocols stay with the GOP";

  console.stopStatus = EFI_SUCCESS;
  ASSERT_EQ(Connect(&pair), EFI_SUCCESS);
  ASSERT_EQ(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid).size(), 1u);
  EXPECT_EQ(fw().HandleName(fw().HandlesWith(gEfiGraphicsOutputProtocolGuid)[0]), ChildPath({kEdpAdr, kHdmiAdr}));
  ASSERT_EQ(platform->DisconnectGraphics(), EFI_SUCCESS);
  EXPECT_EQ(fw().OutstandingAllocations(), poolAfterLoad);
  fw().UninstallProtocol(console.Handle(), gEfiDriverBindingProtocolGuid, &console.binding);
}

TEST_F(NamedChild, AWorkerFailureForTheNamedChildIsReported) {
  std::vector<uint8_t> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  // Builds the child list beforehand, so that the first allocation after arming the failure falls
  // within the installation of the named child.
  ASSERT_EQ(Connect(&end), EFI_SUCCESS);
  std::vector<uint8_t> panel = AdrPath({kEdpAdr});
  fw().FailAllocationNumber(1);
  EXPECT_EQ(Connect(&panel), EFI_NOT_FOUND);
  fw().FailAllocationNumber(0);
  EXPECT_TRUE(
      Logged("[ERROR]:[InstallSingleChildHandle()]:[InstallSingleChildHandle failed. Error code: Out of "
             "Resources]\n"));
  EXPECT_TRUE(ChildHandles().empty());
  // The same request succeeds once memory is available, which shows that the failed attempt left
  // the record reusable.
  ASSERT_EQ(Connect(&panel), EFI_SUCCESS);
  EXPECT_EQ(ChildHandles().size(), 1u);
}

// ---- Displays left lit by earlier firmware ---------------------------------

// The pipelines earlier firmware left running on the default laptop: the
// panel through the EDP transcoder from pipe A on DDI A, the HDMI monitor
// through transcoder C (enabled by the hand-over state) on DDI B.
void LightHandOver(sim::Machine& machine) {
  sim::RegisterFile& regs = machine.Registers();
  regs.PokeBits(0x164280, 0, (1u << 10) | (1u << 11));  // DDI A and B clocked
  regs.Poke(0x6F400, 0x80000000);                       // EDP: DDI A, input pipe A
  regs.PokeBits(0x7F008, 1u << 31, 0);
  regs.Poke(0x46148, 2u << 29);  // transcoder C clocked from DDI B
  regs.Poke(0x62400, 0x90000000);
  // The high half is the last block and the low half the first: 0x2A9 is 681, and 0x554 to 0x7FF
  // is 1364 to 2047. The two planes' ranges do not overlap.
  regs.Poke(0x7027C, 0x02A90000);  // display buffer of plane 1A: blocks 0-681
  regs.Poke(0x7227C, 0x07FF0554);  // of plane 1C: 1364-2047
}

// The default laptop with a boot resolution in its VBT.
std::string LaptopWithBootMode() {
  static const std::string path = [] {
    std::ifstream in(std::string(TAVIX_SOURCE_DIR) + "/scenarios/default-laptop.yaml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading newline ties the match to an unindented "vbt:" line. The scenario must contain
    // one, as the new entry is placed directly below it and indented by two spaces to belong to
    // it.
    const std::string key = "\nvbt:\n";
    text.insert(text.find(key) + key.size(), "  boot_mode: {width: 1280, height: 1024}\n");
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tavix-children-boot-mode-" + std::to_string(::getpid()) + ".yaml");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(file) << text;
    return file.string();
  }();
  return path;
}

TEST_F(Children, DisplaysLeftLitAreAdoptedBeforeModeZero) {
  struct Case {
    const char* name;
    uint32_t scratchPad;
    std::string scenario;
    const char* path;  // how mode 0 (1920 x 1080) reaches the engine
  } cases[] = {
      {"lit, boot mode in the VBT", 0x040008, LaptopWithBootMode(), "quick"},
      {"lit, no boot mode", 0x000008, "", "none"},
      {"cold", 0, LaptopWithBootMode(), "full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::EngineModelConfig engine;
    engine.inherited.scratchPad = c.scratchPad;
    engine.inherited.transcoderC = c.scratchPad != 0;
    // Replaces the platform made by SetUp, since the inherited state has to be known when the
    // machine is built.
    Create({.engine = engine, .scenarioFile = c.scenario});
    // The registers must be lit before Connect, because Start is where the driver looks for
    // running displays. The cold case leaves them alone.
    if (c.scratchPad != 0) {
      LightHandOver(platform->machine());
    }
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    GFX_CHILD_INFO* info = RecordOn(ChildHandles()[0])->GfxChildInfo;
    EXPECT_EQ(mCurrentActiveDisplays[0], info->DisplayDevice[0]);
    EXPECT_EQ(mCurrentActiveDisplays[1], info->DisplayDevice[1]);
    const std::string path = c.path;
    // Adopted displays run already: they are never enabled again. The one
    // at its boot size only changes the size it scans out.
    EXPECT_EQ(EncoderRecorder::enables.size(), path == "full" ? 2u : 0u);
    EXPECT_EQ(platform->LogLinesWith("QuickSetMode completed.").size(), path == "quick" ? 2u : 0u);
    // Only the quick path sizes the plane itself (a full enable leaves it to
    // the encoder).
    EXPECT_EQ(platform->machine().Registers().Peek(0x70190), path == "quick" ? 0x0437077Fu : 0u) << "plane 1A size";
    // The panel on pipe, plane and the eDP transcoder of DDI A; the HDMI
    // monitor in slot 1 on pipe, plane and transcoder C.
    const GFX_RESOURCES& panel = *static_cast<GFX_RESOURCES*>(info->DisplayDevice[0]->PrivateData);
    const GFX_RESOURCES& hdmi = *static_cast<GFX_RESOURCES*>(info->DisplayDevice[1]->PrivateData);
    EXPECT_EQ(panel.Pipe, 0u);
    EXPECT_EQ(panel.Plane, 0u);
    EXPECT_EQ(panel.Transcoder, 3u);
    EXPECT_EQ(hdmi.Pipe, 2u);
    EXPECT_EQ(hdmi.Plane, 2u);
    EXPECT_EQ(hdmi.Transcoder, 2u);
    EXPECT_TRUE(platform->machine().Faults().Empty());
  }
}

// ---- Names and _ADR values -------------------------------------------------

TEST(ChildNames, AdrAndNameOfEachDisplayKind) {
  struct Display {
    UINT32 type, ddi;
    UINT64 deviceClass, efpIndex;
  };
  // The number in a name comes from the index: 0, 1 and 2 give 1, 2 and 3, while 3 and 7 both give
  // 0. The _ADR value keeps the index itself, so 7 still ends in 0x80010347.
  struct Case {
    std::vector<Display> displays;
    std::vector<UINT32> adrs;
    const char* name;
  } cases[] = {
      {{{DisplayTypeEdp, DdiTypeA, DeviceClassLfp, 0}}, {0x80011400}, "EDP1"},
      {{{DisplayTypeEdp, DdiTypeA, DeviceClassLfp, 0}, {DisplayTypeHdmi, DdiTypeB, DeviceClassEfp, 1}},
       {0x80011400, 0x80012311},
       "EDP1 + HDMI2"},
      {{{DisplayTypeDp, DdiTypeD, DeviceClassEfp, 3}}, {0x80013333}, "DP0"},
      {{{DisplayTypeDvi, DdiTypeF, DeviceClassEfp, 2}}, {0x80014352}, "DVI3"},
      {{{DisplayTypeMipi, DdiTypeMipiC, DeviceClassLfp, 0}}, {0x80015470}, "MIPI1"},
      {{{DisplayTypeNone, DdiTypeE, DeviceClassEfp, 1}}, {0x80010341}, "UNKNOWN MONITOR2"},
      {{{DisplayTypeNone, DdiTypeE, DeviceClassEfp, 7}, {DisplayTypeNone, DdiTypeA, DeviceClassEfp, 3}},
       {0x80010347, 0x80010303},
       "UNKNOWN MONITOR0 + UNKNOWN MONITOR0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed for each case, so a case with one display leaves the second DisplayDevice entry null
    // and the builders must stop there.
    DISPLAY_DEVICE displays[2] = {};
    GFX_CHILD_INFO info{};
    for (size_t i = 0; i < c.displays.size(); i++) {
      displays[i].Signature = DISPLAY_DEVICE_SIGNATURE;
      displays[i].DeviceClass = c.displays[i].deviceClass;
      displays[i].DisplayType = c.displays[i].type;
      displays[i].DdiType = c.displays[i].ddi;
      displays[i].EfpIndex = c.displays[i].efpIndex;
      info.DisplayDevice[i] = &displays[i];
    }
    DXE_GFX_CHILD_DEVICE child{};
    child.Signature = DXE_GFX_CHILD_DEVICE_SIGNATURE;
    child.GfxChildInfo = &info;
    ACPI_ADR_NODE node;
    // Fills the node with a pattern first, so a header byte or value that the builder fails to
    // write shows up as 0xEE instead of passing as zero.
    std::memset(&node, 0xEE, sizeof node);
    ASSERT_EQ(BuildAcpiAdrNode(&child, &node), EFI_SUCCESS);
    EXPECT_EQ(node.Header.Type, ACPI_DEVICE_PATH);
    EXPECT_EQ(node.Header.SubType, ACPI_ADR_DP);
    // The length follows the number of displays, not the size of the structure: 8 for one and 12
    // for two. The path's next node is found by this length.
    EXPECT_EQ(DevicePathNodeLength(&node.Header), 4 + 4 * c.adrs.size());
    for (size_t i = 0; i < c.adrs.size(); i++) {
      EXPECT_EQ(node.Adr[i], c.adrs[i]) << i;
    }
    CHAR16 name[CHILD_DEVICE_NAME_MAX_LENGTH + 1];
    ASSERT_EQ(BuildChildDeviceName(&child, name, std::size(name)), EFI_SUCCESS);
    EXPECT_EQ(Narrow(name), c.name);
  }
  // A child with no displays has no address to give, so building a node for it is refused, just as
  // a null child is.
  DXE_GFX_CHILD_DEVICE empty{};
  GFX_CHILD_INFO none{};
  empty.GfxChildInfo = &none;
  ACPI_ADR_NODE node;
  EXPECT_EQ(BuildAcpiAdrNode(&empty, &node), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildAcpiAdrNode(nullptr, &node), EFI_INVALID_PARAMETER);
}

}  // namespace
