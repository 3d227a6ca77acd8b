// DDC bus number to GMBUS pin pair, for both PCH families.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gal/core/GalBase.h"
#include "gal/hdmi/GmbusPins.h"
#include "sim/tooling/SimPlatform.h"

namespace {

// Checks the pin pair and the log output of `GetPchGmBusPinPair` for buses 0 to 9 on four PCH
// types, which share two expected tables. The function takes the family from the global `PchType`,
// so the test sets that before each round of calls.
constexpr int kUnmapped = -1;

TEST(GmbusPinsTest, MapsEachBusByPchFamily) {
  // Indexed by bus number: on MPR bus 3 gives pin pair 4 and bus 4 gives 3.
  const int mpr[] = {0, 1, 2, 4, 3, kUnmapped, kUnmapped, kUnmapped, kUnmapped, kUnmapped};
  const int jpt[] = {0, kUnmapped, 2, kUnmapped, 9, 10, 11, 12, kUnmapped, kUnmapped};
  const std::pair<UINT32, const int*> families[] = {
      {PCH_TYPE_MPR_LP, mpr}, {PCH_TYPE_MPR_H, mpr}, {PCH_TYPE_JPT_LP, jpt}, {PCH_TYPE_JPT_H, jpt}};
  sim::SimPlatform platform;
  for (auto [family, table] : families) {
    platform.PrepareDriver();
    PchType = family;
    for (UINT8 bus = 0; bus < 10; bus++) {
      SCOPED_TRACE(::testing::Message() << "PCH " << family << " bus " << int(bus));
      platform.ClearLog();
      // Bus 0 and an unmapped bus both return 0; only the logged error tells them apart.
      EXPECT_EQ(GetPchGmBusPinPair(bus), table[bus] == kUnmapped ? 0 : table[bus]);
      if (table[bus] == kUnmapped) {
        EXPECT_EQ(platform.LogLines(),
                  std::vector<std::string>{"[ERROR]:[GetPchGmBusPinPair()]:[Unknown DDCBusNumber]\n"});
      } else {
        EXPECT_TRUE(platform.LogLines().empty());
      }
    }
  }
  // An unknown family maps nothing, silently.
  platform.PrepareDriver();
  PchType = PCH_TYPE_UNKNOWN;
  platform.ClearLog();
  // Bus 2 maps to 2 in both tables, so the 0 comes from the family.
  EXPECT_EQ(GetPchGmBusPinPair(2), 0);
  EXPECT_TRUE(platform.LogLines().empty());
}

}  // namespace
