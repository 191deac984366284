/*
 * Pins a SIM toolkit model that is inert: the getters return null whatever the model mask holds,
 * and a directly built object answers queries with 0. The mask is shared state outside the
 * fixture, which therefore resets it after each test.
 */
#include "ZIV/Source/Common/SimToolkitInterface.h"

#include <gtest/gtest.h>

#include "Source/ModelMask.h"

namespace {

class SimToolkitTest : public ::testing::Test {
 protected:
  void TearDown() override { setModelMask(0); }
};

TEST_F(SimToolkitTest, NoCallerReachesAModelOnThisDevice) {
  setModelMask(0);
  EXPECT_EQ(getSimToolkitModelIfSupported(), nullptr);
  setModelMask(kModelMaskBits & ~kModelMaskSimToolkit);
  EXPECT_EQ(getSimToolkitModelIfSupported(), nullptr);
  // Even with the capability bit, the model singleton is never created.
  setModelMask(kModelMaskSimToolkit);
  EXPECT_EQ(getSimToolkitModelIfSupported(), nullptr);
  EXPECT_EQ(SimToolkitInterface::getInstance(), nullptr);
}

TEST_F(SimToolkitTest, OperationsDoNothingAndCompletionsAreReleasedUncalled) {
  SimToolkitInterface model;
  EXPECT_EQ(model.query(), 0);
  EXPECT_EQ(model.query(3, 4), 0);
  model.sendUssdResponse("1");
  model.notifyCallState("call-1", true);
  model.notifyCallState("call-1", false, 5);
  model.notifyCallState("call-1", true, "held");

  // Each completion captures a copy of the token, so a count of 1 at the end proves that both
  // closures were destroyed; a stored one would keep it at 2 or more.
  auto token = std::make_shared<int>(0);
  bool called = false;
  model.updateState(true, false, [token, &called](int32_t, int32_t) { called = true; });
  model.submitRecord(SimToolkitCallRecord{"call-1", "+15550100", true},
                     [token, &called] { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(token.use_count(), 1) << "the model keeps no copy of a completion";
}

// All bits asked for must be set: 0x20005 fails on bit 0x1 alone, and 0 asks for nothing and
// passes.
TEST_F(SimToolkitTest, ModelMaskTestsEveryBitWithinItsWidth) {
  setModelMask(0x20000 | 0x4);
  EXPECT_TRUE(modelMaskContains(0x4));
  EXPECT_TRUE(modelMaskContains(0x20004));
  EXPECT_FALSE(modelMaskContains(0x20005));
  EXPECT_TRUE(modelMaskContains(0));
  EXPECT_TRUE(modelMaskContains(0x4 | 0x2000000)) << "bits above 24 are not compared";
  setModelMask(0xFFFFFFFF);
  EXPECT_EQ(getModelMask(), kModelMaskBits);
}

}  // namespace
