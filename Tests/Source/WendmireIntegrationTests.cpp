// The daemon program itself, run on a temporary platform root: its daemon log
// ("<root>/var/log/Wendmire.log"), its system log ("<root>/var/log/system.log"), its marker and
// its preferences.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wdtest::linesContaining;
using wdtest::readFile;
using wdtest::waitForLines;
using wdtest::waitForText;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";
const std::string kTestDaemon = std::string(WD_BINARY_DIR) + "/bin/wendmire_test_daemon";

class WendmireDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(fRoot("/tmp"));
    std::filesystem::create_directories(fRoot("/var/log"));
  }

  std::string daemonLog() const { return fRoot("/var/log/Wendmire.log"); }
  std::string systemLog() const { return fRoot("/var/log/system.log"); }
  std::string marker() const { return fRoot("/tmp/hv.shutdown"); }
  bool markerExists() const {
    struct stat st {};
    return ::lstat(marker().c_str(), &st) == 0;
  }

  // Offsets of each text in the daemon log, in order; -1 where a text is missing.
  std::vector<long> positions(const std::vector<std::string>& texts) const {
    std::string log = readFile(daemonLog());
    std::vector<long> out;
    for (const std::string& t : texts) {
      size_t at = log.find(t);
      out.push_back(at == std::string::npos ? -1 : static_cast<long>(at));
    }
    return out;
  }
  static bool ascending(const std::vector<long>& p) {
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] < 0 || (i > 0 && p[i] <= p[i - 1])) return false;
    }
    return true;
  }

  // Starts the daemon and waits until its start-up is complete.
  void startAndWait(wdtest::DaemonProcess& daemon, const std::string& binary = kDaemon,
                    std::map<std::string, std::string> env = {}) {
    ASSERT_TRUE(daemon.start(binary, {"Wendmire"}, env));
    ASSERT_TRUE(waitForText(daemonLog(), "Wendmire Init: complete"));
  }

  // A device whose model the radio-module accessor does not know: no radio module.
  void describeDeviceWithoutRadioModule() {
    std::filesystem::create_directories(fRoot("/etc/quiddle"));
    std::ofstream(fRoot("/etc/quiddle/DeviceDescription.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>ProductType</key><string>Handrel12,3</string>"
           "<key>HWModelStr</key><string>X99AP</string></dict></plist>\n";
  }

  // Nothing a start creates: no daemon log, no marker, no listener socket.
  void expectNothingStarted() const {
    EXPECT_FALSE(std::filesystem::exists(daemonLog()));
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(std::filesystem::exists(fRoot("/var/run/vemo")));
  }

  wdtest::TempRoot fRoot;
};

TEST_F(WendmireDaemon, StartsAndStopsCleanlyOnSigterm) {
  wdtest::DaemonProcess daemon;
  startAndWait(daemon);
  EXPECT_TRUE(ascending(positions({"Wendmire Init: initializing", "Bootstrap in progress",
                                   "All services ready; Starting!", "Wendmire Init: complete"})))
      << readFile(daemonLog());
  EXPECT_THAT(readFile(daemonLog()), HasSubstr("Wendmire Init: starting services"));
  EXPECT_THAT(readFile(systemLog()), HasSubstr("Wendmire[" + std::to_string(daemon.pid()) +
                                                    "] <notice>: Wendmire Station Started."));
  EXPECT_TRUE(markerExists());

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  EXPECT_TRUE(ascending(positions({"Wendmire Init: complete", "QUIT/TERM received.  Stopping the main run loop",
                                   "Wendmire Shutdown: stopping services", "Shutdown in progress",
                                   "---- Shutdown stage kShutdownBegin: Notify :: 3 interested parties",
                                   "  -- Shutdown stage kShutdownBegin: Done.",
                                   "---- Shutdown stage kVemoServices: Notify :: 3 interested parties",
                                   "DataShutdown: Shutting down Data Service",
                                   "  -- Shutdown stage kVemoServices: Done.",
                                   "---- Shutdown stage kBaseband: Notify :: 1 interested parties",
                                   "  -- Shutdown stage kBaseband: Done.",
                                   "---- Shutdown stage kLoggingSystem: Notify :: 1 interested parties",
                                   "  -- Shutdown stage kLoggingSystem: Done.",
                                   "Wendmire Shutdown: complete"})))
      << readFile(daemonLog());
  EXPECT_TRUE(linesContaining(daemonLog(), "kQmiServices").empty());
  EXPECT_TRUE(linesContaining(daemonLog(), "kShutdownEnd").empty());
  EXPECT_TRUE(linesContaining(daemonLog(), "TIME-OUT").empty());
  EXPECT_THAT(readFile(systemLog()), HasSubstr("<notice>: Wendmire Station shutdown."));
  EXPECT_FALSE(markerExists());
}

// One PDP manager per context at start-up; each takes its interface down once, which without a
// root helper it cannot (IPv4 only), and so leaves alone.
TEST_F(WendmireDaemon, MakesOnePDPManagerPerContextAtStartUp) {
  wdtest::DaemonProcess daemon;
  startAndWait(daemon);
  EXPECT_TRUE(ascending(positions({"Created PDP manager for unit 0", "Created PDP manager for unit 1",
                                   "Wendmire Init: complete"})))
      << readFile(daemonLog());
  EXPECT_EQ(linesContaining(daemonLog(), "Unable to create Wendmire Helper. Cannot go offline").size(), 2u)
      << readFile(daemonLog());
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

// The daemon's services register in the order of their creation during start-up; the stage lines
// above only show how many each stage has.
TEST_F(WendmireDaemon, ServicesRegisterInTheirCreationOrder) {
  const std::string registrations = fRoot("/tmp/registrations");
  wdtest::DaemonProcess daemon;
  startAndWait(daemon, kTestDaemon, {{"WD_TEST_REGISTRATIONS", registrations}});
  daemon.signal(SIGTERM);
  ASSERT_EQ(daemon.waitForExitCode(), 0);
  std::vector<std::string> names;
  std::istringstream in(readFile(registrations));
  for (std::string line; std::getline(in, line);) names.push_back(line);
  EXPECT_THAT(names, ElementsAre("ziv", "WdVemoServer", "WdRestServer", "DATA:ServiceController",
                                 "SystemDeterminationManager", "PhoneServicesControl", "PowerObserver",
                                 "StopTelephony"));
}

// The request server's lines in the daemon log keep their texts and order around requests from
// client processes, and the last ones are in the file once the daemon has exited.
TEST_F(WendmireDaemon, RequestLinesKeepTheirTextsAndOrderInTheDaemonLog) {
  wdtest::DaemonProcess daemon;
  startAndWait(daemon);
  const std::string vemoctl = std::string(WD_BINARY_DIR) + "/bin/vemoctl";
  const std::string closeText = " has closed (conn=";
  auto run = [&](std::vector<std::string> args, int status) {
    args.insert(args.begin(), {vemoctl, "send", "com.vorlane.wendmire.vemo"});
    const size_t before = linesContaining(daemonLog(), closeText).size();
    wdtest::ChildProcess c(args);
    EXPECT_EQ(c.wait(std::chrono::seconds(20)), status) << c.output();
    // The daemon may see a client's close after the next client's connection: wait for its close
    // line before the next client starts. (Counting opens too would not do: the watchdog's may
    // come after the start's last line.)
    EXPECT_TRUE(waitForLines(daemonLog(), closeText, before + 1)) << readFile(daemonLog());
  };
  run({R"({"kRequest":"kPing"})"}, 0);
  run({R"({"kRequest":"kNoSuchRequest"})"}, 5);  // answered with an error
  run({R"({"kRequest":"kPing"})", "--no-reply"}, 0);
  run({R"({"kRequest":"kPing"})"}, 0);
  daemon.signal(SIGTERM);
  ASSERT_EQ(daemon.waitForExitCode(), 0);

  // Times, pids, tags and connection addresses differ per run: each run of digits becomes "N".
  std::vector<std::string> lines;
  std::istringstream in(readFile(daemonLog()));
  for (std::string line; std::getline(in, line);) {
    if (line.find(" vemo: ") == std::string::npos && line.find(" vemo.client: ") == std::string::npos) continue;
    if (line.find("HvServerConnection") == std::string::npos && line.find("WdVemoServer(") == std::string::npos) continue;
    std::string plain;
    for (size_t i = 0; i < line.size();) {
      if (line.compare(i, 2, "0x") == 0) {
        i += 2;
        while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) ++i;
        plain += "N";
      } else if (std::isdigit(static_cast<unsigned char>(line[i]))) {
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        plain += "N";
      } else {
        plain += line[i++];
      }
    }
    lines.push_back(plain.substr(plain.find(' ') + 1));  // without the time
  }
  const std::string open = "[I] vemo: New HvServerConnection from pid N (conn=N).";
  const std::string closed = "[I] vemo: HvServerConnection from pid N has closed (conn=N)";
  const std::string who = "[I|N] vemo.client: WdVemoServer(N[(pending)]:'(pending)'/N) ";
  // The first connection and the last close are the watchdog's.
  EXPECT_THAT(lines, ElementsAre(open, open, who + "request: kPing, expects reply.", who + "reply to request 'kPing'.", closed,
                                 open, who + "has no reply-handler for 'kNoSuchRequest'; dropping.", closed,
                                 open, who + "has no handler for 'kPing'; dropping.", closed,
                                 open, who + "request: kPing, expects reply.", who + "reply to request 'kPing'.", closed,
                                 closed))
      << readFile(daemonLog());
  EXPECT_THAT(readFile(daemonLog()), HasSubstr("Wendmire Shutdown: complete"));
}

// Both daemon-ready notifications reach other processes once the start-up got that far.
TEST_F(WendmireDaemon, PostsTheDaemonReadyNotifications) {
  dispatch::Semaphore arrived;
  int32_t tokens[2] = {-1, -1};
  const char* names[] = {"kHvDaemonReadyNotification", "com.vorlane.halvessa.daemon_ready"};
  dispatch::QueueRef queue = dispatch::createSerialQueue("test.notifications");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(TsNotifyRegisterDispatch(names[i], &tokens[i], queue, [&arrived](int32_t) { arrived.signal(); }),
              kTsNotifyStatusOK);
  }
  wdtest::DaemonProcess daemon;
  startAndWait(daemon);
  EXPECT_TRUE(arrived.wait(dispatch::Time::after(std::chrono::seconds(30))));
  EXPECT_TRUE(arrived.wait(dispatch::Time::after(std::chrono::seconds(30))));
  for (int32_t token : tokens) TsNotifyCancel(token);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

TEST_F(WendmireDaemon, SigquitAlsoStopsIt) {
  wdtest::DaemonProcess daemon;
  startAndWait(daemon);
  daemon.signal(SIGQUIT);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  EXPECT_FALSE(markerExists());
}

// SIGUSR1 flips the ZIV log's global-log switch and SIGUSR2 asks the radio module for a dump,
// but without a radio module both only log their lines; the daemon keeps running.
TEST_F(WendmireDaemon, UserSignalsReachTheRadioSideOnlyWhenARadioModuleIsLoaded) {
  for (bool radio : {true, false}) {
    SCOPED_TRACE(radio ? "radio module" : "no radio module");
    std::filesystem::remove(daemonLog());
    if (!radio) describeDeviceWithoutRadioModule();
    wdtest::DaemonProcess daemon;
    startAndWait(daemon);
    EXPECT_EQ(readFile(daemonLog()).find("ZIVRadioModule not started") == std::string::npos, radio);
    daemon.signal(SIGUSR1);
    ASSERT_TRUE(waitForText(daemonLog(), "USR1 received.  Queueing up a toggle output"));
    daemon.signal(SIGUSR2);
    ASSERT_TRUE(waitForText(daemonLog(), "USR2 received.  Queueing up a dump state"));
    EXPECT_FALSE(daemon.waitForExit(std::chrono::milliseconds(0)));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExitCode(), 0);
    std::string log = readFile(daemonLog());
    EXPECT_EQ(log.find("Firing event 'global_logging_enabled': with params= 1") != std::string::npos, radio);
    EXPECT_EQ(log.find("NOBB:NoBBRadioModule:requestDumpState: ") != std::string::npos, radio);
  }
}

