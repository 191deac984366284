// The dynamic store as its clients meet it: pattern reads, atomic multiple-sets, watchers that
// hear each step once on their run loop or queue, restarts, and the resolver files that follow
// the DNS entities.

#include "Platform/Confluxa/QcxDynamicStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Confluxa/QcxResolverExport.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TsValues.h"

namespace {

using wdtest::tsString;
using wdtest::tsStrings;
using wdtest::tsTexts;
using namespace std::chrono_literals;
using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

TsSharedRef<TsDictionaryRef> dict(const std::vector<std::pair<std::string, TsTypeRef>>& entries) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : entries) TsDictionarySetValueForKey(d.get(), k, v);
  return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateCopy(d.get()));
}

std::string serviceKey(TsStringRef domain, const std::string& id, TsStringRef entity) {
  auto key = TsSharedRef<TsStringRef>::adopt(QcxDynamicStoreKeyCreateNetworkServiceEntity(domain, tsString(id).get(), entity));
  return std::string(TsStringGetView(key.get()));
}

std::vector<std::string> keysOf(TsDictionaryRef d) {
  std::vector<std::string> out;
  TsDictionaryApply(d, [&](TsStringRef k, TsTypeRef) { out.emplace_back(TsStringGetView(k)); });
  return out;
}

TsSharedRef<TsDictionaryRef> dnsEntity(const std::vector<std::string>& servers) {
  return dict({{"ServerAddresses", tsStrings(servers).get()}});
}

// What a watcher heard: each callback's keys, and where it ran.
struct Heard {
  std::mutex lock;
  std::vector<std::vector<std::string>> calls;
  bool allOnMain = true;
  bool insideSet = false;
  std::atomic<bool> setting{false};
  int disconnects = 0;

  static void changed(QcxDynamicStoreRef, TsArrayRef keys, void* info) {
    auto* self = static_cast<Heard*>(info);
    std::lock_guard<std::mutex> guard(self->lock);
    self->calls.push_back(tsTexts(keys));
    if (!dispatch::isMainThread()) self->allOnMain = false;
    if (self->setting) self->insideSet = true;
  }
  static void disconnected(QcxDynamicStoreRef, void* info) {
    auto* self = static_cast<Heard*>(info);
    std::lock_guard<std::mutex> guard(self->lock);
    ++self->disconnects;
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return calls.size();
  }
};

// Turns the main run loop until `done` or a bound of turns; the store's sources run only there.
template <typename F>
void turnMainLoopUntil(F done) {
  for (int i = 0; i < 200 && !done(); ++i) ts::RunLoop::main()->runInMode(50ms, true);
}

// Turns the main loop until nothing more arrives for a short while, for the cases that must
// show that nothing was delivered.
void drainMainLoop() {
  while (ts::RunLoop::main()->runInMode(100ms, true) == ts::RunLoopResult::kHandledSource) {
  }
}

class QcxDynamicStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { confluxa::testing::simulateRestart(); }
  void TearDown() override { confluxa::testing::simulateRestart(); }

  // A watcher of `patterns` whose source is on the main run loop.
  QcxDynamicStoreRef watch(Heard* heard, const std::vector<std::string>& keys,
                           const std::vector<std::string>& patterns) {
    QcxDynamicStoreRef s = QcxDynamicStoreCreate("test:watch", &Heard::changed, heard);
    EXPECT_TRUE(QcxDynamicStoreSetNotificationKeys(s, tsStrings(keys).get(), tsStrings(patterns).get()));
    EXPECT_TRUE(QcxDynamicStoreSetDisconnectCallBack(s, &Heard::disconnected));
    auto source = QcxDynamicStoreCreateRunLoopSource(s);
    ts::RunLoop::main()->addSource(source);
    fSources.push_back(source);
    return s;
  }
  ~QcxDynamicStoreTest() override {
    for (auto& s : fSources) ts::RunLoop::main()->removeSource(s);
  }

  std::vector<ts::RunLoopSourceRef> fSources;
};

