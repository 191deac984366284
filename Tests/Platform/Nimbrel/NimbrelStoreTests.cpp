// The cloud key-value store under a temporary root: its file, and its service played by a real
// listener, which takes the changes of a synchronise and sends changes from the other side.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Nimbrel/NimbrelStore.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;
using namespace std::chrono_literals;

// Adopts the reference that the create call returns, so it is released with the temporary, after
// the setObject call it is passed to has finished.
TsTypeSharedRef number(int v) { return TsTypeSharedRef::adopt(TsNumberCreateInt32(v)); }
std::string keysOf(TsDictionaryRef d) {
  std::vector<std::string> ks;
  TsDictionaryApply(d, [&](TsStringRef k, TsTypeRef) { ks.emplace_back(TsStringGetView(k)); });
  // Sorted so that the text does not depend on the dictionary's own order: keys b and a give
  // "{a,b}", and an empty dictionary gives "{}".
  std::sort(ks.begin(), ks.end());
  std::string out;
  for (const std::string& k : ks) out += (out.empty() ? "" : ",") + k;
  return "{" + out + "}";
}
std::string contentOf(nimbrel::KeyValueStore& store) {
  return keysOf(TsDictionarySharedRef::adopt(store.copyDictionaryRepresentation()).get());
}

// The store's service: answers each synchronise with "taken" and keeps what it was handed (and
// "hello" for a hello).
class FakeService {
 public:
  FakeService() {
    fListener = vemo::connection::createListener(nimbrel::kNimbrelServiceName, fQueue);
    fListener.setEventHandler([this](vemo::object event) {
      vemo::connection peer(event);
      if (!peer) return;
      // Keeps the connection for push() and the destructor. A later client replaces it, so push()
      // reaches only the newest one.
      fPeer = peer;
      peer.setEventHandler([this](vemo::object message) {
        if (!message.isDictionary()) return;
        std::lock_guard<std::mutex> held(fLock);
        vemo::dict request(message);
        // Recorded before the reply is sent, so a request is already in the list when the
        // synchronise that made it returns.
        fRequests.push_back(request.getString("kRequest") == "hello"
                                ? "hello"
                                : vemo::toJson(request.get_value("set")) + " " + vemo::toJson(request.get_value("removed")));
        vemo::dict reply = vemo::createReply(message);
        reply.set_value("taken", vemo::makeBool(fTakes));
        vemo::sendReply(reply);
        fArrived.notify_all();
      });
      peer.resume();
    });
    fListener.resume();
  }
  ~FakeService() {
    // Runs on the service's serial queue, the one the listener was created with, so fPeer is not
    // read while a handler there is setting it.
    fQueue->sync([&] {
      if (fPeer) fPeer.cancel();
    });
    fListener.cancel();
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> held(fLock);
    return fRequests;
  }
  void push(const std::string& json) {
    // Needs a client that has already connected, which is why the test synchronises once before
    // its first push.
    fQueue->sync([&] { fPeer.send(vemo::dict(vemo::fromJson(json))); });
  }

  // The answer sent as "taken". Set to false, it plays a service that receives the changes but
  // does not accept them.
  bool fTakes = true;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("nimbrel.service");
  vemo::connection fListener;
  vemo::connection fPeer;
  std::mutex fLock;
  std::condition_variable fArrived;
  std::vector<std::string> fRequests;
};

class NimbrelStoreTest : public ::testing::Test {
 protected:
  // The default store is shared by the whole process, so it is reset before and after each test.
  // fRoot is constructed before this body and destroyed after the destructor's, so both resets run
  // while the temporary root is in place.
  NimbrelStoreTest() { nimbrel::testing::resetDefaultStore(); }
  ~NimbrelStoreTest() override { nimbrel::testing::resetDefaultStore(); }
  wdtest::TempRoot fRoot;
};

TEST_F(NimbrelStoreTest, ContentOutlivesTheProcessInItsFile) {
  {
    nimbrel::KeyValueStore store(nimbrel::kNimbrelStoreFile);
    store.setObject(TSSTR("a"), number(1).get());
    store.setObject(TSSTR("b"), number(2).get());
    store.removeObject(TSSTR("b"));
    EXPECT_EQ(contentOf(store), "{a}");
    // The changes are still written to the file: a false result is about the service only, as the
    // second store below shows.
    EXPECT_FALSE(store.synchronize());  // no service
  }
  // The signature of a binary property list, so the check covers the format without depending on
  // the rest of the bytes.
  EXPECT_EQ(wdtest::readFile(fRoot(nimbrel::kNimbrelStoreFile)).substr(0, 8), "bplist00");
  nimbrel::KeyValueStore again(nimbrel::kNimbrelStoreFile);
  EXPECT_EQ(contentOf(again), "{a}");

  // A damaged file is an empty store, left as it is until a change.
  wdtest::writeFile(fRoot(nimbrel::kNimbrelStoreFile), "not a property list");
  nimbrel::KeyValueStore damaged(nimbrel::kNimbrelStoreFile);
  EXPECT_EQ(contentOf(damaged), "{}");
  // Opening and reading must not write, or the damaged content would be replaced by an empty
  // store.
  EXPECT_EQ(wdtest::readFile(fRoot(nimbrel::kNimbrelStoreFile)), "not a property list");
}

