// The cloud key-value channel on the real store under a temporary root (no link: every
// synchronise fails), with change notifications posted by the test as the store would, and
// malformed ones.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Nimbrel/NimbrelStore.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Hex.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Nimbrel/NimbrelConfigSync.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;
using namespace std::chrono_literals;

TsTypeSharedRef number(int64_t v) { return TsTypeSharedRef::adopt(TsNumberCreateInt64(v)); }
TsTypeSharedRef str(const std::string& s) { return TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(s).get()); }
TsArraySharedRef keys(const std::vector<std::string>& ks) {
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const std::string& k : ks) TsArrayAppendValue(a.get(), str(k).get());
  return TsArraySharedRef(a.get());
}
// Only the keys are shown, so an expectation on content() or on the records of a delivery says
// nothing about values. Sorting makes the text independent of the dictionary's order.
std::string shown(const TsDictionarySharedRef& d) {
  if (!d) return "(null)";
  std::vector<std::string> ks;
  TsDictionaryApply(d.get(), [&](TsStringRef k, TsTypeRef) { ks.emplace_back(TsStringGetView(k)); });
  std::sort(ks.begin(), ks.end());
  std::string out;
  for (const std::string& k : ks) out += (out.empty() ? "" : ",") + k;
  return "{" + out + "}";
}
std::string shown(const TsArraySharedRef& a) {
  if (!a) return "(null)";
  std::string out;
  TsArrayApply(a.get(), [&](TsTypeRef v) { out += (out.empty() ? "" : ",") + TsDescription(v); });
  return "[" + out + "]";
}

class NimbrelConfigSyncTest : public ::testing::Test {
 protected:
  // The body runs after the members are made, so fRoot is in place before the store is fetched,
  // and the reset keeps keys written by an earlier test out of this one.
  NimbrelConfigSyncTest() {
    nimbrel::testing::resetDefaultStore();
    fStore = nimbrel::KeyValueStore::defaultStore();
  }
  // The delivery callback uses fLock, fChanged and fDeliveries, which are declared after fSync and
  // so would be destroyed before it. Dropping the channel here, on its queue, ends it while they
  // still exist; when a test has already reset it, this does nothing.
  ~NimbrelConfigSyncTest() override {
    fQueue->sync([&] { fSync.reset(); });
    nimbrel::testing::resetDefaultStore();
  }

