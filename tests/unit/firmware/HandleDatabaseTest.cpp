// Handles and protocol interfaces: install order, all-or-nothing multiple
// installs through the variadic table entries, handle lifetime and the
// locate services.
#include <gtest/gtest.h>

#include <cstring>

#include "FirmwareTestSupport.h"

namespace {

using fwtest::kBusIoGuid;
using fwtest::kChildIoGuid;
using fwtest::kMarkerGuid;

// EFI_GUID is sixteen bytes without padding, so a plain byte comparison is an exact value
// comparison.
bool Same(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// PciRoot-like path: one hardware node, one ACPI _ADR node, end.
struct __attribute__((packed)) TestPath {
  // Device path walkers step from node to node by the length in each header, so the nodes have to
  // lie back to back; packing keeps the compiler from inserting gaps between them.
  PCI_DEVICE_PATH pci;
  ACPI_ADR_DEVICE_PATH adr;
  EFI_DEVICE_PATH_PROTOCOL end;
};
// Six bytes of PCI node, eight of ACPI _ADR node and four of end node make 18; a larger size would
// mean padding had crept in.
static_assert(sizeof(TestPath) == 18);

// Builds the path by value, so a caller that installs it passes the address of its own copy and
// must keep that copy alive while the protocol is installed.
TestPath MakePath(UINT8 device, UINT32 adr) {
  TestPath path{};
  // The length is stored as low byte, then high byte; the nodes here are far below 256 bytes, so
  // the high byte is 0. The 0 after the header is the PCI function, which comes before the device
  // number.
  path.pci = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, 0, device};
  path.adr = {{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}}, adr};
  path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  return path;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own firmware. The
// two ints serve as interfaces by address: the checks compare pointers and do not read the values.
class HandleDatabase : public ::testing::Test {
 protected:
  EFI_BOOT_SERVICES* bs() { return fw.BootServices(); }
  sim::Firmware fw;
  int first = 1;
  int second = 2;
};

TEST_F(HandleDatabase, ProtocolsStayInInstallOrderAndTheLastOneTakesTheHandle) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &kChildIoGuid, EFI_NATIVE_INTERFACE, &first), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &kBusIoGuid, EFI_NATIVE_INTERFACE, &second), EFI_SUCCESS);
  // A handle holds at most one interface per GUID, so the repeat is refused even though it brings
  // a different interface pointer.
  EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &kBusIoGuid, EFI_NATIVE_INTERFACE, &first), EFI_INVALID_PARAMETER);

  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs()->ProtocolsPerHandle(handle, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_TRUE(Same(*guids[0], kChildIoGuid));
  EXPECT_TRUE(Same(*guids[1], kBusIoGuid));
  // ProtocolsPerHandle hands over a pool array that the caller has to free; the GUIDs it points to
  // are not freed here.
  bs()->FreePool(guids);

  VOID* iface = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(handle, &kBusIoGuid, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &second);
  // Removal needs both GUID and interface to match. The installed interface is &second, so naming
  // &first finds nothing and leaves the protocol in place for the next call.
  EXPECT_EQ(bs()->UninstallProtocolInterface(handle, &kBusIoGuid, &first), EFI_NOT_FOUND) << "other interface";
  EXPECT_EQ(bs()->UninstallProtocolInterface(handle, &kBusIoGuid, &second), EFI_SUCCESS);
  // One protocol is left, so the handle survives; removing that one in the next step ends the
  // handle as well.
  EXPECT_TRUE(fw.HandleExists(handle));
  EXPECT_EQ(bs()->UninstallProtocolInterface(handle, &kChildIoGuid, &first), EFI_SUCCESS);
  EXPECT_FALSE(fw.HandleExists(handle));
  // The variable still holds the old value, but it no longer names a live handle, so the handle
  // itself is rejected rather than the protocol reported as missing.
  EXPECT_EQ(bs()->HandleProtocol(handle, &kChildIoGuid, &iface), EFI_INVALID_PARAMETER) << "stale handle";
  EXPECT_TRUE(fw.AllHandles().empty());
}

