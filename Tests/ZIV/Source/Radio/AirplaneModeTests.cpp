// Airplane mode follows its assertions: the decision table, the names in the line, a handle
// released before its block ran, the dump, and the REST property seen by a real client.

#include "ZIV/Source/AirplaneMode.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/StateDumpEvents.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Source/Radio/AirplaneModeFollower.h"

namespace {

using Handle = AirplaneMode::Handle;

class AirplaneModeTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines() { return fLogs.texts("rm.airplane"); }
  // Gives an empty string when nothing was written, since back() on an empty vector is undefined.
  std::string lastLine() {
    fMode->isAirplaneModeOn();  // everything posted so far has run
    auto all = lines();
    return all.empty() ? std::string() : all.back();
  }

  wdtest::ScopedDefaultLogServer fLogs;
  // The comma expression starts the log server while the members are being built, after fLogs and
  // before fMode. Moving this member below fMode would create the mode before the server runs.
  const bool fStarted = (fLogs.server()->start(), true);
  std::shared_ptr<AirplaneMode> fMode = AirplaneMode::create();
};

// Each case reaches a current mode, then makes one change; the line of that change and the
// mode after it.
TEST_F(AirplaneModeTest, TheDecisionTableOverModeEnterAndForbid) {
  struct Case {
    const char* name;
    // The handles go into a vector owned by the caller, because a handle dropped at the end of the
    // steps would release its assertion before the check.
    void (*steps)(AirplaneMode& mode, std::vector<Handle>& held);
    const char* line;
    bool on;
  };
  // With both kinds of assertion held the current mode stays, so the order of creation decides: A
  // then F is forced ON, F then A is forced OFF. The last bracket tells what caused the
  // evaluation. The first case queries the mode before clearing, so that its enter block runs
  // while the handle is still alive.
  const Case cases[] = {
      {"on, no enter", [](AirplaneMode& m, std::vector<Handle>& h) { h.push_back(m.createEnterAssertion("A")); m.isAirplaneModeOn(); h.clear(); },
       "Exiting airplane mode;  enter-assertions: []; forbid-assertions: [] [cleanup]", false},
      {"on, enter and forbid", [](AirplaneMode& m, std::vector<Handle>& h) { h.push_back(m.createEnterAssertion("A")); h.push_back(m.createForbidAssertionForTesting("F")); },
       "Forced airplane mode ON;  enter-assertions: [A]; forbid-assertions: [F] [forbid-assertion]", true},
      {"on, enter", [](AirplaneMode& m, std::vector<Handle>& h) { h.push_back(m.createEnterAssertion("A")); h.push_back(m.createEnterAssertion("B")); },
       "Keeping airplane mode ON;  enter-assertions: [A,B]; forbid-assertions: [] [enter-assertion]", true},
      {"off, no enter, forbid", [](AirplaneMode& m, std::vector<Handle>& h) { h.push_back(m.createForbidAssertionForTesting("F")); },
       "Keeping airplane mode OFF;  enter-assertions: []; forbid-assertions: [F] [forbid-assertion]", false},
      {"off, enter and forbid", [](AirplaneMode& m, std::vector<Handle>& h) { h.push_back(m.createForbidAssertionForTesting("F")); h.push_back(m.createEnterAssertion("A")); },
       "Forced airplane mode OFF;  enter-assertions: [A]; forbid-assertions: [F] [enter-assertion]", false},
      {"off, enter", [](AirplaneMode& m, std::vector<Handle>& h) { h.push_back(m.createEnterAssertion("QcxSettings")); },
       "Entering airplane mode;  enter-assertions: [QcxSettings]; forbid-assertions: [] [enter-assertion]", true},
  };
  for (const auto& c : cases) {
    std::shared_ptr<AirplaneMode> mode = AirplaneMode::create();
    std::vector<Handle> held;
    c.steps(*mode, held);
    // The query waits for the blocks posted by the steps, so it has to come before the log is
    // read. The log also holds the lines of earlier cases, hence only the last one is compared.
    EXPECT_EQ(mode->isAirplaneModeOn(), c.on) << c.name;
    auto all = fLogs.texts("rm.airplane");
    ASSERT_FALSE(all.empty()) << c.name;
    EXPECT_EQ(all.back(), c.line) << c.name;
    held.clear();
    mode->isAirplaneModeOn();  // the releases' lines are written before the next case
  }
}