TEST_F(QcxDynamicStoreTest, AnyIdPatternFindsBothSetupInterfaceEntitiesAndNoStateKey) {
  auto iface = dict({{"Type", tsString("com.vorlane.Wendmire").get()}});
  for (const char* id : {"A-1", "B-2"}) {
    ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(serviceKey(kQcxDynamicStoreDomainSetup, id, kQcxEntNetInterface)).get(),
                                        iface.get()));
    ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(serviceKey(kQcxDynamicStoreDomainState, id, kQcxEntNetInterface)).get(),
                                        iface.get()));
  }
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(serviceKey(kQcxDynamicStoreDomainSetup, "A-1", kQcxEntNetIPv4)).get(),
                                      iface.get()));
  const std::string pattern = serviceKey(kQcxDynamicStoreDomainSetup, "[^/]+", kQcxEntNetInterface);
  EXPECT_EQ(pattern, "Setup:/Network/Service/[^/]+/Interface");
  auto found = TsSharedRef<TsDictionaryRef>::adopt(QcxDynamicStoreCopyMultiple(nullptr, nullptr, tsStrings({pattern}).get()));
  EXPECT_EQ(keysOf(found.get()), (std::vector<std::string>{"Setup:/Network/Service/A-1/Interface",
                                                           "Setup:/Network/Service/B-2/Interface"}));

  // The ID sits at index 3 of a five-part key; an interface key has the same shape.
  auto parts = TsSharedRef<TsArrayRef>::adopt(
      TsStringCreateArrayBySeparatingStrings(tsString(keysOf(found.get())[0]).get(), TSSTR("/")));
  ASSERT_EQ(TsArrayGetCount(parts.get()), 5);
  EXPECT_EQ(tsTexts(parts.get())[3], "A-1");
  auto ifKey = TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkInterfaceEntity(kQcxDynamicStoreDomainState, TSSTR("en0"), TSSTR("Link")));
  EXPECT_EQ(TsStringGetView(ifKey.get()), "State:/Network/Interface/en0/Link");

  // Patterns match whole keys only, and one that does not compile reads nothing.
  auto partial = TsSharedRef<TsDictionaryRef>::adopt(
      QcxDynamicStoreCopyMultiple(nullptr, nullptr, tsStrings({"Setup:/Network/Service/A"}).get()));
  EXPECT_EQ(TsDictionaryGetCount(partial.get()), 0);
  EXPECT_EQ(QcxDynamicStoreCopyMultiple(nullptr, nullptr, tsStrings({"Setup:(["}).get()), nullptr);
}

TEST_F(QcxDynamicStoreTest, AReaderNeverSeesIPv4WithoutItsDNSDuringMultipleSets) {
  const std::string ipv4 = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetIPv4);
  const std::string dns = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetDNS);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    auto keys = tsStrings({ipv4, dns});
    while (!stop) {
      auto d = TsSharedRef<TsDictionaryRef>::adopt(QcxDynamicStoreCopyMultiple(nullptr, keys.get(), nullptr));
      if (TsDictionaryGetCount(d.get()) == 1) ++torn;
      ++reads;
    }
  });
  auto v4 = dict({{"Addresses", tsStrings({"10.64.0.5"}).get()}});
  auto servers = dnsEntity({"192.0.2.1"});
  auto set = dict({{ipv4, v4.get()}, {dns, servers.get()}});
  auto remove = tsStrings({ipv4, dns});
  for (int i = 0; i < 2000 || reads < 1000; ++i) {
    ASSERT_TRUE(QcxDynamicStoreSetMultiple(nullptr, set.get(), nullptr, nullptr));
    ASSERT_TRUE(QcxDynamicStoreSetMultiple(nullptr, nullptr, remove.get(), nullptr));
    if (i > 200000) break;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(QcxDynamicStoreTest, AWatcherHearsOneStepOnceOnTheMainThreadInALoopTurn) {
  ASSERT_TRUE(dispatch::isMainThread());
  Heard heard;
  QcxDynamicStoreRef s = watch(&heard, {}, {serviceKey(kQcxDynamicStoreDomainState, "[^/]+", kQcxEntNetIPv4),
                                            serviceKey(kQcxDynamicStoreDomainState, "[^/]+", kQcxEntNetDNS)});
  const std::string ipv4 = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetIPv4);
  const std::string dns = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetDNS);
  const std::string other = serviceKey(kQcxDynamicStoreDomainSetup, "S", kQcxEntNetIPv4);
  auto v = dnsEntity({"192.0.2.1"});
  auto set = dict({{ipv4, v.get()}, {dns, v.get()}, {other, v.get()}});
  heard.setting = true;
  ASSERT_TRUE(QcxDynamicStoreSetMultiple(nullptr, set.get(), nullptr, nullptr));
  heard.setting = false;
  EXPECT_EQ(heard.count(), 0u);  // never inside the set, nor before a loop turn
  turnMainLoopUntil([&] { return heard.count() > 0; });
  drainMainLoop();
  ASSERT_EQ(heard.count(), 1u);
  std::vector<std::string> keys = heard.calls[0];
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{dns, ipv4}));
  EXPECT_TRUE(heard.allOnMain);
  EXPECT_FALSE(heard.insideSet);
  QcxDynamicStoreRelease(s);
}