  void start() {
    fQueue->sync([&] {
      fSync->startSync(fQueue, [this](const TsDictionarySharedRef& records, const TsArraySharedRef& changed) {
        std::lock_guard<std::mutex> held(fLock);
        if (!fQueue->isCurrent()) fOffQueue = true;
        fDeliveries.push_back(shown(records) + " " + shown(changed));
        fChanged.notify_all();
      });
    });
  }
  // Runs `f` on the consumer's queue, as a relay control does.
  void on(const std::function<void()>& f) { fQueue->sync([&] { f(); }); }
  // Waits for the n-th delivery and answers it.
  std::string delivery(size_t n) {
    std::unique_lock<std::mutex> held(fLock);
    // The predicate looks at the count, so a delivery that came before the wait is not missed. `n`
    // counts from 1: delivery(1) answers fDeliveries[0]. After 30 seconds the answer is "(none)",
    // which fails the caller's comparison instead of hanging the run.
    if (!fChanged.wait_for(held, 30s, [&] { return fDeliveries.size() >= n; })) return "(none)";
    return fDeliveries[n - 1];
  }
  size_t deliveries() {
    std::lock_guard<std::mutex> held(fLock);
    return fDeliveries.size();
  }
  // Without an explicit `object` the test's own store is named as the sender; passing another
  // address makes the same notification look like that of a different store.
  void post(TsDictionaryRef userInfo, const void* object = nullptr) {
    TsNotificationCenterPostNotification(TsNotificationCenterGetLocalCenter(),
                                         TSSTR(nimbrel::kNimbrelStoreDidChangeExternallyNotification),
                                         object ? object : fStore.get(), userInfo, true);
  }
  // There are two kinds of absence: nullopt leaves the reason out, and a null array leaves the
  // changed keys out, so either can be missing on its own.
  TsDictionarySharedRef info(std::optional<TsTypeSharedRef> reason, TsArraySharedRef changed) {
    auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    if (reason) TsDictionarySetValueForKey(d.get(), nimbrel::kNimbrelChangeReasonKey, reason->get());
    if (changed) TsDictionarySetValueForKey(d.get(), nimbrel::kNimbrelChangedKeysKey, changed.get());
    return TsDictionarySharedRef(d.get());
  }
  std::string content() { return shown(TsDictionarySharedRef::adopt(fStore->copyDictionaryRepresentation())); }
  bool logged(const std::string& text) const { return fLogs.has("nmbr", text); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<nimbrel::KeyValueStore> fStore;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("relay.control");
  std::unique_ptr<CallServicesSyncBase> fSync = NimbrelConfigSync::create();
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fDeliveries;
  bool fOffQueue = false;
};

TEST_F(NimbrelConfigSyncTest, WritesSetAndRemoveKeysAndOnlyTheBatchEndSynchronises) {
  // Before the start there is no store observer: writes do nothing.
  on([&] { fSync->update(TSSTR("early"), number(1).get()); });
  EXPECT_EQ(content(), "{}");
  EXPECT_TRUE(fLogs.texts("nmbr").empty());

  start();
  EXPECT_TRUE(logged("NimbrelSync created"));
  on([&] {
    fSync->update(TSSTR("a"), number(1).get());
    fSync->update(TSSTR("b"), number(2).get());
    // A null value removes the key, which is why only a remains in the store. The removal logs the
    // same "add:'b'" text as the write before it, hence the expected count of 2.
    fSync->update(TSSTR("b"), nullptr);
    fSync->setBootstrapInformation(info(number(1), keys({"x"})).get());
    fSync->sendMessageToDevice(nullptr, TSSTR("message.m"), number(3).get());
    fSync->dumpState();
  });
  EXPECT_EQ(content(), "{a}");
  EXPECT_TRUE(logged("updateNimbrelKey, add:'a'"));
  EXPECT_EQ(fLogs.count("nmbr", "updateNimbrelKey, add:'b'"), 2u);
  EXPECT_EQ(fLogs.capture().count("updateNimbrelComplete"), 0u);
  on([&] { fSync->updateComplete(); });
  EXPECT_TRUE(logged("updateNimbrelComplete, result:failed"));
  EXPECT_FALSE(TsTypeSharedRef::adopt(fSync->copyWristelDeviceID()));
  auto description = TsTypeSharedRef::adopt(fSync->copyDescription());
  EXPECT_EQ(TsStringGetView(static_cast<TsStringRef>(description.get())), "KVS");
  // The channel's own writes must not come back to the consumer as changes.
  EXPECT_EQ(deliveries(), 0u);

  on([&] { fSync.reset(); });
  EXPECT_TRUE(logged("NimbrelSync dealloc"));
}

TEST_F(NimbrelConfigSyncTest, CleanUpTellsEveryKeyDeletedThenRemovesThem) {
  start();
  on([&] { fSync->forceCleanUp(); });  // empty store: nothing told, nothing synchronised
  fStore->setObject(TSSTR("a"), number(1).get());
  fStore->setObject(TSSTR("b"), number(2).get());
  on([&] { fSync->forceCleanUp(); });
  EXPECT_EQ(delivery(1), "(null) [a,b]");
  EXPECT_EQ(content(), "{}");
  std::vector<std::string> lines = fLogs.texts("nmbr");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"remove from nimbrel a", "remove from nimbrel b", "forceCleanUp complete (0)"}));
  // forceCleanUp ran twice but the count is 1, since the call on the empty store leaves no such
  // line.
  EXPECT_EQ(fLogs.count("nmbr", "forceCleanUp complete (0)"), 1u);
  EXPECT_EQ(deliveries(), 1u);
  EXPECT_FALSE(fOffQueue);
}

TEST_F(NimbrelConfigSyncTest, ReverseUpdateDeliversTheWholeContentWithoutShowingSecrets) {
  start();
  const uint8_t secret[] = {0x5e, 0xc2, 0xe7, 0x01, 0x02, 0x03, 0x04, 0x05};
  auto data = TsTypeSharedRef::adopt(TsDataCreate(secret, sizeof secret));
  fStore->setObject(TSSTR("secret.acct"), data.get());
  // This value is the control: it must appear in the logged line, which proves that values are
  // printed there at all, so that the absence of the secret's bytes means they were held back.
  fStore->setObject(TSSTR("account.acct"), str("visible").get());
  on([&] { fSync->forceCompleteReverseUpdate(); });
  EXPECT_EQ(delivery(1), "{account.acct,secret.acct} (null)");
  bool found = false;
  for (const std::string& line : fLogs.texts("nmbr")) {
    if (line.rfind("forceCompleteReverseUpdate:", 0) != 0) continue;
    found = true;
    EXPECT_NE(line.find("visible"), std::string::npos) << line;
    EXPECT_EQ(line.find(hvu::hexContiguous(secret, sizeof secret)), std::string::npos) << line;
  }
  // Without this check the test would also pass when no line matched and the two expectations in
  // the loop never ran.
  EXPECT_TRUE(found);
}