// SIGUSR2 writes the data service's dump, its sections in their order.
TEST_F(WendmireDaemon, Sigusr2WritesTheDataServiceDump) {
  wdtest::DaemonProcess daemon;
  startAndWait(daemon);
  daemon.signal(SIGUSR2);
  ASSERT_TRUE(waitForText(daemonLog(), "========================== Dump Data Service End =========================="));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  const std::string log = readFile(daemonLog());
  const size_t begin = log.find("========================== Begin Dump Data Service");
  ASSERT_NE(begin, std::string::npos);
  const std::string dump = log.substr(begin);
  std::vector<long> at;
  for (const std::string& t : std::vector<std::string>{
           "========================== Begin Dump Data Service ==========================",
           "DATA:: DATA:ServiceController:", "fTetheringAssertion = false",
           "-------------------------- Data Connections --------------------------",
           "Connection:Internet:", "\tfPermanentlyAsserted=false", "Connection:WirelessModemTraffic:",
           "\tfTetheringAsserted=false", "Connection:BootstrapRoamingInternetBypass:",
           "**No QMIDataDriver**", "-------------------------- DATA:TechDriver --------------------------",
           "\tfActiveContextsCnt=0", "-------------- DataSettings --------------",
           "-------------------------- Data Collocations --------------------------",
           "Collocation_NoBB:0:", "Collocation_NoBB:1:",
           "-------------------------- Other Objects --------------------------",
           "DataConnectionTetheringManager:", "\tfWirelessModemTrafficConnection=Connection:WirelessModemTraffic",
           "DataTimers: (",
           "========================== Connections availability ==========================",
           "DATA:: kDataConnectionInternet                    : ",
           "DATA:: kDataConnectionBootstrapRoamingInternetBypass: ",
           "========================== State Cache ==========================",
           "stateCacheUpdatePending = false, fCachedDormancyMask=0, "
           "fLastInternetActivationError=0, fRadioModuleCreated=true",
           "fIsInCall = false, fIsInCallHandoverBlocked=false", "Context 0: familyActive=",
           "    activeAndIdByConnection:  id=",
           "========================== Dump Data Service End =========================="}) {
    const size_t found = dump.find(t, at.empty() || at.back() < 0 ? 0 : static_cast<size_t>(at.back()));
    at.push_back(found == std::string::npos ? -1 : static_cast<long>(found));
  }
  EXPECT_TRUE(ascending(at)) << ::testing::PrintToString(at) << dump;
  // One availability line per connection type, in type order, between the two banners.
  const size_t from = dump.find("========================== Connections availability");
  const size_t to = dump.find("========================== State Cache", from);
  ASSERT_NE(to, std::string::npos);
  std::istringstream section(dump.substr(from, to - from));
  std::vector<std::string> types;
  for (std::string line; std::getline(section, line);) {
    const size_t at = line.find("DATA:: kDataConnection");
    if (at != std::string::npos) types.push_back(line.substr(at + 7, line.find(':', at + 7) - at - 7));
  }
  ASSERT_EQ(types.size(), 22u);
  EXPECT_EQ(types.front(), "kDataConnectionInternet                    ");
  EXPECT_EQ(types.back(), "kDataConnectionBootstrapRoamingInternetBypass");
}