TEST_F(QcxDynamicStoreTest, AnEqualValueNotifiesNothingAndATouchNotifies) {
  const std::string key = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetDNS);
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key).get(), dnsEntity({"192.0.2.1"}).get()));
  Heard heard;
  QcxDynamicStoreRef s = watch(&heard, {key}, {});

  struct Case {
    const char* what;
    std::function<bool()> step;
    size_t heardAfter;
  } cases[] = {
      {"an equal value (a fresh object)",
       [&] { return QcxDynamicStoreSetValue(nullptr, tsString(key).get(), dnsEntity({"192.0.2.1"}).get()); }, 0},
      {"removing a key that is absent",
       [&] { return QcxDynamicStoreRemoveValue(nullptr, tsString(key + "x").get()); }, 0},
      {"a touch", [&] { return QcxDynamicStoreNotifyValue(nullptr, tsString(key).get()); }, 1},
      {"another value", [&] { return QcxDynamicStoreSetValue(nullptr, tsString(key).get(), dnsEntity({"192.0.2.2"}).get()); }, 2},
      {"a removal", [&] { return QcxDynamicStoreRemoveValue(nullptr, tsString(key).get()); }, 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.step());
    drainMainLoop();
    EXPECT_EQ(heard.count(), c.heardAfter);
  }
  QcxDynamicStoreRelease(s);
}

TEST_F(QcxDynamicStoreTest, AReleasedSessionHearsNothing) {
  const std::string key = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetDNS);
  Heard heard;
  QcxDynamicStoreRef s = watch(&heard, {key}, {});
  // A change waiting for its loop turn when the session goes is dropped too.
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key).get(), dnsEntity({"192.0.2.1"}).get()));
  QcxDynamicStoreRelease(s);
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key).get(), dnsEntity({"192.0.2.2"}).get()));
  confluxa::testing::simulateRestart();
  drainMainLoop();
  EXPECT_EQ(heard.count(), 0u);
  EXPECT_EQ(heard.disconnects, 0);
}

TEST_F(QcxDynamicStoreTest, WhatTheCallerChangesAfterTheSetStaysOutOfTheStore) {
  const std::string key = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetDNS);
  auto servers = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(servers.get(), TSSTR("192.0.2.1"));
  auto entity = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValue(entity.get(), TSSTR("ServerAddresses"), servers.get());
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key).get(), entity.get()));
  TsArrayAppendValue(servers.get(), TSSTR("192.0.2.66"));
  TsDictionarySetValue(entity.get(), TSSTR("Extra"), TSSTR("x"));

  auto stored = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, tsString(key).get()));
  EXPECT_TRUE(TsEqual(stored.get(), dnsEntity({"192.0.2.1"}).get())) << TsDescription(stored.get());
  auto asDict = static_cast<TsDictionaryRef>(stored.get());
  EXPECT_FALSE(TsDictionaryIsMutable(asDict));
  EXPECT_FALSE(TsArrayIsMutable(static_cast<TsArrayRef>(TsDictionaryGetValue(asDict, TSSTR("ServerAddresses")))));

  // A step holding a value that is no property list is refused whole: the old value stays and
  // the other key of the step is not set.
  auto uuid = TsTypeSharedRef::adopt(TsUUIDCreate());
  const std::string other = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetIPv4);
  auto badSet = dict({{key, dict({{"ServerAddresses", uuid.get()}}).get()}, {other, TSSTR("x")}});
  EXPECT_FALSE(QcxDynamicStoreSetMultiple(nullptr, badSet.get(), nullptr, nullptr));
  EXPECT_TRUE(TsEqual(TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, tsString(key).get())).get(),
                      dnsEntity({"192.0.2.1"}).get()));
  EXPECT_EQ(QcxDynamicStoreCopyValue(nullptr, tsString(other).get()), nullptr);
}

