#include <gtest/gtest.h>

#include "Tests/Support/LogCapture.h"
#include "ims/SystemDeterminationManager.h"

namespace {

TEST(SystemDeterminationManager, RegistrationFromTheSnapshotCurrentOrLastNotified) {
  wdtest::ScopedDefaultLogServer logs;
  auto& manager = SystemDeterminationManager::instance();
  manager.setLastNotifiedStateForTesting({true, 3, true, 1});
  bool registered = false, onIWLan = false;
  uint64_t mask = 0;
  uint32_t transport = 0;
  manager.isAPRegistered(registered, mask, onIWLan, transport, false);
  EXPECT_TRUE(registered);
  EXPECT_EQ(mask, 3u);
  EXPECT_TRUE(onIWLan);
  EXPECT_EQ(transport, 1u);
  EXPECT_TRUE(logs.has("5wi", "isAPRegistered Last Notified State = 1"));

  // Nothing registered now: the current form says so, with the same iWLAN and transport.
  manager.isAPRegistered(registered, mask, onIWLan, transport, true);
  EXPECT_FALSE(registered);
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(onIWLan);
  EXPECT_EQ(transport, 1u);
  EXPECT_TRUE(logs.has("5wi", "isAPRegistered Current State = 0"));
  manager.setLastNotifiedStateForTesting({});
}

TEST(SystemDeterminationManager, ItsRegistrationRecordPrintsAsASnapshot) {
  SystemDeterminationManager::ImsRegistrationState state{"NOTIFIED", kLTE, true, 1};
  EXPECT_EQ(state.snapshot(), "STATE SNAPSHOT[NOTIFIED] - Registered: True, Services: Voice");
}

}  // namespace
