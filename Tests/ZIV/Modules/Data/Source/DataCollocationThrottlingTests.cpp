// Activation throttling of a collocation on the test clock: repeated failures make the
// interface unavailable for a period that grows with each throttle, up to ten minutes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/CollocationWorkSupport.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"

namespace {

using ::testing::ElementsAre;
using wdtest::data::RecordingObserver;

// Plays a scripted table of steps against one collocation and compares, after each step, the
// throttled flag, the PDP manager's calls, the log lines, the system log, the observers' calls and
// the recorded events. The table builder yields rows of text actions, and the fixture turns an
// action into a call on the collocation's queue or a move of the test clock. Rows are not
// independent: the period reached by one row is the starting point of the next, so reordering or
// inserting a row changes what the later ones must expect. Two shorter tests look at the timer's
// own log lines and at throttling with no PDP manager.
constexpr const char* kUnavailable = "PDPManager0::setInterfaceAvailability(false, kThrottling)";
constexpr const char* kAvailable = "PDPManager0::setInterfaceAvailability(true, kThrottling)";
constexpr const char* kCleared = "throttleCallBack(): Clearing throttle timer on context ID 0";

// The collocation's log and the system log are both compared with this text, so a change of
// wording has to reach both places at once.
std::string throttling(int errors, int seconds) {
  return "Throttling PDP context activation on context [0] after " + std::to_string(errors) +
         " activation errors. Next timer fire in " + std::to_string(seconds) + " sec";
}

// One step and what it shows: an activation error ("error <count> <code>"), time passing
// ("advance <seconds>"), "clear <reset>" or "shutdown".
struct Step {
  // Read as a verb and up to two integers; numbers left out count as 0.
  std::string action;
  // The state after the step, not before it.
  bool throttled;
  std::vector<std::string> manager;  // the PDP manager's calls
  std::vector<std::string> logs;     // the collocation's throttling lines
  std::vector<std::string> system;   // the system log's lines
  bool cleared;                      // contexts reset and availability recalculated
};

// One whole throttle period in three rows. For 60 seconds the clock moves 59 and then 1, which
// pins the end to the exact second. It must start unthrottled, because an error during a throttle
// logs nothing and would fail the first row.
std::vector<Step> clearedAfter(int errors, int seconds) {
  return {{"error " + std::to_string(errors) + " 1", true, {kUnavailable}, {throttling(errors, seconds)},
           {throttling(errors, seconds)}, false},
          {"advance " + std::to_string(seconds - 1), true, {}, {}, {}, false},
          {"advance 1", false, {kAvailable}, {"Clearing throttle timer"}, {kCleared}, true}};
}

std::vector<Step> steps() {
  // The first period of 30 seconds is passed as 20 + 10 with another error in between, so a
  // restarted timer would still be running at the last of these rows.
  std::vector<Step> s = {
      {"error 2 1", false, {}, {}, {}, false},
      {"error 5 32", false, {}, {}, {}, false},  // never throttled, whatever the count
      {"error 3 1", true, {kUnavailable}, {throttling(3, 30)}, {throttling(3, 30)}, false},
      {"advance 20", true, {}, {}, {}, false},
      // While throttled: unavailable again, the period is neither restarted nor lengthened.
      {"error 4 1", true, {kUnavailable}, {}, {}, false},
      {"advance 10", false, {kAvailable}, {"Clearing throttle timer"}, {kCleared}, true},
  };
  // Continues from the 30 seconds above: the period doubles up to 480, then 960 is cut to 600, and
  // the second 600 shows that the limit holds.
  for (int seconds : {60, 120, 240, 480, 600, 600}) {
    for (Step& step : clearedAfter(3, seconds)) s.push_back(step);
  }
  // Not throttled: cleared all the same.
  s.push_back({"clear 0", false, {kAvailable}, {"Clearing throttle timer"}, {kCleared}, true});
  // Seven errors give the same 600 seconds as three: the count appears in the message but does not
  // set the period.
  for (Step& step : clearedAfter(7, 600)) s.push_back(step);  // the step was kept
  // Leaves a throttle running, so that the next row clears it by hand before its timer is due.
  s.push_back({"error 3 1", true, {kUnavailable}, {throttling(3, 600)}, {throttling(3, 600)}, false});
  s.push_back({"clear 1", false, {kAvailable}, {"Clearing throttle timer"}, {kCleared}, true});
  for (Step& step : clearedAfter(3, 30)) s.push_back(step);  // back to the first step
  // Growth starts over after the reset, 30 and then 60, and the timer left pending here is what
  // the shutdown has to drop.
  s.push_back({"error 3 1", true, {kUnavailable}, {throttling(3, 60)}, {throttling(3, 60)}, false});
  // Shutdown drops the timer without its handler.
  s.push_back({"shutdown", false, {}, {}, {}, false});
  // 600 seconds is well past the 60 still pending, so a timer that survived the shutdown would
  // show up in this row.
  s.push_back({"advance 600", false, {}, {}, {}, false});
  return s;
}

// The temporary root, the clock and the log server are declared before the collocation, so they
// exist when it is constructed and are destroyed after it.
class CollocationThrottling : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product configuration is shared by the process; the copy is put back at the end so that
    // other tests do not inherit the single context.
    fSaved = getProductConfiguration();
    getProductConfiguration().fPdpContextCount = 1;
    fManagers = std::make_unique<wdtest::data::ScopedPDPManagers>();
    packet_data_standins::testing::clear();
    fColloc.registerObserver(fA);
    fColloc.registerObserver(fB);
  }
  // Runs the shutdown on the collocation's own queue while the managers still exist. After the
  // table test this is a second shutdown, which therefore has to be harmless.
  void TearDown() override {
    fColloc.getQueue()->sync([&] {
      fColloc.unregisterObserver(fA);
      fColloc.unregisterObserver(fB);
      fColloc.shutDownCollocation();
    });
    fManagers.reset();
    getProductConfiguration() = fSaved;
  }
  void act(const std::string& action) {
    std::istringstream in(action);
    std::string verb;
    int a = 0, b = 0;
    in >> verb >> a >> b;
    if (verb == "advance") {
      fClock->advance(std::chrono::seconds(a));
      // The empty block waits its turn behind work that the advance put on the queue, so a timer's
      // handler has finished before the caller compares anything.
      fColloc.getQueue()->sync([] {});
      return;
    }
    fColloc.getQueue()->sync([&] {
      if (verb == "error") fColloc.handleErrorThrottling(a, static_cast<ZIVError>(b));
      if (verb == "clear") fColloc.clearThrottling(a != 0);
      if (verb == "shutdown") fColloc.shutDownCollocation();
    });
  }
  // Returns the text after the marker, whose length is 7 characters; lines without it are left
  // out, and a log that does not exist yet gives an empty list.
  std::vector<std::string> systemLog() {
    std::ifstream in(fRoot("/var/log/system.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("<err>: ");
      if (at != std::string::npos) lines.push_back(line.substr(at + 7));
    }
    return lines;
  }
  // Throttling lines come before clearing lines whatever their real order, which is enough because
  // no step in the table expects both.
  std::vector<std::string> throttleLines() {
    std::vector<std::string> out = fLogs.texts("DATA:Collocation_NoBB:0:handleErrorThrottling");
    for (const auto& l : fLogs.texts("DATA:Collocation_NoBB:0:clearThrottling")) out.push_back(l);
    return out;
  }

  wdtest::TempRoot fRoot;
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  ProductConfiguration fSaved;
  wdtest::ScopedDefaultLogServer fLogs;
  // Held by pointer so that a test can take the managers away midway.
  std::unique_ptr<wdtest::data::ScopedPDPManagers> fManagers;
  hvu::concurrency::Monitor fParent{"test.DataServiceInterface"};
  NoBBDataCollocation fColloc{0, fParent};
  RecordingObserver fA{"A"}, fB{"B"};
  wdtest::data::EventSpy fEvents;
};

