// The driver's face towards the driver model, run through the firmware
// emulator as firmware would: image load, Supported, Start, Stop, the name
// protocols and unload.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "sim/tooling/SimPlatform.h"
#include "uefi/Protocol/ComponentName2.h"
#include "uefi/Protocol/DevicePath.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/TavixDriverProtocols.h"

namespace {

// Loads the driver image into a simulated platform and calls its entry points as firmware would,
// checking returned statuses, log lines, the PCI command register and the firmware's handle and
// open-protocol records. Fixture tests get a platform each and must call Load before they use the
// binding or the image handle. Tests that vary the simulation setting or the PCI identity build
// their own SimPlatform, since those values are fixed at construction. The small path helpers
// produce remaining device paths as raw bytes. The unload test also swaps one boot-services entry
// for a recorder that works through two globals.
constexpr uint16_t kSupportedDeviceIds[] = {TAVIX_SUPPORTED_DEVICE_IDS};

bool Logged(const sim::SimPlatform& platform, const std::string& text) { return !platform.LogLinesWith(text).empty(); }

// A remaining device path of one node followed by the end node.
template <typename Node>
std::vector<uint8_t> PathOf(const Node& node) {
  // The length is stored low byte first, so {4, 0} means four bytes: a bare header.
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  // A reader finds the next node by adding the current node's length, so the two must lie back to
  // back. The ADR node gives 8 + 4 = 12 bytes.
  std::vector<uint8_t> path(sizeof(node) + sizeof(end));
  std::memcpy(path.data(), &node, sizeof(node));
  std::memcpy(path.data() + sizeof(node), &end, sizeof(end));
  return path;
}

EFI_DEVICE_PATH_PROTOCOL* AsPath(std::vector<uint8_t>& bytes) {
  // The result points into the vector's storage, so the vector must outlive the call and must not
  // be resized meanwhile. Callers therefore keep their paths in named variables.
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

std::vector<uint8_t> EndNodePath() {
  std::vector<uint8_t> path = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  return path;
}
std::vector<uint8_t> AdrNodePath() {
  // Length 8 is the 4-byte header plus the 32-bit address value.
  return PathOf(ACPI_ADR_DEVICE_PATH{{ACPI_DEVICE_PATH, ACPI_ADR_DP, {8, 0}}, 0x80010400});
}
// Length 6 is the 4-byte header plus one byte each for function 0 and device 2. Its type is
// neither ACPI nor end, which makes it the path Supported must refuse.
std::vector<uint8_t> PciNodePath() { return PathOf(PCI_DEVICE_PATH{{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 2}); }

// A null string becomes an empty one, so a missing name fails a comparison instead of crashing the
// test.
std::u16string Wide(const CHAR16* text) { return text == nullptr ? u"" : std::u16string(text); }

// The controllers the driver passes to DisconnectController while the
// recorder is in the boot-services table (a table entry carries no context).
std::vector<EFI_HANDLE> gDisconnected;
// Must hold the original entry before the recorder goes into the table, because the recorder
// forwards to it.
EFI_DISCONNECT_CONTROLLER gRealDisconnect = nullptr;
EFI_STATUS EFIAPI RecordingDisconnect(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  // Recorded before forwarding, so the handle is listed even when the real call reports an error.
  gDisconnected.push_back(Controller);
  return gRealDisconnect(Controller, Driver, Child);
}

class DriverBindingTest : public ::testing::Test {
 protected:
  void Load() { ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS); }

  // Calls the binding directly to see the driver's own status, which a connect through the
  // firmware would not show.
  EFI_STATUS Supported(EFI_DEVICE_PATH_PROTOCOL* remaining = nullptr) {
    return platform.Binding()->Supported(platform.Binding(), platform.GraphicsController(), remaining);
  }

  uint16_t Command() { return platform.machine().Gfx().Command(); }

  // Looks up a protocol on the driver's image handle. EXPECT is used because gtest's fatal checks
  // need a void function; after a failed lookup the caller may get a null pointer.
  template <typename Protocol>
  Protocol* OnImage(const EFI_GUID& guid) {
    void* protocol = nullptr;
    EXPECT_EQ(platform.firmware().BootServices()->HandleProtocol(platform.DriverImage(), const_cast<EFI_GUID*>(&guid),
                                                                 &protocol),
              EFI_SUCCESS);
    return static_cast<Protocol*>(protocol);
  }

  sim::SimPlatform platform;
};

TEST_F(DriverBindingTest, EntryPointInstallsFourProtocolsAndLogsWhatItDecided) {
  Load();
  const std::vector<std::string> expected = {
      "[INFO]:[TavixGopDriverEntryPoint()]:[Tavix Gop Driver EntryPoint]\n",
      "[INFO]:[TavixGopDriverEntryPoint()]:[Simulation mode is enabled.]\n",
      "[INFO]:[SetupComponentNameStrings()]:[GOP Driver Version: 14.0.1008]\n",
      "[INFO]:[TavixGopDriverEntryPoint()]:[TavixGopDriverEntryPoint() exited with Success]\n"};
  // Compares the whole log, so an additional, missing or reordered line fails.
  EXPECT_EQ(platform.LogLines(), expected);

  std::vector<std::string> protocols;
  for (const EFI_GUID& guid : platform.firmware().ProtocolsOn(platform.DriverImage())) {
    protocols.push_back(sim::Firmware::ProtocolName(guid));
  }
  // The first entry is the loaded-image protocol that firmware puts on every image handle; the
  // other four are the driver's. Names are compared instead of GUIDs so that a mismatch is
  // readable.
  const std::vector<std::string> expectedProtocols = {sim::Firmware::ProtocolName(gEfiLoadedImageProtocolGuid),
                                                      sim::Firmware::ProtocolName(gEfiDriverBindingProtocolGuid),
                                                      sim::Firmware::ProtocolName(gEfiComponentName2ProtocolGuid),
                                                      sim::Firmware::ProtocolName(gGopDriverRecordProtocolGuid),
                                                      sim::Firmware::ProtocolName(gComponentNameVersionProtocolGuid)};
  EXPECT_EQ(protocols, expectedProtocols);

  EFI_DRIVER_BINDING_PROTOCOL* binding = platform.Binding();
  // Packs the version 14.0.1008: the top byte 0x0E is 14 and the low half 0x03F0 is 1008.
  EXPECT_EQ(binding->Version, 0x0E0003F0u);
  EXPECT_EQ(binding->ImageHandle, platform.DriverImage());
  EXPECT_EQ(binding->DriverBindingHandle, platform.DriverImage());
  EXPECT_EQ(platform.DriverName(), "Tavix(R) GOP Driver [14.0.1008] [DEBUG]");
  EXPECT_EQ(platform.DriverVersion(), "14.0.1008");
  EXPECT_NE(OnImage<EFI_LOADED_IMAGE_PROTOCOL>(gEfiLoadedImageProtocolGuid)->Unload, nullptr);

  auto* record = OnImage<GOP_DRIVER_RECORD_PROTOCOL>(gGopDriverRecordProtocolGuid);
  EXPECT_EQ(record->Revision, 1u);
  const uint8_t* bytes = static_cast<const uint8_t*>(record->GetDriverRecord());
  // Fatal because the next line reads 16 bytes through the pointer.
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), std::vector<uint8_t>(16, 0));
}

