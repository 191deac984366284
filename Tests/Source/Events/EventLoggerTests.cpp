// Named events: the firing line, parameter formatting, direct and queue-bound slots, tracking.

#include <gtest/gtest.h>

#include <bitset>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Platform/libhvutil/LogTag.h"
#include "Platform/libhvutil/SharedSynchronizable.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/HvLogServer.h"
#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"

namespace {

using event::detail::formatParams;
using namespace std::chrono_literals;

// What subscribers saw, safe to wait on from the test thread.
class Record {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(fLock);
    fEntries.push_back(std::move(entry));
    fChanged.notify_all();
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fEntries;
  }
  // Waits until `count` entries exist (bounded, so a broken delivery fails instead of hanging).
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, 10s, [&] { return fEntries.size() >= count; });
  }

 private:
  mutable std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fEntries;
};

class Subscriber : public hvu::SharedSynchronizable<Subscriber> {
 public:
  static std::shared_ptr<Subscriber> create(std::string name, std::shared_ptr<Record> record) {
    return make_shared_ptr(new Subscriber(std::move(name), std::move(record)));
  }
  Subscriber(std::string name, std::shared_ptr<Record> record)
      : SharedSynchronizable(name), fName(std::move(name)), fRecord(std::move(record)) {}
  ~Subscriber() override { fRecord->add(fName + " destroyed"); }

  void handle_sync(int n, const std::string& text) {
    assertSynchronized();
    fRecord->add(fName + " " + std::to_string(n) + " " + text +
                 (hvu::LogTag::current() != 0 ? " tagged" : " untagged"));
  }

 private:
  std::string fName;
  std::shared_ptr<Record> fRecord;
};

using TestEvent = event::EventLogger<void(int, const std::string&)>;

// Keeps a queue busy until released, so a test can see what is posted but not yet run.
class QueueGate {
 public:
  explicit QueueGate(const dispatch::QueueRef& queue) {
    queue->async([open = fOpen] { open->wait(); });
  }
  void open() { fOpen->signal(); }

 private:
  std::shared_ptr<dispatch::Semaphore> fOpen = std::make_shared<dispatch::Semaphore>();
};

TEST(EventFiring, CallStartLogsItsParametersByName) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  event::call::start(callList::IMS, PhoneNumberType::Normal);
  auto lines = log->linesOf("evt");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 40u);
  EXPECT_EQ(lines[0].text, "Firing event 'start': with params= IMS, PhoneNumberType::Normal");
}

TEST(EventFiring, ParameterlessEventWithoutSubscribersWritesOneLine) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  event::dumpState();
  EXPECT_EQ(log->textsOf("evt"), std::vector<std::string>{"Firing event 'dumpState'"});
  EXPECT_EQ(log->linesOf("evt")[0].level, 40u);
}

TEST(EventFiring, LevelOffWritesNothingButStillCallsEverySlot) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  TestEvent ev{"quiet"};
  event::EventLogger<void()> bare{"quietBare"};
  int calls = 0;
  ev.connect([&](int, const std::string&) { ++calls; });
  ev.connect([&](int, const std::string&) { ++calls; });
  bare.connect([&] { ++calls; });
  log.server()->setDomainLevel("evt", 50);
  ev(1, "x");
  bare();
  log.server()->setDomainLevel("evt", 0);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(log->linesOf("evt").empty());
}

TEST(EventFiring, FlagAndCStringOverloadLogsAndDeliversTheText) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  std::string received;
  auto c = event::recalculateConnectionAvailability.connect(
      [&](bool, const std::string& reason) { received = reason; });
  event::recalculateConnectionAvailability(false, "Throttling cleared");
  c.disconnect();
  EXPECT_EQ(received, "Throttling cleared");
  EXPECT_EQ(log->textsOf("evt"),
            std::vector<std::string>{
                "Firing event 'recalculateConnectionAvailability': with params= 0, Throttling cleared"});
}

