// The client library against a fake IMS daemon, a separate process on a real connection under a
// temporary platform root: dispatch of what the IMS daemon sends, registration, subscriptions,
// interruption and restart, the bound on events waiting for the caller, and the handle's release.

#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Tessaline/TsRuntime.h"
#include "Tests/ims/ImsTestSupport.h"

namespace imstest {
namespace {

class IMSClientTest : public ClientFixture {};

std::string subscription(int event, bool enable = true) {
  return std::string(R"({"request":"kSubscribeForNotification","kEventEnableKey":)") + (enable ? "true" : "false") +
         R"(,"kEventKey":)" + std::to_string(event) + "}";
}

#define EXPECT_MESSAGE(sipvale, text)                                                  \
  do {                                                                                 \
    vemo::dict got_ = (sipvale).nextMessage();                                         \
    EXPECT_TRUE(sameValue(got_, json(text))) << toJson(got_) << " is not " << (text);  \
  } while (0)

using vemo::toJson;

TEST_F(IMSClientTest, ARegistrationReplyDeliversClientRegisteredToTheCreateCallback) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  ASSERT_TRUE(create());
  EXPECT_MESSAGE(sipvale, R"({"request":"kRegistration"})");
  ASSERT_TRUE(fEvents.waitFor(1));
  auto events = fEvents.events();
  EXPECT_EQ(events[0].event, EventClientRegistered);
  EXPECT_TRUE(events[0].dictionary.isNull());
  ASSERT_TRUE(waitLog("Received a reply to client registration request. Sending event EventClientRegistered"));
  EXPECT_EQ(logged("Got a dictionary for reply handler"), 1u);
  EXPECT_EQ(logged("Could not register with daemon immediately"), 0u);

