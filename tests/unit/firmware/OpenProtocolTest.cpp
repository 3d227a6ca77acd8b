// The OpenProtocol attribute rules: what one agent's open does to another's,
// the parameter checks, open counts and the information records.
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"

namespace {

using fwtest::kBusIoGuid;

constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
// One open with both bits set, not two opens; it follows the exclusive rules towards other agents
// and the driver rules when its own agent asks again.
constexpr UINT32 kDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

// One row is two opens of the same protocol in sequence. The first must succeed, and expected is
// the status of the second.
struct RuleCase {
  UINT32 heldByA;
  bool secondIsA;  // the same agent asks again, else agent B
  UINT32 asked;
  EFI_STATUS expected;
};

class OpenProtocolRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OpenProtocolRules, SecondOpenGetsTheDocumentedStatus) {
  const RuleCase& c = GetParam();
  sim::Firmware fw;
  int busIo = 0;
  EFI_HANDLE handle = fwtest::MakeHandle(fw, "Dev");
  fw.InstallProtocol(&handle, kBusIoGuid, &busIo);
  EFI_HANDLE agentA = fwtest::MakeHandle(fw, "A");
  EFI_HANDLE agentB = fwtest::MakeHandle(fw, "B");
  EFI_HANDLE child = fwtest::MakeHandle(fw, "Child");
  // A child open needs a controller other than the handle being opened, so it gets Child.
  // Otherwise A uses the device itself and B its own handle, so when A repeats a request, agent
  // and controller are both the same as before.
  auto controllerFor = [&](UINT32 attributes, EFI_HANDLE agent) {
    return attributes == kChild ? child : agent == agentA ? handle : agentB;
  };

  VOID* iface = nullptr;
  // An assertion, because without the first record the second open would not be testing any rule.
  ASSERT_EQ(fw.OpenProtocol(handle, &kBusIoGuid, &iface, agentA, controllerFor(c.heldByA, agentA), c.heldByA),
            EFI_SUCCESS);

  EFI_HANDLE second = c.secondIsA ? agentA : agentB;
  int untouched = 0;
  // Points at a known dummy, so a write by the second open can be told from no write.
  iface = &untouched;
  EXPECT_EQ(fw.OpenProtocol(handle, &kBusIoGuid, &iface, second, controllerFor(c.asked, second), c.asked), c.expected);
  // TEST_PROTOCOL never writes the interface.
  bool returnsInterface = c.asked != kTest && (c.expected == EFI_SUCCESS || c.expected == EFI_ALREADY_STARTED);
  // EFI_ALREADY_STARTED still hands out the interface, so A asking twice for BY_DRIVER gets
  // &busIo. After EFI_ACCESS_DENIED, or for TEST_PROTOCOL, the pointer is still &untouched.
  EXPECT_EQ(iface, returnsInterface ? static_cast<VOID*>(&busIo) : static_cast<VOID*>(&untouched));
}

// A is not a driver (no binding), so a BY_DRIVER record of A cannot be
// stopped for an EXCLUSIVE request.
INSTANTIATE_TEST_SUITE_P(
    HeldByAskedBy, OpenProtocolRules,
    ::testing::Values(
        RuleCase{kDriver, false, kDriver, EFI_ACCESS_DENIED}, RuleCase{kDriver, true, kDriver, EFI_ALREADY_STARTED},
        RuleCase{kDriver, false, kGet, EFI_SUCCESS}, RuleCase{kDriver, false, kByHandle, EFI_SUCCESS},
        RuleCase{kDriver, false, kTest, EFI_SUCCESS}, RuleCase{kDriver, false, kChild, EFI_SUCCESS},
        RuleCase{kDriver, false, kExclusive, EFI_ACCESS_DENIED},
        RuleCase{kDriver, false, kDriverExclusive, EFI_ACCESS_DENIED},
        RuleCase{kExclusive, false, kDriver, EFI_ACCESS_DENIED},
        RuleCase{kExclusive, false, kExclusive, EFI_ACCESS_DENIED},
        RuleCase{kExclusive, true, kExclusive, EFI_ACCESS_DENIED}, RuleCase{kExclusive, false, kGet, EFI_SUCCESS},
        RuleCase{kDriverExclusive, false, kDriver, EFI_ACCESS_DENIED},
        RuleCase{kDriverExclusive, true, kDriverExclusive, EFI_ALREADY_STARTED},
        RuleCase{kDriverExclusive, false, kGet, EFI_SUCCESS}, RuleCase{kGet, false, kDriver, EFI_SUCCESS},
        RuleCase{kGet, false, kExclusive, EFI_SUCCESS}, RuleCase{kByHandle, false, kDriverExclusive, EFI_SUCCESS},
        RuleCase{kTest, false, kDriver, EFI_SUCCESS}, RuleCase{kChild, false, kDriver, EFI_SUCCESS}));

