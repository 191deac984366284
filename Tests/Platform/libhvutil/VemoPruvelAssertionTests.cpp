#include "Platform/libhvutil/VemoPruvelAssertion.h"

#include <gtest/gtest.h>

#include "Platform/Vemo/VemoTransaction.h"

namespace {

TEST(VemoPruvelAssertion, AnActivityKeepsOneTransactionOpenUntilReleased) {
  auto keeper = hvu::VemoPruvelAssertion::instance();
  long before = vemo::transactionCount();
  auto a = keeper->createActivity("main");
  auto b = keeper->createActivity("CarrierBundleUpdateHandler");
  EXPECT_EQ(vemo::transactionCount(), before + 2);
  EXPECT_EQ(keeper->activeCount(), 2);
  EXPECT_EQ(a->getName(), "main");
  a.reset();
  EXPECT_EQ(vemo::transactionCount(), before + 1);
  b.reset();
  EXPECT_EQ(vemo::transactionCount(), before);
  EXPECT_EQ(keeper->activeCount(), 0);
}

}  // namespace
