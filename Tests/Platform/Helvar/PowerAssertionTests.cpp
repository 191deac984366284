// Power assertions against a fake login1 (Tests/Support/FakeLogind.cpp) on a private
// dbus-daemon under the temporary root, reached through DBUS_SYSTEM_BUS_ADDRESS: never the
// machine's bus.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Helvar/PowerAssertion.h"
#include "Platform/Tessaline/TsLog.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "com.example.PowerAssertionTest";

// Gives a test its own root, a captured log and, on request, a private bus with a fake login1.
// startBus has to come before startLogind, and both before the assertion is created, since the
// inhibitor is asked for at creation.
class PowerAssertionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Until a test starts a bus, the address names one that does not exist.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + fRoot("/no-bus")).c_str(), 1);
    fPrevious = ts::setLogSink([this](int, std::string_view line) {
      // Log lines may come from the time-out's queue as well as the test's thread, hence the lock.
      std::lock_guard<std::mutex> held(fLock);
      fLines.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink captures `this`, so the previous one goes back before the fixture's members are
    // destroyed. The fake login1 is stopped ahead of the bus it is connected to.
    ts::setLogSink(fPrevious);
    fLogind.reset();
    fBus.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  void startBus() {
    fBus = wdtest::startPrivateSystemBus(fRoot("/bus.conf"), fRoot("/bus"));
    ASSERT_TRUE(fBus) << "dbus-daemon did not start";
  }
  void startLogind(bool refuse) {
    fLogind = wdtest::startFakeLogind(refuse);
    ASSERT_TRUE(fLogind) << "the fake login1 did not start";
  }
  // Takes the next line the fake login1 prints, waiting up to 60 s. Lines are consumed in order,
  // so an extra or missing event makes a later expectation fail. It also serves as the
  // synchronisation point: once "released" is read, the fake has seen the close.
  void expectLine(const std::string& expected) {
    std::string line;
    ASSERT_TRUE(fLogind->readLine(line, 60s)) << "waiting for " << expected;
    EXPECT_EQ(line, expected);
  }
  // Returns a copy made under the lock, so callers can inspect it while the sink keeps adding.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> held(fLock);
    return fLines;
  }

  wdtest::TempRoot fRoot;
  std::unique_ptr<wdtest::ChildProcess> fBus;
  std::unique_ptr<wdtest::ChildProcess> fLogind;
  ts::LogSink fPrevious;
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// The fake reports a request with its kind and mode, then the number of inhibitors currently open.
// The counts 1, 0, 1, 2, 1 in this test follow from that.
TEST_F(PowerAssertionTest, TheInhibitorIsTakenAtCreationAndClosedAtRelease) {
  startBus();
  startLogind(false);
  auto assertion = helvar::PowerAssertion::create(kName, 65s);
  expectLine("inhibit sleep block");
  expectLine("open 1");
  EXPECT_TRUE(assertion->isInhibiting());
  EXPECT_EQ(assertion->name(), kName);

  assertion->release();
  expectLine("released");
  expectLine("open 0");
  EXPECT_FALSE(assertion->isInhibiting());
  // A second "released" would be read where the next "inhibit sleep block" is expected below.
  assertion->release();  // again: nothing
  assertion.reset();

  // Two at once are two inhibitors; destroying one closes only its own.
  auto first = helvar::PowerAssertion::create(kName, 65s);
  expectLine("inhibit sleep block");
  expectLine("open 1");
  auto second = helvar::PowerAssertion::create("com.example.Second", 65s);
  expectLine("inhibit sleep block");
  expectLine("open 2");
  first.reset();
  expectLine("released");
  expectLine("open 1");
  EXPECT_TRUE(second->isInhibiting());
  // The streamed front() is evaluated just when the check fails, and then the vector isn't empty.
  EXPECT_TRUE(lines().empty()) << lines().front();
}

TEST_F(PowerAssertionTest, TheInhibitorIsClosedAtTheTimeOut) {
  startBus();
  startLogind(false);
  // Installed before the assertion is created, so that its time-out is set on the test clock.
  auto clock = dispatch::TestClock::install();
  auto assertion = helvar::PowerAssertion::create(kName, 65s);
  expectLine("inhibit sleep block");
  expectLine("open 1");

  // 64 s leaves one second of the 65; the next advance reaches the limit exactly.
  clock->advance(64s);
  EXPECT_TRUE(assertion->isInhibiting());
  clock->advance(1s);
  expectLine("released");
  expectLine("open 0");
  EXPECT_FALSE(assertion->isInhibiting());
  // The line follows the close on the time-out's queue.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; lines().empty() && std::chrono::steady_clock::now() < deadline;) {
    // Polls in real time, because the test clock doesn't drive steady_clock.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(lines(), std::vector<std::string>{"Power assertion com.example.PowerAssertionTest timed out after 65 s"});
  assertion.reset();  // nothing left to close
}

TEST_F(PowerAssertionTest, ExtendingMovesTheTimeOutAndKeepsTheInhibitor) {
  startBus();
  startLogind(false);
  auto clock = dispatch::TestClock::install();
  auto assertion = helvar::PowerAssertion::create(kName, 65s);
  expectLine("inhibit sleep block");
  expectLine("open 1");

  clock->advance(60s);
  // The new limit counts from now and isn't added to the old one: 60 + 90 = 150 s after creation,
  // not 155.
  EXPECT_TRUE(assertion->extend(90s));
  // Now at 149 s, well past the original 65 s, so the first time-out must have been dropped.
  clock->advance(89s);
  EXPECT_TRUE(assertion->isInhibiting());
  clock->advance(1s);
  // No second inhibitor was taken: the next line is the release.
  expectLine("released");
  expectLine("open 0");
  for (auto deadline = std::chrono::steady_clock::now() + 60s; lines().empty() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  // The line names the duration last asked for, not the 150 s that passed in all.
  EXPECT_EQ(lines(), std::vector<std::string>{"Power assertion com.example.PowerAssertionTest timed out after 90 s"});
  EXPECT_FALSE(assertion->extend(90s));  // ended: nothing to extend
}

// An assertion without an inhibitor is still a usable object: release and destruction work and add
// no further line. The flags of a case choose which processes are started, and `says` is how the
// text after the name must begin.
TEST_F(PowerAssertionTest, WithoutAnInhibitorOneLineSaysSoAndNothingFails) {
  struct Case {
    const char* name;
    bool bus;
    bool logind;
    bool refuse;
    bool killBus;
    const char* says;
  } cases[] = {
      {"no system bus", false, false, false, false, "no system bus"},
      {"login1 absent", true, false, false, false, "login1 is not on the system bus"},
      {"login1 refusing", true, true, true, false, "logind refused the sleep inhibitor"},
      {"bus daemon killed", true, true, false, true, "no system bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bus) startBus();
    if (c.logind) startLogind(c.refuse);
    if (c.killBus) {
      fBus->kill(SIGKILL);
      // Waits for the daemon's end, so that create can't still reach it.
      fBus->wait();
    }
    {
      // Drops what the previous case logged, because the count below must be exactly one.
      std::lock_guard<std::mutex> held(fLock);
      fLines.clear();
    }
    auto assertion = helvar::PowerAssertion::create(kName, 65s);
    EXPECT_FALSE(assertion->isInhibiting());
    assertion->release();
    assertion.reset();
    const std::vector<std::string> said = lines();
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(said[0].rfind(std::string("Power assertion ") + kName + ": " + c.says, 0), 0u) << said[0];
    EXPECT_NE(said[0].find("only logged"), std::string::npos) << said[0];
    fLogind.reset();
    fBus.reset();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + fRoot("/no-bus")).c_str(), 1);
    // The next case may start a bus at the same path, so what the last one left there goes first.
    std::filesystem::remove(fRoot("/bus"));
  }
}

// The inhibitor is an open descriptor held by this process, so it doesn't depend on the bus
// connection once it has been handed over.
TEST_F(PowerAssertionTest, AHeldAssertionOutlivesItsBus) {
  startBus();
  startLogind(false);
  auto assertion = helvar::PowerAssertion::create(kName, 65s);
  expectLine("inhibit sleep block");
  expectLine("open 1");
  fBus->kill(SIGKILL);
  fBus->wait();
  EXPECT_TRUE(assertion->isInhibiting());
  assertion.reset();  // closes its descriptor; no bus needed
  EXPECT_TRUE(lines().empty());
}

}  // namespace