// The device carries the bus protocol beside its marker, and the agent is a plain handle without a
// driver binding.
class OpenProtocolCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = fwtest::MakeHandle(fw, "Dev");
    fw.InstallProtocol(&handle, kBusIoGuid, &busIo);
    agent = fwtest::MakeHandle(fw, "Agent");
  }
  // Goes through the boot-services table entry, so these tests cover the call as a driver would
  // make it.
  EFI_STATUS Open(EFI_HANDLE on, const EFI_GUID* guid, VOID** out, EFI_HANDLE by, EFI_HANDLE controller,
                  UINT32 attributes) {
    return fw.BootServices()->OpenProtocol(on, guid, out, by, controller, attributes);
  }

  sim::Firmware fw;
  int busIo = 0;
  EFI_HANDLE handle = nullptr;
  EFI_HANDLE agent = nullptr;
};

TEST_F(OpenProtocolCalls, ParametersAreCheckedBeforeTheDatabase) {
  VOID* iface = nullptr;
  EFI_HANDLE stale = fwtest::MakeHandle(fw, "Stale");
  // The marker was the handle's sole protocol, so the handle is gone while the variable keeps its
  // old value for the table below.
  fw.UninstallProtocol(stale, fwtest::kMarkerGuid, nullptr);
  // The rows run in order against the same firmware, so a record left by one row is still there
  // for the next. In most rows a single argument is wrong, which ties the expected status to that
  // argument.
  struct Case {
    EFI_HANDLE on;
    const EFI_GUID* guid;
    // May be null for TEST_PROTOCOL alone, since that kind of open returns no interface; the
    // second and third rows differ just in this.
    VOID** out;
    EFI_HANDLE by;
    // Required by BY_DRIVER but not by EXCLUSIVE or GET_PROTOCOL. For BY_CHILD_CONTROLLER it must
    // not be the opened handle itself.
    EFI_HANDLE controller;
    UINT32 attributes;
    EFI_STATUS expected;
  } cases[] = {
      {handle, nullptr, &iface, agent, handle, kGet, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, nullptr, agent, handle, kGet, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, nullptr, agent, handle, kTest, EFI_SUCCESS},
      {nullptr, &kBusIoGuid, &iface, agent, handle, kGet, EFI_INVALID_PARAMETER},
      {stale, &kBusIoGuid, &iface, agent, handle, kGet, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, &iface, agent, handle, 0, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, &iface, agent, handle, kDriver | kGet, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, &iface, nullptr, handle, kDriver, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, &iface, agent, nullptr, kDriver, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, &iface, stale, handle, kDriver, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, &iface, agent, handle, kChild, EFI_INVALID_PARAMETER},
      {handle, &kBusIoGuid, &iface, agent, nullptr, kExclusive, EFI_SUCCESS},
      {handle, &kBusIoGuid, &iface, nullptr, nullptr, kGet, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.on, c.guid, c.out, c.by, c.controller, c.attributes), c.expected) << "attributes " << c.attributes;
    // The null controller matches the EXCLUSIVE row, which was opened without one, so that record
    // does not stay behind. The status is ignored because rows that failed leave nothing to close.
    fw.CloseProtocol(handle, &kBusIoGuid, agent, nullptr);
  }
  // The TEST_PROTOCOL row names an agent and a controller, which the close above does not match,
  // so one record is allowed. The last row has no agent and must not add a second.
  EXPECT_TRUE(fw.OpenRecords(handle, kBusIoGuid).size() <= 1u) << "an open without agent leaves no record";
}

