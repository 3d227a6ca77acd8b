// What a bus driver with child handles relies on: BY_CHILD_CONTROLLER records,
// the BY_DRIVER exact match, connecting a child handle, disconnecting a
// controller whose child a device driver holds, and handle names from
// device paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FirmwareTestSupport.h"
#include "sim/firmware/DevicePathText.h"

namespace {

using fwtest::CallText;
using fwtest::FakeDriver;
using fwtest::kBusIoGuid;
using fwtest::kChildIoGuid;
using ::testing::ElementsAre;

constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;

// Nodes given as bytes, closed by the end node.
std::vector<uint8_t> Path(std::vector<std::vector<uint8_t>> nodes) {
  // The result is one flat byte buffer with the nodes back to back, and Path({}) gives just the
  // four bytes of the end node.
  std::vector<uint8_t> path;
  for (const auto& node : nodes) {
    path.insert(path.end(), node.begin(), node.end());
  }
  // The last two bytes are the node's length, low byte first, and count the four-byte header
  // itself, so an end node has length 4.
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}
// After the length of 12 come two 32-bit values, low byte first: the ACPI hardware id 0x0A0341D0
// and the unique id 0. The text table below expects PciRoot(0x0) for it, and the id with 0x08 in
// place of 0x03 gives PcieRoot.
const std::vector<uint8_t> kPciRoot = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
// The function number comes before the device number in the bytes, but the text form prints the
// device first: 0, 2 becomes Pci(0x2,0x0).
const std::vector<uint8_t> kPci2 = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 2};

// The result points into the vector's own storage, so the vector must outlive its use and must not
// be resized meanwhile.
const EFI_DEVICE_PATH_PROTOCOL* AsPath(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

// Gives each test a controller with one bus protocol and an agent handle to open it with. No fake
// driver is installed here, so the open records come from the tests' own OpenProtocol calls.
class ChildController : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = fw.CreateHandle("Ctrl");
    // The address of busIo serves as the interface, and the tests check only that the same pointer
    // comes back.
    fw.InstallProtocol(&controller, kBusIoGuid, &busIo);
    agent = fwtest::MakeHandle(fw, "Bus");
  }
  // Opens the bus protocol on the controller for the given child and hands back the status. The
  // interface pointer is dropped, since callers look at the records instead.
  EFI_STATUS OpenChild(EFI_HANDLE child) {
    VOID* iface = nullptr;
    return fw.OpenProtocol(controller, &kBusIoGuid, &iface, agent, child, kChild);
  }

  sim::Firmware fw;
  int busIo = 0;
  EFI_HANDLE controller = nullptr;
  EFI_HANDLE agent = nullptr;
};

// Opening again with the same agent, child and attributes raises openCount instead of adding a
// record, so three opens leave two records, with counts of 2 and 1.
TEST_F(ChildController, EachChildHasItsOwnRecordAndCloseRemovesOnlyThatOne) {
  EFI_HANDLE first = fwtest::MakeHandle(fw, "Child0");
  EFI_HANDLE second = fwtest::MakeHandle(fw, "Child1");
  ASSERT_EQ(OpenChild(first), EFI_SUCCESS);
  ASSERT_EQ(OpenChild(first), EFI_SUCCESS);
  ASSERT_EQ(OpenChild(second), EFI_SUCCESS);
  auto records = fw.OpenRecords(controller, kBusIoGuid);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].controller, first);
  EXPECT_EQ(records[0].openCount, 2u);
  EXPECT_EQ(records[1].controller, second);
  EXPECT_EQ(records[1].attributes, kChild);

  // One close removes the whole record although its openCount is 2, which is why the same close a
  // few lines down finds nothing.
  ASSERT_EQ(fw.CloseProtocol(controller, &kBusIoGuid, agent, first), EFI_SUCCESS);
  records = fw.OpenRecords(controller, kBusIoGuid);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].controller, second);
  EXPECT_EQ(fw.CloseProtocol(controller, &kBusIoGuid, agent, first), EFI_NOT_FOUND);

  // A child record may not name the controller itself, and needs a real child.
  VOID* iface = nullptr;
  EXPECT_EQ(fw.OpenProtocol(controller, &kBusIoGuid, &iface, agent, controller, kChild), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.OpenProtocol(controller, &kBusIoGuid, &iface, agent, nullptr, kChild), EFI_INVALID_PARAMETER);
}

