// What the data service tells clients, as they see it: through the notification-dispatch thread,
// as the daemon delivers it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "Source/Handlers/Halvessa.h"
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
  void start() {
    ASSERT_TRUE(startNotificationDispatch());
    fStarted = true;
    ASSERT_TRUE(fLogs.capture().waitFor("Connecting"));  // its ZIV events are followed from here on
  }
  // The client events of that number, once there is one: others (the availability of the start)
  // may come first.
  std::vector<wdtest::FakeClientEventSink::Event> eventsNumbered(int32_t wire) {
    std::vector<wdtest::FakeClientEventSink::Event> found;
    for (size_t n = 1; found.empty() && fSink.waitFor(n); ++n) {
      found.clear();
      for (const auto& e : fSink.events())
        if (toWire(e.event) == wire) found.push_back(e);
    }
    return found;
  }
  wdtest::TempRoot fRoot;
  wdtest::FakeClientEventSink fSink;
  bool fStarted = false;
};

TEST_F(ClientDelivery, AContextByIndexThatCannotActivateReachesClientsAsEvent55) {
  start();
  fData->setContextActiveById(1, true, kDataProtocolFamilyIPv4, "x");
  drain();
  const auto failures = eventsNumbered(55);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].form, "legacy");
  EXPECT_THAT(failures[0].args, ElementsAre(-1, 0, 0, -3, 0));
}

TEST_F(ClientDelivery, AQosFlowNoContextTookReachesClientsAsEvent135) {
  start();
  connectionOf(kDataConnectionInternet).fQosAnswer = kDataContextUnknown;
  vemo::dict request;
  request.set_value(kHvQaulityOfServiceFlowType, vemo::makeString(kHvQualityOfServiceFlowAudio));
  request.set_value(kHvQualityOfServiceFamilyIPv4, vemo::dict());
  int32_t index = -1;
  fData->requestQos(1, request, index);
  EXPECT_EQ(index, 0);
  drain();
  const auto statuses = eventsNumbered(135);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_THAT(statuses[0].args, ElementsAre(0, 3));
}

}  // namespace