// Active Wi-Fi contexts hold shutdown stage 1 until the data service gives up, after 3 s; the
// driver's repeated counts flood nothing.
TEST_F(WendmireDaemon, ActiveWiFiContextsHoldTheDataShutdownUntilItGivesUp) {
  wdtest::DaemonProcess daemon;
  startAndWait(daemon, kTestDaemon, {{"WD_TEST_TECH_ACTIVE_CONTEXTS", "2"}});
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  EXPECT_TRUE(ascending(positions({"---- Shutdown stage kVemoServices: Notify :: 3 interested parties",
                                   "DataShutdown: Shutting down Data Service",
                                   "DataShutdown: Holding off Shutdown due to 2 iWLAN contexts active",
                                   "DataShutdown: Giving up on Shutdown", "  -- Shutdown stage kVemoServices: Done.",
                                   "Wendmire Shutdown: complete"})))
      << readFile(daemonLog());
  EXPECT_TRUE(linesContaining(daemonLog(), "TIME-OUT").empty());
  EXPECT_TRUE(linesContaining(daemonLog(), "Still waiting on contexts to go down").empty());
  EXPECT_EQ(linesContaining(daemonLog(), "fActiveContextsCnt = 2").size(), 1u);
}

// -P and -p flip the global-log switch once at start-up, only with a radio module.
TEST_F(WendmireDaemon, CallStackOptionsFlipTheGlobalLogsOnceWithARadioModule) {
  struct Case {
    const char* option;
    bool radio;
    size_t flips;
  } cases[] = {{"-p", true, 1}, {"-P", true, 1}, {"-p", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.radio ? " radio" : " no radio"));
    std::filesystem::remove(daemonLog());
    if (!c.radio) describeDeviceWithoutRadioModule();
    wdtest::DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire", c.option}));
    ASSERT_TRUE(waitForText(daemonLog(), "Wendmire Init: complete"));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExitCode(), 0);
    EXPECT_EQ(linesContaining(daemonLog(), "Firing event 'global_logging_enabled'").size(), c.flips);
  }
}