// A child record belongs to no driver that could be stopped here, so the uninstall is refused and
// the interface stays until the record is closed.
TEST_F(ChildController, ChildRecordsKeepTheInterfaceInstalled) {
  EFI_HANDLE child = fwtest::MakeHandle(fw, "Child");
  ASSERT_EQ(OpenChild(child), EFI_SUCCESS);
  EXPECT_EQ(fw.UninstallProtocol(controller, kBusIoGuid, &busIo), EFI_ACCESS_DENIED);
  EXPECT_EQ(fw.InterfaceOn(controller, kBusIoGuid), &busIo);
  ASSERT_EQ(fw.CloseProtocol(controller, &kBusIoGuid, agent, child), EFI_SUCCESS);
  EXPECT_EQ(fw.UninstallProtocol(controller, kBusIoGuid, &busIo), EFI_SUCCESS);
}

// EFI_ALREADY_STARTED needs both agent and controller to match the existing record. A refused open
// leaves no trace, so one record remains after three attempts.
TEST_F(ChildController, ByDriverIsAlreadyStartedOnlyForTheSameController) {
  EFI_HANDLE other = fwtest::MakeHandle(fw, "Other");
  VOID* iface = nullptr;
  ASSERT_EQ(fw.OpenProtocol(controller, &kBusIoGuid, &iface, agent, controller, kDriver), EFI_SUCCESS);
  EXPECT_EQ(fw.OpenProtocol(controller, &kBusIoGuid, &iface, agent, controller, kDriver), EFI_ALREADY_STARTED);
  EXPECT_EQ(fw.OpenProtocol(controller, &kBusIoGuid, &iface, agent, other, kDriver), EFI_ACCESS_DENIED)
      << "the same agent for another controller is a second driver";
  EXPECT_EQ(fw.OpenRecords(controller, kBusIoGuid).size(), 1u);
}

// A bus driver whose children carry kChildIoGuid and a device driver that
// binds to them, as a console binds to the GOP child of a graphics driver.
class ChildHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = fw.CreateHandle("Ctrl");
    fw.InstallProtocol(&controller, kBusIoGuid, &busIo);
    // With one child per start the expected call lists can name Ctrl.child0 alone.
    bus.childrenPerStart = 1;
    fwtest::InstallFakeDriver(fw, bus, "Bus", 0x10, kBusIoGuid);
    // Version 0x20 beats the 0x10 of Bus, so Console is asked first about a handle.
    fwtest::InstallFakeDriver(fw, console, "Console", 0x20, kChildIoGuid);
  }
  sim::Firmware fw;
  int busIo = 0;
  EFI_HANDLE controller = nullptr;
  FakeDriver bus;
  FakeDriver console;
};

TEST_F(ChildHandles, ConnectingAChildHandleOffersItToEveryDriver) {
  ASSERT_EQ(fw.ConnectController(controller), EFI_SUCCESS);
  ASSERT_EQ(bus.children.size(), 1u);
  EFI_HANDLE child = bus.children[0];
  // Drops the calls made while connecting the controller, so the list below holds just those for
  // the child.
  fw.ClearDriverModelCalls();

  EXPECT_EQ(fw.BootServices()->ConnectController(child, nullptr, nullptr, FALSE), EFI_SUCCESS);

  // Console is asked first because of its higher version. After its start the offer goes on with
  // the driver left over, and Bus turns the child down.
  EXPECT_THAT(CallText(fw), ElementsAre("Supported Console Ctrl.child0", "Start Console Ctrl.child0",
                                        "Supported Bus Ctrl.child0 -> error"));
  auto opens = fw.OpenRecords(child, kChildIoGuid);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].agent, console.Handle());
}

