// Pool and pages: accounting of what is still allocated, caller faults and
// fault injection.
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"

namespace {

// Drives the simulated firmware's pool and page services and checks the books they keep:
// outstanding allocations and bytes, caller errors and invariant reports. gtest builds a new
// fixture for each test, so counters and armed failures in `fw` don't carry over. Tests allocate
// mostly through `Allocate`, then free through the boot services table when the status matters, or
// through `fw.FreePool` when it doesn't.
class Pool : public ::testing::Test {
 protected:
  EFI_STATUS Allocate(UINTN size, VOID** out) {
    return fw.BootServices()->AllocatePool(EfiBootServicesData, size, out);
  }
  sim::Firmware fw;
};

TEST_F(Pool, AccountingFollowsAllocateAndFree) {
  VOID* a = nullptr;
  VOID* b = nullptr;
  VOID* empty = nullptr;
  ASSERT_EQ(Allocate(16, &a), EFI_SUCCESS);
  ASSERT_EQ(Allocate(32, &b), EFI_SUCCESS);
  ASSERT_EQ(Allocate(0, &empty), EFI_SUCCESS);
  EXPECT_NE(empty, nullptr);
  // The zero-byte request counts as an allocation but adds no bytes: 16 + 32 + 0 = 48.
  EXPECT_EQ(fw.OutstandingAllocations(), 3u);
  EXPECT_EQ(fw.OutstandingBytes(), 48u);

  EXPECT_EQ(fw.BootServices()->FreePool(b), EFI_SUCCESS);
  EXPECT_EQ(fw.OutstandingAllocations(), 2u);
  EXPECT_EQ(fw.OutstandingBytes(), 16u);
  // Whatever is still allocated is summed up in one entry, here `a` with 16 bytes and `empty` with
  // 0, not one entry per buffer.
  ASSERT_EQ(fw.CheckInvariants(true).size(), 1u);
  EXPECT_NE(fw.CheckInvariants(true)[0].find("2 pool allocation(s) of 16 bytes"), std::string::npos);

  fw.FreePool(a);
  fw.FreePool(empty);
  EXPECT_TRUE(fw.CheckInvariants(true).empty());
  EXPECT_TRUE(fw.CallerErrors().empty());
}

TEST_F(Pool, FreeingWhatThePoolDidNotHandOutIsReported) {
  int local = 0;
  VOID* a = nullptr;
  Allocate(8, &a);
  fw.FreePool(a);

  EXPECT_EQ(fw.BootServices()->FreePool(a), EFI_INVALID_PARAMETER) << "twice";
  EXPECT_EQ(fw.BootServices()->FreePool(&local), EFI_INVALID_PARAMETER);
  // Counted before the null free below, so the two errors are the double free and the stack
  // address.
  EXPECT_EQ(fw.CallerErrors().size(), 2u);
  EXPECT_EQ(fw.BootServices()->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.BootServices()->AllocatePool(EfiConventionalMemory, 8, &a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.BootServices()->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Pool, TheChosenAllocationFailsAndOnlyThatOne) {
  VOID* buffers[4] = {};
  uint64_t before = fw.AllocationsMade();
  // The number counts requests from this call on, so the third `Allocate` below is the one
  // refused.
  fw.FailAllocationNumber(3);
  EXPECT_EQ(Allocate(8, &buffers[0]), EFI_SUCCESS);
  EXPECT_EQ(Allocate(8, &buffers[1]), EFI_SUCCESS);
  EXPECT_EQ(Allocate(8, &buffers[2]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffers[2], nullptr);
  EXPECT_EQ(Allocate(8, &buffers[3]), EFI_SUCCESS);
  // The refused request counts as made, though it leaves nothing outstanding: 4 made, 3 held.
  EXPECT_EQ(fw.AllocationsMade() - before, 4u);
  EXPECT_EQ(fw.OutstandingAllocations(), 3u);

  fw.FailAllocationNumber(1);
  fw.FailAllocationNumber(0);
  EXPECT_EQ(Allocate(8, &buffers[2]), EFI_SUCCESS) << "0 cancels";
}

TEST_F(Pool, BuffersReturnedByServicesCountAsAllocations) {
  fwtest::MakeHandle(fw, "A");
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  fw.FailAllocationNumber(1);
  EXPECT_EQ(fw.BootServices()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles),
            EFI_OUT_OF_RESOURCES);
  // A failed call must leave no buffer behind.
  EXPECT_EQ(fw.OutstandingAllocations(), 0u);
  ASSERT_EQ(fw.BootServices()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_SUCCESS);
  EXPECT_EQ(fw.OutstandingAllocations(), 1u);
  fw.FreePool(handles);
}

TEST_F(Pool, PagesAreAlignedAndFreedWithTheirCount) {
  EFI_PHYSICAL_ADDRESS address = 0;
  ASSERT_EQ(fw.BootServices()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &address), EFI_SUCCESS);
  EXPECT_EQ(address % 4096, 0u);
  // Page allocations share the byte count with the pool: 2 pages of 4096 bytes.
  EXPECT_EQ(fw.OutstandingBytes(), 8192u);

  // A wrong page count frees nothing, which is why the free with the right count still succeeds
  // below.
  EXPECT_EQ(fw.BootServices()->FreePages(address, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.BootServices()->FreePool(reinterpret_cast<VOID*>(address)), EFI_INVALID_PARAMETER) << "not pool";
  EXPECT_EQ(fw.BootServices()->FreePages(address, 2), EFI_SUCCESS);
  EXPECT_EQ(fw.BootServices()->FreePages(address, 2), EFI_NOT_FOUND);
  // The wrong count, the pool free of a page address and the second free of the same pages.
  EXPECT_EQ(fw.CallerErrors().size(), 3u);

  EFI_PHYSICAL_ADDRESS fixed = 0x100000;
  EXPECT_EQ(fw.BootServices()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &fixed), EFI_NOT_FOUND);
  EXPECT_EQ(fw.OutstandingAllocations(), 0u);
}

TEST_F(Pool, AllocatingAboveTplNotifyIsACallerError) {
  VOID* buffer = nullptr;
  EFI_TPL old = fw.RaiseTpl(TPL_HIGH_LEVEL);
  Allocate(8, &buffer);
  fw.RestoreTpl(old);
  // The call is reported at the raised level only; restoring the level adds no second error.
  ASSERT_EQ(fw.CallerErrors().size(), 1u);
  EXPECT_NE(fw.CallerErrors()[0].find("AllocatePool called at TPL_HIGH_LEVEL"), std::string::npos);
  fw.FreePool(buffer);
}

}  // namespace