// A SIGTERM that arrives while a service holds its bootstrap does not cut the bootstrap short;
// the shutdown follows right after "Wendmire Init: complete".
TEST_F(WendmireDaemon, SigtermDuringBootstrapTakesEffectOnceStartupIsComplete) {
  const std::string fifo = fRoot("/tmp/bootstrap-hold");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kTestDaemon, {"Wendmire"}, {{"WD_TEST_BOOTSTRAP_HOLD", fifo}}));
  ASSERT_TRUE(waitForText(daemonLog(), "Bootstrap in progress"));
  daemon.signal(SIGTERM);
  ASSERT_TRUE(waitForText(daemonLog(), "QUIT/TERM received."));
  EXPECT_THAT(readFile(daemonLog()), ::testing::Not(HasSubstr("Wendmire Init: complete")));
  {
    std::ofstream release(fifo);
    release << 'x';
  }
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  EXPECT_TRUE(ascending(positions({"Bootstrap in progress", "QUIT/TERM received.",
                                   "All services ready; Starting!", "Wendmire Init: complete",
                                   "Wendmire Shutdown: stopping services", "Wendmire Shutdown: complete"})))
      << readFile(daemonLog());
  EXPECT_FALSE(markerExists());
}

// A failed system init (1) or power observer (2): no service is bootstrapped, no shutdown stage
// runs and the marker stays.
TEST_F(WendmireDaemon, FailedStartReturnsItsResultAndKeepsTheMarker) {
  // The first two fail after the radio module (and the services its start creates) exists.
  struct Case {
    const char* failing;
    int status;
    bool radioStarted;
  } cases[] = {{"systemInit", 1, true}, {"startPowerObserver", 2, true}, {"assertion:tethering", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    std::filesystem::remove(daemonLog());
    std::filesystem::remove(marker());
    wdtest::DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}, {{"WD_STANDIN_FAIL", c.failing}}));
    EXPECT_EQ(daemon.waitForExitCode(), c.status);
    std::string log = readFile(daemonLog());
    EXPECT_THAT(log, HasSubstr("Wendmire Init: initializing"));
    if (c.radioStarted) {
      EXPECT_THAT(log, HasSubstr("Created traceModule"));
    }
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Bootstrap in progress")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Shutdown stage")));
    EXPECT_TRUE(markerExists());
  }
}