TEST(DriverEntry, SimulationSettingIsFixedPerImageAndEveryLoadStartsFresh) {
  const struct {
    const char* setting;
    const char* line;
  } cases[] = {{"1", "Simulation mode is enabled."},
               {"01", "Simulation mode is enabled."},
               {"2", "Simulation mode is disabled."},
               {"0", "Simulation mode is disabled."}};
  // "01" must act like "1", while "2" must not count as enabled merely for being non-zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    sim::SimPlatform platform({.simulationSetting = c.setting});
    ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    EXPECT_TRUE(Logged(platform, c.line));
  }
  // The settings above did not leak into a later image built with the default.
  sim::SimPlatform platform;
  // Runs in the same process after a case that disabled the mode, so a setting kept in static
  // state would show here.
  ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Logged(platform, "Simulation mode is enabled."));
}

TEST_F(DriverBindingTest, SupportedAcceptsOnlyEndAndAdrRemainingPaths) {
  Load();
  std::vector<uint8_t> end = EndNodePath(), adr = AdrNodePath(), pciNode = PciNodePath();
  EXPECT_EQ(Supported(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Supported(AsPath(end)), EFI_SUCCESS);
  EXPECT_EQ(Supported(AsPath(adr)), EFI_SUCCESS);
  // One line for each of the three accepted calls above: null, end node and ADR node.
  EXPECT_EQ(platform.LogLinesWith("[INFO]:[TavixGopDriverBindingSupported()]:[Supported Device ID Found]\n").size(),
            3u);

  // Both counters are taken after the accepted calls, which may read the device, so only the
  // refused call is measured.
  uint64_t configReads = platform.machine().Gfx().ReadCount();
  size_t outstanding = platform.firmware().OutstandingAllocations();
  EXPECT_EQ(Supported(AsPath(pciNode)), EFI_UNSUPPORTED);
  EXPECT_EQ(platform.machine().Gfx().ReadCount(), configReads);  // refused before touching the device
  EXPECT_EQ(platform.firmware().OutstandingAllocations(), outstanding);
  // Supported changed nothing: the device still does not decode.
  EXPECT_EQ(Command() & sim::pci::kCommandMemorySpace, 0);
}

TEST(DriverSupported, RefusesDevicesOutsideTheSupportedSet) {
  struct Case {
    const char* name;
    uint16_t vendor;
    uint16_t device;
    uint8_t progIf, subClass, baseClass;
    EFI_STATUS status;
  };
  // The two ends of the table are tried because an off-by-one in the lookup would miss one of
  // them.
  const uint16_t first = kSupportedDeviceIds[0];
  const uint16_t last = kSupportedDeviceIds[std::size(kSupportedDeviceIds) - 1];
  const Case cases[] = {
      {"first table entry", TAVIX_GFX_VENDOR_ID, first, 0, 0, 3, EFI_SUCCESS},
      {"last table entry", TAVIX_GFX_VENDOR_ID, last, 0, 0, 3, EFI_SUCCESS},
      {"VGA class, unknown device ID", TAVIX_GFX_VENDOR_ID, 0xFFFE, 0, 0, 3, EFI_UNSUPPORTED},
      // The linker places the vendor ID right after the device-ID table, so a
      // lookup that runs one entry too far would accept this device.
      {"device ID equal to the vendor ID", TAVIX_GFX_VENDOR_ID, TAVIX_GFX_VENDOR_ID, 0, 0, 3, EFI_UNSUPPORTED},
      {"other vendor", static_cast<uint16_t>(TAVIX_GFX_VENDOR_ID ^ 0x1), first, 0, 0, 3, EFI_UNSUPPORTED},
      {"display sub-class 0x80", TAVIX_GFX_VENDOR_ID, first, 0, 0x80, 3, EFI_UNSUPPORTED},
      {"programming interface 1", TAVIX_GFX_VENDOR_ID, first, 1, 0, 3, EFI_UNSUPPORTED},
      {"not a display", TAVIX_GFX_VENDOR_ID, first, 0, 0, 4, EFI_UNSUPPORTED},
  };
  // Pins the length of the ID list; adding or removing a supported device means updating this
  // number too.
  static_assert(std::size(kSupportedDeviceIds) == 21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PlatformConfig config;
    // The IDs go in through the configuration, while the class bytes are poked into the finished
    // device. Both must be in place before Supported runs.
    config.gfxVendorId = c.vendor;
    config.gfxDeviceId = c.device;
    sim::SimPlatform platform({.platform = config});
    sim::PciFunction& gfx = platform.machine().Gfx();
    gfx.Poke8(0x09, c.progIf);
    gfx.Poke8(0x0A, c.subClass);
    gfx.Poke8(0x0B, c.baseClass);
    ASSERT_EQ(platform.LoadDriver(), EFI_SUCCESS);
    EXPECT_EQ(platform.Binding()->Supported(platform.Binding(), platform.GraphicsController(), nullptr), c.status);
    // Connecting an unsupported device never reaches Start.
    platform.ConnectGraphics();
    // The connect result is not checked; the recorded driver-model calls tell whether Start ran.
    bool started = false;
    for (const sim::DriverModelCall& call : platform.DriverModelCalls())
      started |= call.operation == "Start";
    // Checked both ways: supported devices must reach Start, and refused ones must not.
    EXPECT_EQ(started, c.status == EFI_SUCCESS);
  }
}

TEST_F(DriverBindingTest, FirstStartEnablesTheDeviceAtTplNotifyAndRestoresTheLevel) {
  Load();
  // Drops the load messages, leaving only what connecting logs.
  platform.ClearLog();
  std::vector<uint8_t> end = EndNodePath();
  ASSERT_EQ(platform.ConnectGraphics(AsPath(end)), EFI_SUCCESS);
  // Start raises the level to TPL_NOTIFY, so a missing restore would leave it above
  // TPL_APPLICATION here.
  EXPECT_EQ(platform.firmware().CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(Command() & 0x7, 0x7);  // I/O, memory and bus-master decoding

  // The path dump is the raw bytes in hex: 7f type, ff subtype, 0400 length 4 with the low byte
  // first. The lines are looked up one by one, so their order is not tested.
  for (const char* line : {"[INFO]:[TavixGopDriverBindingStart()]:[GOP Driver Start() called.]\n",
                           "[INFO]:[TavixGopDriverBindingStart()]:[Raised the task privilege level to TPL_NOTIFY.]\n",
                           "[INFO]:[PrintRemainingDevicePath()]:[RemainingDevicePath = 7fff0400]\n",
                           "[INFO]:[TavixGopDriverBindingStartWorker()]:[Driver is starting for the first time]\n",
                           "[INFO]:[TavixGopDriverBindingStart()]:[Restored the task privilege level to original "
                           "level.]\n",
                           "[INFO]:[TavixGopDriverBindingStart()]:[TavixGopDriverBindingStartWorker() call completed "
                           "successfully.]\n"}) {
    EXPECT_TRUE(Logged(platform, line)) << line;
  }
  // The driver now holds the controller: another agent cannot open PCI I/O by driver.
  void* pciIo = nullptr;
  // A separate agent handle is needed, because the denial depends on someone else already holding
  // the protocol by driver.
  EFI_HANDLE other = platform.firmware().CreateHandle("another driver");
  EXPECT_EQ(platform.firmware().BootServices()->OpenProtocol(
                platform.GraphicsController(), const_cast<EFI_GUID*>(&gEfiPciIoProtocolGuid), &pciIo, other,
                platform.GraphicsController(), EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
}

TEST_F(DriverBindingTest, NullRemainingPathLogsNullAndSecondStartOnlyAddsChildren) {
  Load();
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  EXPECT_TRUE(Logged(platform, "[INFO]:[PrintRemainingDevicePath()]:[RemainingDevicePath = NULL]\n"));
  // The first start has logged "starting for the first time"; without clearing, the negative check
  // at the end would find that old line.
  platform.ClearLog();

  std::vector<uint8_t> adr = AdrNodePath();
  EXPECT_EQ(Supported(AsPath(adr)), EFI_SUCCESS);
  EXPECT_TRUE(Logged(platform, "[INFO]:[TavixGopDriverBindingSupported()]:[Supported Already Started]\n"));
  // Calls Start directly on a controller that is already started. It returns success even though
  // the driver logs the situation at error level.
  EXPECT_EQ(platform.Binding()->Start(platform.Binding(), platform.GraphicsController(), AsPath(adr)), EFI_SUCCESS);
  EXPECT_TRUE(Logged(platform,
                     "[ERROR]:[TavixGopDriverBindingStartWorker()]:[Driver already started with Already "
                     "started status]\n"));
  // Bytes 02 03 are type and subtype, 0800 is length 8, and 00040180 is the address 0x80010400
  // with its low byte first.
  EXPECT_TRUE(Logged(platform, "[INFO]:[PrintRemainingDevicePath()]:[RemainingDevicePath = 0203080000040180]\n"));
  EXPECT_FALSE(Logged(platform, "starting for the first time"));
}

TEST_F(DriverBindingTest, StopReleasesTheControllerAndTheNextStartIsAFirstStartAgain) {
  Load();
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  ASSERT_EQ(platform.DisconnectGraphics(), EFI_SUCCESS);
  // Stop must clear I/O, memory and bus-master decoding, the same three bits the first start sets.
  EXPECT_EQ(Command() & 0x7, 0);

  const std::vector<sim::DriverModelCall>& calls = platform.DriverModelCalls();
  // Guards the back() calls below, which are undefined on an empty vector.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().operation, "Stop");
  EXPECT_EQ(calls.back().status, EFI_SUCCESS);

  // Nothing of the driver is left open on the controller.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(platform.firmware().BootServices()->OpenProtocolInformation(
                platform.GraphicsController(), const_cast<EFI_GUID*>(&gEfiPciIoProtocolGuid), &entries, &count),
            EFI_SUCCESS);
  for (UINTN i = 0; i < count; i++)
    EXPECT_NE(entries[i].AgentHandle, platform.DriverImage());
  // OpenProtocolInformation allocates the array and leaves it to the caller to free.
  platform.firmware().BootServices()->FreePool(entries);

  platform.ClearLog();
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  EXPECT_TRUE(Logged(platform, "Driver is starting for the first time"));
  EXPECT_EQ(Command() & 0x7, 0x7);

  // A Stop for a handle that is not one of the driver's children is refused
  // and touches nothing: the controller stays started and decoding. (Stop of
  // real children is tested with the child handles.)
  // The PCI I/O stays opened by the driver, and by each of its children.
  const std::vector<sim::OpenRecord> records =
      platform.firmware().OpenRecords(platform.GraphicsController(), gEfiPciIoProtocolGuid);
  // Remembered so that the refused Stop can be shown to leave the number of open records
  // unchanged.
  const size_t opens = records.size();
  const auto byDriver = std::count_if(records.begin(), records.end(), [](const sim::OpenRecord& r) {
    return (r.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  });
  const auto byChild = std::count_if(records.begin(), records.end(), [](const sim::OpenRecord& r) {
    return (r.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  });
  EXPECT_EQ(byDriver, 1);
  EXPECT_GE(byChild, 1);
  // If the two counts add up to the total, no record was opened in some other way, and none is
  // counted twice.
  EXPECT_EQ(opens, static_cast<size_t>(byDriver + byChild));
  EFI_HANDLE child = platform.firmware().CreateHandle("not a child");
  // The count of 1 makes this a request to stop children, not the controller itself. Any error
  // status is accepted.
  EXPECT_TRUE(EFI_ERROR(platform.Binding()->Stop(platform.Binding(), platform.GraphicsController(), 1, &child)));
  EXPECT_EQ(Command() & 0x7, 0x7);
  EXPECT_EQ(platform.firmware().OpenRecords(platform.GraphicsController(), gEfiPciIoProtocolGuid).size(), opens);
}

TEST_F(DriverBindingTest, NameLookupsFollowTheLanguageRules) {
  Load();
  auto* names = OnImage<EFI_COMPONENT_NAME2_PROTOCOL>(gEfiComponentName2ProtocolGuid);
  auto* versions = OnImage<COMPONENT_NAME_VERSION_PROTOCOL>(gComponentNameVersionProtocolGuid);
  EXPECT_STREQ(names->SupportedLanguages, "en-US");
  const struct {
    const char* language;
    EFI_STATUS status;
  } cases[] = {{"en-US", EFI_SUCCESS}, {"en-GB", EFI_SUCCESS}, {"en", EFI_UNSUPPORTED}, {"fr-FR", EFI_UNSUPPORTED}};
  // "en-GB" succeeds although only "en-US" is advertised, while the bare "en" is refused. Both
  // protocols must give the same answer for each language.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    CHAR16* name = nullptr;
    CHAR16* version = nullptr;
    EXPECT_EQ(names->GetDriverName(names, const_cast<CHAR8*>(c.language), &name), c.status);
    EXPECT_EQ(versions->GetDriverVersion(versions, const_cast<CHAR8*>(c.language), &version), c.status);
    // On a refused language the output string is not examined.
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(Wide(version), u"14.0.1008");
    }
  }
  CHAR16* name = nullptr;
  // A missing language or output pointer is a caller's mistake and gets a different status from an
  // unsupported language.
  EXPECT_EQ(names->GetDriverName(names, nullptr, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(names->GetDriverName(names, const_cast<CHAR8*>("en-US"), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DriverBindingTest, ControllerNameOnlyForAControllerTheDriverManages) {
  Load();
  auto* names = OnImage<EFI_COMPONENT_NAME2_PROTOCOL>(gEfiComponentName2ProtocolGuid);
  EFI_HANDLE controller = platform.GraphicsController();
  CHAR8* language = const_cast<CHAR8*>("en-US");
  CHAR16* name = nullptr;
  // The arguments are valid, but nothing is connected yet, so the driver does not manage this
  // controller.
  EXPECT_EQ(names->GetControllerName(names, controller, nullptr, language, &name), EFI_UNSUPPORTED);

  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  ASSERT_EQ(names->GetControllerName(names, controller, nullptr, language, &name), EFI_SUCCESS);
  EXPECT_EQ(Wide(name), u"Tavix(R) Graphics Controller");
  // Asked after the connect, so the null language is the only thing wrong with the call.
  EXPECT_EQ(names->GetControllerName(names, controller, nullptr, nullptr, &name), EFI_INVALID_PARAMETER);
  // A handle the driver never created: managing the controller does not make it answer for
  // arbitrary children.
  EFI_HANDLE stranger = platform.firmware().CreateHandle("not a child");
  EXPECT_EQ(names->GetControllerName(names, controller, stranger, language, &name), EFI_UNSUPPORTED);
}

TEST_F(DriverBindingTest, UnloadDisconnectsAndRemovesEverythingTheImageInstalled) {
  // Taken before Load, so the comparison at the end covers the allocations of the image load as
  // well as those of the start.
  size_t allocationsBefore = platform.firmware().OutstandingAllocations();
  Load();
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  EFI_HANDLE image = platform.DriverImage();
  // Taken while the controller is connected, so it holds every handle present when unload begins.
  // The recorded calls must match it in order as well as content.
  std::vector<EFI_HANDLE> handles = platform.firmware().AllHandles();
  EFI_BOOT_SERVICES* services = platform.firmware().BootServices();
  // The list is global and outlives a test, so earlier entries have to go first.
  gDisconnected.clear();
  gRealDisconnect = services->DisconnectController;
  services->DisconnectController = RecordingDisconnect;
  EFI_STATUS unloaded = platform.UnloadDriver();
  // The table is restored before the status is asserted, because a failing ASSERT leaves the test
  // at once and would leave the recorder installed.
  services->DisconnectController = gRealDisconnect;
  ASSERT_EQ(unloaded, EFI_SUCCESS);
  // Each handle of the database once, and nothing read past the handle buffer.
  EXPECT_EQ(gDisconnected, handles);

  EXPECT_EQ(platform.DriverModelCalls().back().operation, "Stop");
  EXPECT_EQ(Command() & 0x7, 0);
  // The image handle itself must be gone; it was saved earlier because the comparison needs its
  // value after the unload.
  for (EFI_HANDLE handle : platform.firmware().AllHandles())
    EXPECT_NE(handle, image);
  EXPECT_EQ(platform.firmware().OutstandingAllocations(), allocationsBefore);
  // Comparing with an empty list makes gtest print the offending entries on failure.
  EXPECT_EQ(platform.firmware().CheckInvariants(), std::vector<std::string>{});
  EXPECT_EQ(platform.firmware().CallerErrors(), std::vector<std::string>{});

  // A new image starts from load-time state: its first Start is a first start.
  Load();
  // The first image also logged a first start, so the log is cleared to make sure the line comes
  // from the new one.
  platform.ClearLog();
  ASSERT_EQ(platform.ConnectGraphics(), EFI_SUCCESS);
  EXPECT_TRUE(Logged(platform, "Driver is starting for the first time"));
}

}  // namespace
