// ConnectController / DisconnectController with real driver-model semantics:
// driver order, children, recursive connects and the stop order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "FirmwareTestSupport.h"

namespace {

using fwtest::CallText;
using fwtest::FakeDriver;
using fwtest::kBusIoGuid;
using fwtest::kChildIoGuid;
using ::testing::ElementsAre;

// A controller with the bus protocol, a bus driver making two children and a
// device driver for the children.
class DriverModel : public ::testing::Test {
 protected:
  // Dev has the higher version (0x30 against 0x10) and is therefore asked first about the
  // controller too, where it fails. This explains the leading Supported Dev Ctrl error in the call
  // lists below.
  void SetUp() override {
    controller = fw.CreateHandle("Ctrl");
    fw.InstallProtocol(&controller, kBusIoGuid, &busIo);
    // Has to be set before the first connect, when Bus makes its children. Several tests rely on
    // exactly two.
    bus.childrenPerStart = 2;
    fwtest::InstallFakeDriver(fw, bus, "Bus", 0x10, kBusIoGuid);
    fwtest::InstallFakeDriver(fw, device, "Dev", 0x30, kChildIoGuid);
  }

  sim::Firmware fw;
  int busIo = 0;
  EFI_HANDLE controller = nullptr;
  FakeDriver bus;
  FakeDriver device;
};

// Bus accepts this controller when no rival is present. Here it reports an error because Rival
// already holds the bus protocol by the time Bus is asked, and this counts as an ordinary refusal,
// not as a caller error.
TEST_F(DriverModel, HighestVersionIsOfferedFirstAndTheLoserIsAskedAgain) {
  FakeDriver rival;
  fwtest::InstallFakeDriver(fw, rival, "Rival", 0x20, kBusIoGuid);

  EXPECT_EQ(fw.ConnectController(controller), EFI_SUCCESS);

  // Dev (0x30) does not support the controller; Rival (0x20) wins over Bus
  // (0x10); after a start the offer starts over with the drivers left.
  EXPECT_THAT(CallText(fw), ElementsAre("Supported Dev Ctrl -> error", "Supported Rival Ctrl", "Start Rival Ctrl",
                                        "Supported Dev Ctrl -> error", "Supported Bus Ctrl -> error"));
  EXPECT_TRUE(fw.CallerErrors().empty());
}

TEST_F(DriverModel, ConnectWithoutAnyTakerIsNotFoundUnlessTheRemainingPathIsAnEndNode) {
  EFI_HANDLE lonely = fwtest::MakeHandle(fw, "Lonely");
  EXPECT_EQ(fw.ConnectController(lonely), EFI_NOT_FOUND);
  // A lone end node of length 4, meaning that no child is asked for. With it the connect succeeds
  // although no driver took the handle.
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  EXPECT_EQ(fw.ConnectController(lonely, &end), EFI_SUCCESS);
  EXPECT_EQ(fw.ConnectController(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DriverModel, DriverListOfTheCallerComesFirst) {
  FakeDriver rival;
  fwtest::InstallFakeDriver(fw, rival, "Rival", 0x20, kBusIoGuid);
  // The driver list ends with a null handle. Bus has the lowest version of the three, so seeing it
  // asked first can only come from this list.
  EFI_HANDLE order[] = {bus.Handle(), nullptr};

  EXPECT_EQ(fw.BootServices()->ConnectController(controller, order, nullptr, FALSE), EFI_SUCCESS);

  EXPECT_EQ(CallText(fw).front(), "Supported Bus Ctrl");
  EXPECT_EQ(CallText(fw).at(1), "Start Bus Ctrl");
}

// Connects twice, first without and then with the recursive flag, so the same setup shows both
// outcomes.
TEST_F(DriverModel, RecursiveConnectStartsDriversOnTheChildren) {
  EXPECT_EQ(fw.BootServices()->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(bus.children.size(), 2u);
  EXPECT_TRUE(fw.OpenRecords(bus.children[0], kChildIoGuid).empty()) << "not recursive: children stay unconnected";

  // Bus must let go of the controller first, or the second connect would find it taken and create
  // no children.
  fw.DisconnectController(controller);
  fw.ClearDriverModelCalls();
  EXPECT_EQ(fw.BootServices()->ConnectController(controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(bus.children.size(), 2u);
  for (EFI_HANDLE child : bus.children) {
    auto opens = fw.OpenRecords(child, kChildIoGuid);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].agent, device.Handle());
    EXPECT_EQ(opens[0].attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  // The offer on the controller runs to its end before the children are visited. Each child then
  // goes through its own round: Dev is asked and started, and Bus, the driver left over, refuses.
  EXPECT_THAT(
      CallText(fw),
      ElementsAre("Supported Dev Ctrl -> error", "Supported Bus Ctrl", "Start Bus Ctrl", "Supported Dev Ctrl -> error",
                  "Supported Dev Ctrl.child0", "Start Dev Ctrl.child0", "Supported Bus Ctrl.child0 -> error",
                  "Supported Dev Ctrl.child1", "Start Dev Ctrl.child1", "Supported Bus Ctrl.child1 -> error"));
}

TEST_F(DriverModel, DisconnectStopsTheChildrenFirstThenTheController) {
  ASSERT_EQ(fw.ConnectController(controller, nullptr, true), EFI_SUCCESS);
  // The children are gone when the list is checked, so their names have to be saved now.
  auto names = fwtest::NamesNow(fw);
  // A copy is needed because bus.children is emptied when the driver stops, and the handles are
  // still wanted for the check that they no longer exist.
  std::vector<EFI_HANDLE> children = bus.children;
  fw.ClearDriverModelCalls();

  EXPECT_EQ(fw.DisconnectController(controller), EFI_SUCCESS);

  // Removing each child's protocol first stops the device driver on it.
  EXPECT_THAT(CallText(fw, names), ElementsAre("Stop Bus Ctrl Ctrl.child0 Ctrl.child1", "Stop Dev Ctrl.child0",
                                               "Stop Dev Ctrl.child1", "Stop Bus Ctrl"));
  for (EFI_HANDLE child : children) {
    EXPECT_FALSE(fw.HandleExists(child));
  }
  EXPECT_TRUE(fw.OpenRecords(controller, kBusIoGuid).empty());
  EXPECT_TRUE(fw.CheckInvariants().empty());
  EXPECT_EQ(fw.DisconnectController(controller), EFI_NOT_FOUND) << "nothing manages it any more";
}

// Stopping one child leaves the driver on the controller. Once the last child is stopped, the same
// disconnect call also stops the driver itself, hence the second entry in the last list.
TEST_F(DriverModel, DisconnectingOneChildKeepsTheControllerUntilTheLastChildGoes) {
  ASSERT_EQ(fw.ConnectController(controller), EFI_SUCCESS);
  auto names = fwtest::NamesNow(fw);
  EFI_HANDLE first = bus.children[0];
  EFI_HANDLE second = bus.children[1];
  fw.ClearDriverModelCalls();

  EXPECT_EQ(fw.DisconnectController(controller, bus.Handle(), first), EFI_SUCCESS);
  EXPECT_THAT(CallText(fw, names), ElementsAre("Stop Bus Ctrl Ctrl.child0"));
  // The connect left three records, one BY_DRIVER and one for each of two children. Stopping the
  // first child closed one of them.
  EXPECT_EQ(fw.OpenRecords(controller, kBusIoGuid).size(), 2u) << "BY_DRIVER and the second child's record";

  fw.ClearDriverModelCalls();
  EXPECT_EQ(fw.DisconnectController(controller, bus.Handle(), second), EFI_SUCCESS);
  EXPECT_THAT(CallText(fw, names), ElementsAre("Stop Bus Ctrl Ctrl.child1", "Stop Bus Ctrl"));
}

// Each bad argument is turned down before a driver is asked to stop. The disconnect calls here
// share one connected controller, so a stray Stop would spoil the cases after it.
TEST_F(DriverModel, DisconnectArgumentsAreChecked) {
  ASSERT_EQ(fw.ConnectController(controller), EFI_SUCCESS);
  EFI_HANDLE stranger = fwtest::MakeHandle(fw, "Stranger");
  EXPECT_EQ(fw.DisconnectController(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.DisconnectController(controller, stranger), EFI_INVALID_PARAMETER) << "no driver binding on it";
  EXPECT_EQ(fw.DisconnectController(controller, device.Handle()), EFI_NOT_FOUND) << "does not manage it";
  EXPECT_EQ(fw.DisconnectController(controller, bus.Handle(), stranger), EFI_NOT_FOUND) << "not its child";
  // The connect above has left its own calls in the list, so the check is that the newest entry is
  // not a Stop.
  EXPECT_TRUE(fw.DriverModelCalls().empty() || fw.DriverModelCalls().back().operation != "Stop");
}

// The driver's own error code is not passed on. When no driver could be stopped the caller sees
// EFI_NOT_FOUND, and both children are still there.
TEST_F(DriverModel, FailingStopKeepsTheDriverAndReportsNotFound) {
  ASSERT_EQ(fw.ConnectController(controller), EFI_SUCCESS);
  bus.stopStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(fw.DisconnectController(controller), EFI_NOT_FOUND);
  EXPECT_EQ(bus.children.size(), 2u);
}

// The connect is not recursive, so Dev never started on the children and only the two Stop calls
// of Bus appear. The controller handle vanishes with its last protocol.
TEST_F(DriverModel, UninstallingAManagedProtocolStopsTheDriverFirst) {
  ASSERT_EQ(fw.ConnectController(controller), EFI_SUCCESS);
  auto names = fwtest::NamesNow(fw);
  fw.ClearDriverModelCalls();

  EXPECT_EQ(fw.UninstallProtocol(controller, kBusIoGuid, &busIo), EFI_SUCCESS);

  EXPECT_THAT(CallText(fw, names), ElementsAre("Stop Bus Ctrl Ctrl.child0 Ctrl.child1", "Stop Bus Ctrl"));
  EXPECT_FALSE(fw.HandleExists(controller));
}

// A driver that fails to stop keeps its open record, so the uninstall is refused and the interface
// stays in place.
TEST_F(DriverModel, UninstallIsRefusedWhileADriverWillNotLetGo) {
  ASSERT_EQ(fw.ConnectController(controller), EFI_SUCCESS);
  bus.stopStatus = EFI_DEVICE_ERROR;
  fw.ClearDriverModelCalls();

  EXPECT_EQ(fw.UninstallProtocol(controller, kBusIoGuid, &busIo), EFI_ACCESS_DENIED);

  EXPECT_EQ(fw.InterfaceOn(controller, kBusIoGuid), &busIo);
  // Firmware tried to stop it, then connected the drivers again.
  EXPECT_EQ(CallText(fw).front(), "Stop Bus Ctrl Ctrl.child0 Ctrl.child1 -> error");
  EXPECT_NE(std::find(CallText(fw).begin(), CallText(fw).end(), "Supported Dev Ctrl -> error"), CallText(fw).end());
}

// An exclusive open by a plain application has no driver behind it that could be stopped. The
// firmware therefore refuses at once, without a single driver call, until the application closes
// the protocol.
TEST_F(DriverModel, UninstallIsRefusedWhileAnApplicationHoldsItExclusively) {
  EFI_HANDLE app = fwtest::MakeHandle(fw, "App");
  VOID* iface = nullptr;
  ASSERT_EQ(fw.OpenProtocol(controller, &kBusIoGuid, &iface, app, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE), EFI_SUCCESS);
  EXPECT_EQ(fw.UninstallProtocol(controller, kBusIoGuid, &busIo), EFI_ACCESS_DENIED);
  EXPECT_TRUE(fw.DriverModelCalls().empty());
  ASSERT_EQ(fw.CloseProtocol(controller, &kBusIoGuid, app, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.UninstallProtocol(controller, kBusIoGuid, &busIo), EFI_SUCCESS);
}

// The firmware clears the way by stopping the driver that holds the protocol, and the application
// gets the interface afterwards.
TEST_F(DriverModel, ExclusiveOpenStopsTheDriverHoldingTheProtocol) {
  ASSERT_EQ(fw.ConnectController(controller), EFI_SUCCESS);
  EFI_HANDLE app = fwtest::MakeHandle(fw, "App");
  fw.ClearDriverModelCalls();
  VOID* iface = nullptr;

  EXPECT_EQ(fw.OpenProtocol(controller, &kBusIoGuid, &iface, app, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE), EFI_SUCCESS);

  EXPECT_EQ(iface, &busIo);
  // One Stop for the two children and one for the controller.
  EXPECT_EQ(fw.DriverModelCalls().size(), 2u);
  EXPECT_TRUE(bus.children.empty());
  // The BY_DRIVER record and both child records are closed, which leaves only the application's.
  ASSERT_EQ(fw.OpenRecords(controller, kBusIoGuid).size(), 1u);
  EXPECT_EQ(fw.OpenRecords(controller, kBusIoGuid)[0].agent, app);
}

TEST_F(DriverModel, ReinstallRebindsTheDriversToTheNewInterface) {
  ASSERT_EQ(fw.ConnectController(controller), EFI_SUCCESS);
  int newBusIo = 0;
  fw.ClearDriverModelCalls();

  EXPECT_EQ(fw.ReinstallProtocolInterface(controller, &kBusIoGuid, &busIo, &newBusIo), EFI_SUCCESS);

  EXPECT_EQ(fw.InterfaceOn(controller, kBusIoGuid), &newBusIo);
  auto calls = CallText(fw);
  // Guards the index below: two Stop calls come before anything that the new connect adds.
  ASSERT_GE(calls.size(), 3u);
  // Entry 0 is the Stop that names the children, so entry 1 is the one that releases the
  // controller.
  EXPECT_EQ(calls[1], "Stop Bus Ctrl");
  // Searched for instead of indexed, because other drivers may be asked before Bus starts again.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Start Bus Ctrl"), calls.end());
  EXPECT_EQ(bus.children.size(), 2u) << "two new children after the old ones went";
  // The handle now carries newBusIo, so busIo no longer names an installed interface and cannot be
  // replaced a second time.
  EXPECT_EQ(fw.ReinstallProtocolInterface(controller, &kBusIoGuid, &busIo, &newBusIo), EFI_NOT_FOUND);
}

TEST_F(DriverModel, ConnectAboveCallbackIsACallerError) {
  // TPL_NOTIFY (16) lies above TPL_CALLBACK (8), the highest level at which connecting is allowed.
  fw.RaiseTpl(TPL_NOTIFY);
  fw.ConnectController(controller);
  // Lowered again before the checks, so the level does not stay raised when an assertion ends the
  // test early.
  fw.RestoreTpl(TPL_APPLICATION);
  ASSERT_EQ(fw.CallerErrors().size(), 1u);
  EXPECT_NE(fw.CallerErrors()[0].find("ConnectController called at TPL_NOTIFY"), std::string::npos);
}

}  // namespace