TEST_F(NimbrelStoreTest, SynchroniseHandsOverPendingChangesOnce) {
  FakeService service;
  auto store = nimbrel::KeyValueStore::defaultStore();
  store->setObject(TSSTR("a"), number(1).get());
  store->setObject(TSSTR("b"), number(2).get());
  // Set and removed before any synchronise, so the service is told only of the removal: "b" is in
  // the removed list and not in the set.
  store->removeObject(TSSTR("b"));
  // A key that was never stored is still reported as removed; the store does not check whether it
  // was there.
  store->removeObject(TSSTR("gone"));
  EXPECT_TRUE(store->synchronize());
  // Nothing is pending after the first one succeeded, so the request goes out as "{} []" and still
  // returns true.
  EXPECT_TRUE(store->synchronize());
  service.fTakes = false;
  store->setObject(TSSTR("c"), number(3).get());
  // A refusal makes synchronize() return false and keeps the change pending, which is why the set
  // with "c" appears twice in the list below.
  EXPECT_FALSE(store->synchronize());
  service.fTakes = true;
  EXPECT_TRUE(store->synchronize());  // not taken before: handed again
  // The default store says hello at once, before its first synchronise.
  EXPECT_EQ(service.requests(), (std::vector<std::string>{"hello", R"({"a":1} ["b","gone"])", "{} []", R"({"c":3} [])",
                                                          R"({"c":3} [])"}));
}

TEST_F(NimbrelStoreTest, ChangesFromTheOtherSideAreAppliedAndTold) {
  // Created before the store, so that the listener is there when the store first connects.
  FakeService service;
  auto store = nimbrel::KeyValueStore::defaultStore();
  store->setObject(TSSTR("a"), number(1).get());
  ASSERT_TRUE(store->synchronize());  // once it answered a request, the service has its peer

  std::promise<std::string> told;
  dispatch::QueueRef q = dispatch::createSerialQueue("observer");
  uint64_t id = TsNotificationCenterAddObserverOnQueue(
      TsNotificationCenterGetLocalCenter(), TSSTR(nimbrel::kNimbrelStoreDidChangeExternallyNotification), store.get(), q,
      [&](TsStringRef, const void*, TsDictionaryRef info) {
        TsTypeRef reason = TsDictionaryGetValueForKey(info, nimbrel::kNimbrelChangeReasonKey);
        TsTypeRef keys = TsDictionaryGetValueForKey(info, nimbrel::kNimbrelChangedKeysKey);
        std::string text = TsDescription(reason);
        TsArrayApply(static_cast<TsArrayRef>(keys), [&](TsTypeRef k) { text += " " + TsDescription(k); });
        // A promise can be set only once, so the test counts on exactly one notification for the
        // push.
        told.set_value(text);
      });
  std::promise<void> identity;
  uint64_t identityId = TsNotificationCenterAddObserverOnQueue(
      TsNotificationCenterGetLocalCenter(), TSSTR(nimbrel::kNimbrelCloudIdentityDidChangeNotification), nullptr, q,
      [&](TsStringRef, const void*, TsDictionaryRef) { identity.set_value(); });

  service.push(R"({"kNotification":"storeDidChange","reason":1,"set":{"c":3},"removed":["a"]})");
  std::future<std::string> f = told.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  // The reason comes first, then the keys that were set and then those that were removed, in one
  // list without a mark between the two kinds.
  EXPECT_EQ(f.get(), "1 c a");
  EXPECT_EQ(contentOf(*store), "{c}");
  // A second store reads the file afresh, which shows that the change was written there and not
  // just applied in memory.
  nimbrel::KeyValueStore reread(nimbrel::kNimbrelStoreFile);
  EXPECT_EQ(contentOf(reread), "{c}");

  service.push(R"({"kNotification":"identityDidChange"})");
  EXPECT_EQ(identity.get_future().wait_for(30s), std::future_status::ready);
  TsNotificationCenterRemoveObserverWithId(TsNotificationCenterGetLocalCenter(), id);
  TsNotificationCenterRemoveObserverWithId(TsNotificationCenterGetLocalCenter(), identityId);
  // An empty block on the serial queue returns after all that was queued before it. The handlers
  // refer to the promises on this stack, so none may still be running when the test returns.
  q->sync([] {});
}

TEST(NimbrelStore, ReasonNamesAreTheConstantsNames) {
  EXPECT_STREQ(nimbrel::changeReasonName(nimbrel::kNimbrelQuotaViolationChange), "kNimbrelQuotaViolationChange");
  EXPECT_STREQ(nimbrel::changeReasonName(nimbrel::kNimbrelAccountChange), "kNimbrelAccountChange");
  // An unknown reason gives a null pointer instead of a substitute text, so callers have to check
  // before they print it.
  EXPECT_EQ(nimbrel::changeReasonName(7), nullptr);
}

}  // namespace
