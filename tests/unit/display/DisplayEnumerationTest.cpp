// Display enumeration: the records built from the VBT, detection through the
// dispatch table, the fake DVI display, children from block 253, copies and
// clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "base/MemoryAllocation.h"
#include "driver/DisplayManager.h"
#include "driver/PlatformPolicy.h"
#include "gal/core/GalDetect.h"
#include "unit/vbt/DriverVbtBench.h"

namespace {

using sim::vbt::BuildVbt;
using sim::vbt::ChildDevice;
using sim::vbt::DisplayPair;
using sim::vbt::EncodeDtd;
using sim::vbt::EncodePnpId;
using sim::vbt::VbtDescription;
using tavix::test::DriverVbtBench;
using tavix::test::Fixture;

// Detection double: the displays whose type is in `present` are there.
struct Detection {
  // Both members are shared by the four table entries, because Detect is a static function without
  // a context argument. They outlive a single test, so Fresh() resets them through Install()
  // before anything is enumerated.
  static inline std::set<UINT32> present;
  static inline std::vector<UINT32> asked;
  static EFI_STATUS Detect(DISPLAY_DEVICE* display) {
    // The type is noted before the presence check, so a display that was asked for and found
    // absent still shows up here. A type missing from this list means the dispatch code stopped
    // before it called the encoder's detection.
    asked.push_back(display->DisplayType);
    if (present.count(display->DisplayType) == 0) {
      return EFI_NOT_FOUND;
    }
    // The flag goes into whichever record the caller passed. The port 9 test builds on this: the
    // attached copy reads 1 while the supported record still reads 0.
    display->Attached = 1;
    return EFI_SUCCESS;
  }
  // Takes the set by value, so a caller may pass a copy of the current set. Clearing the call
  // record at the same time makes later counts start from this point. All four table entries get
  // the same function, so the answer depends on the record's DisplayType and not on which entry
  // was called.
  static void Install(std::set<UINT32> types) {
    present = std::move(types);
    asked.clear();
    mGalDetectOperations = {Detect, Detect, Detect, Detect};
  }
};

// Publishes a GOP policy whose lid is `lid` (nullopt: not reported) and runs
// the driver's first-Start policy steps.
sim::PolicyStandIn& StartPolicyWithLid(DriverVbtBench& bench, std::optional<UINT32> lid) {
  // An empty optional is passed on as it is, which stands for a platform that does not report its
  // lid. The reference that comes back lets a test change the lid after the policy has been read.
  sim::PolicySettings settings;
  settings.lidStatus = lid;
  return bench.StartPolicy(settings);
}

// Follows the circular list from the head until it meets the head again, so an empty list gives an
// empty vector. The vector is a snapshot of borrowed pointers in list order: they go stale once
// FreeAllDisplays() runs. The check inside is an EXPECT because a gtest ASSERT cannot be used in a
// function that returns a value.
std::vector<DISPLAY_DEVICE*> Displays(LIST_ENTRY* list) {
  std::vector<DISPLAY_DEVICE*> displays;
  for (LIST_ENTRY* node = list->ForwardLink; node != list; node = node->ForwardLink) {
    DISPLAY_DEVICE* display = DISPLAY_DEVICE_FROM_LINK(node);
    EXPECT_NE(display, nullptr);
    displays.push_back(display);
  }
  return displays;
}

// Returns the info record that hangs off each list node, not the node itself. A null info pointer
// is passed on unchecked, so a test that makes allocations fail has to assert on it before
// reading.
std::vector<GFX_CHILD_INFO*> Children() {
  std::vector<GFX_CHILD_INFO*> children;
  for (LIST_ENTRY* node = mDxeGfxChildDeviceList.ForwardLink; node != &mDxeGfxChildDeviceList;
       node = node->ForwardLink) {
    DXE_GFX_CHILD_DEVICE* child = DXE_GFX_CHILD_DEVICE_FROM_LINK(node);
    EXPECT_NE(child, nullptr);
    children.push_back(child->GfxChildInfo);
  }
  return children;
}

// Neither cast checks the record's class, so the caller must know that the display is an EFP here
// and an LFP for the accessor below. A record without private data gives null in both.
EFP_PRIVATE_DATA* Efp(DISPLAY_DEVICE* display) { return static_cast<EFP_PRIVATE_DATA*>(display->PrivateData); }
LFP_PRIVATE_DATA* Lfp(DISPLAY_DEVICE* display) { return static_cast<LFP_PRIVATE_DATA*>(display->PrivateData); }

class DisplayEnumeration : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // The test's driver image; Fresh() replaces it by a new one (a fresh image
  // load), which also restores the detection table, so a test installs its
  // detection double after it.
  DriverVbtBench& Bench() { return *holder_; }
  // The old bench is destroyed before the next one is built, so two never exist side by side. A
  // reference obtained from Bench() or Fresh() earlier dangles after this call. With the empty set
  // installed, no display detects until the test names some.
  DriverVbtBench& Fresh() {
    holder_.reset();
    holder_.emplace();
    Detection::Install({});
    return *holder_;
  }

  // Fills the supported list and stops there; a test that wants attached displays calls
  // EnumerateAttachedDisplays() itself. The ASSERT leaves this helper and not the test, so after a
  // failed load the test body still goes on.
  void Enumerate(const VbtDescription& description) {
    // A test picks what will be detected by setting Detection::present before the call. Copying
    // the set and installing it again after the load keeps that choice and empties the call
    // record.
    const std::set<UINT32> present = Detection::present;
    ASSERT_EQ(Bench().Load(description), EFI_SUCCESS);
    Detection::Install(present);
    EnumerateSupportedDisplays();
  }

  // A fresh image enumerating `description` (with the panel index of block
  // 40 replaced when given); the first supported display's panel data, or
  // null when there is none.
  LFP_PRIVATE_DATA* FirstPanelOf(const VbtDescription& description, std::optional<UINT8> panelIndex = {}) {
    // Because of the fresh image the detection set is empty here. The pointer returned below
    // belongs to the record in mSupportedDisplays, so callers must finish with it before
    // FreeAllDisplays() or the next Fresh().
    DriverVbtBench& local = Fresh();
    EXPECT_EQ(local.Load(description), EFI_SUCCESS);
    if (panelIndex) {
      // Has to come after the load, which supplies the block, and before the enumeration, which
      // takes the index from it.
      SetPanelIndex(*panelIndex);
    }
    EnumerateSupportedDisplays();
    auto displays = Displays(&mSupportedDisplays);
    // The first record is taken to be a panel without looking at its class. That holds for the
    // laptop and MIPI fixtures, whose first supported display is the LFP.
    return displays.empty() ? nullptr : Lfp(displays[0]);
  }

  // Writes the panel index into the loaded VBT's block 40 (the description
  // language only states the indices its panel tables hold).
  static void SetPanelIndex(UINT8 index) {
    // The two asserts guard the write below: with nothing loaded, or with block 40 left out of the
    // description, there is no byte to change.
    ASSERT_NE(GetVbtBlockPtrTable(), nullptr);
    ASSERT_NE(GetVbtBlockPtrTable()->pBlock40LfpOptions, nullptr);
    // The block pointer is const, but the bytes lie in the bench's loaded VBT, so casting the
    // const away changes what the next enumeration reads. The index is the byte at offset 3 from
    // the block pointer.
    const_cast<UINT8*>(GetVbtBlockPtrTable()->pBlock40LfpOptions)[3] = index;
  }

 private:
  // An optional lets Fresh() destroy and rebuild the bench in the middle of a test, which the
  // table-driven tests do once per case.
  std::optional<DriverVbtBench> holder_;
};

TEST_F(DisplayEnumeration, LaptopConnectorsBecomeSupportedDisplaysInOrder) {
  Enumerate(Fixture("laptop-edp-hdmi-typec"));
  struct Expected {
    UINT64 deviceClass;
    UINT32 displayType, ddi;
    UINT64 efpIndex;
  };
  // Three connectors give four records. The HDMI/DVI connector on DDI B yields an HDMI and a DVI
  // record that share EFP index 0, and the DP connector moves on to index 1. The index counts
  // external connectors, so the panel does not use one up.
  const Expected expected[] = {{DeviceClassLfp, DisplayTypeEdp, DdiTypeA, 0},
                               {DeviceClassEfp, DisplayTypeHdmi, DdiTypeB, 0},
                               {DeviceClassEfp, DisplayTypeDvi, DdiTypeB, 0},
                               {DeviceClassEfp, DisplayTypeDp, DdiTypeC, 1}};
  auto displays = Displays(&mSupportedDisplays);
  ASSERT_EQ(displays.size(), std::size(expected));
  for (size_t i = 0; i < displays.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(displays[i]->Signature, DISPLAY_DEVICE_SIGNATURE);
    EXPECT_EQ(displays[i]->DeviceClass, expected[i].deviceClass);
    EXPECT_EQ(displays[i]->DisplayType, expected[i].displayType);
    EXPECT_EQ(displays[i]->DdiType, expected[i].ddi);
    EXPECT_EQ(displays[i]->EfpIndex, expected[i].efpIndex);
    // Enumeration from the VBT does no detection, so both this flag and the EDID pointer must
    // still be in their zeroed state.
    EXPECT_EQ(displays[i]->Attached, 0);
    EXPECT_EQ(displays[i]->Edid, nullptr);
    ASSERT_NE(displays[i]->PrivateData, nullptr);
    // The size follows the device class. It matters beyond this test, because a copy of a display
    // has to duplicate the right number of private bytes.
    EXPECT_EQ(displays[i]->PrivateDataSize,
              expected[i].deviceClass == DeviceClassLfp ? sizeof(LFP_PRIVATE_DATA) : sizeof(EFP_PRIVATE_DATA));
  }
  EXPECT_TRUE(Bench().log.Contains("[INFO]:[EnumerateSupportedDisplays()]:[Display class is: EDP only.]"));
  EXPECT_TRUE(Bench().log.Contains("[INFO]:[EnumerateSupportedDisplays()]:[Display class is: HDMI_DVI.]"));
  EXPECT_TRUE(Bench().log.Contains("[INFO]:[EnumerateSupportedDisplays()]:[Display class is: DP only.]"));
}

