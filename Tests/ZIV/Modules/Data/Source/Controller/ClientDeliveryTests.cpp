// The failed activation by context index as clients see it: through the notification-dispatch
// thread, as the daemon delivers it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "Source/NotificationDispatch.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"

namespace {

using ::testing::ElementsAre;

class ClientDelivery : public wdtest::controller::ControllerTest {
 protected:
  void TearDown() override {
    if (fStarted) stopNotificationDispatch();
    ControllerTest::TearDown();
  }
  wdtest::TempRoot fRoot;
  wdtest::FakeClientEventSink fSink;
  bool fStarted = false;
};

TEST_F(ClientDelivery, AContextByIndexThatCannotActivateReachesClientsAsEvent55) {
  ASSERT_TRUE(startNotificationDispatch());
  fStarted = true;
  ASSERT_TRUE(fLogs.capture().waitFor("Connecting"));  // its ZIV events are followed from here on
  fData->setContextActiveById(1, true, kDataProtocolFamilyIPv4, "x");
  drain();
  // Other client events (the availability of the start) may come first: wait for this one.
  std::vector<wdtest::FakeClientEventSink::Event> failures;
  for (size_t n = 1; failures.empty() && fSink.waitFor(n); ++n) {
    failures.clear();
    for (const auto& e : fSink.events())
      if (toWire(e.event) == 55) failures.push_back(e);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].form, "legacy");
  EXPECT_THAT(failures[0].args, ElementsAre(-1, 0, 0, -3, 0));
}

}  // namespace
