// The relay's combined, split and filtered syncs over recording transports: what reaches the
// consumer, what is copied into the other transport, the merged bootstrap set, and the lines.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RecordingSync.h"
#include "ZIV/Modules/Nimbrel/CallServicesDualSync.h"
#include "ZIV/Modules/Nimbrel/CallServicesFilteredSync.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncSplitter.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

// `adopt` takes over the reference that the create call hands back, while the constructor used in
// `str` takes one of its own, because the temporary string gives up its reference at the end of
// the expression and the result has to outlive it.
TsTypeSharedRef number(int v) { return TsTypeSharedRef::adopt(TsNumberCreateInt32(v)); }
TsTypeSharedRef str(const std::string& s) { return TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(s).get()); }

TsDictionarySharedRef dict(const std::map<std::string, int>& entries) {
  auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : entries) TsDictionarySetValueForKey(d.get(), k, number(v).get());
  return TsDictionarySharedRef(d.get());
}
// Strings as keys; an element "#<n>" is the number n.
TsArraySharedRef keys(const std::vector<std::string>& ks) {
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  // "#42" becomes the number 42 and "a" stays a string; an empty key has a terminating zero at
  // k[0] and so is a string too. The temporaries made in either branch live until the whole append
  // call has finished, so the pointer from get() is valid for it.
  for (const std::string& k : ks) TsArrayAppendValue(a.get(), k[0] == '#' ? number(std::stoi(k.substr(1))).get() : str(k).get());
  return TsArraySharedRef(a.get());
}
// "k=v" for every entry, sorted; "(null)" for none.
std::string shown(const TsDictionarySharedRef& d) {
  if (!d) return "(null)";
  // Collecting into an ordered map makes the text independent of the dictionary's own order. An
  // empty dictionary gives an empty string, which an expectation can tell from the "(null)" of a
  // missing one.
  std::map<std::string, std::string> sorted;
  TsDictionaryApply(d.get(), [&](TsStringRef k, TsTypeRef v) { sorted[std::string(TsStringGetView(k))] = TsDescription(v); });
  std::string out;
  for (const auto& [k, v] : sorted) out += (out.empty() ? "" : ",") + k + "=" + v;
  return out;
}
// Elements keep their order here, so an expected "[a,b]" also checks the order of the changed
// keys.
std::string shown(const TsArraySharedRef& a) {
  if (!a) return "(null)";
  std::string out;
  TsArrayApply(a.get(), [&](TsTypeRef v) { out += (out.empty() ? "" : ",") + TsDescription(v); });
  return "[" + out + "]";
}
std::string description(CallServicesSyncBase& sync) { return describeSync(sync); }

// A consumer that records each delivery as "records | keys", and whether it came on its queue.
struct Consumer {
  explicit Consumer(dispatch::QueueRef q) : queue(std::move(q)) {}
  // The callback captures `this`, so the consumer must stay in place and outlive the deliveries.
  // `deliveries` has no lock: it is written on the queue and read by the tests after drain().
  RecordsCallback callback() {
    return [this](const TsDictionarySharedRef& records, const TsArraySharedRef& changed) {
      if (!queue->isCurrent()) offQueue = true;
      deliveries.push_back(shown(records) + " | " + shown(changed));
    };
  }
  dispatch::QueueRef queue;
  std::vector<std::string> deliveries;
  bool offQueue = false;
};

class CallServicesSyncsTest : public ::testing::Test {
 protected:
  // Waits until everything queued so far has run.
  void drain() { fQueue->sync([] {}); }
  std::vector<std::string> lines() const { return fLogs.texts("nmbr"); }

  wdtest::ScopedDefaultLogServer fLogs;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("relay.control");
  Consumer fConsumer{fQueue};
};

// ---- dual sync and forwardRecords