TEST_F(DisplayEnumeration, EfpPrivateDataComesFromTheChildEntryAndBlocks1And28) {
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  Enumerate(d);
  auto displays = Displays(&mSupportedDisplays);
  ASSERT_EQ(displays.size(), 4u);
  // Index 1 is the HDMI record and index 3 the DP record, in the order eDP, HDMI, DVI, DP.
  const EFP_PRIVATE_DATA* hdmi = Efp(displays[1]);
  EXPECT_EQ(hdmi->AuxChannel, 0x10);
  EXPECT_EQ(hdmi->GmbusPin, 2) << "DDC pin 2 on a JPT PCH";
  EXPECT_EQ(hdmi->DownspreadForPanel, 1);
  EXPECT_EQ(hdmi->DownspreadForDongle, 0);
  EXPECT_EQ(hdmi->HdmiLevelShifter, 0x0A);
  EXPECT_EQ(hdmi->HdmiMaxDataRate, 3);
  EXPECT_EQ(hdmi->HpdInterruptEnable, 1);
  EXPECT_EQ(hdmi->RoutingFlag, 1);
  EXPECT_EQ(hdmi->OnBoardRedriverPresent, 1);
  // The on-board value 0x15 and the on-dock value 0x2A have opposite bits throughout their low six
  // (010101 and 101010), so mixing up the two fields or shifting by one bit cannot pass.
  EXPECT_EQ(hdmi->OnBoardRedriverSettings, 0x15);
  EXPECT_EQ(hdmi->OnDockRedriverPresent, 1);
  EXPECT_EQ(hdmi->OnDockRedriverSettings, 0x2A);
  EXPECT_EQ(hdmi->IsHpdInversionRequired, 1);
  EXPECT_EQ(hdmi->LaneReversal, 0);
  EXPECT_EQ(hdmi->DpDualModeHdmi, 0);
  EXPECT_EQ(hdmi->TypeCPort, 0);
  EXPECT_EQ(hdmi->EdidSupported, 1);
  EXPECT_EQ(hdmi->PanelColorDepth, 0u);
  // The expected bytes are encoded again from the description's timing and not read back out of
  // the VBT. Entry 0 belongs to EFP index 0; the DP check further down uses entry 1 in the same
  // way, so reading entry 0 for every connector would fail there.
  auto dtd0 = EncodeDtd((*d.efpTimings)[0]);
  EXPECT_EQ(0, memcmp(hdmi->EfpDtd, dtd0.data(), dtd0.size()));

  const EFP_PRIVATE_DATA* dp = Efp(displays[3]);
  EXPECT_EQ(dp->AuxChannel, 0x20);
  EXPECT_EQ(dp->GmbusPin, 9) << "DDC pin 4 on a JPT PCH";
  EXPECT_EQ(dp->TypeCPort, 1);
  EXPECT_EQ(dp->FlxPort, 0);
  EXPECT_EQ(dp->TypeCPortState, TC_PORT_STATE_NONE);
  EXPECT_EQ(dp->LaneReversal, 1);
  EXPECT_EQ(dp->IsHpdInversionRequired, 0);
  EXPECT_EQ(dp->RoutingFlag, 0);
  EXPECT_EQ(dp->OnBoardRedriverPresent, 0);
  EXPECT_EQ(dp->OnDockRedriverPresent, 0);
  EXPECT_EQ(dp->OnDockRedriverSettings, 0);
  EXPECT_EQ(dp->EdidSupported, 0) << "the connector works without EDID";
  auto dtd1 = EncodeDtd((*d.efpTimings)[1]);
  EXPECT_EQ(0, memcmp(dp->EfpDtd, dtd1.data(), dtd1.size())) << "block 28 entry of EFP index 1";
}

TEST_F(DisplayEnumeration, FlxPortIsAlsoTypeC) {
  VbtDescription d;
  ChildDevice flx;
  flx.handle = 0x04;
  flx.deviceType = 0x68C6;
  flx.port = 3;
  // The test sets just this flag and no Type-C flag on the entry, yet both fields are expected to
  // read 1 below.
  flx.flx = true;
  d.childDevices = {flx};
  Enumerate(d);
  auto displays = Displays(&mSupportedDisplays);
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(Efp(displays[0])->FlxPort, 1);
  EXPECT_EQ(Efp(displays[0])->TypeCPort, 1);
}

TEST_F(DisplayEnumeration, LfpPrivateDataOfTheEdpPanelAtItsPanelIndex) {
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  Enumerate(d);
  auto displays = Displays(&mSupportedDisplays);
  ASSERT_FALSE(displays.empty());
  const LFP_PRIVATE_DATA* lfp = Lfp(displays[0]);
  // The index selects the entry in every per-panel table, so the panel values that follow are
  // those of d.panels.at(2). Fields such as AuxChannel come from the child entry and do not depend
  // on it.
  EXPECT_EQ(lfp->PanelIndex, 2u);
  EXPECT_EQ(lfp->AuxChannel, 0x40);
  EXPECT_EQ(lfp->PanelColorDepth, 30u);
  EXPECT_EQ(lfp->IsT3OptimizationEnabled, 1);
  // The delays are kept in the VBT's own unit of 100 microseconds. The log lines checked at the
  // end show the conversion: 2000 becomes 200000 uS, and the power cycle delay of 5000 becomes
  // 500000 uS.
  EXPECT_EQ(lfp->PowerUpDelay, 2000u);
  EXPECT_EQ(lfp->DataOnToBacklightDelay, 10u);
  EXPECT_EQ(lfp->BacklightOffToDataOffDelay, 20u);
  EXPECT_EQ(lfp->PowerDownDelay, 500u);
  EXPECT_EQ(lfp->PowerCycleDelay, 5000u);
  EXPECT_EQ(lfp->PwmOnToBacklightDelay, 30u);
  EXPECT_EQ(lfp->BacklightOffToPwmOffDelay, 40u);
  EXPECT_EQ(lfp->PwmSourceSelection, 1);
  EXPECT_EQ(lfp->PwmControllerSelection, 2);
  EXPECT_EQ(lfp->EdpSwingTableSelect, 5);
  EXPECT_EQ(lfp->FastLinkTrainingSupported, 1);
  EXPECT_EQ(lfp->FltDataRate, 10) << "rate code 1";
  EXPECT_EQ(lfp->FltLaneCount, 4) << "lane code 3";
  EXPECT_EQ(lfp->FltPreEmphasis, 1);
  EXPECT_EQ(lfp->FltVoltageSwing, 2);
  EXPECT_EQ(lfp->UseVbtStartLevels, 1);
  EXPECT_EQ(lfp->VbtStartPreEmphasis, 2);
  EXPECT_EQ(lfp->VbtStartVoltageSwing, 1);
  EXPECT_EQ(lfp->IsHpdInversionRequired, 1);
  EXPECT_EQ(lfp->LaneReversal, 0);
  EXPECT_EQ(lfp->PixelOverlap, 4);
  EXPECT_EQ(lfp->Enable180DegRotation, 1);
  EXPECT_EQ(lfp->EdidReadEnabled, 1);
  EXPECT_EQ(lfp->BacklightControlMethod, 2);
  EXPECT_EQ(lfp->BacklightInverterPolarity, 4);
  EXPECT_EQ(lfp->PwmFreq, 20000u);
  EXPECT_EQ(lfp->CurrentBacklightBrightnessValue, 200u);
  EXPECT_EQ(lfp->MinBrightness, 10u);
  EXPECT_EQ(lfp->DownspreadEnable, 1);
  EXPECT_EQ(lfp->IsDynamicCdClockSupportEnabled, 0) << "block 1 bit 6 clear; bit 7 (hot-plug) is set";
  // This pin and the MIPI buffer below are filled for a MIPI panel, where the same fields read 1
  // and non-null. For an eDP panel they stay zero.
  EXPECT_EQ(lfp->GmbusPin, 0);
  EXPECT_EQ(lfp->MipiConfig, nullptr);
  const sim::vbt::Panel& panel = d.panels.at(2);
  auto dtd = EncodeDtd(panel.timing);
  EXPECT_EQ(0, memcmp(lfp->PanelDtd, dtd.data(), dtd.size()));
  auto pnp = EncodePnpId(panel.pnpId);
  EXPECT_EQ(0, memcmp(lfp->PanelPnpId, pnp.data(), pnp.size()));
  // The length of 13 is passed explicitly because the field is not terminated by a zero: nine
  // characters of name, a newline and three spaces of padding fill it completely.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lfp->PanelName), 13), "TVX PANEL\n   ");

  EXPECT_TRUE(Bench().log.Contains("[INFO]:[EnumerateLFPPrivateData()]:[Edp Panel PowerUp Delay(uS) = 200000]"));
  EXPECT_TRUE(Bench().log.Contains("[Edp Panel Power Cycle Delay(uS) = 500000]"));
  EXPECT_TRUE(Bench().log.Contains("[Edp Panel Color Depth  = 30 bpp ]"));
  // The log prints the raw VBT codes while the record holds converted values: code 0x1 is stored
  // as 10, and lane code 0x3 as 4 lanes.
  EXPECT_TRUE(Bench().log.Contains("[Edp FLT DataRate     :0x1]"));
  EXPECT_TRUE(Bench().log.Contains("[Edp FLT Lanecount    :0x3]"));
  EXPECT_TRUE(Bench().log.Contains("[LfpPrivateData->PwmFreq  = 20000Hz ]"));
}