TEST_F(HandleDatabase, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE handle = nullptr;
  // The variadic list is GUID and interface in turn, and the closing null stands where the next
  // GUID would be.
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kBusIoGuid, &first, &kChildIoGuid, &second, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(fw.ProtocolsOn(handle).size(), 2u);

  // The second pair repeats a protocol already there: nothing of the call stays.
  EFI_HANDLE same = handle;
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&same, &kMarkerGuid, &first, &kBusIoGuid, &second, nullptr),
            EFI_INVALID_PARAMETER);
  // The marker pair was acceptable by itself, so the checks that follow show that it was taken
  // back after the second pair failed.
  EXPECT_EQ(same, handle);
  EXPECT_EQ(fw.InterfaceOn(handle, kMarkerGuid), nullptr);
  EXPECT_EQ(fw.ProtocolsOn(handle).size(), 2u);

  // Into a new handle: the handle is not created either.
  EFI_HANDLE fresh = nullptr;
  // Here the clash lies within the list: the first marker pair would create the handle and the
  // second repeats its GUID. Undoing the first must also undo the new handle and leave the
  // caller's variable null.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&fresh, &kMarkerGuid, &first, &kMarkerGuid, &second, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(fw.AllHandles().size(), 1u);
  // A failed call must not leave the task priority level raised, so it is checked after the two
  // refusals above.
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(HandleDatabase, UninstallMultipleIsAllOrNothing) {
  EFI_HANDLE handle = nullptr;
  bs()->InstallMultipleProtocolInterfaces(&handle, &kBusIoGuid, &first, &kChildIoGuid, &second, nullptr);

  // The first pair is right, but kChildIoGuid was installed with &second, not &first. The call
  // fails as a whole with EFI_INVALID_PARAMETER, where the single uninstall reports EFI_NOT_FOUND
  // for the same mismatch.
  EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(handle, &kBusIoGuid, &first, &kChildIoGuid, &first, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.InterfaceOn(handle, kBusIoGuid), &first) << "put back";
  EXPECT_EQ(fw.InterfaceOn(handle, kChildIoGuid), &second);

  EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(handle, &kBusIoGuid, &first, &kChildIoGuid, &second, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(fw.HandleExists(handle));
}

// 65 GUID/interface pairs and no closing NULL.
#define PAIR &kMarkerGuid, &first
// The lists have to be spelled out as arguments because a variadic call cannot be given a computed
// number of them.
#define EIGHT_PAIRS PAIR, PAIR, PAIR, PAIR, PAIR, PAIR, PAIR, PAIR
// Eight times eight pairs plus one is 65, a single pair more than the limit of 64.
#define PAIRS_WITHOUT_NULL \
  EIGHT_PAIRS, EIGHT_PAIRS, EIGHT_PAIRS, EIGHT_PAIRS, EIGHT_PAIRS, EIGHT_PAIRS, EIGHT_PAIRS, EIGHT_PAIRS, PAIR

// A variadic callee cannot see where its arguments end, so a missing null is caught by the pair
// limit instead of reading on past the list.
TEST_F(HandleDatabase, MultipleListsWithoutNullWithin64PairsAreRefused) {
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&fresh, PAIRS_WITHOUT_NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr);

  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kMarkerGuid, &first, nullptr), EFI_SUCCESS);
  // The handle carries this very pair, so the test can also check that the refused call removed
  // nothing.
  EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(handle, PAIRS_WITHOUT_NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.InterfaceOn(handle, kMarkerGuid), &first);

  ASSERT_EQ(fw.CallerErrors().size(), 2u);
  // The status alone would not settle the cause, since a list repeating one GUID also gives
  // EFI_INVALID_PARAMETER. The recorded text shows that the missing null was the reason.
  EXPECT_NE(fw.CallerErrors()[0].find("InstallMultipleProtocolInterfaces: no NULL after 64 protocol pairs"),
            std::string::npos);
  EXPECT_NE(fw.CallerErrors()[1].find("UninstallMultipleProtocolInterfaces: no NULL after 64 protocol pairs"),
            std::string::npos);
  fw.ClearCallerErrors();
}

#undef PAIRS_WITHOUT_NULL
#undef EIGHT_PAIRS
#undef PAIR