  // 0, 1 and 3 belong to the create callback already: refused, nothing sent.
  Recorder other;
  for (IMSClientEvent e : {EventDaemonCrashed, EventDaemonReady, EventClientRegistered}) {
    EXPECT_FALSE(subscribe(e, other)) << e;
  }
  EXPECT_TRUE(subscribe(EventCallStatusChanged, other));
  EXPECT_MESSAGE(sipvale, subscription(5));
  // Event 1 reaches the create callback without a subscription.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":1})"));
  ASSERT_TRUE(fEvents.waitFor(2));
  EXPECT_EQ(fEvents.numbers(), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(other.size(), 0u);
}

TEST_F(IMSClientTest, AnErrorReplyOnlyLogs) {
  {
    // The IMS daemon killed while it holds the request.
    wdtest::FakeSipvale sipvale({"--no-registration-reply"});
    ASSERT_TRUE(sipvale.ready());
    ASSERT_TRUE(create());
    ASSERT_TRUE(sipvale.await("kRegistration"));
    sipvale.kill();
    ASSERT_TRUE(waitLog("Received no reply to client registration request. Daemon may not be running"));
    // The interruption's own event comes; the registration's never does.
    ASSERT_TRUE(fEvents.waitFor(1));
    for (int32_t e : fEvents.numbers()) EXPECT_EQ(e, EventDaemonCrashed);
    EXPECT_EQ(logged("Received a reply to client registration request"), 0u);
    TsRelease(fClient);
    fClient = nullptr;
  }
  // No IMS daemon at all.
  Recorder none;
  AgentClientSharedRef lonely =
      AgentClientSharedRef::adopt(IMSClientCreate(kTsAllocatorDefault, fCaller, &Recorder::callback, &none));
  ASSERT_TRUE(lonely);
  ASSERT_TRUE(waitLog("Received no reply to client registration request. Daemon may not be running", 2));
  ASSERT_TRUE(waitLog("Connection invalid!"));
  fCaller->sync([] {});
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(logged("Could not register with daemon immediately"), 0u);
}

// Each row is pushed by the fake IMS daemon, then a marker event that is always delivered: what
// came before the marker is the row's delivery.
TEST_F(IMSClientTest, MessagesAreDispatchedByTheirRequest) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  createRegistered(sipvale);
  Recorder rec;
  ASSERT_TRUE(subscribe(EventCallStatusChanged, rec));
  ASSERT_TRUE(subscribe(EventCallBurstDtmfSendComplete, rec));
  struct Row {
    const char* what;
    const char* message;
    bool ask;
    const char* line;  // logged once for the row, or ""
    int event;         // delivered event, -1 for none
    const char* dictionary;  // the delivered dictionary as JSON, "" for null
  };
  const Row rows[] = {
      {"no request", R"({"kEventKey":5})", false, "got no key named 'request'; got: ", -1, ""},
      {"a number as request", R"({"request":7,"kEventKey":5})", false, "got empty request, dropping; got: ", -1, ""},
      {"an empty request", R"({"request":"","kEventKey":5})", false, "", 5, ""},
      {"asks for a reply", R"({"request":"kAnything","kEventKey":5})", true, "Unhandled message for request: ", -1, ""},
      {"no event key", R"({"request":"","kEventDictKey":{"a":1}})", false,
       "event message without kEventKey, delivered as event 0; got: ", 0, R"({"a":1})"},
      {"event past 32 bits", R"({"request":"","kEventKey":4294967301})", false, "", 5, ""},
      {"an array as dictionary", R"({"request":"","kEventKey":5,"kEventDictKey":[1,2]})", false, "", 5, ""},
      {"a dictionary", R"({"request":"x","kEventKey":5,"kEventDictKey":{"kCallStatus":"kCallStatusActive","n":2}})",
       false, "", 5, R"({"kCallStatus":"kCallStatusActive","n":2})"},
  };
  int marker = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t recBefore = rec.size();
    const size_t createBefore = fEvents.size();
    const size_t lines = *row.line ? logged(row.line) : 0;
    ASSERT_TRUE(row.ask ? sipvale.ask(row.message) : sipvale.push(row.message));
    ++marker;
    const std::string markerDict = "{\"marker\":" + std::to_string(marker) + "}";
    ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":7,"kEventDictKey":)" + markerDict + "}"));
    const size_t recExpected = recBefore + (row.event > 0 ? 1 : 0) + 1;
    ASSERT_TRUE(rec.waitFor(recExpected));
    fCaller->sync([] {});
    auto got = rec.events();
    ASSERT_EQ(got.size(), recExpected);
    ASSERT_EQ(fEvents.size(), createBefore + (row.event == 0 ? 1 : 0));
    EXPECT_EQ(got.back().event, 7);
    EXPECT_TRUE(sameValue(got.back().dictionary, json(markerDict)));
    if (row.event >= 0) {
      const Delivered d = row.event == 0 ? fEvents.events().back() : got[got.size() - 2];
      EXPECT_EQ(d.event, row.event);
      if (*row.dictionary) {
        EXPECT_TRUE(sameValue(d.dictionary, json(row.dictionary))) << toJson(d.dictionary);
      } else {
        EXPECT_TRUE(d.dictionary.isNull()) << toJson(d.dictionary);
      }
    }
    if (*row.line) {
      EXPECT_EQ(logged(row.line), lines + 1);
    }
  }
  // The message that asked for a reply got none.
  for (const std::string& line : sipvale.otherLines()) {
    EXPECT_EQ(line.rfind("reply", 0), std::string::npos) << line;
  }
}