TEST_F(QcxDynamicStoreTest, ARestartEmptiesTheStoreAndCallsEachDisconnectCallbackOnce) {
  const std::string key = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetDNS);
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key).get(), dnsEntity({"192.0.2.1"}).get()));
  Heard onLoop, onQueue;
  QcxDynamicStoreRef a = watch(&onLoop, {key}, {});
  QcxDynamicStoreRef b = QcxDynamicStoreCreate("test:queue", &Heard::changed, &onQueue);
  ASSERT_TRUE(QcxDynamicStoreSetDisconnectCallBack(b, &Heard::disconnected));
  auto queue = dispatch::createSerialQueue("test.store");
  ASSERT_TRUE(QcxDynamicStoreSetDispatchQueue(b, queue));
  EXPECT_EQ(QcxDynamicStoreCreateRunLoopSource(b), nullptr);  // one way of delivering

  bool republishedBetween = false;
  confluxa::setRestartRepublisher([&] {
    republishedBetween = QcxDynamicStoreCopyValue(nullptr, tsString(key).get()) == nullptr && onLoop.disconnects == 0;
  });
  confluxa::testing::simulateRestart();
  confluxa::setRestartRepublisher(nullptr);
  EXPECT_TRUE(republishedBetween);
  EXPECT_EQ(QcxDynamicStoreCopyValue(nullptr, tsString(key).get()), nullptr);
  queue->sync([] {});
  turnMainLoopUntil([&] { return onLoop.disconnects > 0; });
  drainMainLoop();
  EXPECT_EQ(onLoop.disconnects, 1);
  EXPECT_EQ(onQueue.disconnects, 1);
  EXPECT_EQ(onLoop.count(), 0u);  // emptied, not changed

  // Both sessions still work after it.
  ASSERT_TRUE(QcxDynamicStoreSetValue(a, tsString(key).get(), dnsEntity({"192.0.2.3"}).get()));
  turnMainLoopUntil([&] { return onLoop.count() > 0; });
  EXPECT_EQ(onLoop.count(), 1u);
  QcxDynamicStoreRelease(a);
  QcxDynamicStoreRelease(b);
}

TEST_F(QcxDynamicStoreTest, AQueueWatcherHearsOnItsQueue) {
  const std::string key = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetIPv4);
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<bool> onQueue{true};
    dispatch::QueueRef queue;
  } seen;
  seen.queue = dispatch::createSerialQueue("test.watch");
  QcxDynamicStoreRef s = QcxDynamicStoreCreate(
      "test:queue",
      [](QcxDynamicStoreRef, TsArrayRef, void* info) {
        auto* self = static_cast<Seen*>(info);
        if (!self->queue->isCurrent()) self->onQueue = false;
        ++self->calls;
      },
      &seen);
  ASSERT_TRUE(QcxDynamicStoreSetNotificationKeys(s, tsStrings({key}).get(), nullptr));
  ASSERT_TRUE(QcxDynamicStoreSetDispatchQueue(s, seen.queue));
  ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(key).get(), dnsEntity({"1.2.3.4"}).get()));
  seen.queue->sync([] {});
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_TRUE(seen.onQueue.load());
  // A pattern that does not compile keeps what the session watched.
  EXPECT_FALSE(QcxDynamicStoreSetNotificationKeys(s, nullptr, tsStrings({"(["}).get()));
  ASSERT_TRUE(QcxDynamicStoreNotifyValue(nullptr, tsString(key).get()));
  seen.queue->sync([] {});
  EXPECT_EQ(seen.calls.load(), 2);
  seen.queue->sync([s] { QcxDynamicStoreRelease(s); });
}

TEST_F(QcxDynamicStoreTest, SessionsComeAndGoWhileOtherThreadsSet) {
  const std::string key = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetDNS);
  std::atomic<bool> stop{false};
  std::vector<std::thread> setters;
  for (int t = 0; t < 3; ++t) {
    setters.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        QcxDynamicStoreSetValue(nullptr, tsString(key).get(), dnsEntity({"192.0.2." + std::to_string((i + t) % 200)}).get());
      }
    });
  }
  std::atomic<int> heard{0};
  auto queue = dispatch::createSerialQueue("test.churn");
  for (int round = 0; round < 200; ++round) {
    QcxDynamicStoreRef s = QcxDynamicStoreCreate(
        "test:churn", [](QcxDynamicStoreRef, TsArrayRef, void* info) { ++*static_cast<std::atomic<int>*>(info); },
        &heard);
    QcxDynamicStoreSetNotificationKeys(s, tsStrings({key}).get(), nullptr);
    QcxDynamicStoreSetDispatchQueue(s, queue);
    if (round % 2) queue->sync([] {});
    queue->sync([s] { QcxDynamicStoreRelease(s); });
  }
  stop = true;
  for (auto& t : setters) t.join();
  const int before = heard.load();
  queue->sync([] {});
  EXPECT_EQ(heard.load(), before);  // nothing after the last release
}