TEST_F(OpenProtocolCalls, MissingProtocolIsUnsupportedAndClearsTheInterface) {
  int untouched = 0;
  // Starts out non-null, so the null seen afterwards must have been written by the call. This
  // differs from a denied open, which leaves the pointer alone.
  VOID* iface = &untouched;
  EXPECT_EQ(Open(handle, &fwtest::kChildIoGuid, &iface, agent, handle, kGet), EFI_UNSUPPORTED);
  EXPECT_EQ(iface, nullptr);
  iface = &untouched;
  EXPECT_EQ(fw.BootServices()->HandleProtocol(handle, &fwtest::kChildIoGuid, &iface), EFI_UNSUPPORTED);
  EXPECT_EQ(iface, nullptr);
}

TEST_F(OpenProtocolCalls, RepeatedOpensCountAndCloseRemovesThemAll) {
  VOID* iface = nullptr;
  ASSERT_EQ(Open(handle, &kBusIoGuid, &iface, agent, handle, kGet), EFI_SUCCESS);
  ASSERT_EQ(Open(handle, &kBusIoGuid, &iface, agent, handle, kGet), EFI_SUCCESS);
  // Same agent and controller but other attributes, so this open gets a record of its own instead
  // of raising the count of the first.
  ASSERT_EQ(Open(handle, &kBusIoGuid, &iface, agent, handle, kDriver), EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(fw.BootServices()->OpenProtocolInformation(handle, &kBusIoGuid, &entries, &count), EFI_SUCCESS);
  // Three opens give two records: the GET_PROTOCOL one with a count of 2 and the BY_DRIVER one.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].AgentHandle, agent);
  EXPECT_EQ(entries[0].ControllerHandle, handle);
  EXPECT_EQ(entries[0].Attributes, kGet);
  EXPECT_EQ(entries[0].OpenCount, 2u);
  EXPECT_EQ(entries[1].Attributes, kDriver);
  EXPECT_EQ(fw.OutstandingAllocations(), 1u) << "the caller owns the array";
  EXPECT_EQ(fw.BootServices()->FreePool(entries), EFI_SUCCESS);

  // Closing matches on agent and controller and ignores attributes and counts, so a single call
  // undoes all three opens. Code that opens twice must not expect the second open to survive one
  // close.
  EXPECT_EQ(fw.BootServices()->CloseProtocol(handle, &kBusIoGuid, agent, handle), EFI_SUCCESS);
  EXPECT_TRUE(fw.OpenRecords(handle, kBusIoGuid).empty());
  EXPECT_EQ(fw.BootServices()->CloseProtocol(handle, &kBusIoGuid, agent, handle), EFI_NOT_FOUND);
  // A missing protocol is EFI_NOT_FOUND when closing, while opening it gives EFI_UNSUPPORTED.
  EXPECT_EQ(fw.BootServices()->CloseProtocol(handle, &fwtest::kChildIoGuid, agent, handle), EFI_NOT_FOUND);
  EXPECT_EQ(fw.BootServices()->CloseProtocol(handle, &kBusIoGuid, nullptr, handle), EFI_INVALID_PARAMETER);
}

TEST_F(OpenProtocolCalls, InformationOfAnUnopenedProtocolIsAnEmptyBuffer) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  // A nonzero start value shows that the call really writes the 0.
  UINTN count = 7;
  ASSERT_EQ(fw.OpenProtocolInformation(handle, &kBusIoGuid, &entries, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 0u);
  // Even with no entries the caller receives an allocated buffer and has to free it, so a count of
  // 0 is no reason to skip FreePool.
  EXPECT_NE(entries, nullptr);
  fw.FreePool(entries);
  // Without the protocol on the handle the query fails, which keeps "not installed" apart from
  // "installed but not opened".
  EXPECT_EQ(fw.OpenProtocolInformation(handle, &fwtest::kChildIoGuid, &entries, &count), EFI_NOT_FOUND);
}

}  // namespace
