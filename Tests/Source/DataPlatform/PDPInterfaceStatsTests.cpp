// The traffic counters of a PDP context's interface since a baseline, through the counter fake.

#include "Source/PDPInterfaceStats.h"

#include <gtest/gtest.h>

#include "Tests/Source/DataPlatform/FakeLinkCounters.h"

namespace {

// Checks that a link's traffic is counted as the difference from an earlier reading, first on a
// fake source and then on the kernel's. A link that is missing reads as zeros.
TEST(PDPInterfaceStats, CountsSinceTheBaselineAcrossAWrapAndZerosForAMissingLink) {
  wdtest::FakeLinkCounters links;
  EXPECT_EQ(pdp::readLinkCounters("pdp_ip0"), pdp::LinkCounters{});  // missing
  links.set("pdp_ip0", {10, 20, 1000, 2000});
  const pdp::LinkCounters base = pdp::readLinkCounters("pdp_ip0");
  EXPECT_EQ(pdp::countersSince(base, base), pdp::LinkCounters{});
  links.set("pdp_ip0", {13, 25, 1300, 2600});
  EXPECT_EQ(pdp::countersSince(pdp::readLinkCounters("pdp_ip0"), base), (pdp::LinkCounters{3, 5, 300, 600}));

  // Each field is subtracted modulo 2^32: from 0xFFFFFFF0 to 0x10 is 0x10 up to the wrap and 0x10
  // after it, so 0x20.
  const pdp::LinkCounters nearTheTop{0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u};
  EXPECT_EQ(pdp::countersSince({0x10, 0x20, 0x30, 0x40}, nearTheTop), (pdp::LinkCounters{0x20, 0x30, 0x40, 0x50}));

  EXPECT_EQ(pdp::readLinkCounters("pdp_ip1"), pdp::LinkCounters{});  // another link
  links.remove("pdp_ip0");
  EXPECT_EQ(pdp::readLinkCounters("pdp_ip0"), pdp::LinkCounters{});
}

TEST(PDPInterfaceStats, TheDefaultSourceAsksTheKernelForTheOneLink) {
  pdp::LinkCounters counters;
  EXPECT_TRUE(pdp::findLinkCounters("lo", &counters));  // every network namespace has it
  // Nonzero values, so that a failed lookup that cleared or wrote the output would show.
  counters = {1, 2, 3, 4};
  EXPECT_FALSE(pdp::findLinkCounters("pdp_ip250", &counters));
  EXPECT_EQ(counters, (pdp::LinkCounters{1, 2, 3, 4}));  // untouched
  EXPECT_EQ(pdp::readLinkCounters("pdp_ip250"), pdp::LinkCounters{});
}

}  // namespace