TEST_F(CollocationThrottling, PeriodsGrowToTenMinutesAndClearingResetsThem) {
  size_t step = 0;
  for (const Step& k : steps()) {
    SCOPED_TRACE("step " + std::to_string(step++) + ": " + k.action);
    packet_data_standins::testing::clear();
    fEvents.clear();
    fA.fCalls.clear();
    fB.fCalls.clear();
    fLogs.capture().clear();
    // The recorders above can be emptied, but the system log is a file that keeps growing, so its
    // length before the step marks where the new lines begin.
    const std::vector<std::string> systemBefore = systemLog();
    act(k.action);
    EXPECT_EQ(fColloc.isThrottled(), k.throttled);
    EXPECT_EQ(packet_data_standins::testing::calls(), k.manager);
    EXPECT_EQ(throttleLines(), k.logs);
    const std::vector<std::string> system = systemLog();
    EXPECT_EQ(std::vector<std::string>(system.begin() + static_cast<long>(systemBefore.size()), system.end()),
              k.system);
    // Two observers are registered, and a clearing has to reach both exactly once.
    const std::vector<std::string> reset =
        k.cleared ? std::vector<std::string>{"resetActivationErrors"} : std::vector<std::string>{};
    EXPECT_EQ(fA.fCalls, reset);
    EXPECT_EQ(fB.fCalls, reset);
    EXPECT_EQ(fEvents.lines(), k.cleared ? std::vector<std::string>{"recalculateConnectionAvailability(false, "
                                                                    "Throttling cleared)"}
                                         : std::vector<std::string>{});
  }
}

// The first period of 30 seconds appears as an interval of 30000, so the timer counts in
// milliseconds.
TEST_F(CollocationThrottling, TheTimerIsNamedForTheContextAndDeletesItselfWhenItFires) {
  act("error 3 1");
  EXPECT_THAT(fLogs.texts("Timer:throttle timeout: 0:DataTimer"),
              ElementsAre("Timer:throttle timeout: 0 created interval 30000"));
  act("advance 30");
  EXPECT_THAT(fLogs.texts("Timer:throttle timeout: 0:~DataTimer"), ElementsAre("Timer:throttle timeout: 0 destroyed"));
}

TEST_F(CollocationThrottling, WithoutAPDPManagerOnlyTheManagerIsLeftOut) {
  // From here the collocation finds no manager to tell, yet its flag, its timer and the observers'
  // reset must work as before.
  fManagers.reset();
  act("error 3 1");
  EXPECT_TRUE(fColloc.isThrottled());
  act("advance 30");
  EXPECT_FALSE(fColloc.isThrottled());
  EXPECT_THAT(fA.fCalls, ElementsAre("resetActivationErrors"));
}

}  // namespace
