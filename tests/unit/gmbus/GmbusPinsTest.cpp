// DDC bus number to GMBUS pin pair, for both PCH families.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gal/core/GalBase.h"
#include "gal/hdmi/GmbusPins.h"
#include "platform/host/HostHardware.h"
#include "platform/host/HostImage.h"

namespace {

constexpr int kUnmapped = -1;

TEST(GmbusPinsTest, MapsEachBusByPchFamily) {
  const int mpr[] = {0, 1, 2, 4, 3, kUnmapped, kUnmapped, kUnmapped, kUnmapped, kUnmapped};
  const int jpt[] = {0, kUnmapped, 2, kUnmapped, 9, 10, 11, 12, kUnmapped, kUnmapped};
  const std::pair<UINT32, const int*> families[] = {
      {PCH_TYPE_MPR_LP, mpr}, {PCH_TYPE_MPR_H, mpr}, {PCH_TYPE_JPT_LP, jpt}, {PCH_TYPE_JPT_H, jpt}};
  std::vector<std::string> log;
  tavix::host::SetDebugSink([&log](std::string_view line) { log.emplace_back(line); });
  for (auto [family, table] : families) {
    tavix::host::ResetDriverImageState();
    PchType = family;
    for (UINT8 bus = 0; bus < 10; bus++) {
      SCOPED_TRACE(::testing::Message() << "PCH " << family << " bus " << int(bus));
      log.clear();
      EXPECT_EQ(GetPchGmBusPinPair(bus), table[bus] == kUnmapped ? 0 : table[bus]);
      if (table[bus] == kUnmapped) {
        EXPECT_EQ(log, std::vector<std::string>{"[ERROR]:[GetPchGmBusPinPair()]:[Unknown DDCBusNumber]\n"});
      } else {
        EXPECT_TRUE(log.empty());
      }
    }
  }
  // An unknown family maps nothing, silently.
  tavix::host::ResetDriverImageState();
  PchType = PCH_TYPE_UNKNOWN;
  log.clear();
  EXPECT_EQ(GetPchGmBusPinPair(2), 0);
  EXPECT_TRUE(log.empty());
  tavix::host::SetDebugSink(nullptr);
}

}  // namespace