// Without its lock the daemon does not start: no run folder to put it in.
TEST_F(WendmireDaemon, ADaemonThatCannotTakeItsLockDoesNotStart) {
  std::filesystem::create_directories(fRoot("/var"));
  wdtest::writeFile(fRoot("/var/run"), "not a folder");
  wdtest::ChildProcess daemon({kDaemon}, {.separateStderr = true});
  EXPECT_EQ(daemon.wait(std::chrono::seconds(60)), 71);
  EXPECT_EQ(daemon.errors(), "Wendmire: cannot take the lock " + fRoot("/var/run/Wendmire.lock") + ": Not a directory\n");
  EXPECT_FALSE(std::filesystem::exists(daemonLog()));
  EXPECT_FALSE(markerExists());
}

// Killed with SIGKILL while a client asks 100 times a second, the daemon leaves in its log the
// lines of its requests from the first on, in order and without a gap, at least up to one the
// file was seen to hold before the kill: lines held for a later write are lost only from the end.
TEST_F(WendmireDaemon, AKilledDaemonLeavesItsRequestLinesInOrderUpToTheLastWritten) {
  // The daemon holds its lines for a later write, as it does outside the tests.
  const std::string prompt = std::getenv("WD_LOG_PROMPT") ? std::getenv("WD_LOG_PROMPT") : "";
  ::unsetenv("WD_LOG_PROMPT");
  struct Restore {
    std::string value;
    ~Restore() {
      if (!value.empty()) ::setenv("WD_LOG_PROMPT", value.c_str(), 1);
    }
  } restore{prompt};
  wdtest::DaemonProcess daemon;
  startAndWait(daemon);
  vemo::connection client =
      vemo::connection::createClient("com.vorlane.wendmire.vemo", dispatch::createSerialQueue("test.client"));
  client.setEventHandler([](vemo::object) {});
  client.resume();
  // Each request has a name of its own, which the daemon's line about it quotes.
  auto name = [](int i) { return "kSequence" + std::to_string(1000 + i); };
  auto line = [&](int i) { return "has no reply-handler for '" + name(i) + "'; dropping."; };
  auto next = std::chrono::steady_clock::now();
  int sent = 0;
  auto ask = [&](int count) {
    for (int end = sent + count; sent < end; ++sent) {
      std::this_thread::sleep_until(next);  // the client's rate, not a wait for the daemon
      next += std::chrono::milliseconds(10);
      vemo::dict request;
      request.set_value("kRequest", vemo::makeString(name(sent)));
      ASSERT_TRUE(client.sendWithReplySync(request, std::chrono::seconds(20)).isDictionary()) << sent;
    }
  };
  ask(30);
  ASSERT_TRUE(waitForText(daemonLog(), line(9)));
  const std::string seen = readFile(daemonLog());
  int written = 0;
  while (written < sent && seen.find(line(written)) != std::string::npos) ++written;
  ask(30);
  daemon.signal(SIGKILL);
  ASSERT_TRUE(daemon.waitForExit());
  client.cancel();

  std::vector<std::string> found;
  std::istringstream in(readFile(daemonLog()));
  for (std::string l; std::getline(in, l);) {
    const size_t at = l.find("has no reply-handler for 'kSequence");
    if (at != std::string::npos) found.push_back(l.substr(at));
  }
  ASSERT_GE(found.size(), static_cast<size_t>(written));
  ASSERT_LE(found.size(), static_cast<size_t>(sent));
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], line(static_cast<int>(i)));
}

