// The radio preferences turned into airplane mode: the table of the two keys and the product's
// low-power flag, the change callback, the failure lines, and real writers (python3 plistlib in
// XML and binary form, another process through TsPreferences) reaching the callback on a
// run-loop thread while "/wd/props/airplane_mode" follows.

#include "Source/Confluxa/QcxSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Files/Files.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Platform/Tessaline/TsChildProcess.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Radio/AirplaneModeFollower.h"

using namespace std::chrono_literals;

namespace {

// Checks how a preferences file with two keys becomes an airplane-mode assertion. The first
// fixture writes the file, starts a settings object on the test thread and calls its change
// callback by hand, so log lines and state can be compared straight after each step. The REST
// fixture runs the settings on a run-loop thread of its own and waits for a property client to see
// each value. Both lean on process-wide state, the product flag and the log server among it, so
// set-up order and restoring matter.
constexpr const char* kFile = "/Library/Preferences/com.vorlane.radios.plist";

// Writes the radio preferences with python3's plistlib: a value is "True", "False" or any
// Python literal; null leaves the key out.
void writePlist(const wdtest::TempRoot& root, const char* airplane, const char* lowPower, bool binary = false) {
  // The values go in as Python source, so the caller chooses the type: "True" becomes a plist
  // boolean, "1" an integer and "'yes'" a string. With "True" and null the text is
  // {'AirplaneMode': True,}; Python accepts the trailing comma, and with both null the result is
  // an empty dictionary.
  std::string dict = "{";
  if (airplane) dict += std::string("'AirplaneMode': ") + airplane + ",";
  if (lowPower) dict += std::string("'LowPowerMode': ") + lowPower + ",";
  dict += "}";
  const std::string script = "import plistlib, sys\nwith open(sys.argv[1], 'wb') as f:\n    plistlib.dump(" + dict +
                             ", f, fmt=plistlib." + (binary ? "FMT_BINARY" : "FMT_XML") + ")\n";
  ASSERT_EQ(plat::files::makeFolders(plat::files::At::device("/Library/Preferences")), 0);
  // Python runs outside the path mapping, so it gets the real path under the temporary root
  // instead of the device path. Waiting for its exit means the file is complete before the caller
  // goes on.
  wdtest::ChildProcess python({"/usr/bin/python3", "-c", script, root(kFile)}, {.captureStderr = true});
  ASSERT_EQ(python.wait(30s), 0) << python.output();
}

class QcxSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ts::testing::resetPreferencesCache(); }
  void TearDown() override {
    // The product configuration is shared by the whole process, so a flag left changed here would
    // alter the outcome of tests that run later.
    getProductConfiguration().fSupportsAirplaneModeSettings = fSavedRestricted;
    ts::testing::resetPreferencesCache();
  }
  // The fixture's own AirplaneMode replaces whatever the options held, so a test can compare the
  // settings' view with the mode they act on.
  std::shared_ptr<QcxSettings> make(QcxSettings::Options options = {}) {
    options.airplaneMode = fMode;
    return QcxSettings::createWithOptions(std::move(options));
  }
  size_t count(const std::string& text) { return fLogs.count("misc", text); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  // The comma expression starts the server as a side effect of initialising a member. Members are
  // initialised in declaration order, so the server runs before AirplaneMode::create() below can
  // log.
  const bool fStarted = (fLogs.server()->start(), true);
  std::shared_ptr<AirplaneMode> fMode = AirplaneMode::create();
  const bool fSavedRestricted = getProductConfiguration().fSupportsAirplaneModeSettings;
};