TEST_F(DisplayEnumeration, BdbVersionGatesStartLevelsAndPixelOverlap) {
  struct Case {
    uint16_t bdb;
    UINT8 useStartLevels, startPreEmphasis, pixelOverlap;
  };
  // Two thresholds are tested from both sides. Start levels are used from version 199 on, so 198
  // gives zeros and 199 gives pre-emphasis 2. Pixel overlap is used from 208 on, so 207 still
  // gives 0 and 208 gives 4. The same fixture serves all four rows, so the version alone makes the
  // difference.
  const Case cases[] = {{198, 0, 0, 0}, {199, 1, 2, 0}, {207, 1, 2, 0}, {208, 1, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bdb);
    VbtDescription d = Fixture("laptop-edp-hdmi-typec");
    d.bdbVersion = c.bdb;
    const LFP_PRIVATE_DATA* lfp = FirstPanelOf(d);
    ASSERT_NE(lfp, nullptr);
    EXPECT_EQ(lfp->UseVbtStartLevels, c.useStartLevels);
    EXPECT_EQ(lfp->VbtStartPreEmphasis, c.startPreEmphasis);
    EXPECT_EQ(lfp->PixelOverlap, c.pixelOverlap);
    // The records are freed while the bench that loaded their VBT still exists; the next round's
    // FirstPanelOf() replaces it.
    FreeAllDisplays();
  }
}

TEST_F(DisplayEnumeration, FastLinkTrainingCodesAreConvertedOrKeptRaw) {
  struct Case {
    uint8_t rateCode, laneCode;
    UINT8 rate, lanes;
    bool badRate, badLanes;
  };
  // Rate codes 0, 1 and 2 become 6, 10 and 20, and lane codes 0, 1 and 3 become 1, 2 and 4 lanes.
  // Other codes are stored unchanged with an exception logged. In the last two rows the raw lane
  // codes 2 and 4 look like valid lane counts, so it is the log flag that tells a kept code from a
  // converted one.
  const Case cases[] = {{0, 0, 6, 1, false, false},
                        {1, 1, 10, 2, false, false},
                        {2, 3, 20, 4, false, false},
                        {3, 2, 3, 2, true, true},
                        {15, 4, 15, 4, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.rateCode) << "/" << int(c.laneCode));
    VbtDescription d = Fixture("laptop-edp-hdmi-typec");
    d.panels.at(2).edp->fltRateCode = c.rateCode;
    d.panels.at(2).edp->fltLaneCode = c.laneCode;
    const LFP_PRIVATE_DATA* lfp = FirstPanelOf(d);
    ASSERT_NE(lfp, nullptr);
    EXPECT_EQ(lfp->FltDataRate, c.rate);
    EXPECT_EQ(lfp->FltLaneCount, c.lanes);
    // Comparing against the flag checks both directions: the message must appear for a bad code
    // and must be absent for a good one.
    EXPECT_EQ(Bench().log.Contains("[EXCEPTION]:[EnumerateLFPPrivateData()]:[Invalid DataRate.]"), c.badRate);
    EXPECT_EQ(Bench().log.Contains("[EXCEPTION]:[EnumerateLFPPrivateData()]:[Invalid LaneCount.]"), c.badLanes);
    FreeAllDisplays();
  }
  // Without fast link training the codes are not read.
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  // The fixture's rate code 1 is still in the VBT and would give 10 if it were converted. The
  // expected 0 and the missing log line show that the code is skipped altogether.
  d.panels.at(2).edp->fastLinkTraining = false;
  const LFP_PRIVATE_DATA* lfp = FirstPanelOf(d);
  ASSERT_NE(lfp, nullptr);
  EXPECT_EQ(lfp->FltDataRate, 0);
  EXPECT_FALSE(Bench().log.Contains("Edp FLT DataRate"));
  FreeAllDisplays();
}

TEST_F(DisplayEnumeration, MipiPanelCopiesItsRecordsFromBlock52) {
  VbtDescription d = Fixture("mipi-panel");
  Enumerate(d);
  auto displays = Displays(&mSupportedDisplays);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]->DisplayType, DisplayTypeMipi);
  EXPECT_EQ(displays[0]->DdiType, DdiTypeMipiA);
  const LFP_PRIVATE_DATA* lfp = Lfp(displays[0]);
  // Three arrays of six records lie behind a 3-byte start: 6 x 122 bytes of configuration reach
  // from 3 to 735, 6 x 10 bytes of power timings reach to 795, and the 4-byte backlight delays
  // follow. This panel has index 0, so its records are the first of each array.
  const UINT8* block52 = GetVbtBlockPtrTable()->pBlock52MipiConfig;
  ASSERT_NE(lfp->MipiConfig, nullptr);
  EXPECT_NE(lfp->MipiConfig, block52 + 3) << "a pool copy, not a pointer into the VBT";
  EXPECT_EQ(0, memcmp(lfp->MipiConfig, block52 + 3, 122));
  EXPECT_EQ(0, memcmp(lfp->MipiPps, block52 + 735, 10));
  EXPECT_EQ(0, memcmp(lfp->MipiPwmBacklightDelays, block52 + 795, 4));
  // Unlike the three buffers above, the sequence block is not copied. The field points into the
  // loaded VBT, so it must not be freed with the record and is valid only as long as the VBT is.
  EXPECT_EQ(lfp->MipiSequenceBlock, GetVbtBlockPtrTable()->pBlock53MipiSeq);
  EXPECT_EQ(lfp->GmbusPin, 1);
  EXPECT_EQ(lfp->PanelColorDepth, 24u);
  EXPECT_EQ(lfp->PwmSourceSelection, 3);
  EXPECT_EQ(lfp->PwmControllerSelection, 1);
  EXPECT_EQ(lfp->PowerUpDelay, 0u) << "the eDP delays stay unset for a MIPI panel";
  // This fixture has block 1 bit 6 set and bit 7 clear.
  EXPECT_EQ(lfp->IsDynamicCdClockSupportEnabled, 1);
  // This is the other half of the bit check: with bit 7 clear, the external display has no
  // hot-plug interrupt. The laptop fixture has the two bits the other way round, so swapping them
  // fails in one of the two tests.
  EXPECT_EQ(Efp(displays[1])->HpdInterruptEnable, 0);
  EXPECT_EQ(lfp->PwmFreq, 1000u);
  EXPECT_TRUE(Bench().log.Contains("[INFO]:[EnumerateLFPPrivateData()]:[Mipi Dsi Number Of Data Lanes = 4]"));
  EXPECT_TRUE(Bench().log.Contains("[Mipi Dsi Panel PowerUp Delay(uS) = 10000]"));
  EXPECT_TRUE(Bench().log.Contains("[Mipi Dsi Panel PwmOn To Backlight Enable Delay(uS) = 1100]"));
  EXPECT_TRUE(Bench().log.Contains("[Mipi Dsi Panel Power Cycle Delay(uS) = 500000]"));
  EXPECT_TRUE(Bench().log.Contains("[Mipi Dsi Panel Color Depth = 24 bpp]"));
}