// The next daemon also starts at once: the single-instance lock died with the killed one.
TEST_F(WendmireDaemon, MarkerOutlivesAKilledDaemonAndIsRemovedByTheNextCleanRun) {
  {
    wdtest::DaemonProcess daemon;
    startAndWait(daemon);
    daemon.signal(SIGKILL);
    ASSERT_TRUE(daemon.waitForExit());
  }
  EXPECT_TRUE(markerExists());
  std::filesystem::remove(daemonLog());
  wdtest::DaemonProcess again;
  startAndWait(again);
  EXPECT_TRUE(markerExists());
  again.signal(SIGTERM);
  EXPECT_EQ(again.waitForExitCode(), 0);
  EXPECT_FALSE(markerExists());
}

// -h prints the six usage lines under the default identity (before the daemon's own is opened)
// and ends with 0; an option outside the option string prints them too but is a refused start.
TEST_F(WendmireDaemon, HelpExitsWithZeroAndUnknownOptionsAreRefusedAfterTheUsage) {
  struct Case {
    const char* option;
    int status;
  } cases[] = {{"-h", 0}, {"-Q", 64}, {"--help", 64}, {"-M", 64}};  // -M without its argument
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::filesystem::remove(systemLog());
    wdtest::DaemonProcess daemon;
    // Another program name: the default identity shows that the daemon's own was not opened yet.
    ASSERT_TRUE(daemon.start(kDaemon, {"wd-other-name", c.option}));
    EXPECT_EQ(daemon.waitForExitCode(), c.status);
    std::vector<std::string> lines = linesContaining(systemLog(), "<err>: ");
    ASSERT_EQ(lines.size(), 6u) << readFile(systemLog());
    EXPECT_THAT(lines[0], HasSubstr("wd-other-name[" + std::to_string(daemon.pid()) +
                                    "] <err>: usage: wd-other-name [-1 <L1 trace args>] [-M <path>] [-D] "
                                    "[[-P] | [-p]]"));
    EXPECT_THAT(lines[1], HasSubstr("<err>:   -1  Baseband layer-1 tracing arguments"));
    EXPECT_THAT(lines[2], HasSubstr("<err>:   -M  Path to modem to be used"));
    EXPECT_THAT(lines[3], HasSubstr("<err>:   -P  Display call stack messages using syslog"));
    EXPECT_THAT(lines[4], HasSubstr("<err>:   -p  Display call stack messages using stderr and stdout"));
    EXPECT_THAT(lines[5], HasSubstr("<err>:   -L  Launch-on-demand; closes when Wendmire is idle"));
    expectNothingStarted();
  }
}

// -D and a left-over argument log their error and the usage, and the daemon does not start.
TEST_F(WendmireDaemon, RefusedCommandLinesDoNotStartTheDaemon) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"wd-other-name", "-D", "x"}, "wd-other-name[%d] <err>: Failed to parse the option: D"},
      {{"wd-other-name", "extra"},
       "wd-other-name[%d] <err>: Failed that optind and argc are different: optind: 1, argc: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove(systemLog());
    wdtest::DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(kDaemon, c.args));
    EXPECT_EQ(daemon.waitForExitCode(), 64);
    std::vector<std::string> lines = linesContaining(systemLog(), "<err>: ");
    ASSERT_EQ(lines.size(), 7u) << readFile(systemLog());
    char error[200];
    std::snprintf(error, sizeof error, c.error, static_cast<int>(daemon.pid()));
    EXPECT_THAT(lines[0], HasSubstr(error));
    EXPECT_THAT(lines[1], HasSubstr("usage: wd-other-name [-1"));
    expectNothingStarted();
  }
}