TEST_F(ChildHandles, DisconnectStopsTheDriverOnAChildBeforeTheChildGoes) {
  ASSERT_EQ(fw.ConnectController(controller, nullptr, true), EFI_SUCCESS);
  // The names must be taken while the child still exists, because the call list is turned into
  // text after the disconnect has removed it.
  auto names = fwtest::NamesNow(fw);
  fw.ClearDriverModelCalls();

  EXPECT_EQ(fw.DisconnectController(controller), EFI_SUCCESS);
  // A call is listed when it begins. Bus is told to stop its child, removing the child's protocol
  // makes the firmware stop Console inside that call, and a second Stop without children then
  // releases the controller.
  EXPECT_THAT(CallText(fw, names),
              ElementsAre("Stop Bus Ctrl Ctrl.child0", "Stop Console Ctrl.child0", "Stop Bus Ctrl"));
  EXPECT_TRUE(fw.CheckInvariants().empty());
}

// Numbers in a node are read low byte first, so 0x00, 0x14, 0x01, 0x80 prints as 0x80011400. An
// AcpiAdr node of length 12 has 12 - 4 = 8 bytes after its header, which makes two addresses. A
// length of 2 is shorter than the header and yields the malformed text, while an unknown type
// falls back to Path with type, subtype and the data in hex.
TEST(DevicePathText, ShellFormsOfTheNodesThisPlatformUses) {
  struct Case {
    std::vector<uint8_t> path;
    const char* text;
  } cases[] = {
      {Path({kPciRoot, kPci2}), "PciRoot(0x0)/Pci(0x2,0x0)"},
      {Path({kPciRoot, kPci2, {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, 0, 0x00, 0x14, 0x01, 0x80}}),
       "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80011400)"},
      {Path({{ACPI_DEVICE_PATH, ACPI_ADR_DP, 12, 0, 0x00, 0x14, 0x01, 0x80, 0x11, 0x23, 0x01, 0x80}}),
       "AcpiAdr(0x80011400,0x80012311)"},
      {Path({{ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x08, 0x0A, 1, 0, 0, 0}}), "PcieRoot(0x1)"},
      {Path({{ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x01, 0x05, 0, 0, 0, 0}}), "Acpi(PNP0501,0x0)"},
      {Path({{HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 3, 0x1F}}), "Pci(0x1F,0x3)"},
      {Path({{4, 1, 6, 0, 0xAB, 0xCD}}), "Path(4,1,ABCD)"},
      {Path({}), ""},
      {{ACPI_DEVICE_PATH, ACPI_ADR_DP, 2, 0}, "<malformed>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::DevicePathToText(AsPath(c.path)), c.text);
  }
  // A path without an end node stops at the byte limit.
  std::vector<uint8_t> endless;
  // Eight PCI nodes of 6 bytes each make 48 bytes, and that size is passed as the limit, so the
  // last node ends exactly on it.
  for (int i = 0; i < 8; i++) {
    endless.insert(endless.end(), kPci2.begin(), kPci2.end());
  }
  EXPECT_EQ(sim::DevicePathToText(AsPath(endless), endless.size()),
            "Pci(0x2,0x0)/Pci(0x2,0x0)/Pci(0x2,0x0)/Pci(0x2,0x0)/Pci(0x2,0x0)/Pci(0x2,0x0)/Pci(0x2,0x0)/Pci(0x2,0x0)");
}

TEST(DevicePathText, AHandleTheEmulatorNamedTakesTheNameOfItsDevicePath) {
  sim::Firmware fw;
  std::vector<uint8_t> path = Path({kPciRoot, kPci2, {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, 0, 0x00, 0x14, 0x01, 0x80}});
  EFI_HANDLE child = nullptr;
  int marker = 0;
  // Installing on a null handle creates one. The marker goes on first so that the handle already
  // exists under an emulator-given name when the device path arrives.
  ASSERT_EQ(fw.InstallProtocol(&child, fwtest::kMarkerGuid, &marker), EFI_SUCCESS);
  ASSERT_EQ(fw.InstallProtocol(&child, gEfiDevicePathProtocolGuid, path.data()), EFI_SUCCESS);
  EXPECT_EQ(fw.HandleName(child), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80011400)");

  // A handle named by its creator keeps that name.
  EFI_HANDLE named = fw.CreateHandle("Graphics");
  std::vector<uint8_t> other = Path({kPciRoot});
  ASSERT_EQ(fw.InstallProtocol(&named, gEfiDevicePathProtocolGuid, other.data()), EFI_SUCCESS);
  EXPECT_EQ(fw.HandleName(named), "Graphics");
}

}  // namespace
