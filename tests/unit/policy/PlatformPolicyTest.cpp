// Platform policy: locating the protocol, the revision rules for dock status
// and the override GUID, lid handling, and the stand-in that publishes it.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/PlatformPolicy.h"
#include "sim/scenario/PolicyStandIn.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "unit/vbt/DriverVbtBench.h"

namespace {

using sim::PolicySettings;
using sim::PolicyStandIn;
using tavix::test::DriverVbtBench;

// A fresh driver image on a platform that publishes the policy a test gives.
struct PolicyBench {
  // Publishes a stand-in and runs the driver's first-Start policy steps.
  PolicyStandIn& Start(const PolicySettings& settings) {
    standIn = &bench.StartPolicy(settings);
    return *standIn;
  }

  DriverVbtBench bench;
  // Null until Start runs, so a test that skips Start must not touch it.
  PolicyStandIn* standIn = nullptr;
};

// PolicyBench is kept apart from the gtest fixture so that the revision test can also build it as
// a plain local, once per loop pass.
class PlatformPolicy : public ::testing::Test, public PolicyBench {};

// The digits run on without a repeat, so swapped or byte-reversed fields would show up in the
// logged text 12345678-9ABC-DEF0-0123-456789ABCDEF.
constexpr EFI_GUID kOverride = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// Comparing raw bytes works because the fields (4 + 2 + 2 + 8 bytes) fill the structure without
// padding.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// Start is not called here, so no policy is published and the lookup itself has to fail.
TEST_F(PlatformPolicy, MissingProtocolFailsWithItsStatus) {
  EXPECT_EQ(PlatformPolicyInit(), EFI_NOT_FOUND);
  EXPECT_EQ(mGopPolicy, nullptr);
  EXPECT_TRUE(bench.log.Contains(
      "[ERROR]:[PlatformPolicyInit()]:[Platform GOP Policy Protocol not found with Status = Not Found]"));
}

TEST(PlatformPolicyRevision, RevisionDecidesDockStatusAndOverrideGuid) {
  struct Case {
    uint32_t revision;
    EFI_GUID overrideGuid;
    // Expected from revision 2 on.
    bool dockAsked;
    // Expected from revision 3 on, and then only with a nonzero Data1.
    bool overridden;
  };
  // Only Data1 is cleared and the other fields keep their values, so the case shows that Data1
  // alone marks the GUID as absent.
  EFI_GUID zeroData1 = kOverride;
  zeroData1.Data1 = 0;
  const Case cases[] = {{1, kOverride, false, false},
                        {2, kOverride, true, false},
                        {3, kOverride, true, true},
                        {3, zeroData1, true, false},
                        {4, kOverride, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "revision " << c.revision << " Data1 " << c.overrideGuid.Data1);
    PolicySettings settings;
    settings.revision = c.revision;
    settings.overrideGuid = c.overrideGuid;
    // The platform would answer a dock query in each case, so a missing query can only come from
    // the revision.
    settings.dockStatus = 1;
    // A fresh image per case: an override stays for the image's lifetime.
    PolicyBench policy;
    const tavix::test::LogCapture& log = policy.bench.log;
    PolicyStandIn& platform = policy.Start(settings);
    EXPECT_EQ(platform.DockQueries(), c.dockAsked ? 1u : 0u);
    EXPECT_EQ(mDockStatusSupported, c.dockAsked ? 1 : 0);
    EXPECT_EQ(log.Contains("[DockStatus is not supported since Gop Policy revision is less than 2]"), !c.dockAsked);
    // Without an override the driver must fall back to the standard graphics output GUID.
    EXPECT_EQ(SameGuid(gGopProtocolGuid, c.overridden ? kOverride : gEfiGraphicsOutputProtocolGuid), true);
    EXPECT_EQ(log.Contains("[INFO]:[InitializePlatformParams()]:[Override GUID is being used]"), c.overridden);
    EXPECT_TRUE(log.Contains(c.overridden ? "[GOP Guid to be used is 12345678-9ABC-DEF0-0123-456789ABCDEF]"
                                          : "[GOP Guid to be used is 9042A9DE-23DC-4A38-96FB-7ADED080516A]"));
  }
}

TEST_F(PlatformPolicy, UnreportedLidAndDockCountAsUnsupportedWithTheLidOpen) {
  PolicySettings settings;
  settings.lidStatus.reset();
  settings.dockStatus.reset();
  Start(settings);
  EXPECT_EQ(mLidStatusSupported, 0);
  EXPECT_EQ(mLidStatus, LID_STATUS_OPEN);
  EXPECT_EQ(mDockStatusSupported, 0);
  EXPECT_TRUE(bench.log.Contains(
      "[INFO]:[InitializePlatformParams()]:[mGopPolicy->GetPlatformLidStatus() with Status = Unsupported and "
      "LidStatus = 1 ]"));
  EXPECT_TRUE(
      bench.log.Contains("[mGopPolicy->GetPlatformDockStatus() with Status = Unsupported and DockStatus = 1 ]"));
  // Without lid support detection uses the last value and never asks again.
  const unsigned asked = standIn->LidQueries();
  EXPECT_EQ(GetCurrentLidStatus(), LID_STATUS_OPEN);
  EXPECT_EQ(standIn->LidQueries(), asked);
}

TEST_F(PlatformPolicy, ReportedLidIsReadAgainByDetection) {
  PolicySettings settings;
  // 0 differs from the open value used as fallback, so reading it back proves that the platform's
  // answer arrived.
  settings.lidStatus = 0;
  PolicyStandIn& platform = Start(settings);
  EXPECT_EQ(mLidStatusSupported, 1);
  EXPECT_TRUE(bench.log.Contains("[mGopPolicy->GetPlatformLidStatus() with Status = Success and LidStatus = 0 ]"));
  EXPECT_EQ(GetCurrentLidStatus(), 0u);
  platform.SetLidStatus(1);
  EXPECT_EQ(GetCurrentLidStatus(), 1u);
  // A platform that stops answering counts as an open lid.
  platform.SetLidStatus(std::nullopt);
  // Overwrites the 1 read above. Otherwise a stale value could pass for the open lid expected from
  // the failed query.
  mLidStatus = 0;
  EXPECT_EQ(GetCurrentLidStatus(), LID_STATUS_OPEN);
}

TEST_F(PlatformPolicy, StandInHandsOverItsVbtAndReportedSize) {
  PolicySettings settings;
  settings.reportedVbtSize = 2;
  PolicyStandIn& platform = Start(settings);
  EFI_PHYSICAL_ADDRESS address = 0;
  UINT32 size = 0;
  ASSERT_EQ(mGopPolicy->GetVbtData(&address, &size), EFI_SUCCESS);
  EXPECT_EQ(address, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(platform.VbtBytes()));
  EXPECT_EQ(size, 2u);
  // The single query is the direct call above, so Start itself has not fetched the VBT.
  EXPECT_EQ(platform.VbtQueries(), 1u);

  PolicySettings noVbt;
  noVbt.vbtError = EFI_NOT_FOUND;
  PolicyStandIn& other = bench.InstallPolicy(noVbt, {});
  EXPECT_EQ(other.Protocol()->GetVbtData(&address, &size), EFI_NOT_FOUND);
}

}  // namespace