TEST(EventFormatting, EachParameterTypeHasItsRule) {
  int x = 0;
  std::ostringstream address;
  address << static_cast<const void*>(&x);
  auto shared = std::make_shared<int>(1);
  std::ostringstream sharedAddress;
  sharedAddress << static_cast<const void*>(shared.get());
  const char* nullText = nullptr;

  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {formatParams(true, false), "1, 0"},
      {formatParams(static_cast<unsigned char>(7), -3, 4u, 1ull << 40), "7, -3, 4, 1099511627776"},
      {formatParams(std::string("text"), "c string", nullText), "text, c string, (null)"},
      {formatParams(kLTE, kRatUTRAN, static_cast<DataMode>(7)), "kLTE, kRatUTRAN, data mode unknown?"},
      {formatParams(callList::CS, callList::IMS, PhoneNumberType::Emergency),
       "CS, IMS, PhoneNumberType::Emergency"},
      {formatParams(kBundleChangeTypeUpdate, kBundleTechnologySimBased),
       "kBundleChangeTypeUpdate, kBundleTechnologySimBased"},
      {formatParams(WirelessTechnologyList(4 | 32), kDataContextTech), "(GSM/UMTS, LTE), kDataContextTech"},
      {formatParams(kSimFailure), "kSimFailure"},
      {formatParams(static_cast<packet::State>(2), kIPFamilyIPv6), "2, 2"},  // no name functions
      {formatParams(std::vector<int>{1, 2, 3}, std::vector<DataMode>{kLTE, kGPRS}, std::vector<int>{}),
       "{1,2,3}, {kLTE,kGPRS}, {}"},
      {formatParams(&x, shared), address.str() + ", " + sharedAddress.str()},
      {formatParams(std::pair<bool, bool>(true, false)), "(1, 0)"},
      {formatParams(boost::optional<int>(), boost::optional<int>(5)), "--,  5"},
      {formatParams(std::bitset<14>(0x101)), "00000100000001"},
      {formatParams(event::ZIVEvent(9, -1, 38)), "9 (kCallControlError), -1, 38"},
      {formatParams(hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString("abc"))), "abc"},
      {formatParams(DataConnectionAvailability{}), "<?>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  RegisteredNetworkInfo info;
  EXPECT_EQ(formatParams(NetworkInstance::kOne, std::vector<RegisteredNetworkInfoChange>{kRatChanged}, info),
            "NetworkInstance::kOne, {kRatChanged}, " + asString(info));
}

struct Labelled {
  int n;
};
// A subsystem's own printer of a list of its records.
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const std::vector<Labelled>& list) {
  for (const auto& l : list) out << "[ " << l.n << " ], ";
  return out;
}
[[maybe_unused]] const char* asString(const std::optional<Labelled>& l) { return l ? "set" : "< Not Present >"; }

TEST(EventFormatting, OwnPrintersOfListsAndOptionalsWin) {
  EXPECT_EQ(formatParams(std::vector<Labelled>{{1}, {2}}), "[ 1 ], [ 2 ], ");
  EXPECT_EQ(formatParams(std::optional<Labelled>(), std::optional<Labelled>(Labelled{3})),
            "< Not Present >, set");
  EXPECT_EQ(formatParams(std::vector<std::optional<int>>{std::nullopt, 4}), "{--, 4}");
}

TEST(EventFiring, DirectSlotsRunOnTheFiringThreadInConnectionOrder) {
  TestEvent ev{"direct"};
  std::vector<std::pair<int, std::thread::id>> calls;
  ev.connect([&](int n, const std::string&) { calls.emplace_back(1 * 10 + n, std::this_thread::get_id()); });
  ev.connect([&](int n, const std::string&) { calls.emplace_back(2 * 10 + n, std::this_thread::get_id()); });
  std::thread::id firing;
  std::thread t([&] {
    firing = std::this_thread::get_id();
    ev(1, "a");
    calls.emplace_back(0, firing);  // after both slots: firing waits for direct slots
  });
  t.join();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, 11);
  EXPECT_EQ(calls[1].first, 21);
  EXPECT_EQ(calls[2].first, 0);
  for (const auto& c : calls) EXPECT_EQ(c.second, firing);
}

TEST(EventSubscription, ServiceObjectRunsOnItsQueueWithCopiesOfTheArguments) {
  auto record = std::make_shared<Record>();
  auto sub = Subscriber::create("s", record);
  TestEvent ev{"copies"};
  hvu::connect(*sub, ev, &Subscriber::handle_sync);

  std::string text = "first";
  {
    QueueGate gate(sub->getQueue());
    ev(1, text);
    text = "changed";  // the subscriber has not run yet; it must see its own copy
    EXPECT_TRUE(record->entries().empty());
    gate.open();
  }
  ASSERT_TRUE(record->waitFor(1));
  EXPECT_EQ(record->entries()[0], "s 1 first tagged");
}

