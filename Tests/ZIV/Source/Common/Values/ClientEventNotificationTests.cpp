// Client events built from property-list values.
#include <unistd.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/SpiClient.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ClientEventNotification.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(ClientEventNotification, NullValuesChangeNothing) {
  ClientEventNotification n(hvEventOfWireNumber(140));
  n.setValue(TsStringGetConstant("k"), nullptr);
  EXPECT_EQ(n.getPayload(), nullptr) << "no payload made for a null value";
  n.setValue(TsStringGetConstant("NetworkRegistrationState"), kTsBooleanTrue);
  n.setValue(TsStringGetConstant("other"), nullptr);
  ASSERT_NE(n.getPayload(), nullptr);
  EXPECT_EQ(TsDictionaryGetCount(n.getPayload()), 1);
  vemo::dict payload(hvu::ts_to_vemo(n.getPayload()));
  EXPECT_TRUE(payload.getBool("NetworkRegistrationState"));
  // Without a running request server the event has no receivers.
  n.send();
  ClientEventNotification(hvEventOfWireNumber(172)).send();
  sendPhoneNumberRegistrationState(false);
}

// Through a fake sink: the event number and the converted payload, one event per send, in order,
// from another thread too.
TEST(ClientEventNotification, SendHandsTheEventAndPayloadToTheBoundSink) {
  wdtest::FakeClientEventSink sink;
  sendPhoneNumberRegistrationState(true);
  ClientEventNotification empty(kHvEventSMSReadyState);
  empty.setValue(TsStringGetConstant("k"), nullptr);
  empty.send();
  std::thread other([] { sendPhoneNumberRegistrationState(false); });
  other.join();

  std::vector<wdtest::FakeClientEventSink::Event> events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].form, "event");
  EXPECT_EQ(events[0].event, kHvEventPhoneNumberRegistrationState);
  ASSERT_TRUE(events[0].data.isDictionary());
  EXPECT_EQ(events[0].data.keys(), std::vector<std::string>{"NetworkRegistrationState"});
  EXPECT_TRUE(events[0].data.getBool("NetworkRegistrationState"));
  EXPECT_TRUE(events[0].additional.isNull());
  EXPECT_EQ(events[1].event, kHvEventSMSReadyState);
  EXPECT_TRUE(events[1].data.isNull()) << "no payload: no dictionary";
  EXPECT_EQ(events[2].event, kHvEventPhoneNumberRegistrationState);
  EXPECT_FALSE(events[2].data.getBool("NetworkRegistrationState", true));
}

// The request server runs in this process; a command-line client with "spi" (which event 140
// needs) listens in another.
TEST(ClientEventNotification, RegistrationStateReachesASubscribedClient) {
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer log;
  log.server()->start();
  // Only the registration shows in no reply or event.
  auto logged = [&](const std::string& needle) { return log.capture().waitFor(needle, 1, 30s); };

  const std::string client = wdtest::installSpiClient(root);

  auto server = WdVemoServer::create(false);
  WdVemoServer::start();
  ASSERT_TRUE(logged("Hv server handlers installed"));
  wdtest::ChildProcess listener({client, "listen", kWdVemoServiceName,
                                 R"({"kRequest":"kRegisterNotification","kEvent":140})", "--count",
                                 "1", "--timeout", "20"});
  ASSERT_TRUE(logged("registered for event kHvEventPhoneNumberRegistrationState(140)"));
  sendPhoneNumberRegistrationState(true);
  ASSERT_EQ(listener.wait(20s), 0);
  EXPECT_EQ(listener.output(),
            "{\"kNotificationEvent\":140,\"kNotificationDict\":{\"NetworkRegistrationState\":true},"
            "\"kEvent\":140}\n");
}

}  // namespace