TEST_F(IMSClientTest, Subscriptions) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  createRegistered(sipvale);
  Recorder first, second;
  EXPECT_TRUE(subscribe(EventCallStatusChanged, first));
  EXPECT_MESSAGE(sipvale, R"({"request": "kSubscribeForNotification", "kEventEnableKey": true, "kEventKey": 5})");
  EXPECT_FALSE(subscribe(EventCallStatusChanged, second));
  // Unsubscribing an event never subscribed still sends.
  EXPECT_TRUE(IMSClientRegisterForNotification(fClient, EventSMSSendFailure, false, nullptr, nullptr));
  EXPECT_MESSAGE(sipvale, subscription(9, false));
  // A null callback: refused, nothing sent.
  EXPECT_FALSE(IMSClientRegisterForNotification(fClient, EventXResponse, true, nullptr, nullptr));
  EXPECT_TRUE(subscribe(EventInputFrequencyLevelUpdated, first));
  EXPECT_MESSAGE(sipvale, subscription(21));
  EXPECT_FALSE(IMSClientRegisterForNotification(nullptr, EventCallStatusChanged, true, &Recorder::callback, &first));

  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":21})"));
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":5})"));
  ASSERT_TRUE(first.waitFor(2));
  EXPECT_EQ(first.numbers(), (std::vector<int32_t>{21, 5}));
  EXPECT_EQ(second.size(), 0u);
  EXPECT_EQ(logged("Sending Event notification for EventCallStatusChanged"), 1u);
  EXPECT_EQ(logged("Sending Event notification for EventInputFrequencyLevelUpdated"), 0u);

  // Unsubscribed: delivered to nobody, and a new subscription is taken.
  EXPECT_TRUE(IMSClientRegisterForNotification(fClient, EventCallStatusChanged, false, nullptr, nullptr));
  EXPECT_MESSAGE(sipvale, subscription(5, false));
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":5})"));
  ASSERT_TRUE(waitLog("Sending Event notification for EventCallStatusChanged", 2));
  EXPECT_TRUE(subscribe(EventCallStatusChanged, second));
  EXPECT_MESSAGE(sipvale, subscription(5));
  // An event nobody subscribed to leaves no entry that would refuse a later subscription.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":17})"));
  ASSERT_TRUE(waitLog("Sending Event notification for EventIncomingUSSDData"));
  fCaller->sync([] {});
  EXPECT_TRUE(subscribe(EventIncomingUSSDData, second));
  EXPECT_MESSAGE(sipvale, subscription(17));
  EXPECT_EQ(first.size(), 2u);
}

// Other suites drive the fake IMS daemon with scripts: the commands run in order, each
// waiting for what it names.
TEST_F(IMSClientTest, TheFakeDaemonRunsAScript) {
  const std::string script = fRoot("/script");
  wdtest::writeFile(script, "await kRegistration\n"
                            "push {\"request\":\"\",\"kEventKey\":1}\n"
                            "await kSubscribeForNotification\n"
                            "push {\"request\":\"\",\"kEventKey\":5,\"kEventDictKey\":{\"kCallStatus\":\"kCallStatusActive\"}}\n");
  wdtest::FakeSipvale sipvale({"--script", script});
  ASSERT_TRUE(sipvale.ready());
  ASSERT_TRUE(create());
  ASSERT_TRUE(fEvents.waitFor(2));
  EXPECT_EQ(fEvents.numbers(), (std::vector<int32_t>{3, 1}));
  Recorder rec;
  ASSERT_TRUE(subscribe(EventCallStatusChanged, rec));
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_TRUE(sameValue(rec.events()[0].dictionary, json(R"({"kCallStatus":"kCallStatusActive"})")));
}

TEST(IMSClientEventNames, OutOfRangeIsUnknownAndAudioLevelsAreQuiet) {
  EXPECT_STREQ(IMSClientEventToString(25), "EventUnknown");
  EXPECT_STREQ(IMSClientEventToString(-1), "EventUnknown");
  EXPECT_STREQ(IMSClientEventToString(EventVocoderInfo), "EventVocoderInfo");
  for (int32_t e = -1; e <= 25; ++e) EXPECT_EQ(shouldSuppressLoggingOfEvent(e), e == 21 || e == 22) << e;
}