TEST_F(NimbrelConfigSyncTest, ChangeNotificationsByReason) {
  start();
  fStore->setObject(TSSTR("a"), number(1).get());
  fStore->setObject(TSSTR("b"), number(2).get());
  struct Case {
    const char* what;
    TsDictionarySharedRef userInfo;
    std::vector<std::string> lines;  // after "storeDidChange, '...'"
    const char* delivered;           // null: nothing
  };
  // Reasons 0 and 1 are the ones that deliver, and they hand over the whole store, not only what
  // changed: a change to a alone gives "{a,b} [a]". The other cases stop after their log lines. A
  // reason given as the text "1" is not converted to the number and counts as undetermined.
  const Case cases[] = {
      {"initial sync of a", info(number(1), keys({"a"})), {"storeDidChange, reason for change: 1"}, "{a,b} [a]"},
      {"server change, no keys", info(number(0), nullptr), {"storeDidChange, reason for change: 0"}, "{a,b} (null)"},
      {"no user information", nullptr, {"storeDidChange, empty userInfo dictionary - skip update"}, nullptr},
      {"no reason", info(std::nullopt, keys({"a"})), {"storeDidChange, reason could not be determined - skip update"}, nullptr},
      {"reason as text", info(str("1"), keys({"a"})), {"storeDidChange, reason could not be determined - skip update"}, nullptr},
      {"quota", info(number(2), keys({"a"})),
       {"storeDidChange, reason for change: 2", "storeDidChange, kNimbrelQuotaViolationChange, not implemented"}, nullptr},
      {"account", info(number(3), nullptr),
       {"storeDidChange, reason for change: 3", "storeDidChange, kNimbrelAccountChange, not implemented"}, nullptr},
      {"seven", info(number(7), nullptr),
       {"storeDidChange, reason for change: 7", "storeDidChange, unknown reason for change 7 - skip update"}, nullptr},
      {"minus one", info(number(-1), nullptr),
       {"storeDidChange, reason for change: -1", "storeDidChange, unknown reason for change -1 - skip update"}, nullptr},
  };
  // `seen` is the number of deliveries expected so far. A delivering case adds two, its own and
  // the marker's, and a silent one adds only the marker's: two delivering cases and seven silent
  // ones make 2 * 2 + 7 = 11, and the final count shows that nothing extra came.
  size_t seen = 0;
  for (const Case& c : cases) {
    fLogs.capture().clear();
    post(c.userInfo.get());
    // Another store's change is not this channel's.
    int otherStore = 0;
    // Only the address matters here. If this change were delivered, it would come ahead of the
    // marker and show up as "[other]" in the marker's place.
    post(info(number(0), keys({"other"})).get(), &otherStore);
    // A marker behind it: deliveries keep their order, so whatever the case delivered came first.
    post(info(number(0), keys({"marker"})).get());
    if (c.delivered) {
      EXPECT_EQ(delivery(++seen), c.delivered) << c.what;
    }
    EXPECT_EQ(delivery(++seen), "{a,b} [marker]") << c.what;
    // The log was cleared before the case was posted, so its lines come first: lines[0] is the one
    // that prints the notification, and the expected ones follow from index 1. Lines of the two
    // later notifications may stand behind them and are not compared.
    std::vector<std::string> lines = fLogs.texts("nmbr");
    ASSERT_GE(lines.size(), 1 + c.lines.size()) << c.what;
    EXPECT_EQ(lines[0].rfind("storeDidChange, '", 0), 0u) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(c.lines.size())), c.lines)
        << c.what;
  }
  EXPECT_EQ(deliveries(), seen);
  EXPECT_FALSE(fOffQueue);
  // Nothing is removed from the records handed over.
  EXPECT_EQ(content(), "{a,b}");

  TsNotificationCenterPostNotification(TsNotificationCenterGetLocalCenter(),
                                       TSSTR(nimbrel::kNimbrelCloudIdentityDidChangeNotification), nullptr, nullptr, true);
  // The line may be written after the post has returned, so it is waited for rather than looked up
  // once.
  EXPECT_TRUE(fLogs.capture().waitFor("accountAvailabilityChanged, nft:'"));
}

}  // namespace