TEST_F(DisplayEnumeration, MipiColourFormatAndPanelIdentifier) {
  struct Case {
    uint8_t format;
    uint16_t panelId;
    UINT32 bpp;
    bool sequences;
  };
  // Formats 1 to 3 give 18 bpp and format 4 gives 24. Formats 0 and 5 lie just outside the range:
  // they leave the depth at 0 and log an error, but the rest of the record is still filled. The
  // row with panel identifier 7 is the one where the sequence block is not handed on; with
  // identifier 0 it is.
  const Case cases[] = {{1, 0, 18, true},  {2, 0, 18, true}, {3, 0, 18, true},
                        {4, 7, 24, false}, {0, 0, 0, true},  {5, 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format));
    VbtDescription d = Fixture("mipi-panel");
    d.panels.at(0).mipi->colorFormat = c.format;
    d.panels.at(0).mipi->panelId = c.panelId;
    const LFP_PRIVATE_DATA* lfp = FirstPanelOf(d);
    ASSERT_NE(lfp, nullptr);
    EXPECT_EQ(lfp->PanelColorDepth, c.bpp);
    EXPECT_EQ(Bench().log.Contains("[ERROR]:[EnumerateLFPPrivateData()]:[Incorrect MIPI Colour Format]"), c.bpp == 0);
    EXPECT_EQ(lfp->MipiSequenceBlock != nullptr, c.sequences);
    FreeAllDisplays();
  }
}

TEST_F(DisplayEnumeration, DpHdmiDviConnectorOnPort9SharesItsSlotAndAttachesWhatDetects) {
  // Setting the member directly is enough, since Enumerate() carries the set across the load and
  // installs it again.
  Detection::present = {DisplayTypeHdmi};
  Enumerate(Fixture("dp-hdmi-dvi-port9"));
  auto supported = Displays(&mSupportedDisplays);
  ASSERT_EQ(supported.size(), 3u);
  // One child entry gives three records in this fixed order. They share the DDI, the EFP index and
  // the AUX channel, and the dual-mode flag is set on the HDMI record alone.
  const UINT32 types[] = {DisplayTypeDp, DisplayTypeHdmi, DisplayTypeDvi};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(supported[i]->DisplayType, types[i]);
    EXPECT_EQ(supported[i]->DdiType, DdiTypeD);
    EXPECT_EQ(supported[i]->EfpIndex, 2u);
    EXPECT_EQ(Efp(supported[i])->AuxChannel, 0x30);
    EXPECT_EQ(Efp(supported[i])->DpDualModeHdmi, types[i] == DisplayTypeHdmi ? 1 : 0);
  }
  EXPECT_TRUE(Bench().log.Contains("[Display class is: DP with HDMI and DVI.]"));

  // Each supported record is offered to detection in turn. DP and DVI are refused by the double,
  // so one of the three ends up attached.
  EnumerateAttachedDisplays();
  auto attached = Displays(&mAttachedDisplays);
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0]->DisplayType, DisplayTypeHdmi);
  EXPECT_NE(attached[0], supported[1]) << "attached displays are copies";
  EXPECT_EQ(attached[0]->Attached, 1);
  EXPECT_EQ(supported[1]->Attached, 0) << "detection never touches the supported record";
  EXPECT_TRUE(Bench().log.Contains("[ERROR]:[GalDetectDisplayDevice()]:[DpDetectDisplayDevice() failed]"));
  EXPECT_TRUE(Bench().log.Contains("[DVI Detection - HdmiDetectDisplayDevice() failed]"));
  EXPECT_TRUE(Bench().log.Contains(
      "[INFO]:[EnumerateAttachedDisplays()]:[GalDetectDisplayDevice() failed for Display type: 3 and DDI type: 3]"));
}

TEST_F(DisplayEnumeration, OnlyTheFirstEightChildEntriesAreExamined) {
  VbtDescription d;
  for (uint8_t i = 0; i < 10; i++) {
    ChildDevice dp;
    dp.handle = 0x04;
    dp.deviceType = 0x68C6;
    // Ten entries cycle over ports 1, 2, 3, 1 and so on. Repeated ports are not merged, otherwise
    // three records would be left; the expected eight come purely from the limit on entries.
    dp.port = static_cast<uint8_t>(1 + i % 3);
    d.childDevices.push_back(dp);
  }
  Enumerate(d);
  EXPECT_EQ(Displays(&mSupportedDisplays).size(), 8u);
}

TEST_F(DisplayEnumeration, EdpOnAnotherDdiIsListedButNeverAttaches) {
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  d.childDevices[0].port = 1;  // DDI B
  // DisplayTypeNone is in the set on purpose. The double would accept it if it were asked, so the
  // panel can stay unattached only because the dispatch code refuses the type before it calls an
  // entry.
  Detection::present = {DisplayTypeEdp, DisplayTypeHdmi, DisplayTypeDvi, DisplayTypeDp, DisplayTypeNone};
  Enumerate(d);
  auto supported = Displays(&mSupportedDisplays);
  ASSERT_EQ(supported.size(), 4u);
  EXPECT_EQ(supported[0]->DeviceClass, DeviceClassLfp);
  // Just the type is withdrawn. The record stays in the list with its DDI and private data, so the
  // count and order of the supported displays are those of the unchanged laptop.
  EXPECT_EQ(supported[0]->DisplayType, DisplayTypeNone);
  EXPECT_EQ(supported[0]->DdiType, DdiTypeB);
  EXPECT_NE(supported[0]->PrivateData, nullptr) << "still filled";
  EXPECT_TRUE(Bench().log.Contains("[EXCEPTION]:[EnumerateSupportedDisplays()]:[Invalid EDP DDI Type: 1]\n"));
  EnumerateAttachedDisplays();
  for (DISPLAY_DEVICE* display : Displays(&mAttachedDisplays)) {
    EXPECT_NE(display->DeviceClass, DeviceClassLfp);
  }
  EXPECT_TRUE(Bench().log.Contains("[EXCEPTION]:[GalDetectDisplayDevice()]:[Unknown DisplayType]"));
}