// The assertion is held when AirplaneMode is true, or when the product honours the low-power key
// and that key is true. An ignored key prints as unset, and so does a value that is not a boolean.
TEST_F(QcxSettingsTest, TheTwoKeysAndTheLowPowerFlagDecideTheAssertion) {
  struct Case {
    const char* airplane;  // Python literal, or null: absent
    const char* lowPower;
    bool honoured;
    const char* printed;
    bool asserted;
  };
  const Case cases[] = {
      {nullptr, "True", true, "AirplaneMode=unset RestrictedMode=true", true},
      {"False", "True", true, "AirplaneMode=false RestrictedMode=true", true},
      {"True", "False", true, "AirplaneMode=true RestrictedMode=false", true},
      {"True", "False", false, "AirplaneMode=true RestrictedMode=unset", true},
      {nullptr, "True", false, "AirplaneMode=unset RestrictedMode=unset", false},
      {nullptr, nullptr, true, "AirplaneMode=unset RestrictedMode=unset", false},
      {"False", nullptr, true, "AirplaneMode=false RestrictedMode=unset", false},
      {"False", "False", true, "AirplaneMode=false RestrictedMode=false", false},
      {"'yes'", "1", true, "AirplaneMode=unset RestrictedMode=unset", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    getProductConfiguration().fSupportsAirplaneModeSettings = c.honoured;
    writePlist(fRoot, c.airplane, c.lowPower);
    auto settings = make();
    // The values are read inside start() itself: the checks below follow without a single turn of
    // the run loop.
    settings->start(ts::RunLoop::current());
    EXPECT_EQ(count(std::string("QcxSettings: current plist values are ") + c.printed), 1u);
    EXPECT_EQ(settings->holdsAssertion(), c.asserted);
    EXPECT_EQ(settings->getAirplaneModeStatus(), c.asserted);
    EXPECT_EQ(fMode->isAirplaneModeOn(), c.asserted);
    settings->stop();
    settings.reset();
    EXPECT_FALSE(fMode->isAirplaneModeOn());  // a dropped record lets go of its assertion
    // Two neighbouring cases print the same "unset, unset" line, so without clearing the count of
    // the second would be 2 instead of 1.
    fLogs.capture().clear();
  }
}

TEST_F(QcxSettingsTest, FalseAndFalseReleaseTheAssertionAndOnlyTheApplyFlagCounts) {
  getProductConfiguration().fSupportsAirplaneModeSettings = true;
  writePlist(fRoot, "True", nullptr);
  auto settings = make();
  settings->start(nullptr);  // no run loop: read here, changes delivered by hand
  EXPECT_EQ(count("QcxSettings: ERROR: no runloop"), 1u);
  EXPECT_FALSE(settings->holdsAssertion());  // without a run loop nothing was read

  settings->stop();
  settings = make();
  settings->start(ts::RunLoop::current());
  ASSERT_TRUE(settings->holdsAssertion());
  EXPECT_EQ(count("QcxSettings::setAirplaneModeStatus: 1 (had assertion=0)"), 1u);

  writePlist(fRoot, "False", "False");
  // Counting before and after the call shows that a commit without the apply flag does not even
  // read the file, although its content has changed to False and False by now.
  const size_t reads = count("QcxSettings: current plist values are AirplaneMode=false RestrictedMode=false");
  QcxSettings::handlePreferencesChanged(nullptr, kQcxPreferencesNotifyCommit, settings.get());
  EXPECT_EQ(count("QcxSettings: current plist values are AirplaneMode=false RestrictedMode=false"), reads);
  EXPECT_TRUE(settings->holdsAssertion());

  QcxSettings::handlePreferencesChanged(nullptr, kQcxPreferencesNotifyCommit | kQcxPreferencesNotifyApply,
                                        settings.get());
  EXPECT_FALSE(settings->holdsAssertion());
  EXPECT_EQ(count("QcxSettings::setAirplaneModeStatus: 0 (had assertion=1)"), 1u);
  EXPECT_FALSE(fMode->isAirplaneModeOn());
  EXPECT_EQ(fLogs.texts("rm.airplane").back(),
            "Exiting airplane mode;  enter-assertions: []; forbid-assertions: [] [cleanup]");

  // The same values again, and then none at all: no change.
  QcxSettings::handlePreferencesChanged(nullptr, kQcxPreferencesNotifyApply, settings.get());
  ::unlink(fRoot(kFile).c_str());
  // With the file gone both keys are unset, which again means no assertion. That equals the
  // current state, so this call adds the second "no change" line.
  QcxSettings::handlePreferencesChanged(nullptr, kQcxPreferencesNotifyApply, settings.get());
  EXPECT_EQ(count("QcxSettings: no change in current airplane mode"), 2u);
  settings->stop();
}

// A session that cannot be created leaves the object without an assertion, and stop() must still
// be callable afterwards.
TEST_F(QcxSettingsTest, ASessionThatCannotBeMadeIsLogged) {
  QcxSettings::Options options;
  options.preferencesFile = "not-a-property-list";
  auto settings = make(options);
  settings->start(ts::RunLoop::current());
  EXPECT_EQ(count("QcxSettings: ERROR: failed to create Qcx preferences"), 1u);
  EXPECT_FALSE(settings->holdsAssertion());
  settings->stop();
}

TEST(QcxPreferencesTest, TheSessionNamesItsClientAndTheAnyUserFile) {
  wdtest::TempRoot root;
  QcxPreferencesRef prefs = QcxPreferencesCreate(QcxSettings::kClientName, QcxSettings::kPreferencesFile);
  ASSERT_NE(prefs, nullptr);
  EXPECT_EQ(QcxPreferencesGetClientName(prefs), "com.vorlane.Wendmire:registerForAirplaneModeNotifications");
  EXPECT_EQ(QcxPreferencesGetFilePath(prefs), kFile);
  QcxPreferencesRelease(prefs);
  // No file named: the session works on the store's own preferences file.
  QcxPreferencesRef own = QcxPreferencesCreate("client", nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(QcxPreferencesGetClientName(own), "client");
  EXPECT_EQ(QcxPreferencesGetFilePath(own), kQcxStorePreferencesPath);
  QcxPreferencesRelease(own);
  // An empty client name and a path that climbs out with ".." both give null, so there is no
  // session to release.
  EXPECT_EQ(QcxPreferencesCreate("", QcxSettings::kPreferencesFile), nullptr);
  EXPECT_EQ(QcxPreferencesCreate("client", "../x.plist"), nullptr);
}

// Real writers, a run-loop thread and a REST client of the property.
class QcxSettingsRest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    getProductConfiguration().fSupportsAirplaneModeSettings = true;
    // The node has to exist before the follower starts, and the follower has to run before the
    // mode is created. Otherwise the initial "false", which the test expects as the first value
    // seen, could be missed.
    wdtest::setNode("/wd/props/airplane_mode", vemo::object());
    ASSERT_TRUE(fFollower.start());
    fMode = AirplaneMode::create();
    ASSERT_TRUE(fFollower.waitLast("false"));  // the bootstrap's value
  }
  void TearDown() override {
    if (fLoop) {
      // The flag is set before the loop is stopped, because the thread tests it after each run and
      // would otherwise go back to waiting. fLoop is still null if the thread was not started.
      fStop = true;
      fLoop.load()->stop();
    }
    if (fThread.joinable()) fThread.join();
    fFollower.stop();
    RestFixture::TearDown();
  }
  void startOnRunLoopThread() {
    std::mutex m;
    std::condition_variable cv;
    // The thread holds its own reference to the settings, while the mutex and the condition
    // variable are borrowed from this function's frame.
    fThread = std::thread([&, settings = fSettings] {
      ts::RunLoop* loop = ts::RunLoop::current();
      // The settings start before fLoop is published, so when this function returns they are
      // already listening and the test's first write is noticed.
      settings->start(loop);
      {
        std::lock_guard<std::mutex> lock(m);
        fLoop = loop;
      }
      cv.notify_all();
      while (!fStop) loop->runInMode(dispatch::Nanos::max(), true);
      // Stopping happens on the thread that ran the loop, once no further turn can deliver a
      // callback.
      settings->stop();
    });
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers both a notification sent before the wait began and a spurious wake-up.
    cv.wait(lock, [&] { return fLoop.load() != nullptr; });
  }
  wdtest::AirplaneModeFollower fFollower;
  std::shared_ptr<AirplaneMode> fMode;
  std::shared_ptr<QcxSettings> fSettings;
  std::thread fThread;
  std::atomic<ts::RunLoop*> fLoop{nullptr};
  std::atomic<bool> fStop{false};
};