// One daemon per platform root: a second start says who runs and leaves the first one's log,
// marker and listeners alone; the first serves on and stops cleanly.
TEST_F(WendmireDaemon, ASecondDaemonOnTheSameRootRefusesAndTouchesNothing) {
  wdtest::DaemonProcess first;
  startAndWait(first);
  // The power observer's thread logs its start on its own, possibly after the start-up's end.
  ASSERT_TRUE(waitForText(daemonLog(), "Power observer registered for system power notifications"));
  // So does the trace module, which makes its folders and files as it starts.
  ASSERT_TRUE(waitForText(daemonLog(), "NOBB:NoBBRadioModule:handleTraceStart: "));
  // And the carrier bundle handler, whose start (after the start-up's end) writes the next update
  // check's date and the bundle server's cache; its default match is the start's last step.
  ASSERT_TRUE(waitForText(daemonLog(), "Not sending default bundle change as there is no carrier info"));
  ASSERT_TRUE(markerExists());
  const std::string logBefore = readFile(daemonLog());
  struct stat markerBefore {};
  ASSERT_EQ(::lstat(marker().c_str(), &markerBefore), 0);
  const std::string socket = fRoot("/var/run/vemo/com.vorlane.wendmire.vemo");
  struct stat socketBefore {};
  ASSERT_EQ(::lstat(socket.c_str(), &socketBefore), 0);

  auto tree = [&] {  // every path under the root but the system log, which takes the refusal
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(fRoot.path())) {
      if (e.path() != systemLog()) paths.push_back(e.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const std::vector<std::string> treeBefore = tree();

  wdtest::ChildProcess second({kDaemon}, {.separateStderr = true});
  EXPECT_EQ(second.wait(std::chrono::seconds(60)), 75);
  const std::string message =
      "another Wendmire is running on " + fRoot.path() + " (pid " + std::to_string(first.pid()) + ")";
  EXPECT_EQ(second.errors(), "Wendmire: " + message + "\n");
  EXPECT_THAT(linesContaining(systemLog(), message),
              ElementsAre(HasSubstr("Wendmire[" + std::to_string(second.pid()) + "] <err>: " + message)));

  EXPECT_EQ(tree(), treeBefore);
  // The first daemon may go on logging; nothing of a second start reaches its log.
  const std::string logAfter = readFile(daemonLog());
  EXPECT_EQ(logAfter.substr(0, logBefore.size()), logBefore);
  EXPECT_EQ(logAfter.find("Wendmire Init: initializing", logBefore.size()), std::string::npos);
  EXPECT_EQ(logAfter.find("another Wendmire", logBefore.size()), std::string::npos);
  struct stat markerAfter {}, socketAfter {};
  ASSERT_EQ(::lstat(marker().c_str(), &markerAfter), 0);
  EXPECT_EQ(markerAfter.st_ino, markerBefore.st_ino);
  ASSERT_EQ(::lstat(socket.c_str(), &socketAfter), 0);
  EXPECT_EQ(socketAfter.st_ino, socketBefore.st_ino);

  // Still serving.
  wdtest::ChildProcess ping({std::string(WD_BINARY_DIR) + "/bin/vemoctl", "send", "com.vorlane.wendmire.vemo",
                             R"({"kRequest":"kPing"})", "--timeout", "30"});
  EXPECT_EQ(ping.wait(std::chrono::seconds(60)), 0);
  EXPECT_THAT(ping.output(), HasSubstr("{"));

  first.signal(SIGTERM);
  EXPECT_EQ(first.waitForExitCode(), 0);
  EXPECT_FALSE(markerExists());
  EXPECT_THAT(readFile(daemonLog()), HasSubstr("Wendmire Shutdown: complete"));
}

// A data context the test daemon plays comes online on IPv4 for the Internet: a client
// registered for event 54 gets the data status, the system observer sees cellular Internet come
// up, and the metrics service records the IPv4 state change.
TEST_F(WendmireDaemon, ATestDataContextOnlineReachesClientsTheSystemObserverAndTheMetrics) {
  wdtest::DaemonProcess daemon;
  startAndWait(daemon, kTestDaemon);
  const std::string bin = std::string(WD_BINARY_DIR) + "/bin/";
  wdtest::ChildProcess listener({bin + "vemoctl", "listen", "com.vorlane.wendmire.vemo",
                                 R"({"kRequest":"kRegisterNotification","kEvent":54})", "--count", "1", "--timeout",
                                 "60"});
  ASSERT_TRUE(waitForText(daemonLog(), "registered for event kHvEventRegistrationDataStatus(54)"));
  wdtest::ChildProcess online({bin + "vemoctl", "send", "com.vorlane.wendmire.vemo",
                               R"({"kRequest":"kTestDataContext","kAction":"online","kFamily":1,)"
                               R"("kAddress":"10.0.0.1","kMask":1})",
                               "--timeout", "30"});
  ASSERT_EQ(online.wait(std::chrono::seconds(60)), 0) << online.output();
  EXPECT_THAT(online.output(), HasSubstr(R"({"kResult":0})"));
  ASSERT_EQ(listener.wait(std::chrono::seconds(60)), 0) << listener.output();
  EXPECT_THAT(listener.output(), HasSubstr(R"("kArgs":[0,2,1,7,1,1,7,1,0],"kEvent":54)"));
  EXPECT_TRUE(waitForText(daemonLog(), "Cellular internet availability is changing from false to true"));
  EXPECT_THAT(readFile(daemonLog()),
              HasSubstr("state change ----- { pdp=0 state=2 dataAtt=1 ind=7 roam=1 mask=[I](0x1) tech=7 IPf=1 "
                        "override=0 } kTestDataContext"));
  wdtest::ChildProcess print({bin + "kmdctl", "print"});
  EXPECT_EQ(print.wait(std::chrono::seconds(60)), 0);
  EXPECT_THAT(print.output(), HasSubstr(R"("name":"WendmirePDPContextStateChangeV4")"));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

// The old preference file is migrated once, without "IMSI" and without overwriting what the
// daemon's domain already holds; later changes survive restarts.
TEST_F(WendmireDaemon, OldPreferencesAreMigratedOnceWithoutOverwritingNewerValues) {
  std::filesystem::create_directories(fRoot("/var/mobile/Library/Preferences"));
  std::ofstream(fRoot("/var/mobile/Library/Preferences/com.vorlane.wendmire.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>"
         "<key>Shared</key><string>old</string>"
         "<key>OnlyOld</key><string>old</string>"
         "<key>IMSI</key><string>001010123456789</string>"
         "</dict></plist>\n";
  TsStringRef domain = TSSTR("com.vorlane.wendmire");
  TsPreferencesSetValue(TSSTR("Shared"), TSSTR("newer"), domain, kTsPreferencesCurrentUser,
                        kTsPreferencesAnyHost);
  ASSERT_TRUE(TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost));

  auto read = [&](const char* key) -> std::string {
    ts::testing::resetPreferencesCache();
    auto v = hvu::ts::TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyValue(
        TsStringGetConstant(key), domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
    if (TsStringRef s = hvu::ts::as<TsStringRef>(v.get())) return TsStringGetUTF8(s);
    if (TsBooleanRef b = hvu::ts::as<TsBooleanRef>(v.get())) return TsBooleanGetValue(b) ? "true" : "false";
    return v ? "?" : "absent";
  };
  auto runOnce = [&] {
    wdtest::DaemonProcess daemon;
    std::filesystem::remove(daemonLog());
    startAndWait(daemon);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExitCode(), 0);
  };

  runOnce();
  EXPECT_THAT(readFile(daemonLog()),
              HasSubstr("void _WendmirePreferenceMigration(): Older Wendmire pref file exists, migrating"));
  EXPECT_EQ(read("Shared"), "newer");
  EXPECT_EQ(read("OnlyOld"), "old");
  EXPECT_EQ(read("IMSI"), "absent");
  EXPECT_EQ(read("OldPreferencesMigrated"), "true");

  TsPreferencesSetValue(TSSTR("OnlyOld"), TSSTR("changed"), domain, kTsPreferencesCurrentUser,
                        kTsPreferencesAnyHost);
  ASSERT_TRUE(TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  runOnce();
  EXPECT_THAT(readFile(daemonLog()), ::testing::Not(HasSubstr("migrating")));
  EXPECT_EQ(read("OnlyOld"), "changed");
  EXPECT_TRUE(std::filesystem::exists(fRoot("/var/mobile/Library/Preferences/com.vorlane.wendmire.plist")));
}

}  // namespace