TEST_F(DisplayEnumeration, ClosedLidSkipsPanelDetectionOnly) {
  struct Case {
    const char* name;
    std::optional<UINT32> lid;  // what the platform reports
    bool panelAttached;
  };
  // A reported value of 1 means open, and both other values tried, 0 and 2, count as closed. A lid
  // that is not reported counts as open, so a platform without that policy value still gets its
  // panel.
  const Case cases[] = {{"open", 1, true}, {"closed", 0, false}, {"closed (2)", 2, false}, {"not reported", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverVbtBench& local = Fresh();
    ASSERT_EQ(local.Load(Fixture("laptop-edp-hdmi-typec")), EFI_SUCCESS);
    StartPolicyWithLid(local, c.lid);
    Detection::Install({DisplayTypeEdp, DisplayTypeDp});
    EnumerateSupportedDisplays();
    EnumerateAttachedDisplays();
    auto attached = Displays(&mAttachedDisplays);
    // DP is present in every row and does not depend on the lid, so two displays are attached with
    // the panel and one without it.
    ASSERT_EQ(attached.size(), c.panelAttached ? 2u : 1u);
    EXPECT_EQ(attached.back()->DisplayType, DisplayTypeDp);
    EXPECT_EQ(local.log.Contains("[ERROR]:[GalDetectDisplayDevice()]:[LFP Lid is closed]"), !c.panelAttached);
    const bool panelAsked = std::count(Detection::asked.begin(), Detection::asked.end(), DisplayTypeEdp) != 0;
    EXPECT_EQ(panelAsked, c.panelAttached) << "a closed lid never reaches the panel's encoder";
    FreeAllDisplays();
  }
}

TEST_F(DisplayEnumeration, LidIsReadAgainAtDetection) {
  ASSERT_EQ(Bench().Load(Fixture("laptop-edp-hdmi-typec")), EFI_SUCCESS);
  sim::PolicyStandIn& policy = StartPolicyWithLid(Bench(), 1);
  Detection::Install({DisplayTypeEdp});
  EnumerateSupportedDisplays();
  // The policy was read with an open lid when it was started. Changing it between the two
  // enumeration steps shows that attaching the displays asks the platform again and stores the new
  // answer in mLidStatus.
  policy.SetLidStatus(0);  // closed after initialisation
  EnumerateAttachedDisplays();
  EXPECT_TRUE(Displays(&mAttachedDisplays).empty());
  EXPECT_EQ(mLidStatus, 0u);
}

TEST_F(DisplayEnumeration, FakeDviDisplayWhenNothingAttachesAndKvmrIsSet) {
  struct Case {
    const char* name;
    VbtDescription vbt;
    bool kvmr;
    bool fake;
    bool copyOfSupported;
  };
  // A VBT with one DP connector has no DVI record to copy, so the fake display must be built from
  // nothing.
  VbtDescription dpOnly;
  ChildDevice dp;
  dp.handle = 0x40;
  dp.deviceType = 0x68C6;
  dp.port = 2;
  dpOnly.childDevices = {dp};
  // The fake display needs two conditions together: nothing detected, which holds in every row,
  // and the KVMR option. The last row switches off the option alone and expects neither a display
  // nor a child. The first three rows tell the copied display from the one that is made up.
  const Case cases[] = {{"supported DVI", Fixture("laptop-edp-hdmi-typec"), true, true, true},
                        {"no DVI", dpOnly, true, true, false},
                        {"no displays", VbtDescription{}, true, true, false},
                        {"KVMR off", Fixture("laptop-edp-hdmi-typec"), false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverVbtBench& local = Fresh();
    VbtDescription d = c.vbt;
    d.features.bootToDviKvmr = c.kvmr;
    ASSERT_EQ(local.Load(d), EFI_SUCCESS);
    Detection::Install({});
    // Runs the whole chain in one call: supported displays, attached displays, the fake display if
    // needed, then the children.
    InitializeDisplayManager();
    auto attached = Displays(&mAttachedDisplays);
    auto children = Children();
    if (!c.fake) {
      EXPECT_TRUE(attached.empty());
      EXPECT_TRUE(children.empty());
      continue;
    }
    EXPECT_TRUE(local.log.Contains(
        "[INFO]:[InitializeDisplayManager()]:[No attached displays found. Boot to DVI/KVMR session option is "
        "enabled in VBT.]"));
    ASSERT_EQ(attached.size(), 1u);
    DISPLAY_DEVICE* dvi = attached[0];
    EXPECT_EQ(dvi->DisplayType, DisplayTypeDvi);
    EXPECT_EQ(dvi->DeviceClass, DeviceClassEfp);
    EXPECT_EQ(dvi->DdiType, DdiTypeB);
    EXPECT_EQ(dvi->EfpIndex, 0u);
    EXPECT_EQ(dvi->Edid, nullptr);
    EXPECT_EQ(dvi->Attached, 1);
    // The fake display is marked valid although its EDID pointer is null, so code that reads the
    // EDID cannot take this flag as proof that there is data.
    EXPECT_EQ(dvi->EdidValid, 1u);
    EXPECT_EQ(Efp(dvi)->PanelColorDepth, 24u);
    EXPECT_EQ(Efp(dvi)->GmbusPin, 2);
    EXPECT_EQ(Efp(dvi)->AuxChannel, c.copyOfSupported ? 0x10 : 0) << "a copy keeps the connector's fields";
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->IsDualDisplay, 0u);
    // The child refers to the record in the attached list itself, not to a further copy, so that
    // record has to live as long as the child does.
    EXPECT_EQ(children[0]->DisplayDevice[0], dvi);
  }
}

// Block 253 pairs against the attached displays.
TEST_F(DisplayEnumeration, ChildrenFollowTheBlock253PairingRules) {
  struct Expected {
    UINT32 first, second;  // display types; second 0 for a single display
  };
  struct Case {
    const char* name;
    std::optional<std::vector<DisplayPair>> pairs;
    std::set<UINT32> present;
    std::vector<Expected> children;
  };
  // Each pair holds two slot vectors: 0x08 is the panel, 0x04 the first external connector (HDMI
  // and DVI) and 0x40 the second (DP). A second value of 0 asks for a single display. An entry
  // yields a child only when everything it names is attached. If no entry yields one, each
  // attached display gets a child of its own; a single match is enough to suppress that, as the
  // third row shows.
  const Case cases[] = {
      {"pair with both attached",
       std::vector<DisplayPair>{{0x08, 0x04}},
       {DisplayTypeEdp, DisplayTypeHdmi},
       {{DisplayTypeEdp, DisplayTypeHdmi}}},
      {"pair with EFP 1 absent falls back to one child each",
       std::vector<DisplayPair>{{0x08, 0x04}},
       {DisplayTypeEdp, DisplayTypeDp},
       {{DisplayTypeEdp, 0}, {DisplayTypeDp, 0}}},
      {"a matching entry leaves other displays without a child",
       std::vector<DisplayPair>{{0x08, 0x04}, {0x40, 0}},
       {DisplayTypeEdp, DisplayTypeDp},
       {{DisplayTypeDp, 0}}},
      {"empty entries are skipped",
       std::vector<DisplayPair>{{0, 0}, {0x04, 0}},
       {DisplayTypeHdmi},
       {{DisplayTypeHdmi, 0}}},
      {"first of a slot's displays is taken",
       std::vector<DisplayPair>{{0x04, 0}},
       {DisplayTypeHdmi, DisplayTypeDvi},
       {{DisplayTypeHdmi, 0}}},
      {"every entry in order",
       std::vector<DisplayPair>{{0x08, 0x04}, {0x08, 0}, {0x04, 0}, {0x40, 0}},
       {DisplayTypeEdp, DisplayTypeHdmi, DisplayTypeDp},
       {{DisplayTypeEdp, DisplayTypeHdmi}, {DisplayTypeEdp, 0}, {DisplayTypeHdmi, 0}, {DisplayTypeDp, 0}}},
      {"no block 253", std::nullopt, {DisplayTypeEdp, DisplayTypeDp}, {{DisplayTypeEdp, 0}, {DisplayTypeDp, 0}}},
      {"nothing attached", std::vector<DisplayPair>{{0x08, 0}}, {}, {}},
      {"a vector of two slots names no single display",
       std::vector<DisplayPair>{{0x0C, 0}},
       {DisplayTypeEdp, DisplayTypeHdmi},
       {{DisplayTypeEdp, 0}, {DisplayTypeHdmi, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverVbtBench& local = Fresh();
    VbtDescription d = Fixture("laptop-edp-hdmi-typec");
    // An empty optional leaves block 253 out altogether, while an empty or unmatched entry keeps
    // the block. The two cases lead to the same fallback by different paths.
    d.displayPairs = c.pairs;
    ASSERT_EQ(local.Load(d), EFI_SUCCESS);
    Detection::Install(c.present);
    InitializeDisplayManager();
    auto children = Children();
    ASSERT_EQ(children.size(), c.children.size());
    for (size_t i = 0; i < children.size(); i++) {
      SCOPED_TRACE(i);
      const bool dual = c.children[i].second != 0;
      EXPECT_EQ(children[i]->IsDualDisplay, dual ? 1u : 0u);
      ASSERT_NE(children[i]->DisplayDevice[0], nullptr);
      EXPECT_EQ(children[i]->DisplayDevice[0]->DisplayType, c.children[i].first);
      if (dual) {
        ASSERT_NE(children[i]->DisplayDevice[1], nullptr);
        EXPECT_EQ(children[i]->DisplayDevice[1]->DisplayType, c.children[i].second);
      } else {
        // A single-display child must leave its second place null, since that and IsDualDisplay
        // have to agree.
        EXPECT_EQ(children[i]->DisplayDevice[1], nullptr);
      }
      EXPECT_EQ(children[i]->SupportedModes, nullptr);
    }
  }
}

// Bounds of block 2 and block 253: only what lies wholly inside the VBT is
// used. The bench's buffer ends where the VBT ends.
TEST_F(DisplayEnumeration, TruncatedChildTableAndOversizedPairCountStayInsideTheVbt) {
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  // Overrides only the stored count; the entries themselves are the fixture's own, so the block
  // claims far more than it holds.
  d.displayPairCountField = 0xFFFF;
  // The image is built once and loaded twice, first whole and then cut, so that the length is the
  // one thing that differs.
  const std::vector<uint8_t> full = BuildVbt(d);
  {
    Detection::Install({DisplayTypeEdp, DisplayTypeHdmi, DisplayTypeDp});
    ASSERT_EQ(Bench().Load(full), EFI_SUCCESS);
    InitializeDisplayManager();
    // The count says 65535; the 15 entries that fit are used (4 real ones).
    EXPECT_EQ(Children().size(), 4u);
    FreeAllDisplays();
  }
  // Cut the VBT in the middle of child entry 2 (the DP connector).
  const size_t block2 = Bench().OffsetOf(GetVbtBlockPtrTable()->pBlock2ChildDevices);
  // The cut lies 8 + 76 + 20 = 104 bytes past the block pointer: 8 bytes in front of the entries,
  // two whole entries of 38 bytes and 20 bytes of the third. That entry would need 122 bytes. The
  // offset is a plain number, worked out while the first image was loaded, so it stays usable
  // after Fresh() replaces that image.
  const size_t cut = block2 + 8 + 38 * 2 + 20;
  DriverVbtBench& local = Fresh();
  ASSERT_EQ(local.Load(full, static_cast<uint32_t>(cut)), EFI_SUCCESS);
  Detection::Install({DisplayTypeEdp, DisplayTypeHdmi, DisplayTypeDp});
  InitializeDisplayManager();
  auto supported = Displays(&mSupportedDisplays);
  // The two whole entries are the panel and the HDMI/DVI connector, which make three records.
  ASSERT_EQ(supported.size(), 3u) << "the cut entry is not a connector";
  EXPECT_EQ(supported.back()->DisplayType, DisplayTypeDvi);
  // Blocks 27, 42, 43 and 253 are beyond the cut: the panel's fields read as
  // absent and every attached display gets its own child.
  EXPECT_EQ(Lfp(supported[0])->PowerUpDelay, 0u);
  EXPECT_EQ(Lfp(supported[0])->PwmFreq, 0u);
  // DP is in the detection set but no longer has a record to detect, so the panel and HDMI are the
  // two that get a child.
  EXPECT_EQ(Children().size(), 2u);
}

TEST_F(DisplayEnumeration, SparseVbtsLeaveAbsentFieldsZero) {
  struct Case {
    const char* name;
    VbtDescription vbt;
    bool panelBlocksAbsent;
    std::optional<UINT8> panelIndex;
  };
  VbtDescription noBlocks = Fixture("laptop-edp-hdmi-typec");
  // The child device table stays in, so the connectors are still found; what goes is the blocks
  // their records would be filled from.
  noBlocks.omitBlocks = {1, 27, 28, 40, 42, 43, 253};
  VbtDescription mipiWithoutBlock52 = Fixture("mipi-panel");
  mipiWithoutBlock52.omitBlocks = {52, 53};
  // The first two rows lose the same fields for different reasons: once the blocks are missing,
  // once they are present but the index 200 lies outside them. The MIPI row keeps its panel
  // blocks, which is why its flag is false and the zero checks are skipped for it.
  const Case cases[] = {{"panel and feature blocks missing", noBlocks, true, {}},
                        {"panel index beyond every table", Fixture("laptop-edp-hdmi-typec"), true, 200},
                        {"MIPI panel without blocks 52 and 53", mipiWithoutBlock52, false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverVbtBench& local = Fresh();
    ASSERT_EQ(local.Load(c.vbt), EFI_SUCCESS);
    if (c.panelIndex) {
      SetPanelIndex(*c.panelIndex);
    }
    Detection::Install({DisplayTypeEdp, DisplayTypeMipi, DisplayTypeDp});
    InitializeDisplayManager();
    auto supported = Displays(&mSupportedDisplays);
    ASSERT_FALSE(supported.empty());
    const LFP_PRIVATE_DATA* lfp = Lfp(supported[0]);
    if (c.panelBlocksAbsent) {
      EXPECT_EQ(lfp->PwmFreq, 0u);
      EXPECT_EQ(lfp->PanelDtd[0], 0);
      EXPECT_EQ(lfp->DownspreadEnable, 0);
      EXPECT_EQ(lfp->IsT3OptimizationEnabled, 0);
    }
    if (supported[0]->DisplayType == DisplayTypeMipi) {
      // The buffer is allocated even without a record to copy, so code using a MIPI panel's
      // configuration finds zeros and not a null pointer. The sequence block, being a pointer into
      // the VBT, has nothing to point at and stays null.
      ASSERT_NE(lfp->MipiConfig, nullptr) << "zero-filled, never a read beyond the VBT";
      EXPECT_EQ(lfp->MipiConfig[0], 0);
      EXPECT_EQ(lfp->MipiSequenceBlock, nullptr);
      EXPECT_TRUE(local.log.Contains("is not in the VBT"));
    }
    // Missing panel data does not stop the later steps; the displays are still detected and given
    // children.
    EXPECT_FALSE(Children().empty());
  }
}

// The panel tables hold 16 panels and block 52 holds MIPI records for 6:
// a panel index past them has no data there, and what lies at its offsets
// belongs to the next table (names, brightness bytes, power timings).
TEST_F(DisplayEnumeration, PanelIndexPastItsTablesReadsAsAMissingPanel) {
  // eDP panel 16: every per-panel field is absent, the connector's own
  // fields stay.
  const LFP_PRIVATE_DATA* edp = FirstPanelOf(Fixture("laptop-edp-hdmi-typec"), 16);
  ASSERT_NE(edp, nullptr);
  // The array must be at least as long as the largest of the three fields compared, because memcmp
  // reads as many bytes as the field has.
  const UINT8 zeros[18] = {};
  EXPECT_EQ(memcmp(edp->PanelDtd, zeros, sizeof(edp->PanelDtd)), 0);
  EXPECT_EQ(memcmp(edp->PanelPnpId, zeros, sizeof(edp->PanelPnpId)), 0);
  EXPECT_EQ(memcmp(edp->PanelName, zeros, sizeof(edp->PanelName)), 0);
  EXPECT_EQ(edp->PowerUpDelay, 0u);
  EXPECT_EQ(edp->PowerCycleDelay, 0u);
  // Absent data does not read as 0 here, because the depth is decoded from a code and code 0
  // stands for 18 bpp.
  EXPECT_EQ(edp->PanelColorDepth, 18u) << "depth code 0 of an absent block 27";
  EXPECT_EQ(edp->BacklightControlMethod, 0);
  EXPECT_EQ(edp->PwmFreq, 0u);
  EXPECT_EQ(edp->CurrentBacklightBrightnessValue, 0u);
  EXPECT_EQ(edp->PwmSourceSelection, 0);
  // The record keeps the index exactly as block 40 gave it. It is not clamped, so later code must
  // not use it as a table index without a range check.
  EXPECT_EQ(edp->PanelIndex, 16u);
  EXPECT_EQ(edp->AuxChannel, 0x40) << "the connector's own field";
  EXPECT_TRUE(Bench().log.Contains(
      "[EXCEPTION]:[EnumerateLFPPrivateData()]:[Panel index 16 is beyond the VBT's panel tables]\n"));
  FreeAllDisplays();

  // MIPI panels 6 and 15: no record in block 52, so nothing is copied; the
  // panel tables of blocks 42 and 43 still hold them.
  for (UINT8 index : {UINT8{6}, UINT8{15}}) {
    SCOPED_TRACE(int(index));
    const LFP_PRIVATE_DATA* mipi = FirstPanelOf(Fixture("mipi-panel"), index);
    ASSERT_NE(mipi, nullptr);
    ASSERT_NE(mipi->MipiConfig, nullptr);
    const std::vector<UINT8> none(122, 0);
    EXPECT_EQ(std::vector<UINT8>(mipi->MipiConfig, mipi->MipiConfig + 122), none);
    EXPECT_EQ(std::vector<UINT8>(mipi->MipiPps, mipi->MipiPps + 10), std::vector<UINT8>(10, 0));
    EXPECT_EQ(std::vector<UINT8>(mipi->MipiPwmBacklightDelays, mipi->MipiPwmBacklightDelays + 4),
              std::vector<UINT8>(4, 0));
    EXPECT_EQ(mipi->MipiSequenceBlock, nullptr) << "an absent record names no panel";
    // The colour format is taken from the zero-filled configuration record, and format 0 has no
    // depth.
    EXPECT_EQ(mipi->PanelColorDepth, 0u);
    EXPECT_TRUE(Bench().log.Contains("[EXCEPTION]:[EnumerateLFPPrivateData()]:[MIPI configuration of panel index " +
                                     std::to_string(index) + " is not in the VBT]\n"));
    // Indexes 6 and 15 are still within the 16 entries of the general panel tables, so just the
    // block 52 message may appear.
    EXPECT_FALSE(Bench().log.Contains("beyond the VBT's panel tables"));
    FreeAllDisplays();
  }
  // Panel 5, the last record block 52 holds, is copied from its place.
  const LFP_PRIVATE_DATA* last = FirstPanelOf(Fixture("mipi-panel"), 5);
  ASSERT_NE(last, nullptr);
  const UINT8* block52 = GetVbtBlockPtrTable()->pBlock52MipiConfig;
  // Panel 5 starts at 3 + 610 = 613 and ends at 735, exactly where the power timings begin. Its
  // timings end at 795 in the same way. It is therefore the highest index whose bytes still belong
  // to its own array.
  EXPECT_EQ(memcmp(last->MipiConfig, block52 + 3 + 122 * 5, 122), 0);
  EXPECT_EQ(memcmp(last->MipiPps, block52 + 735 + 10 * 5, 10), 0);
  EXPECT_EQ(memcmp(last->MipiPwmBacklightDelays, block52 + 795 + 4 * 5, 4), 0);
  EXPECT_FALSE(Bench().log.Contains("is not in the VBT"));
}

// Per-panel bits of blocks 27 and 40 are read at the panel's own bit: a
// neighbour's bit does not count, and panel 15 owns the top bit.
TEST_F(DisplayEnumeration, PerPanelFlagBitsBelongToTheirPanelOnly) {
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  // The copy has to be taken before the flags below are cleared, since panels 3 and 15 are meant
  // to keep them set.
  sim::vbt::Panel neighbour = d.panels.at(2);
  d.panels.at(2).edp->t3Optimization = false;
  d.panels.at(2).edp->fastLinkTraining = false;
  d.panels.at(2).downspread = false;
  // With panel 3 set and panel 2 clear, a read that is one bit too high for panel 2 would return 1
  // and fail.
  d.panels[3] = neighbour;
  d.panels[15] = neighbour;
  const LFP_PRIVATE_DATA* two = FirstPanelOf(d);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->IsT3OptimizationEnabled, 0);
  EXPECT_EQ(two->FastLinkTrainingSupported, 0);
  EXPECT_EQ(two->DownspreadEnable, 0);
  FreeAllDisplays();
  // The same description is loaded again, but block 40 now names panel 15 in place of the
  // fixture's panel 2.
  const LFP_PRIVATE_DATA* fifteen = FirstPanelOf(d, 15);
  ASSERT_NE(fifteen, nullptr);
  EXPECT_EQ(fifteen->IsT3OptimizationEnabled, 1);
  EXPECT_EQ(fifteen->FastLinkTrainingSupported, 1);
  EXPECT_EQ(fifteen->DownspreadEnable, 1);
  EXPECT_EQ(fifteen->PanelColorDepth, 30u) << "the top two bits of the depth word";
  EXPECT_EQ(fifteen->EdpSwingTableSelect, 5) << "the top four bits of the swing word";
  FreeAllDisplays();
}

TEST_F(DisplayEnumeration, DisplayWithoutPrivateDataNeverReachesDetection) {
  // Allocation 2 is the eDP panel's private data, allocation 4 the HDMI
  // display's.
  struct Case {
    uint64_t allocation;
    UINT32 type;
  };
  // Each display takes one allocation for its record and one for its private data: eDP uses 1 and
  // 2, HDMI uses 3 and 4.
  for (const Case& c : {Case{2, DisplayTypeEdp}, Case{4, DisplayTypeHdmi}}) {
    SCOPED_TRACE(c.type);
    DriverVbtBench& local = Fresh();
    ASSERT_EQ(local.Load(Fixture("laptop-edp-hdmi-typec")), EFI_SUCCESS);
    Detection::Install({DisplayTypeEdp, DisplayTypeHdmi, DisplayTypeDvi, DisplayTypeDp});
    local.FailAllocationNumber(c.allocation);
    EnumerateSupportedDisplays();
    auto supported = Displays(&mSupportedDisplays);
    // A failed private data allocation does not remove the record from the supported list, so
    // later steps have to expect a display whose PrivateData is null.
    ASSERT_EQ(supported.size(), 4u);
    EnumerateAttachedDisplays();
    // The type is in the detection set and would be accepted, so a count of 0 shows that the
    // display was passed over before detection. The other three still attach, including DVI on the
    // same connector as HDMI.
    EXPECT_EQ(std::count(Detection::asked.begin(), Detection::asked.end(), c.type), 0);
    auto attached = Displays(&mAttachedDisplays);
    EXPECT_EQ(attached.size(), 3u);
    for (DISPLAY_DEVICE* display : attached) {
      EXPECT_NE(display->DisplayType, c.type);
      EXPECT_NE(display->PrivateData, nullptr);
    }
    char line[160];
    std::snprintf(line, sizeof(line),
                  "[EXCEPTION]:[EnumerateAttachedDisplays()]:[Display type %x on DDI type %x has no private data and "
                  "is not detected]\n",
                  c.type, c.type == DisplayTypeEdp ? DdiTypeA : DdiTypeB);
    EXPECT_TRUE(local.log.Contains(line)) << local.log.All();
    FreeAllDisplays();
    EXPECT_EQ(local.OutstandingAllocations(), 0u);
  }
}

TEST_F(DisplayEnumeration, LidSeenByAnEarlierStartIsForgottenWhenThePlatformStopsReportingIt) {
  ASSERT_EQ(Bench().Load(Fixture("laptop-edp-hdmi-typec")), EFI_SUCCESS);
  // Reported as closed, so mLidStatus holds 0 when the second start begins.
  sim::PolicyStandIn& policy = StartPolicyWithLid(Bench(), 0);
  Detection::Install({DisplayTypeEdp});
  EnumerateSupportedDisplays();
  EnumerateAttachedDisplays();
  EXPECT_TRUE(Displays(&mAttachedDisplays).empty()) << "closed lid";

  // Stop, and a later first Start on a platform that no longer reports the
  // lid: its panel is behind an open lid.
  FreeAllDisplays();
  policy.SetLidStatus(std::nullopt);
  // The test stays on the same bench without Fresh(), so the driver's globals still carry the
  // values of the first start. These two calls have to replace them: a leftover 0 in mLidStatus
  // would keep the panel from being detected.
  ASSERT_EQ(PlatformPolicyInit(), EFI_SUCCESS);
  InitializePlatformParams();
  EXPECT_EQ(mLidStatusSupported, 0);
  EnumerateSupportedDisplays();
  EnumerateAttachedDisplays();
  ASSERT_EQ(Displays(&mAttachedDisplays).size(), 1u);
  EXPECT_EQ(Displays(&mAttachedDisplays)[0]->DisplayType, DisplayTypeEdp);
  EXPECT_EQ(mLidStatus, 1u);
}

TEST_F(DisplayEnumeration, FakeCopyOfADviWithAnEdidDropsAndFreesIt) {
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  d.features.bootToDviKvmr = true;
  Enumerate(d);
  // Third in the order eDP, HDMI, DVI, DP; the next line confirms it.
  DISPLAY_DEVICE* dvi = Displays(&mSupportedDisplays).at(2);
  ASSERT_EQ(dvi->DisplayType, DisplayTypeDvi);
  UINT8 edid[128] = {0x00, 0xFF};
  // Enumeration leaves the EDID null, so one is planted here. It has to come from the pool because
  // FreeAllDisplays() will free it together with the record.
  dvi->Edid = static_cast<UINT8*>(AllocateCopyPool(sizeof(edid), edid));
  dvi->EdidSize = sizeof(edid);
  AddFakeDviDisplay();
  auto attached = Displays(&mAttachedDisplays);
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0]->Edid, nullptr);
  EXPECT_EQ(attached[0]->EdidSize, 0u);
  FreeAllDisplays();
  // The fake display starts as a copy of the supported one and so receives an EDID buffer of its
  // own. Merely clearing the pointer would satisfy the checks above but leave that buffer counted
  // here.
  EXPECT_EQ(Bench().OutstandingAllocations(), 0u);
}

TEST_F(DisplayEnumeration, CopyOfOwnsItsEdidAndPrivateData) {
  Enumerate(Fixture("mipi-panel"));
  DISPLAY_DEVICE* original = Displays(&mSupportedDisplays).at(0);
  UINT8 edid[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  original->Edid = static_cast<UINT8*>(AllocateCopyPool(sizeof(edid), edid));
  original->EdidSize = sizeof(edid);
  // The record, its EDID and its private data get new buffers. The private data is copied byte for
  // byte, so pointers stored inside it, such as MipiConfig, still refer to the original's buffers.
  DISPLAY_DEVICE* copy = CopyOf(original);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Edid, original->Edid);
  EXPECT_EQ(0, memcmp(copy->Edid, edid, sizeof(edid)));
  EXPECT_NE(copy->PrivateData, original->PrivateData);
  EXPECT_EQ(0, memcmp(copy->PrivateData, original->PrivateData, sizeof(LFP_PRIVATE_DATA)));
  EXPECT_EQ(Lfp(copy)->MipiConfig, Lfp(original)->MipiConfig) << "pointers inside the private data are shared";
  // The copy must be on the attached list, because that is where FreeAttachedDisplays() looks for
  // what it frees.
  InsertTailList(&mAttachedDisplays, &copy->Link);
  FreeAttachedDisplays();
  EXPECT_EQ(0, memcmp(Lfp(original)->MipiConfig, GetVbtBlockPtrTable()->pBlock52MipiConfig + 3, 122))
      << "freeing the copy leaves the shared buffers to the supported display";
  FreeAllDisplays();
  // Shared buffers have one owner, the supported display. The count returns to zero only if they
  // were freed with it.
  EXPECT_EQ(Bench().OutstandingAllocations(), 0u);
}

TEST_F(DisplayEnumeration, GetDisplayDeviceFromVectorFindsTheFirstAttachedDisplayOfASlot) {
  // A non-null value is planted so that the check for null proves the function cleared the output
  // on failure. It is never dereferenced.
  DISPLAY_DEVICE* found = reinterpret_cast<DISPLAY_DEVICE*>(1);
  ASSERT_EQ(Bench().Load(Fixture("laptop-edp-hdmi-typec")), EFI_SUCCESS);
  EXPECT_EQ(GetDisplayDeviceFromVector(0x08, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(Bench().log.Contains("No valid display found")) << "an empty list is not an exception";

  Detection::Install({DisplayTypeEdp, DisplayTypeHdmi, DisplayTypeDvi});
  EnumerateSupportedDisplays();
  EnumerateAttachedDisplays();
  // The panel contributes 0x08, and HDMI and DVI both contribute 0x04, which gives 0x0C. Two
  // displays of one slot add a single bit, so the vector tells nothing about how many displays are
  // attached.
  EXPECT_EQ(GetAttachedDisplaysVector(), 0x0C);
  ASSERT_EQ(GetDisplayDeviceFromVector(0x08, &found), EFI_SUCCESS);
  EXPECT_EQ(found->DisplayType, DisplayTypeEdp);
  ASSERT_EQ(GetDisplayDeviceFromVector(0x04, &found), EFI_SUCCESS);
  // HDMI and DVI are both attached in slot 0x04; HDMI comes first in the list and is the one
  // returned.
  EXPECT_EQ(found->DisplayType, DisplayTypeHdmi);
  EXPECT_EQ(GetDisplayDeviceFromVector(0x40, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(Bench().log.Contains("[EXCEPTION]:[GetDisplayDeviceFromVector()]:[No valid display found.]"));
  EXPECT_EQ(GetDisplayDeviceFromVector(0x08, nullptr), EFI_INVALID_PARAMETER);

  // An empty vector names no display, not even an attached record outside every slot.
  DISPLAY_DEVICE* slotless = CopyOf(Displays(&mAttachedDisplays).at(1));
  ASSERT_NE(slotless, nullptr);
  // This index is one past the last valid slot, so the record has no bit of its own and the vector
  // below stays 0x0C. If lookup compared vectors without treating 0 separately, this record would
  // match an empty vector.
  slotless->EfpIndex = EFP_INDEX_COUNT;
  InsertTailList(&mAttachedDisplays, &slotless->Link);
  EXPECT_EQ(GetAttachedDisplaysVector(), 0x0C);
  EXPECT_EQ(GetDisplayDeviceFromVector(0, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
}

TEST_F(DisplayEnumeration, NoVbtMeansNoDisplays) {
  // Nothing has been loaded since SetUp(), so the function must log the missing block table and
  // leave its lists empty but initialised.
  InitializeDisplayManager();
  EXPECT_TRUE(Bench().log.Contains("[EXCEPTION]:[InitializeDisplayManager()]:[GetVbtBlockPtrTable() failed.]"));
  EXPECT_TRUE(IsListEmpty(&mSupportedDisplays));
  EXPECT_TRUE(IsListEmpty(&mDxeGfxChildDeviceList));
}

// The k-th allocation of InitializeDisplayManager failing: the line of the
// step that made it, with that step's function name. The steps before it ran
// exactly as without the failure, so k names one step.
TEST_F(DisplayEnumeration, EachFailingAllocationLogsTheLineOfItsStep) {
  // The expected lines are complete, with function name and line end, because the same kind of
  // allocation is made in several functions and the message has to identify the one that failed.
  const std::string display =
      "[EXCEPTION]:[EnumerateSupportedDisplays()]:[AllocateZeroPool() for DISPLAY_DEVICE failed]\n";
  const std::string lfp = "[EXCEPTION]:[EnumerateLFPPrivateData()]:[Out of memory!!]\n";
  const std::string efp = "[EXCEPTION]:[EnumerateEFPPrivateData()]:[AllocateZeroPool() for EFP_PRIVATE_DATA failed]\n";
  const std::string copy =
      "[EXCEPTION]:[EnumerateAttachedDisplays()]:[AllocateCopyPool() for DISPLAY_DEVICE failed.]\n";
  const std::string child =
      "[EXCEPTION]:[EnumerateDxeGfxChildDevices()]:[AllocateZeroPool() for DXE_GFX_CHILD_DEVICE failed]\n";
  const std::string info =
      "[EXCEPTION]:[EnumerateDxeGfxChildDevices()]:[AllocateZeroPool() for GFX_CHILD_INFO failed]\n";
  const std::string fakeCopy = "[EXCEPTION]:[AddFakeDviDisplay()]:[AllocateCopyPool() for DISPLAY_DEVICE failed]\n";
  const std::string fakeDisplay = "[EXCEPTION]:[AddFakeDviDisplay()]:[AllocateZeroPool() for DISPLAY_DEVICE failed]\n";
  const std::string fakeEfp = "[EXCEPTION]:[AddFakeDviDisplay()]:[AllocateZeroPool() for EFP_PRIVATE_DATA failed]\n";

  // This connector has a DVI record, so with nothing detected the fake display is copied from it.
  // The empty description next to it has no record to copy, which forces the made-up display.
  VbtDescription kvmrDviConnector = Fixture("dp-hdmi-dvi-port9");
  kvmrDviConnector.features.bootToDviKvmr = true;
  VbtDescription kvmrNothing;
  kvmrNothing.features.bootToDviKvmr = true;
  struct Case {
    const char* name;
    VbtDescription vbt;
    std::set<UINT32> present;
    std::vector<std::string> lines;  // by allocation number, from 1
  };
  // The position in each list is the allocation number. The laptop needs 8 for its four records, 8
  // for their copies and 8 for four children, 24 in all. On port 9 the three copies are made
  // before detection refuses them, so allocations 7 to 12 are copies and the fake display starts
  // at 13. A copy counts as two, record and private data, since no EDID is set.
  const Case cases[] = {
      {"laptop, everything detected",
       Fixture("laptop-edp-hdmi-typec"),
       {DisplayTypeEdp, DisplayTypeHdmi, DisplayTypeDvi, DisplayTypeDp},
       // eDP, HDMI, DVI, DP records and private data; their copies; the
       // four block 253 children.
       {display, lfp,  display, efp,  display, efp,  display, efp,  copy,  copy, copy,  copy,
        copy,    copy, copy,    copy, child,   info, child,   info, child, info, child, info}},
      {"MIPI panel buffers",
       Fixture("mipi-panel"),
       {},
       {display, lfp, "[WARNING]:[EnumerateLFPPrivateData()]:[No memory to allocate for MIPI_CONF]\n",
        "[WARNING]:[EnumerateLFPPrivateData()]:[No memory to allocate for MIPI_PPS]\n",
        "[EXCEPTION]:[EnumerateLFPPrivateData()]:[No memory to allocate for MIPI_PWM_BACKLIGHT_DELAYS]\n", display,
        efp}},
      {"fake DVI copied from the supported DVI",
       kvmrDviConnector,
       {},
       {display, efp, display, efp, display, efp, copy, copy, copy, copy, copy, copy, fakeCopy, fakeCopy, child, info}},
      {"fake DVI made up", kvmrNothing, {}, {fakeDisplay, fakeEfp, child, info}},
  };
  for (const Case& c : cases) {
    for (size_t k = 1; k <= c.lines.size(); k++) {
      SCOPED_TRACE(testing::Message() << c.name << ", allocation " << k);
      DriverVbtBench& local = Fresh();
      ASSERT_EQ(local.Load(c.vbt), EFI_SUCCESS);
      Detection::Install(c.present);
      // Set after the load, so that number 1 is the first allocation of
      // InitializeDisplayManager().
      local.FailAllocationNumber(k);
      InitializeDisplayManager();
      const std::string& expected = c.lines[k - 1];
      // Exactly one match is required: the failing step must log its line, and must not log it
      // again from a later step.
      EXPECT_EQ(local.log.Count(expected), 1u) << local.log.All();
      // A failed copy is also logged by CopyOf itself.
      const bool copyFailed = expected == copy || expected == fakeCopy;
      // The line must also be absent for every other step, which shows that those allocations are
      // not made through CopyOf().
      EXPECT_EQ(local.log.Contains("[EXCEPTION]:[CopyOf()]:[Out of memory!!]\n"), copyFailed);
      FreeAllDisplays();
      EXPECT_EQ(local.OutstandingAllocations(), 0u);
    }
  }
}

// Every allocation of the enumeration failing in turn: each step stops with
// its message, the lists stay well formed and clean-up frees everything.
TEST_F(DisplayEnumeration, AllocationFailureAtEveryStepLeavesNoLeakAndWellFormedLists) {
  for (const char* fixture : {"laptop-edp-hdmi-typec", "mipi-panel"}) {
    uint64_t allocations = 0;
    {
      // A first run without failures finds out how many allocations there are, so the loop below
      // follows the code when steps are added or removed.
      DriverVbtBench& probe = Fresh();
      ASSERT_EQ(probe.Load(Fixture(fixture)), EFI_SUCCESS);
      Detection::Install({DisplayTypeEdp, DisplayTypeMipi, DisplayTypeHdmi, DisplayTypeDvi, DisplayTypeDp});
      InitializeDisplayManager();
      // Read after a complete run with every type detected, which takes the MIPI fixture further
      // than the test above, where nothing is detected and no copies or children are made.
      allocations = probe.AllocationCount();
      FreeAllDisplays();
      EXPECT_EQ(probe.OutstandingAllocations(), 0u);
    }
    // Guards against a run that ends early: with a count near zero the loop would check almost
    // nothing and still pass.
    ASSERT_GT(allocations, 10u);
    for (uint64_t k = 1; k <= allocations; k++) {
      SCOPED_TRACE(testing::Message() << fixture << " allocation " << k);
      DriverVbtBench& local = Fresh();
      ASSERT_EQ(local.Load(Fixture(fixture)), EFI_SUCCESS);
      Detection::Install({DisplayTypeEdp, DisplayTypeMipi, DisplayTypeHdmi, DisplayTypeDvi, DisplayTypeDp});
      local.FailAllocationNumber(k);
      InitializeDisplayManager();
      // A child on the list must be complete even when memory ran out while the list was being
      // built: it has its info record and a first display.
      for (GFX_CHILD_INFO* child : Children()) {
        ASSERT_NE(child, nullptr);
        EXPECT_NE(child->DisplayDevice[0], nullptr);
      }
      // The results are not needed. The walk itself is the check, as it has to get back to the
      // list head and find a valid record at each node.
      Displays(&mSupportedDisplays);
      Displays(&mAttachedDisplays);
      // Both levels are accepted because the first two MIPI buffers report a failed allocation as
      // a warning, while the other steps report an exception.
      EXPECT_TRUE(local.log.Contains("[EXCEPTION]") || local.log.Contains("[WARNING]"));
      FreeAllDisplays();
      EXPECT_EQ(local.OutstandingAllocations(), 0u);
    }
  }
}

}  // namespace