// Every write is followed by a wait for its value, so two changes cannot merge into one. The last
// step sets only LowPowerMode while AirplaneMode stays False, which turns the mode on because the
// product flag is set.
TEST_F(QcxSettingsRest, WritersReachTheCallbackOnTheRunLoopAndThePropertyFollows) {
  QcxSettings::Options options;
  options.airplaneMode = fMode;
  fSettings = QcxSettings::createWithOptions(options);
  startOnRunLoopThread();  // the folder is made, the file still missing

  writePlist(fRoot, "True", nullptr);  // XML
  ASSERT_TRUE(fFollower.waitLast("true"));
  writePlist(fRoot, "False", "False", /*binary=*/true);
  ASSERT_TRUE(fFollower.waitLast("false"));
  // Another process, through TsPreferences (a temporary file renamed over the name).
  ASSERT_EQ(tstest::runChild(tstest::childHelper(), {"prefs-set-any-user-bool", "com.vorlane.radios", "LowPowerMode", "true"})
                .exitCode,
            0);
  ASSERT_TRUE(fFollower.waitLast("true"));
  // The whole sequence is compared, so an extra flip between two writes would fail the test too.
  EXPECT_EQ(fFollower.seen(), (std::vector<std::string>{"false", "true", "false", "true"}));
}

}  // namespace