TEST_F(IMSClientTest, AnInterruptionSubscribesAgainThenReportsTheCrash) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  createRegistered(sipvale);
  Recorder rec;
  for (IMSClientEvent e : {EventExtCallStatusChanged, EventCallStatusChanged, EventRegistrationTerminated}) {
    ASSERT_TRUE(subscribe(e, rec));
    ASSERT_TRUE(sipvale.nextMessage());
  }
  ASSERT_TRUE(sipvale.drop());
  ASSERT_TRUE(fEvents.waitFor(2));
  auto events = fEvents.events();
  EXPECT_EQ(events[1].event, EventDaemonCrashed);
  EXPECT_TRUE(events[1].dictionary.isNull());
  EXPECT_EQ(logged("Connection interrupted!"), 1u);
  EXPECT_MESSAGE(sipvale, subscription(5));
  EXPECT_MESSAGE(sipvale, subscription(12));
  EXPECT_MESSAGE(sipvale, subscription(23));
  // Nothing else came before a marker: no registration, no event 0 to 3.
  ASSERT_TRUE(subscribe(EventCallBurstDtmfSendComplete, rec));
  EXPECT_MESSAGE(sipvale, subscription(7));

  // Killed instead: the re-subscription cannot be sent until a new IMS daemon says it started.
  // (A dying listener may still take a connection for a moment and then reset it: the platform
  // reports a second interruption then, and the library subscribes again after each.)
  sipvale.kill();
  ASSERT_TRUE(fEvents.waitFor(3));
  // With nothing listening the platform loses a message: the request says so.
  EXPECT_FALSE(IMSStartCall(fClient, "+15551234", nullptr));
  wdtest::FakeSipvale again;
  ASSERT_TRUE(again.ready());
  ASSERT_TRUE(again.post());
  ASSERT_TRUE(waitLog("received daemon re-start notification for service com.vorlane.sipvale"));
  EXPECT_MESSAGE(again, subscription(5));
  EXPECT_MESSAGE(again, subscription(7));
  EXPECT_MESSAGE(again, subscription(12));
  EXPECT_MESSAGE(again, subscription(23));
  // Once: a second notification while connected sends nothing.
  ASSERT_TRUE(again.post());
  ASSERT_TRUE(waitLog("received daemon re-start notification for service com.vorlane.sipvale", 2));
  ASSERT_TRUE(subscribe(EventSMSSendSuccess, rec));
  EXPECT_MESSAGE(again, subscription(8));
  auto numbers = fEvents.numbers();
  ASSERT_GE(numbers.size(), 3u);
  EXPECT_EQ(numbers[0], EventClientRegistered);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], EventDaemonCrashed) << i;
}

TEST_F(IMSClientTest, AClientMadeWithoutTheDaemonReconnectsOnItsRestart) {
  ASSERT_TRUE(create());
  ASSERT_TRUE(waitLog("Connection invalid!"));
  ASSERT_TRUE(waitLog("Received no reply to client registration request"));
  Recorder rec;
  EXPECT_FALSE(IMSStartCall(fClient, "+15551234", nullptr));
  EXPECT_FALSE(subscribe(EventCallStatusChanged, rec));  // kept, sent after the restart

  wdtest::FakeSipvale sipvale({"--no-registration-reply"});
  ASSERT_TRUE(sipvale.ready());
  ASSERT_TRUE(sipvale.post());
  ASSERT_TRUE(waitLog("received daemon re-start notification for service com.vorlane.sipvale"));
  EXPECT_MESSAGE(sipvale, R"({"request":"kRegistration"})");
  EXPECT_MESSAGE(sipvale, subscription(5));
  // The new connection has the default handler.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":5})"));
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_TRUE(IMSStartCall(fClient, "+15551234", nullptr));
  EXPECT_MESSAGE(sipvale, R"({"request":"kCallStart","kCallDialedNumber":"+15551234"})");
  // ... and the interruption handler; the unanswered registration is not sent again here.
  ASSERT_TRUE(sipvale.drop());
  ASSERT_TRUE(fEvents.waitFor(1));
  EXPECT_EQ(fEvents.numbers(), std::vector<int32_t>{EventDaemonCrashed});
  EXPECT_MESSAGE(sipvale, subscription(5));
  // A notification while connected changes nothing.
  ASSERT_TRUE(sipvale.post());
  ASSERT_TRUE(waitLog("received daemon re-start notification for service com.vorlane.sipvale", 2));
  ASSERT_TRUE(subscribe(EventCallBurstDtmfSendComplete, rec));
  EXPECT_MESSAGE(sipvale, subscription(7));
}

