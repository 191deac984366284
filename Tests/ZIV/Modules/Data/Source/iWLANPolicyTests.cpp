// The Wi-Fi policy of the daemon: one plain policy for the process, which allows every
// connection type and every activation mask.

#include <gtest/gtest.h>

#include <cstdint>

#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"

namespace {

TEST(iWLANPolicy, OnePlainPolicyAllowsEverything) {
  auto first = iWLANPolicyInterface::getInstance();
  auto second = iWLANPolicyInterface::getInstance();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // The masks are no bits, one bit and all bits, so an answer that depended on the mask would show
  // up as a difference between them.
  for (uint32_t mask : {0u, 0x20000u, 0xFFFFFFFFu}) EXPECT_TRUE(first->isTechActivationAllowed(mask)) << mask;
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
    EXPECT_TRUE(first->isTechConnectionAllowed(static_cast<DataConnectionType>(type))) << type;
  }
}

TEST(iWLANPolicy, InstallReplacesAndNullRestoresThePlainPolicy) {
  class Refusing final : public iWLANPolicyInterface {
   public:
    bool isTechConnectionAllowed(DataConnectionType) override { return false; }
  };
  auto plain = iWLANPolicyInterface::getInstance();
  iWLANPolicyInterface::install(std::make_shared<Refusing>());
  EXPECT_FALSE(iWLANPolicyInterface::getInstance()->isTechConnectionAllowed(kDataConnectionIM));
  // The installed policy serves the whole process, so this step also keeps the refusing one from
  // reaching tests that run later.
  iWLANPolicyInterface::install(nullptr);
  auto restored = iWLANPolicyInterface::getInstance();
  EXPECT_TRUE(restored->isTechConnectionAllowed(kDataConnectionIM));
  // `restored` is still held here, so a plain policy made afresh by this second call would have
  // another address and the comparison would fail.
  EXPECT_EQ(restored.get(), iWLANPolicyInterface::getInstance().get()) << "kept once made again";
  (void)plain;
}

}  // namespace