TEST(EventSubscription, OneSubscriberGetsQuickFiringsInOrderAndTwoQueuesBothReceive) {
  auto record = std::make_shared<Record>();
  auto a = Subscriber::create("a", record);
  auto b = Subscriber::create("b", record);
  TestEvent ev{"two"};
  hvu::connect(*a, ev, &Subscriber::handle_sync);
  hvu::connect(*b, ev, &Subscriber::handle_sync);
  for (int i = 1; i <= 3; ++i) ev(i, "x");
  ASSERT_TRUE(record->waitFor(6));
  std::vector<std::string> ofA, ofB;
  for (const auto& e : record->entries()) (e[0] == 'a' ? ofA : ofB).push_back(e);
  EXPECT_EQ(ofA, (std::vector<std::string>{"a 1 x tagged", "a 2 x tagged", "a 3 x tagged"}));
  EXPECT_EQ(ofB, (std::vector<std::string>{"b 1 x tagged", "b 2 x tagged", "b 3 x tagged"}));
}

TEST(EventSubscription, DestroyedSubscriberIsNotReached) {
  auto record = std::make_shared<Record>();
  auto sub = Subscriber::create("gone", record);
  TestEvent ev{"gone"};
  hvu::connect(*sub, ev, &Subscriber::handle_sync);
  sub.reset();
  ASSERT_TRUE(record->waitFor(1));
  ev(1, "after");  // must neither reach it nor fail
  EXPECT_EQ(record->entries(), std::vector<std::string>{"gone destroyed"});
  EXPECT_EQ(ev.numSlots(), 0u);
}

TEST(EventSubscription, WorkPostedBeforeTheLastReleaseRunsBeforeDestruction) {
  auto record = std::make_shared<Record>();
  auto sub = Subscriber::create("late", record);
  TestEvent ev{"late"};
  hvu::connect(*sub, ev, &Subscriber::handle_sync);
  dispatch::QueueRef queue = sub->getQueue();
  {
    QueueGate gate(queue);
    ev(7, "posted");
    sub.reset();  // the deletion queues behind the posted call
    gate.open();
  }
  ASSERT_TRUE(record->waitFor(2));
  EXPECT_EQ(record->entries(), (std::vector<std::string>{"late 7 posted tagged", "late destroyed"}));
}

TEST(EventSubscription, SubscribingAnObjectNotYetSharedFailsAtOnce) {
  auto record = std::make_shared<Record>();
  auto* raw = new Subscriber("raw", record);
  TestEvent ev{"raw"};
  EXPECT_THROW(hvu::connect(*raw, ev, &Subscriber::handle_sync), std::bad_weak_ptr);
  EXPECT_EQ(ev.numSlots(), 0u);
  delete raw;
}

struct Plain {
  std::shared_ptr<Record> record;
  void handle(int n, const std::string& text) { record->add(std::to_string(n) + text); }
};

TEST(EventSubscription, GroupSlotIsCountedUntilTheCallHasRun) {
  auto record = std::make_shared<Record>();
  Plain plain{record};
  auto queue = dispatch::createSerialQueue("GroupSlotTest");
  auto group = dispatch::Group::create();
  TestEvent ev{"grouped"};
  auto c = ev.connect(hvu::bindDispatchSlotWithGroup(queue, &Plain::handle, &plain, group));
  {
    QueueGate gate(queue);
    ev(3, "g");
    EXPECT_FALSE(group->isEmpty());
    EXPECT_TRUE(record->entries().empty());
    gate.open();
  }
  EXPECT_TRUE(group->wait(10s));
  EXPECT_EQ(record->entries(), std::vector<std::string>{"3g"});
  c.disconnect();
}

TEST(EventSubscription, BoundDispatchSlotRunsOnItsQueue) {
  auto record = std::make_shared<Record>();
  Plain plain{record};
  auto queue = dispatch::createSerialQueue("BoundSlotTest");
  TestEvent ev{"bound"};
  ev.connect(hvu::bindDispatchSlot(queue, &Plain::handle, &plain));
  ev(4, "b");
  queue->sync([] {});
  EXPECT_EQ(record->entries(), std::vector<std::string>{"4b"});
  ev.disconnectAllSlots();
}

}  // namespace
