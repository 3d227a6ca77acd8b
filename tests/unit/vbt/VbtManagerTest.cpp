// The VBT manager: signature test, block walk and its bounds, the block
// table, GetDdiType and the policy hand-over.
#include <gtest/gtest.h>

#include <cstdio>

#include "display/DisplayDevice.h"
#include "driver/PlatformPolicy.h"
#include "driver/VbtManager.h"
#include "unit/vbt/DriverVbtBench.h"

namespace {

using sim::vbt::BuildVbt;
using sim::vbt::RawBlock;
using sim::vbt::VbtDescription;
using tavix::test::DriverVbtBench;
using tavix::test::Fixture;

// A block the tests look for after the block under test.
RawBlock Marker(uint8_t id = 51) { return RawBlock{id, std::vector<uint8_t>(9, 0), std::nullopt}; }

TEST(VbtManager, TablePointsAtEachBlockOfTheFixture) {
  DriverVbtBench bench;
  ASSERT_EQ(bench.Load(Fixture("laptop-edp-hdmi-typec")), EFI_SUCCESS);
  VBT_BLOCK_PTR_TABLE* table = GetVbtBlockPtrTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(bench.OffsetOf(table->pVbtHeader), 0u);
  EXPECT_EQ(bench.OffsetOf(table->pBdbHeader), 0x30u);
  EXPECT_EQ(GetBdbVersion(), 208);
  // The first block sits right after the BDB header.
  EXPECT_EQ(bench.OffsetOf(table->pBlock1Features), 0x46u);
  const std::pair<const UINT8*, uint8_t> present[] = {{table->pBlock1Features, 1},     {table->pBlock2ChildDevices, 2},
                                                      {table->pBlock27Edp, 27},        {table->pBlock28EfpTimings, 28},
                                                      {table->pBlock40LfpOptions, 40}, {table->pBlock42LfpData, 42},
                                                      {table->pBlock43Backlight, 43},  {table->pBlock253Configs, 253}};
  for (const auto& [block, id] : present) {
    ASSERT_NE(block, nullptr) << "block " << int(id);
    EXPECT_EQ(block[0], id);
  }
  EXPECT_EQ(table->pBlock20Modes, nullptr);
  EXPECT_EQ(table->pBlock51BootMode, nullptr);
  EXPECT_EQ(table->pBlock52MipiConfig, nullptr);
  EXPECT_EQ(table->pBlock53MipiSeq, nullptr);
  EXPECT_EQ(GetVbtPanelIndex(), 2);
}

TEST(VbtManager, LaterBlockWithTheSameIdReplacesTheEarlierOne) {
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  d.extraBlocks.push_back(RawBlock{1, {0, 0, 0, 0, 0}, std::nullopt});
  DriverVbtBench bench;
  ASSERT_EQ(bench.Load(d), EFI_SUCCESS);
  std::vector<uint8_t> vbt = BuildVbt(d);
  const size_t lastBlock = vbt.size() - 8;
  EXPECT_EQ(bench.OffsetOf(GetVbtBlockPtrTable()->pBlock1Features), lastBlock);
}

// Block 53 from version 3 is skipped by its u32 size; before that by the
// frame's u16. Each raw block below carries a misleading value in the other
// size, so only the right one reaches the marker block after it.
TEST(VbtManager, Block53IsSkippedBySizeOfItsVersion) {
  struct Case {
    const char* name;
    RawBlock block;
  };
  const Case cases[] = {
      // Version 2: u16 size 9; bytes 4-7 look like a u32 of 0x40.
      {"version 2", RawBlock{53, {2, 0x40, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}, std::nullopt}},
      // Version 3: u32 size 4 at offset 4, then 4 bytes; the u16 says 1.
      {"version 3", RawBlock{53, {3, 4, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}, uint16_t{1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VbtDescription d;
    d.extraBlocks = {c.block, Marker()};
    DriverVbtBench bench;
    ASSERT_EQ(bench.Load(d), EFI_SUCCESS);
    ASSERT_NE(GetVbtBlockPtrTable()->pBlock53MipiSeq, nullptr);
    ASSERT_NE(GetVbtBlockPtrTable()->pBlock51BootMode, nullptr);
    EXPECT_EQ(GetVbtBlockPtrTable()->pBlock51BootMode[0], 51);
    EXPECT_TRUE(bench.log.Contains(std::string("pBlock53MipiSeq->Version = ") + std::to_string(c.block.bytes[0])));
  }
}

TEST(VbtManager, SignatureTestComparesOnlyTheByteSum) {
  struct Case {
    const char* signature;
    EFI_STATUS status;
  };
  const Case cases[] = {{"$VBT", EFI_SUCCESS},   {"TBV$", EFI_SUCCESS},   {"V$TB", EFI_SUCCESS},
                        {"$VBU", EFI_NOT_FOUND}, {"#VBT", EFI_NOT_FOUND}, {"VBT ", EFI_NOT_FOUND}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    VbtDescription d = Fixture("laptop-edp-hdmi-typec");
    d.signature = c.signature;
    DriverVbtBench bench;
    EXPECT_EQ(bench.Load(d), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_NE(GetVbtBlockPtrTable(), nullptr);
    } else {
      EXPECT_EQ(GetVbtBlockPtrTable(), nullptr);
      EXPECT_EQ(mVbtAddress, 0u);
      EXPECT_TRUE(bench.log.Contains("[EXCEPTION]:[InitializeVbtManager()]:[$VBT Not Found.]"));
    }
  }
}

TEST(VbtManager, GetDdiTypeMapsEveryVbtPortNumber) {
  DriverVbtBench bench;
  const std::pair<UINT8, UINT32> cases[] = {{10, DdiTypeA},    {1, DdiTypeB},  {7, DdiTypeB},  {2, DdiTypeC},
                                            {8, DdiTypeC},     {3, DdiTypeD},  {9, DdiTypeD},  {11, DdiTypeE},
                                            {12, DdiTypeE},    {13, DdiTypeF}, {14, DdiTypeF}, {21, DdiTypeMipiA},
                                            {23, DdiTypeMipiC}};
  for (const auto& [port, ddi] : cases) {
    EXPECT_EQ(GetDdiType(port), ddi) << "port " << int(port);
  }
  EXPECT_FALSE(bench.log.Contains("Invalid VBT port number"));
  for (UINT8 port : {0, 4, 5, 6, 15, 22, 255}) {
    bench.log.Clear();
    EXPECT_EQ(GetDdiType(port), DdiTypeA) << "port " << int(port);
    EXPECT_TRUE(bench.log.Contains("[EXCEPTION]:[GetDdiType()]:[Invalid VBT port number is provided as input.]"));
  }
}

// The walk and the readers stay inside the smaller of the header's size and
// the size the platform reported. The bench's buffer ends exactly there, so
// the address sanitizer catches any read beyond.
TEST(VbtManager, WalkStopsAtTheSmallerOfHeaderAndPolicySize) {
  VbtDescription d = Fixture("laptop-edp-hdmi-typec");
  const std::vector<uint8_t> full = BuildVbt(d);
  // Cut right after block 2: everything from block 27 on is out of reach.
  size_t cut = 0;
  {
    DriverVbtBench probe;
    ASSERT_EQ(probe.Load(full), EFI_SUCCESS);
    const size_t block2 = probe.OffsetOf(GetVbtBlockPtrTable()->pBlock2ChildDevices);
    cut = block2 + 3 + (full[block2 + 1] | (full[block2 + 2] << 8));
  }

  struct Case {
    const char* name;
    std::optional<uint16_t> headerSize;
    std::optional<uint32_t> policySize;
  };
  const Case cases[] = {{"header size", static_cast<uint16_t>(cut), std::nullopt},
                        {"policy size", std::nullopt, static_cast<uint32_t>(cut)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VbtDescription cutDescription = d;
    cutDescription.vbtSizeField = c.headerSize;
    DriverVbtBench bench;
    ASSERT_EQ(bench.Load(BuildVbt(cutDescription), c.policySize), EFI_SUCCESS);
    EXPECT_EQ(mVbtUsableSize, cut);
    EXPECT_NE(GetVbtBlockPtrTable()->pBlock2ChildDevices, nullptr);
    EXPECT_EQ(GetVbtBlockPtrTable()->pBlock27Edp, nullptr);
    EXPECT_EQ(GetVbtBlockPtrTable()->pBlock253Configs, nullptr);
  }
}

TEST(VbtManager, BlockRunningPastTheEndIsKeptButReadOnlyUpToTheEnd) {
  VbtDescription d;
  d.extraBlocks = {RawBlock{51, {1, 0x80, 0x07, 0, 0}, uint16_t{9}}};  // says 9 bytes, 5 are there
  DriverVbtBench bench;
  ASSERT_EQ(bench.Load(d), EFI_SUCCESS);
  const UINT8* bootMode = GetVbtBlockPtrTable()->pBlock51BootMode;
  ASSERT_NE(bootMode, nullptr);
  EXPECT_EQ(GetVbtBlockLength(bootMode), 8u);
  EXPECT_EQ(VbtBlockRead32(bootMode, 4), 0x780u);
  EXPECT_EQ(VbtBlockRead16(bootMode, 7), 0) << "a field crossing the end reads as absent";
  EXPECT_EQ(VbtBlockRead32(bootMode, 8), 0u);
  EXPECT_TRUE(bench.log.Contains("runs past the end of the VBT"));

  // A frame that ends exactly at the end of the VBT, with none of its bytes.
  d.extraBlocks = {RawBlock{51, {}, uint16_t{4}}};
  bench.log.Clear();
  ASSERT_EQ(bench.Load(d), EFI_SUCCESS);
  ASSERT_NE(GetVbtBlockPtrTable()->pBlock51BootMode, nullptr);
  EXPECT_EQ(GetVbtBlockLength(GetVbtBlockPtrTable()->pBlock51BootMode), 3u);
  EXPECT_FALSE(bench.log.Contains("is cut off by the end of the VBT"));
}

TEST(VbtManager, MalformedFramesNeverLeadTheWalkOutside) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;  // bytes after the described blocks
  };
  const Case cases[] = {
      {"one byte of a frame", {40}},
      {"two bytes of a frame", {40, 0x10}},
      {"block 53 v3 with the largest u32 size", {53, 5, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"block 53 v3 cut inside its u32 size", {53, 5, 0, 3, 0xFF}},
      {"block 53 cut before its version", {53, 5, 0}},
      {"block with the largest u16 size", {42, 0xFF, 0xFF, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> vbt = BuildVbt(VbtDescription{});
    vbt.insert(vbt.end(), c.tail.begin(), c.tail.end());
    vbt[0x18] = static_cast<uint8_t>(vbt.size());
    vbt[0x19] = static_cast<uint8_t>(vbt.size() >> 8);
    DriverVbtBench bench;
    ASSERT_EQ(bench.Load(vbt), EFI_SUCCESS);
    VBT_BLOCK_PTR_TABLE* table = GetVbtBlockPtrTable();
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->pBlock40LfpOptions, nullptr);
    // Whatever the tail claims, its block lies inside the VBT.
    for (const UINT8* block : {table->pBlock42LfpData, table->pBlock53MipiSeq}) {
      if (block != nullptr) {
        EXPECT_LE(bench.OffsetOf(block) + GetVbtBlockLength(block), vbt.size());
        EXPECT_EQ(VbtBlockRead8(block, 3 + 0x1000), 0);
      }
    }
  }
}

TEST(VbtManager, VbtTooSmallForItsHeadersIsRejected) {
  const std::vector<uint8_t> vbt = BuildVbt(VbtDescription{});
  for (uint32_t size : {0u, 3u, 4u, 0x30u, 0x45u}) {
    SCOPED_TRACE(size);
    DriverVbtBench bench;
    EXPECT_EQ(bench.Load(vbt, size), EFI_NOT_FOUND);
    // Fewer bytes than the signature: nothing was found; a signature but no
    // room for the headers: found but unusable.
    const std::string line = size < 4 ? "[EXCEPTION]:[InitializeVbtManager()]:[$VBT Not Found.]\n"
                                      : "[EXCEPTION]:[InitializeVbtManager()]:[VBT of " + std::to_string(size) +
                                            " Bytes cannot hold its headers.]\n";
    EXPECT_TRUE(bench.log.Contains(line)) << bench.log.All();
    // Without a VBT every getter answers empty instead of reading address 0.
    EXPECT_EQ(GetVbtBlockPtrTable(), nullptr);
    EXPECT_EQ(GetBdbVersion(), 0);
    EXPECT_EQ(GetVbtPanelIndex(), 0);
  }
  {
    // The header's own size counts as soon as the bytes reach its field.
    VbtDescription d;
    d.vbtSizeField = 0x10;
    DriverVbtBench bench;
    EXPECT_EQ(bench.Load(BuildVbt(d), 0x1A), EFI_NOT_FOUND);
    EXPECT_TRUE(bench.log.Contains("[VBT of 16 Bytes cannot hold its headers.]")) << bench.log.All();
  }
  DriverVbtBench bench;
  EXPECT_EQ(bench.Load(vbt, 0x46), EFI_SUCCESS) << "headers alone are a VBT without blocks";
  EXPECT_EQ(GetVbtBlockPtrTable()->pBlock1Features, nullptr);
}

TEST(VbtManager, ReadersTreatNullAndForeignPointersAsAbsent) {
  DriverVbtBench bench;
  ASSERT_EQ(bench.Load(Fixture("laptop-edp-hdmi-typec")), EFI_SUCCESS);
  uint8_t outside[16] = {1, 2, 3, 4};
  EXPECT_EQ(GetVbtBlockLength(nullptr), 0u);
  EXPECT_EQ(GetVbtBlockLength(outside), 0u);
  EXPECT_EQ(VbtBlockRead8(outside, 0), 0);
  uint8_t copy[4] = {9, 9, 9, 9};
  EXPECT_FALSE(VbtBlockCopy(copy, nullptr, 0, 4));
  EXPECT_EQ(copy[0], 9) << "a failed copy leaves the destination alone";
  // Bit fields indexed past their width read 0 instead of shifting out, a
  // 64-bit field included (a shift by 64 would be undefined).
  const UINT8* edp = GetVbtBlockPtrTable()->pBlock27Edp;
  ASSERT_NE(VbtBlockRead8(edp, 0), 0);
  EXPECT_EQ(VbtBlockBits(edp, 163, 4, 2 * 16, 2), 0);
  EXPECT_EQ(VbtBlockBits(edp, 0, 8, 64, 8), 0);
  // A field of up to 8 bits is read whole; a wider one reads 0.
  EXPECT_EQ(VbtBlockBits(edp, 0, 1, 0, 8), VbtBlockRead8(edp, 0));
  EXPECT_EQ(VbtBlockBits(edp, 0, 2, 0, 9), 0);
  EXPECT_FALSE(VbtBlockBit(edp, 205, 2, 200));
}

TEST(VbtManager, InitializeVbtManagerTakesTheVbtFromThePolicy) {
  const std::vector<uint8_t> bytes = BuildVbt(Fixture("laptop-edp-hdmi-typec"));
  DriverVbtBench bench;

  // A platform without a VBT: its status ends the step, and the VBT of an
  // earlier Start that failed after this step is forgotten.
  ASSERT_EQ(bench.Load(bytes), EFI_SUCCESS);
  sim::PolicySettings noVbt;
  noVbt.vbtError = EFI_NOT_FOUND;
  bench.InstallPolicy(noVbt, bytes);
  ASSERT_EQ(PlatformPolicyInit(), EFI_SUCCESS);
  EXPECT_EQ(InitializeVbtManager(), EFI_NOT_FOUND);
  EXPECT_TRUE(bench.log.Contains("[ERROR]:[InitializeVbtManager()]:[Unable to get VBT data and Status is Not Found]"));
  EXPECT_TRUE(bench.log.Contains("[ERROR]:[InitializeVbtManager()]:[GetVbtStartAddress() failed]"));
  EXPECT_EQ(GetVbtBlockPtrTable(), nullptr);
}

TEST(VbtManager, InitializeVbtManagerWalksTheVbtThePlatformHandsOver) {
  const std::vector<uint8_t> bytes = BuildVbt(Fixture("laptop-edp-hdmi-typec"));
  DriverVbtBench bench;
  sim::PolicyStandIn& platform = bench.InstallPolicy(sim::PolicySettings{}, bytes);
  ASSERT_EQ(PlatformPolicyInit(), EFI_SUCCESS);
  ASSERT_EQ(InitializeVbtManager(), EFI_SUCCESS);
  EXPECT_EQ(platform.VbtQueries(), 1u);
  EXPECT_EQ(mVbtAddress, reinterpret_cast<UINT64>(platform.VbtBytes()));
  // Host memory lies above 4 GB, as a platform's VBT may: every bit of the
  // address is printed.
  ASSERT_GT(mVbtAddress, 0xFFFFFFFFull);
  char address[80];
  std::snprintf(address, sizeof(address), "[INFO]:[InitializeVbtManager()]:[VbtAddress = 0x%08llX]\n",
                static_cast<unsigned long long>(mVbtAddress));
  EXPECT_TRUE(bench.log.Contains(address)) << bench.log.All();
  EXPECT_TRUE(
      bench.log.Contains("[INFO]:[InitializeVbtManager()]:[VbtSize = " + std::to_string(bytes.size()) + " Bytes]\n"));
  ASSERT_NE(GetVbtBlockPtrTable(), nullptr);
  // Block 2 follows the 8-byte block 1 at the first block offset.
  EXPECT_EQ(GetVbtBlockPtrTable()->pBlock2ChildDevices, platform.VbtBytes() + 0x46 + 8);

  // Stop forgets the VBT; the next Start asks the platform again.
  ResetVbtManager();
  EXPECT_EQ(mVbtAddress, 0u);
  EXPECT_EQ(GetVbtBlockPtrTable(), nullptr);
  ASSERT_EQ(InitializeVbtManager(), EFI_SUCCESS);
  EXPECT_EQ(platform.VbtQueries(), 2u);
}

}  // namespace