TEST_F(QcxDynamicStoreTest, ASessionMayReleaseItselfInItsCallback) {
  const std::string key = serviceKey(kQcxDynamicStoreDomainState, "S", kQcxEntNetDNS);
  struct Self {
    QcxDynamicStoreRef store = nullptr;
    int calls = 0;
  } self;
  auto queue = dispatch::createSerialQueue("test.self");
  self.store = QcxDynamicStoreCreate(
      "test:self",
      [](QcxDynamicStoreRef store, TsArrayRef, void* info) {
        auto* me = static_cast<Self*>(info);
        ++me->calls;
        QcxDynamicStoreRelease(store);
        me->store = nullptr;
      },
      &self);
  ASSERT_TRUE(QcxDynamicStoreSetNotificationKeys(self.store, tsStrings({key}).get(), nullptr));
  ASSERT_TRUE(QcxDynamicStoreSetDispatchQueue(self.store, queue));
  ASSERT_TRUE(QcxDynamicStoreNotifyValue(nullptr, tsString(key).get()));
  queue->sync([] {});
  ASSERT_TRUE(QcxDynamicStoreNotifyValue(nullptr, tsString(key).get()));
  queue->sync([] {});
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(self.store, nullptr);
}

// ------------------------------------------------------------------------------------------
// Resolver files.

class ResolverExportTest : public QcxDynamicStoreTest {
 protected:
  std::string file(const std::string& id) { return fRoot(std::string(confluxa::kResolverFolder) + "/" + id + ".conf"); }
  bool exists(const std::string& id) { return std::filesystem::exists(file(id)); }
  void set(const std::string& id, TsStringRef entity, TsTypeRef value) {
    ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, tsString(serviceKey(kQcxDynamicStoreDomainState, id, entity)).get(), value));
  }
  void remove(const std::string& id, TsStringRef entity) {
    ASSERT_TRUE(QcxDynamicStoreRemoveValue(nullptr, tsString(serviceKey(kQcxDynamicStoreDomainState, id, entity)).get()));
  }
  wdtest::TempRoot fRoot;
};

TEST_F(ResolverExportTest, EachDNSEntityIsAResolverFileThatFollowsItAndGoesWithIt) {
  // What a previous run left: rewritten when its entity is there, removed when it is gone.
  std::filesystem::create_directories(fRoot(confluxa::kResolverFolder));
  for (const char* id : {"early", "gone"}) wdtest::writeFile(file(id), "nameserver 6.6.6.6\n");
  set("early", kQcxEntNetDNS, dnsEntity({"192.0.2.7"}).get());
  auto exporter = confluxa::ResolverExport::start();
  ASSERT_TRUE(exporter);
  exporter->waitUntilIdle();
  EXPECT_EQ(wdtest::readFile(file("early")), "nameserver 192.0.2.7\n");
  EXPECT_FALSE(exists("gone"));

  set("S", kQcxEntNetIPv4, dict({{"InterfaceName", tsString("pdp_ip0").get()}}).get());
  set("S", kQcxEntNetDNS, dnsEntity({"192.0.2.1", "not an address\nnameserver 6.6.6.6", "2001:db8::a"}).get());
  exporter->waitUntilIdle();
  EXPECT_EQ(wdtest::readFile(file("S")), "# pdp_ip0\nnameserver 192.0.2.1\nnameserver 2001:db8::a\n");

  set("S", kQcxEntNetDNS, dnsEntity({"2001:db8::a"}).get());
  exporter->waitUntilIdle();
  EXPECT_EQ(wdtest::readFile(file("S")), "# pdp_ip0\nnameserver 2001:db8::a\n");

  remove("S", kQcxEntNetIPv4);  // the comment goes with the IPv4 entity
  exporter->waitUntilIdle();
  EXPECT_EQ(wdtest::readFile(file("S")), "nameserver 2001:db8::a\n");

  remove("S", kQcxEntNetDNS);
  exporter->waitUntilIdle();
  EXPECT_FALSE(exists("S"));
  EXPECT_TRUE(exists("early"));

  // A restart removes what did not come back.
  confluxa::testing::simulateRestart();
  exporter->waitUntilIdle();
  EXPECT_FALSE(exists("early"));
}

}  // namespace
