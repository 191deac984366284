// The radio-mode assertion manager: which holder's value wins, what its release does, its state
// dump, and what an observer of the property sees. The manager is one per process: the story is
// told in one test, on the REST server of the test process.

#include "Source/Rest/RestAssertionManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Events/StateDumpEvents.h"
#include "Tests/Source/Rest/RestTestSupport.h"

using namespace std::chrono_literals;

namespace {

using Manager = RestAssertionManager<rest::radio_mode_toggle>;
const std::string kName = "RestAssertionManager (/wd/props/rs_mode_toggle)";

class RadioModeManager : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    if (HasFatalFailure()) return;
    // The REST server is one per process: no value an earlier test published stays.
    wdtest::setNode("/wd/props/rs_mode_toggle", vemo::object());
  }
  // Every value published on the property, in order.
  std::vector<std::string> seen() {
    return fQueue->syncResult([&] { return fSeen; });
  }
  // Waits for the n-th value since the last wait.
  bool waitSeen(size_t n) {
    for (; fWaited < n; ++fWaited) {
      if (!fArrived.wait(dispatch::Time::after(30s))) return false;
    }
    return true;
  }
  size_t lines(const std::string& text) { return logged(text); }

  dispatch::QueueRef fQueue = dispatch::createSerialQueue("test.observer");
  hvu::RestModule fObserver{fQueue, "observer"};
  std::vector<std::string> fSeen;  // on fQueue
  dispatch::Semaphore fArrived;
  size_t fWaited = 0;
};

TEST_F(RadioModeManager, TheCurrentValueStaysWhileWantedAndTheOldestHolderWinsOtherwise) {
  ASSERT_TRUE(fObserver.connect(WdRestServer::getEndpoint()));
  fObserver.observeProperty("/wd/props/rs_mode_toggle",
                            [this](const vemo::object& v) {
                              fSeen.push_back(vemo::toJson(v));
                              fArrived.signal();
                            });
  ASSERT_TRUE(fLines->waitFor("Observer observer added for /wd/props/rs_mode_toggle"));

  std::shared_ptr<Manager> manager = Manager::instance();
  EXPECT_EQ(Manager::instance(), manager);
  ASSERT_TRUE(waitSeen(1));  // the initial value, published once bound

  Manager::Handle a = manager->createAssertion(RadioSimMode::kModeOne, "A");
  ASSERT_TRUE(fLines->waitFor(kName + ": Moving from value: kUnknown to kModeOne, reason: Client request (A)"));
  Manager::Handle b = manager->createAssertion(RadioSimMode::kModeTwo, "B");
  ASSERT_TRUE(fLines->waitFor("Staying in kModeOne, since there are active handles"));

  // The dump is queued before A's erase: A's entry shows as expired.
  dispatch::Semaphore hold, holding;
  manager->getQueue()->async([&] {
    holding.signal();
    hold.wait(dispatch::Time::after(30s));
  });
  ASSERT_TRUE(holding.wait(dispatch::Time::after(30s)));
  event::dumpState();
  a.reset();
  hold.signal();
  ASSERT_TRUE(fLines->waitFor(kName + ": [<expired>, B: kModeTwo]"));
  ASSERT_TRUE(fLines->waitFor(kName + ": Moving from value: kModeOne to kModeTwo, reason: Client request (B)"));
  EXPECT_EQ(lines("Erasing expired handles"), 1u);

  // The last release erases and keeps the value.
  b.reset();
  ASSERT_TRUE(fLines->waitFor("Erasing expired handles", 2));
  event::dumpState();
  ASSERT_TRUE(fLines->waitFor(kName + ": []"));
  EXPECT_EQ(lines("Moving from value"), 2u);
  ASSERT_TRUE(waitSeen(3));
  EXPECT_EQ(seen(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(vemo::toJson(wdtest::queryNode("/wd/props/rs_mode_toggle")), "2");

  // A holder of the current value, alone, stays; so does a second one after the first goes.
  Manager::Handle c = manager->createAssertion(RadioSimMode::kModeTwo, "C");
  ASSERT_TRUE(fLines->waitFor("Staying in kModeTwo, since there are active handles"));
  Manager::Handle d = manager->createAssertion(RadioSimMode::kModeTwo, "D");
  c.reset();
  ASSERT_TRUE(fLines->waitFor("Erasing expired handles", 3));
  event::dumpState();
  ASSERT_TRUE(fLines->waitFor(kName + ": [D: kModeTwo]"));
  EXPECT_EQ(lines("Moving from value"), 2u);
  // A handle released on another thread after the test's own.
  std::thread([h = std::move(d)]() mutable { h.reset(); }).join();
  ASSERT_TRUE(fLines->waitFor("Erasing expired handles", 4));
  EXPECT_EQ(lines("Moving from value"), 2u);
  EXPECT_EQ(seen().size(), 3u);
}

}  // namespace