TEST_F(AirplaneModeTest, ReleasingTheOnlyAssertionExitsWithCleanup) {
  Handle a = fMode->createEnterAssertion("QcxSettings");
  EXPECT_TRUE(fMode->isAirplaneModeOn());
  a.reset();
  EXPECT_FALSE(fMode->isAirplaneModeOn());
  // The whole list is compared, so creating the mode and querying it must add no line to this
  // logger.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Entering airplane mode;  enter-assertions: [QcxSettings]; forbid-assertions: [] [enter-assertion]",
                         "Exiting airplane mode;  enter-assertions: []; forbid-assertions: [] [cleanup]"}));
}

TEST_F(AirplaneModeTest, ReleasingOneOfTwoKeepsTheModeAndListsTheOther) {
  Handle a = fMode->createEnterAssertion("first");
  Handle b = fMode->createEnterAssertion("second");
  a.reset();
  EXPECT_EQ(lastLine(), "Keeping airplane mode ON;  enter-assertions: [second]; forbid-assertions: [] [cleanup]");
  EXPECT_TRUE(fMode->isAirplaneModeOn());
}

TEST_F(AirplaneModeTest, AHandleReleasedBeforeItsBlockRanLeavesTheModeOff) {
  // The queue is held so the enter block runs only after the handle is gone.
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  // Occupies the serial queue until go is set. The block refers to locals of this test, and the
  // query further down cannot return before the block has ended.
  fMode->getQueue()->async([&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return go; });
  });
  fMode->createEnterAssertion("gone").reset();
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  cv.notify_all();
  // Must come after go is set: the query waits behind the held block and would otherwise never
  // return.
  EXPECT_FALSE(fMode->isAirplaneModeOn());
  // The block still appends the expired entry, and its evaluation prunes it first.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Keeping airplane mode OFF;  enter-assertions: []; forbid-assertions: [] [enter-assertion]",
                         "Keeping airplane mode OFF;  enter-assertions: []; forbid-assertions: [] [cleanup]"}));
}

TEST_F(AirplaneModeTest, TheDumpWithoutAssertionsShowsEmptyBrackets) {
  fMode->isAirplaneModeOn();  // the bootstrap subscribed to "dumpState"
  event::dumpState();
  // A dump line has a leading space and lists the assertions alone, without a decision in front or
  // a cause behind.
  EXPECT_EQ(lastLine(), " enter-assertions: []; forbid-assertions: []");
}

// A real REST client follows the published property.
class AirplaneModeRest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    // The node holds an empty object when the follower starts, and that is not counted as a value:
    // the list expected below begins with the "false" of the bootstrap.
    wdtest::setNode("/wd/props/airplane_mode", vemo::object());
    ASSERT_TRUE(fFollower.start());
  }
  void TearDown() override {
    // The follower stops first, while the server is still up; after that no callback can reach
    // members about to be destroyed.
    fFollower.stop();
    RestFixture::TearDown();
  }

  wdtest::AirplaneModeFollower fFollower;
};

TEST_F(AirplaneModeRest, AClientSeesFalseAtBootstrapThenEveryChange) {
  std::shared_ptr<AirplaneMode> mode = AirplaneMode::create();
  ASSERT_TRUE(fFollower.waitSeen(1));
  Handle a = mode->createEnterAssertion("QcxSettings");
  // Without this wait the handle could be released before its enter block ran, the mode would stay
  // off and "true" would never be published.
  ASSERT_TRUE(fFollower.waitSeen(2));
  a.reset();
  ASSERT_TRUE(fFollower.waitSeen(3));
  EXPECT_EQ(fFollower.seen(), (std::vector<std::string>{"false", "true", "false"}));
}

}  // namespace