TEST_F(CallServicesSyncsTest, DualSyncForwardsEachDeliveryAsTheBatchSays) {
  struct Case {
    const char* what;
    TsDictionarySharedRef records;
    TsArraySharedRef changed;
    std::vector<std::string> forwarded;  // on the other transport
  };
  // A null key list makes every record a write. Otherwise the keys decide: a listed key with a
  // record is written, and a listed key without one is sent as null, which means deleted. Keys a,
  // b with records {a} therefore give "update a", "update b null" and the closing
  // "updateComplete". With nothing to copy the batch is not closed either, hence the empty list in
  // the last case.
  const Case cases[] = {
      {"snapshot applies every record", dict({{"a", 1}, {"b", 2}}), nullptr, {"update a", "update b", "updateComplete"}},
      {"changed a, b with records {a}", dict({{"a", 1}}), keys({"a", "b"}), {"update a", "update b null", "updateComplete"}},
      {"changed k, records null: deleted", nullptr, keys({"k"}), {"update k null", "updateComplete"}},
      {"a number among the keys is skipped", dict({{"a", 1}}), keys({"#42", "a"}), {"update a", "updateComplete"}},
      {"nothing", nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    auto first = std::make_unique<wdtest::RecordingSync>("KVS");
    auto second = std::make_unique<wdtest::RecordingSync>("[w]");
    // The dual takes ownership of both transports, so these raw pointers are the way to reach them
    // afterwards, and they are valid only until `dual` is destroyed.
    wdtest::RecordingSync* cloud = first.get();
    wdtest::RecordingSync* identity = second.get();
    auto dual = CallServicesDualSync::create(std::move(first), std::move(second), nullptr);
    Consumer consumer(fQueue);
    fQueue->sync([&] { dual->startSync(fQueue, consumer.callback()); });
    ASSERT_EQ(cloud->startQueues(), std::vector<dispatch::QueueRef>{fQueue});
    ASSERT_EQ(identity->startQueues(), std::vector<dispatch::QueueRef>{fQueue});
    cloud->clearCalls();
    identity->clearCalls();
    fLogs.capture().clear();

    // The delivery enters on the second transport and must be copied to the first alone; a call
    // recorded on `identity` would mean that the update was echoed to where it came from.
    ASSERT_TRUE(identity->deliver(c.records.get(), c.changed.get()));
    drain();
    EXPECT_EQ(cloud->calls(), c.forwarded) << c.what;
    EXPECT_TRUE(identity->calls().empty()) << c.what;
    // The consumer gets the delivery unchanged, on its queue.
    EXPECT_EQ(consumer.deliveries, std::vector<std::string>{shown(c.records) + " | " + shown(c.changed)}) << c.what;
    EXPECT_FALSE(consumer.offQueue);
    // The closing "updateComplete" is not a record: "update a", "update b", "updateComplete" gives
    // 3 - 1 = 2. The empty list is handled apart, since the same subtraction would give -1.
    const int n = c.forwarded.empty() ? 0 : static_cast<int>(c.forwarded.size()) - 1;
    EXPECT_EQ(lines(), (std::vector<std::string>{"Received update on transport [w]",
                                                 "Forwarded " + std::to_string(n) + " record(s) to KVS"}))
        << c.what;
    // `consumer` is declared after `dual` and would be destroyed first at the end of the pass, so
    // the dual goes here, on its queue, while the callback still has its target.
    fQueue->sync([&] { dual.reset(); });
  }
}

TEST_F(CallServicesSyncsTest, RefusingForwardFilterStillDeliversBothSides) {
  auto first = std::make_unique<wdtest::RecordingSync>("[i]");
  auto second = std::make_unique<wdtest::RecordingSync>("[w]");
  wdtest::RecordingSync* keysChannel = first.get();
  wdtest::RecordingSync* settings = second.get();
  std::vector<std::string> asked;
  // The filter governs only the copy to the other transport, and it is asked in both directions.
  // Refusing gives "Forwarded 0 record(s)" and no "updateComplete", yet the consumer still
  // receives the whole delivery.
  auto dual = CallServicesDualSync::create(std::move(first), std::move(second), [&](TsStringRef key, TsPropertyListRef) {
    asked.push_back(std::string(TsStringGetView(key)));
    return false;
  });
  fQueue->sync([&] { dual->startSync(fQueue, fConsumer.callback()); });
  keysChannel->deliver(dict({{"secret.a", 1}}).get(), keys({"secret.a"}).get());
  settings->deliver(dict({{"secret.b", 2}}).get(), keys({"secret.b"}).get());
  drain();
  EXPECT_EQ(fConsumer.deliveries, (std::vector<std::string>{"secret.a=1 | [secret.a]", "secret.b=2 | [secret.b]"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"secret.a", "secret.b"}));
  EXPECT_EQ(keysChannel->calls(), std::vector<std::string>{"startSync"});
  EXPECT_EQ(settings->calls(), std::vector<std::string>{"startSync"});
  EXPECT_EQ(lines(), (std::vector<std::string>{"Received update on transport [i]", "Forwarded 0 record(s) to [w]",
                                               "Received update on transport [w]", "Forwarded 0 record(s) to [i]"}));

  // Writes go to both, first then second.
  fQueue->sync([&] {
    dual->update(TSSTR("secret.c"), number(3).get());
    dual->updateComplete();
    dual->sendMessageToDevice(nullptr, TSSTR("message.m"), number(4).get());
    dual->forceCleanUp();
    dual->forceCompleteReverseUpdate();
    dual->dumpState();
  });
  const std::vector<std::string> both = {"startSync", "update secret.c", "updateComplete",
                                         "sendMessageToDevice (null) message.m", "forceCleanUp",
                                         "forceCompleteReverseUpdate", "dumpState"};
  EXPECT_EQ(keysChannel->calls(), both);
  EXPECT_EQ(settings->calls(), both);
}

TEST_F(CallServicesSyncsTest, DeliveryAfterTheDualSyncIsGoneIsDropped) {
  auto first = std::make_unique<wdtest::RecordingSync>("KVS");
  wdtest::RecordingSync* cloud = first.get();
  auto dual = CallServicesDualSync::create(std::move(first), std::make_unique<wdtest::RecordingSync>("[w]"), nullptr);
  fQueue->sync([&] { dual->startSync(fQueue, fConsumer.callback()); });
  fLogs.capture().clear();
  std::promise<void> gate;
  // Holding the serial queue keeps the delivery pending while the dual is destroyed. The gate has
  // to open before drain(), which would otherwise wait for ever behind this block. The future is
  // shared so that the lambda holding it can be copied.
  fQueue->async([f = gate.get_future().share()] { f.wait(); });
  cloud->deliver(dict({{"a", 1}}).get(), keys({"a"}).get());  // queued behind the gate
  dual.reset();  // the queue is held: nothing runs beside this
  gate.set_value();
  drain();
  EXPECT_TRUE(fConsumer.deliveries.empty());
  EXPECT_TRUE(lines().empty()) << ::testing::PrintToString(lines());
}

TEST_F(CallServicesSyncsTest, WristelDeviceOfADualComesFromWhicheverKnowsIt) {
  auto identity = std::make_unique<wdtest::RecordingSync>("[w]");
  identity->setWristelDeviceID("watch-7");
  auto dual = CallServicesDualSync::create(std::make_unique<wdtest::RecordingSync>("KVS"), std::move(identity), nullptr);
  // Only the second transport was given an ID, so the dual must look past a first one that has
  // none. The type is asserted before the cast to a string below, because the cast itself checks
  // nothing.
  auto id = TsTypeSharedRef::adopt(dual->copyWristelDeviceID());
  ASSERT_EQ(TsGetTypeID(id.get()), kTsTypeIDString);
  EXPECT_EQ(TsStringGetView(static_cast<TsStringRef>(id.get())), "watch-7");
}

// ---- the primary's configuration channel, as the relay control builds it

TEST_F(CallServicesSyncsTest, ConfigurationChannelNamesItsParts) {
  auto splitter = CallServicesSyncSplitter::create(std::make_unique<wdtest::RecordingSync>(kRelaySettingsCodeName),
                                                   kRelaySettingsSplitter);
  auto configs = CallServicesFilteredSync::create(splitter, kRelayConfigsStream, nullptr);
  auto channel = CallServicesDualSync::create(std::make_unique<wdtest::RecordingSync>("KVS"), std::move(configs), nullptr);
  EXPECT_EQ(description(*channel), "Dual(KVS+splitter(w-aggregation)->[w](filtered:configs))");
}

// ---- splitter

TEST_F(CallServicesSyncsTest, SplitterSharesOneSourceAndMergesBootstrapSets) {
  auto source = std::make_unique<wdtest::RecordingSync>("[w]");
  wdtest::RecordingSync* settings = source.get();
  auto splitter = CallServicesSyncSplitter::create(std::move(source), "w-aggregation");
  Consumer other(fQueue);
  fQueue->sync([&] {
    splitter->setBootstrapInformation(dict({{"x", 1}}).get());
    splitter->startSync(fQueue, fConsumer.callback());
    // x is already known with 1, so its new value 2 is not taken; y is new and is added. What goes
    // to the source is the whole merged set, "x=1,y=3", not just the addition.
    splitter->setBootstrapInformation(dict({{"x", 2}, {"y", 3}}).get());
    splitter->setBootstrapInformation(dict({}).get());  // nothing to add: not passed on
    splitter->startSync(fQueue, other.callback());
  });
  ASSERT_EQ(settings->bootstraps().size(), 2u);
  EXPECT_EQ(shown(settings->bootstraps()[0]), "x=1");
  EXPECT_EQ(shown(settings->bootstraps()[1]), "x=1,y=3");
  EXPECT_EQ(settings->starts(), 1);

  settings->deliver(dict({{"a", 1}}).get(), keys({"a", "b"}).get());
  settings->deliver(dict({{"a", 1}}).get(), nullptr);
  drain();
  const std::vector<std::string> seen = {"a=1 | [a,b]", "a=1 | (null)"};
  EXPECT_EQ(fConsumer.deliveries, seen);
  EXPECT_EQ(other.deliveries, seen);
  EXPECT_FALSE(fConsumer.offQueue || other.offQueue);
  // The count is of changed keys, not of records: one record with keys a and b logs 2, and the
  // snapshot, which has a record but no key list, logs 0.
  EXPECT_EQ(lines(), (std::vector<std::string>{"Received 2 record(s) for splitter(w-aggregation)->[w]",
                                               "Received 0 record(s) for splitter(w-aggregation)->[w]"}));
}

TEST_F(CallServicesSyncsTest, SplitterConsumersMustShareOneQueue) {
  // The "threadsafe" style runs the test binary again for the child process rather than continuing
  // in a bare fork, where the parent's other threads would no longer exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto splitter = CallServicesSyncSplitter::create(std::make_unique<wdtest::RecordingSync>("[w]"), "w-aggregation");
  splitter->startSync(fQueue, fConsumer.callback());
  EXPECT_DEATH(splitter->startSync(dispatch::createSerialQueue("another"), fConsumer.callback()), "fQueue == queue");
}

// ---- filtered views

TEST_F(CallServicesSyncsTest, ViewPassesOnlyItsStream) {
  auto source = std::make_unique<wdtest::RecordingSync>("[w]");
  wdtest::RecordingSync* settings = source.get();
  auto splitter = CallServicesSyncSplitter::create(std::move(source), "w-aggregation");
  auto secrets = CallServicesFilteredSync::create(splitter, kRelaySecretsStream, [](TsStringRef key, TsPropertyListRef) {
    // rfind with position 0 can match only at the very start, so a key that merely contains the
    // prefix further on is refused.
    return TsStringGetView(key).rfind(kRelaySecretKeyPrefix, 0) == 0;
  });
  fQueue->sync([&] { secrets->startSync(fQueue, fConsumer.callback()); });
  const std::string view = "splitter(w-aggregation)->[w](filtered:secrets)";

  // Of the three keys only secret.a is left: message.b fails the filter and 7 is not a string. The
  // records are cut to match, so the consumer sees "secret.a=1 | [secret.a]".
  settings->deliver(dict({{"secret.a", 1}, {"message.b", 2}}).get(), keys({"secret.a", "message.b", "#7"}).get());
  settings->deliver(dict({{"message.b", 2}}).get(), keys({"message.b"}).get());
  settings->deliver(dict({{"secret.a", 1}}).get(), nullptr);  // a snapshot never reaches a view
  settings->deliver(nullptr, keys({"secret.gone"}).get());      // a deletion does
  drain();
  EXPECT_EQ(fConsumer.deliveries, (std::vector<std::string>{"secret.a=1 | [secret.a]", "(null) | [secret.gone]"}));
  EXPECT_FALSE(fConsumer.offQueue);
  std::vector<std::string> viewLines;
  for (const std::string& l : lines()) {
    if (l.find("(filtered:") != std::string::npos) viewLines.push_back(l);
  }
  // The number is that of the keys which pass, so the deletion counts 1 although it carries no
  // record.
  EXPECT_EQ(viewLines, (std::vector<std::string>{"Received 1 record(s) for " + view,
                                                 "Received 0 record(s) for " + view + " - ignored",
                                                 "Received 0 record(s) for " + view + " - ignored",
                                                 "Received 1 record(s) for " + view}));

  // Writes pass unfiltered; a view destroyed before its splitter is no longer called.
  fQueue->sync([&] {
    secrets->update(TSSTR("message.out"), number(1).get());
    // The view goes on the queue that brings its deliveries, so none can be under way. `settings`
    // stays valid, because the splitter still owns the source.
    secrets.reset();
  });
  EXPECT_EQ(settings->updates().back().key, "message.out");
  settings->deliver(dict({{"secret.z", 1}}).get(), keys({"secret.z"}).get());
  drain();
  EXPECT_EQ(fConsumer.deliveries.size(), 2u);
}

}  // namespace