TEST_F(HandleDatabase, SecondHandleWithTheSameDevicePathIsRefused) {
  TestPath path = MakePath(2, 0x80010100);
  // Same bytes at another address: the refusal of b below shows that paths are compared by
  // content, not by pointer.
  TestPath copy = path;
  TestPath other = MakePath(2, 0x80010200);
  EFI_HANDLE a = nullptr;
  EFI_HANDLE b = nullptr;
  EFI_HANDLE c = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&a, &gEfiDevicePathProtocolGuid, &path, nullptr), EFI_SUCCESS);
  EXPECT_EQ(
      bs()->InstallMultipleProtocolInterfaces(&b, &gEfiDevicePathProtocolGuid, &copy, &kBusIoGuid, &first, nullptr),
      EFI_ALREADY_STARTED);
  // The device path pair fails, so the bus protocol listed after it does not bring a handle into
  // being either.
  EXPECT_EQ(b, nullptr);
  // This path shares the PCI node and differs in the _ADR value alone, which is enough to make it
  // a different device.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&c, &gEfiDevicePathProtocolGuid, &other, nullptr), EFI_SUCCESS);
}

TEST_F(HandleDatabase, LocateDevicePathFindsTheLongestWholeNodePrefix) {
  TestPath full = MakePath(2, 0x80010100);
  struct __attribute__((packed)) {
    PCI_DEVICE_PATH pci;
    EFI_DEVICE_PATH_PROTOCOL end;
  } parentPath = {full.pci, full.end};
  EFI_HANDLE parent = nullptr;
  fw.InstallProtocol(&parent, gEfiDevicePathProtocolGuid, &parentPath);
  // The lookup asks for kBusIoGuid, so the parent needs that protocol beside its device path to be
  // a candidate.
  fw.InstallProtocol(&parent, kBusIoGuid, &first);

  TestPath wanted = full;
  EFI_DEVICE_PATH_PROTOCOL* remaining = &wanted.pci.Header;
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs()->LocateDevicePath(&kBusIoGuid, &remaining, &device), EFI_SUCCESS);
  EXPECT_EQ(device, parent);
  // The PCI node matched and is skipped, so the pointer now stands at the _ADR node inside the
  // caller's own path, six bytes further on.
  EXPECT_EQ(remaining, &wanted.adr.Header);

  // Device 3 instead of 2 makes the first node differ, so the parent's path is no prefix of this
  // one even though the _ADR nodes agree.
  TestPath elsewhere = MakePath(3, 0x80010100);
  remaining = &elsewhere.pci.Header;
  EXPECT_EQ(bs()->LocateDevicePath(&kBusIoGuid, &remaining, &device), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->LocateDevicePath(&kBusIoGuid, nullptr, &device), EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabase, LocateHandleReportsTheSizeItNeeds) {
  EFI_HANDLE a = fwtest::MakeHandle(fw, "A");
  EFI_HANDLE b = fwtest::MakeHandle(fw, "B");
  // The protocol goes onto B before A, the reverse of the order in which the handles were made, so
  // the result order checked below can come from one of the two only.
  fw.InstallProtocol(&b, kBusIoGuid, &first);
  fw.InstallProtocol(&a, kBusIoGuid, &second);

  UINTN size = 0;
  // The usual two-step use: a size of 0 fails but writes back the bytes needed, and the second
  // call passes that same size with a real buffer.
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &kBusIoGuid, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE found[2] = {};
  ASSERT_EQ(bs()->LocateHandle(ByProtocol, &kBusIoGuid, nullptr, &size, found), EFI_SUCCESS);
  EXPECT_EQ(found[0], b) << "in the order the protocol was installed";
  EXPECT_EQ(found[1], a);

  size = sizeof found;
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &kChildIoGuid, nullptr, &size, found), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, nullptr, nullptr, &size, found), EFI_INVALID_PARAMETER);
  // A nonzero size promises a buffer, so the null pointer is an error here, while size 0 with a
  // null buffer above was a valid size query.
  size = 8;
  EXPECT_EQ(bs()->LocateHandle(AllHandles, nullptr, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabase, LocateHandleBufferAndLocateProtocol) {
  EFI_HANDLE a = fwtest::MakeHandle(fw, "A");
  EFI_HANDLE reserved = fw.CreateHandle("Reserved");  // no protocol yet: not in the database
  EFI_HANDLE b = fwtest::MakeHandle(fw, "B");
  fw.InstallProtocol(&b, kBusIoGuid, &first);

  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  ASSERT_EQ(bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], a);
  EXPECT_EQ(buffer[1], b);
  // The returned array is the one pool allocation still open, and the caller has to free it.
  EXPECT_EQ(fw.OutstandingAllocations(), 1u);
  bs()->FreePool(buffer);

  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, &kChildIoGuid, nullptr, &count, &buffer), EFI_NOT_FOUND);
  // The count was 2 and the buffer pointer was stale after FreePool; the failed call resets both,
  // so neither can be used by mistake.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, nullptr);

  VOID* iface = nullptr;
  EXPECT_EQ(bs()->LocateProtocol(&kBusIoGuid, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &first);
  EXPECT_EQ(bs()->LocateProtocol(&kChildIoGuid, nullptr, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(iface, nullptr);
  // The reserved handle has a name although AllHandles did not list it.
  EXPECT_EQ(fw.HandleName(reserved), "Reserved");
}

TEST_F(HandleDatabase, ProtocolNamesAndInvariants) {
  EXPECT_EQ(sim::Firmware::ProtocolName(gEfiDriverBindingProtocolGuid), "EFI_DRIVER_BINDING_PROTOCOL");
  // A GUID without a known name is printed as hex text, with each of the last eight bytes padded
  // to two digits, so 1 becomes 01.
  EXPECT_EQ(sim::Firmware::ProtocolName(kBusIoGuid), "1111AAAA-0001-0002-0102-030405060708");

  // A child that goes away while its parent still records it is reported.
  EFI_HANDLE parent = fwtest::MakeHandle(fw, "Parent", &first);
  EFI_HANDLE agent = fwtest::MakeHandle(fw, "Agent");
  EFI_HANDLE child = fwtest::MakeHandle(fw, "Child");
  VOID* iface = nullptr;
  // The record sits on the parent's marker protocol and names Child as controller, which is how a
  // bus driver ties a child to its parent.
  fw.OpenProtocol(parent, &kMarkerGuid, &iface, agent, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  EXPECT_TRUE(fw.CheckInvariants().empty());
  // The marker is the child's sole protocol, so removing it ends the handle while the parent's
  // record still points to it.
  fw.UninstallProtocol(child, kMarkerGuid, nullptr);
  ASSERT_EQ(fw.CheckInvariants().size(), 1u);
  EXPECT_NE(fw.CheckInvariants()[0].find("on Parent is opened BY_CHILD_CONTROLLER by Agent"), std::string::npos);
  EXPECT_NE(fw.DescribeHandles().find("opened BY_CHILD_CONTROLLER by Agent for <no handle"), std::string::npos);
}

TEST(FirmwareTables, HeadersAndEveryMemberAreFilled) {
  sim::Firmware fw;
  EFI_SYSTEM_TABLE* st = fw.SystemTable();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->BootServices, fw.BootServices());
  EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(st->BootServices->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));

  // Every function slot after the header, except Reserved, is filled.
  auto* slots = reinterpret_cast<void**>(reinterpret_cast<char*>(st->BootServices) + sizeof(EFI_TABLE_HEADER));
  // Turns the field's byte offset into an index counted from the first slot after the header, to
  // match how slots is indexed.
  size_t reserved = offsetof(EFI_BOOT_SERVICES, Reserved) / sizeof(void*) - sizeof(EFI_TABLE_HEADER) / sizeof(void*);
  for (size_t index = 0; index < (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*); index++) {
    // Compares two truths, so it fails both for an empty function slot and for a Reserved slot
    // that is filled.
    EXPECT_EQ(slots[index] == nullptr, index == reserved) << "slot " << index;
  }

  // The header CRC is the table's CRC with the field itself zero.
  EFI_BOOT_SERVICES copy = *fw.BootServices();
  // Zeroing the field in a copy leaves the live table and its stored CRC untouched.
  copy.Hdr.CRC32 = 0;
  UINT32 crc = 0;
  ASSERT_EQ(fw.BootServices()->CalculateCrc32(&copy, sizeof copy, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, fw.BootServices()->Hdr.CRC32);
  // A filled slot need not be a working service: this one can be called but reports itself
  // unsupported.
  EXPECT_EQ(fw.BootServices()->GetMemoryMap(nullptr, nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);

  char overlap[8] = "abcdef";
  // Source and target overlap by four bytes. A simple forward byte copy would read its own output
  // and give "aaaaaa"; a correct one moves "abcde" up by one and overwrites the f.
  fw.BootServices()->CopyMem(overlap + 1, overlap, 5);
  EXPECT_STREQ(overlap, "aabcde");
}

}  // namespace