// Past the bound of 11 events waiting for the caller, call status events wait in order instead
// of being lost; audio level updates are still dropped.
TEST_F(IMSClientTest, EventsPastTheBoundWaitInOrder) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  createRegistered(sipvale);
  Recorder rec;
  ASSERT_TRUE(subscribe(EventCallStatusChanged, rec));
  ASSERT_TRUE(subscribe(EventInputFrequencyLevelUpdated, rec));
  dispatch::Semaphore held, release;
  fCaller->async([&] {
    held.signal();
    release.wait();
  });
  held.wait();
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":5,"kEventDictKey":{"n":)" + std::to_string(i) + "}}"));
  }
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":21})"));
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":5,"kEventDictKey":{"n":30}})"));
  ASSERT_TRUE(waitLog("Sending Event notification for EventCallStatusChanged", 31));
  EXPECT_EQ(logged("11 events wait for the caller; event EventCallStatusChanged and those after it wait in order"), 1u);
  release.signal();
  ASSERT_TRUE(rec.waitFor(31));
  fCaller->sync([] {});
  auto got = rec.events();
  ASSERT_EQ(got.size(), 31u);
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(got[i].event, 5);
    EXPECT_TRUE(sameValue(got[i].dictionary, json("{\"n\":" + std::to_string(i) + "}"))) << i;
  }
  // Drained: delivery goes on, an audio level update included.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":21})"));
  ASSERT_TRUE(rec.waitFor(32));
  EXPECT_EQ(rec.events().back().event, 21);
}

struct CountingAllocator {
  static inline std::atomic<int> allocations{0};
  static inline std::atomic<int> frees{0};
  static inline std::atomic<bool> fail{false};
  static TsAllocatorRef get() {
    static TsAllocatorRef a = TsAllocatorCreate({nullptr,
                                                 [](size_t size, void*) -> void* {
                                                   if (fail) return nullptr;
                                                   ++allocations;
                                                   return std::malloc(size);
                                                 },
                                                 [](void* block, void*) {
                                                   ++frees;
                                                   std::free(block);
                                                 }});
    return a;
  }
};

TEST_F(IMSClientTest, ReleasingTheHandleLeavesQueuedCallbacksUncalled) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  Recorder rec;
  const int allocated = CountingAllocator::allocations;
  const int freed = CountingAllocator::frees;
  AgentClientRef client = IMSClientCreate(CountingAllocator::get(), fCaller, &Recorder::callback, &rec);
  ASSERT_TRUE(client);
  EXPECT_EQ(CountingAllocator::allocations - allocated, 1);
  char expected[128];
  std::snprintf(expected, sizeof expected, "<TelephonyClient %p [%p]>", static_cast<const void*>(client),
                static_cast<const void*>(CountingAllocator::get()));
  EXPECT_EQ(TsDescription(client), expected);
  EXPECT_STREQ(TsTypeIDName(TsGetTypeID(client)), "TelephonyClient");
  ASSERT_TRUE(rec.waitFor(1));
  ASSERT_TRUE(IMSClientRegisterForNotification(client, EventCallStatusChanged, true, &Recorder::callback, &rec));
  ASSERT_TRUE(sipvale.nextRequest("kSubscribeForNotification"));

  dispatch::Semaphore held, release;
  fCaller->async([&] {
    held.signal();
    release.wait();
  });
  held.wait();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":5})"));
  ASSERT_TRUE(waitLog("Sending Event notification for EventCallStatusChanged", 3));
  TsRelease(client);
  EXPECT_EQ(CountingAllocator::frees - freed, 1);
  release.signal();
  fCaller->sync([] {});
  EXPECT_EQ(rec.size(), 1u);  // the registration only
  EXPECT_EQ(CountingAllocator::frees - freed, 1);

  CountingAllocator::fail = true;
  EXPECT_EQ(IMSClientCreate(CountingAllocator::get(), fCaller, &Recorder::callback, &rec), nullptr);
  CountingAllocator::fail = false;
  EXPECT_EQ(IMSClientCreate(kTsAllocatorDefault, nullptr, &Recorder::callback, &rec), nullptr);
}

}  // namespace
}  // namespace imstest
