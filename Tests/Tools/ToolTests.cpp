// vemoctl, restctl and tsnotify as a person meets them: against the running daemon on a
// temporary platform root, each failure gives a non-zero status and a first line naming its
// cause; help goes to standard output, a wrong argument to standard error.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sockets/UnixSocket.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/InternalClient.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(WD_BINARY_DIR) + "/bin/";
const std::string kService = "com.vorlane.wendmire.vemo";

struct ToolRun {
  int status;
  std::string out;
  std::string err;
  std::string firstErrorLine() const { return err.substr(0, err.find('\n')); }
};

// `args` starts with the program; `env` entries ("NAME=value", or "-u NAME") go through env(1).
ToolRun run(std::vector<std::string> args, std::vector<std::string> env = {}) {
  if (!env.empty()) {
    env.insert(env.begin(), "/usr/bin/env");
    args.insert(args.begin(), env.begin(), env.end());
  }
  wdtest::ChildProcess c(args, {.separateStderr = true});
  int status = c.wait(60s);
  return {status, c.output(), c.errors()};
}

class ToolsAgainstTheDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    fPermitted = wdtest::installInternalClient(fRoot, "restctl", "internal-restctl");
    startDaemon();
  }
  void TearDown() override { stopDaemon(); }
  void startDaemon() {
    fDaemon = std::make_unique<wdtest::DaemonProcess>();
    ASSERT_TRUE(fDaemon->start(kBin + "Wendmire", {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(fRoot("/var/log/Wendmire.log"), "Wendmire Init: complete"));
  }
  void stopDaemon() {
    if (!fDaemon) return;
    fDaemon->signal(SIGTERM);
    EXPECT_EQ(fDaemon->waitForExitCode(), 0);
    fDaemon.reset();
  }

  wdtest::TempRoot fRoot;
  std::string fPermitted;
  std::unique_ptr<wdtest::DaemonProcess> fDaemon;
};

TEST_F(ToolsAgainstTheDaemon, PathsThatReachNoResourceFailWhileEmptyOnesStillAnswer) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // the first line on standard error
  } cases[] = {
      {{"get", "/wd/nosuch/thing"}, 5, "", "restctl: no resource at '/wd/nosuch/thing'"},
      {{"set", "/wd/nosuch/thing", "1"}, 5, "", "restctl: no resource at '/wd/nosuch/thing'"},
      {{"observe", "/wd/nosuch/thing"}, 5, "", "restctl: no resource at '/wd/nosuch/thing'"},
      {{"observe", "/wd/props/auto_answer", "/nosuch"}, 5, "", "restctl: no resource at '/nosuch'"},
      {{"get", "/wd/requests/none"}, 5, "", "restctl: no resource at '/wd/requests/none'"},
      // A name the daemon does not give under its property and event trees, misspelt or made up.
      {{"get", "/wd/props/nosuch"}, 5, "", "restctl: no resource at '/wd/props/nosuch' (no such name in the daemon's tree)"},
      {{"set", "/wd/props/wifi_stauts", "1"}, 5, "",
       "restctl: no resource at '/wd/props/wifi_stauts' (no such name in the daemon's tree)"},
      {{"observe", "/wd/events/dump_state", "/wd/events/nosuch"}, 5, "",
       "restctl: no resource at '/wd/events/nosuch' (no such name in the daemon's tree)"},
      // A resource without a value answers the null object; a new preference key is stored.
      {{"get", "/wd/props/auto_answer"}, 0, "null\n", ""},
      {{"set", "/wd/prefs-nb/NewKey", "\"v\""}, 0, "true\n", ""},
      {{"get", "/wd/prefs-nb/NewKey"}, 0, "\"v\"\n", ""},
      {{"observe", "/wd/props/auto_answer", "--timeout", "0.2"}, 0, "",
       "restctl: observing /wd/props/auto_answer; printing each update, one line each, until interrupted (Ctrl-C), or "
       "0.2 s passed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), fPermitted);
    SCOPED_TRACE(args[1] + " " + args[2]);
    ToolRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.firstErrorLine(), c.err);
  }
}

// Each kind of value set through restctl is read back equal after a restart of the daemon, and
// python's plistlib reads the file the same before and after it, or the set is refused with 22
// and nothing is stored: the preferences file is XML, which holds no NUL character, no other
// control character but tab, line feed and carriage return, and no fraction of a second, and a
// property list has no null and no UUID.
TEST_F(ToolsAgainstTheDaemon, AStoredPreferenceOfEachKindSurvivesARestartOrIsRefused) {
  struct Case {
    const char* key;
    std::string json;
    std::string back;  // what a get prints after the restart; empty: refused, nothing stored
  } cases[] = {
      {"String", R"("plain")", R"("plain")"},
      {"Astral", "\"\xf0\x9f\x98\x80 \xc3\xa9\"", "\"\xf0\x9f\x98\x80 \xc3\xa9\""},
      {"Nul", R"("a\u0000b")", ""},
      {"Int", "-42", "-42"},
      {"Int64Max", "9223372036854775807", "9223372036854775807"},
      {"UInt64Max", "18446744073709551615", R"({"$uint64":18446744073709551615})"},
      {"Real", "0.1", "0.1"},
      {"Bool", "true", "true"},
      {"Data", R"({"$data":"AAEC"})", R"({"$data":"AAEC"})"},
      {"WholeDate", R"({"$date":1700000000})", ""},  // filled below from what the first get printed
      {"FractionDate", R"({"$date":1700000000.25})", ""},
      {"NullInArray", "[1,null,2]", ""},
      {"Uuid", R"({"$uuid":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"})", ""},
      {"Dict", R"({"b":1,"a":[],"c":{}})", R"({"a":[],"b":1,"c":{}})"},
      {"CarriageReturn", R"("a\tb\nc\rd  ")", R"("a\tb\nc\rd  ")"},
      {"CrLf", R"("a\r\nb\r")", R"("a\r\nb\r")"},
      {"Nel", "\"a\xc2\x85" "b\"", "\"a\xc2\x85" "b\""},
      {"NegativeZero", "-0.0", "-0.0"},
      {"Control", R"("a\u0001b")", ""},
  };
  std::string wholeDate;
  for (Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string path = std::string("/wd/prefs-nb/") + c.key;
    ToolRun set = run({fPermitted, "set", path, c.json});
    const bool refused = c.back.empty() && std::string(c.key) != "WholeDate";
    EXPECT_EQ(set.out, refused ? "{\"kPosixError\":22}\n" : "true\n") << set.err;
    if (std::string(c.key) == "WholeDate") {
      wholeDate = run({fPermitted, "get", path}).out;
      EXPECT_EQ(wholeDate.rfind("{\"$date\":1700000000", 0), 0u) << wholeDate;
      c.back = wholeDate.substr(0, wholeDate.size() - 1);
    }
  }
  // The file means to python's plistlib what it means to the daemon: the texts with carriage
  // returns and line ends of each kind, and -0.0 with its sign.
  auto plistlibReads = [&] {
    const char* keys[] = {"String", "Astral", "Int", "Real", "Bool", "CarriageReturn", "CrLf", "Nel", "NegativeZero",
                          "Control", "Nul"};
    std::vector<std::string> args = {"/usr/bin/env", "python3", "-c",
                                     "import json, plistlib, sys\n"
                                     "with open(sys.argv[1], 'rb') as f:\n"
                                     "    d = plistlib.load(f)\n"
                                     "for k in sys.argv[2:]:\n"
                                     "    print(json.dumps(d.get(k), ensure_ascii=False))\n",
                                     fRoot("/var/wireless/Library/Preferences/com.vorlane.wendmire.device_specific_nobackup.plist")};
    std::string expected;
    for (const char* key : keys) {
      args.push_back(key);
      for (const Case& c : cases) {
        if (std::string(c.key) == key) expected += (c.back.empty() ? std::string("null") : c.back) + "\n";
      }
    }
    ToolRun python = run(args);
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out, expected);
  };
  plistlibReads();
  stopDaemon();
  fs::remove(fRoot("/var/log/Wendmire.log"));
  startDaemon();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ToolRun get = run({fPermitted, "get", std::string("/wd/prefs-nb/") + c.key});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, (c.back.empty() ? std::string("null") : c.back) + "\n");
  }
  plistlibReads();
}

// An observer of a property nobody has set yet is told when it is set.
TEST_F(ToolsAgainstTheDaemon, ObservingAnUnsetPropertyShowsItsFirstValue) {
  wdtest::ChildProcess observer({fPermitted, "observe", "/wd/props/cipher_domain", "--count", "1", "--timeout", "60"},
                                {.separateStderr = true});
  const std::string registered =
      "restctl: observing /wd/props/cipher_domain; printing each update, one line each, until 1 came or 60 s passed\n";
  for (int i = 0; i < 6000 && observer.errors() != registered; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(observer.errors(), registered);
  EXPECT_EQ(run({fPermitted, "set", "/wd/props/cipher_domain", "42"}).status, 0);
  EXPECT_EQ(observer.wait(60s), 0);
  EXPECT_EQ(observer.output(), "42\n");
}

TEST_F(ToolsAgainstTheDaemon, ARefusedRequestNamesThePermissionAndWhereToGrantIt) {
  const std::string policy = fRoot("/etc/vemo/entitlements.json");
  const std::string grant = "; grant it in " + policy + ", see \"Granting permissions\" in docs/permissions.md";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{kBin + "restctl", "get", "/wd"},
       "restctl: " + kService + " refused \"kModuleOperation\" ({\"kPosixError\":13}): this program lacks the "
       "\"internal\" permission for " + fs::canonical(kBin + "restctl").string() + grant},
      {{kBin + "vemoctl", "send", kService, R"({"kRequest":"kModuleOperation","kModuleOperation":"connect"})"},
       "vemoctl: " + kService + " refused \"kModuleOperation\" ({\"kPosixError\":13}): this program lacks the "
       "\"internal\" permission for " + fs::canonical(kBin + "vemoctl").string() + grant},
      // Requests of every handler group name theirs, not only the diagnostic ones.
      {{kBin + "vemoctl", "send", kService, R"({"kRequest":"kGetManagedCellularProfile"})"},
       "vemoctl: " + kService + " refused \"kGetManagedCellularProfile\" ({\"kPosixError\":13}): this program lacks the "
       "\"dm\" permission for " + fs::canonical(kBin + "vemoctl").string() + grant},
      {{kBin + "vemoctl", "send", kService, R"({"kRequest":"kSmsGetTestModeFunction"})"},
       "vemoctl: " + kService + " refused \"kSmsGetTestModeFunction\" ({\"kPosixError\":13}): this program lacks the "
       "\"spi\" permission for " + fs::canonical(kBin + "vemoctl").string() + grant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 4);
    // The reply itself stays the bare refusal; vemoctl prints it as it came.
    EXPECT_EQ(r.out, c.args[0].find("vemoctl") != std::string::npos ? "{\"kPosixError\":13}\n" : "");
    EXPECT_EQ(r.firstErrorLine(), c.err);
  }
}

TEST_F(ToolsAgainstTheDaemon, AServiceThatCannotBeReachedIsNamedWithItsSocketAndRoot) {
  // A socket file nobody listens on, as a killed listener leaves it.
  const std::string stale = fRoot("/var/run/vemo/com.vorlane.stale");
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  plat::sockets::UnixAddress addr;
  ASSERT_EQ(plat::sockets::UnixAddress::make(stale, &addr), 0);
  ASSERT_EQ(::bind(s, addr.get(), addr.length()), 0);
  ::close(s);

  // Another root, as with a forgotten or mistyped VORLANE_ROOT: no daemon there.
  const std::string other = fRoot("/elsewhere");
  fs::create_directories(other);
  const std::string ping = R"({"kRequest":"kPing"})";
  const std::string here = " (platform root " + fRoot.path() + ", from VORLANE_ROOT)";
  const std::string there = " (platform root " + other + ", from VORLANE_ROOT)";
  const std::string check = "; is the daemon running on this root, and is the service name right?";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {"wrong root", {kBin + "vemoctl", "send", kService, ping}, {"VORLANE_ROOT=" + other},
       "vemoctl: cannot reach " + kService + ": no socket file " + other + "/var/run/vemo/" + kService + there +
           check},
      {"wrong root, restctl", {fPermitted, "get", "/wd"}, {"VORLANE_ROOT=" + other},
       "restctl: cannot reach " + kService + ": no socket file " + other + "/var/run/vemo/" + kService + there +
           check},
      {"misspelt service", {kBin + "vemoctl", "send", kService + "x", ping}, {},
       "vemoctl: cannot reach " + kService + "x: no socket file " + fRoot("/var/run/vemo/") + kService + "x" + here +
           check},
      {"misspelt service, listen", {kBin + "vemoctl", "listen", kService + "x", ping}, {},
       "vemoctl: cannot reach " + kService + "x: no socket file " + fRoot("/var/run/vemo/") + kService + "x" + here +
           check},
      {"no listener on the socket", {kBin + "vemoctl", "send", "com.vorlane.stale", ping}, {},
       "vemoctl: cannot reach com.vorlane.stale: the socket file " + stale +
           " refused the connection: Connection refused (platform root " + fRoot.path() +
           ", from VORLANE_ROOT; no listener holds it)"},
      {"no root set", {kBin + "vemoctl", "send", "com.vorlane.nosuch.service", ping}, {"-u", "VORLANE_ROOT"},
       "vemoctl: cannot reach com.vorlane.nosuch.service: no socket file /var/run/vemo/com.vorlane.nosuch.service "
       "(platform root /; VORLANE_ROOT is unset)" + check},
      {"not a service name", {kBin + "vemoctl", "send", "../x", ping}, {},
       "vemoctl: refused service name '../x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun r = run(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.firstErrorLine(), c.err);
  }
}

// A message without a string "kRequest" that waits for a reply is answered at once (a time-out
// would be status 3), naming the key.
TEST_F(ToolsAgainstTheDaemon, AMessageWithoutARequestNameIsAnsweredWithAnError) {
  for (const char* message : {"{}", R"({"kRequst":"kPing"})", R"({"kRequest":42})"}) {
    SCOPED_TRACE(message);
    ToolRun r = run({kBin + "vemoctl", "send", kService, message, "--timeout", "60"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "{\"error\":\"no string \\\"kRequest\\\" in the message\"}\n");
    EXPECT_THAT(r.firstErrorLine(), HasSubstr("with an error: no string \"kRequest\" in the message"));
  }
  // The daemon goes on serving.
  EXPECT_EQ(run({kBin + "vemoctl", "send", kService, R"({"kRequest":"kPing"})"}).status, 0);
}

TEST_F(ToolsAgainstTheDaemon, AnswersOfTheRequestServerThatAreErrorsAreFailures) {
  ToolRun unknown = run({kBin + "vemoctl", "send", kService, R"({"kRequest":"kNoSuchRequest"})"});
  EXPECT_EQ(unknown.status, 5);
  EXPECT_EQ(unknown.out, "{\"error\":\"no reply handler\"}\n");
  EXPECT_EQ(unknown.firstErrorLine(),
            "vemoctl: " + kService + " answered \"kNoSuchRequest\" with an error: no reply handler");
  ToolRun ping = run({kBin + "vemoctl", "send", kService, R"({"kRequest":"kPing"})"});
  EXPECT_EQ(ping.status, 0);
  EXPECT_THAT(ping.out, StartsWith("{"));
}

// A quiet listen says what it waits for, and ends at its time-out.
TEST_F(ToolsAgainstTheDaemon, ListenSaysWhatItWaitsFor) {
  ToolRun r = run({kBin + "vemoctl", "listen", kService, R"({"kRequest":"kRegisterNotification","kEvent":-1})",
               "--timeout", "0.3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vemoctl: sent 1 message(s) to " + kService +
                       "; printing each message it pushes, one JSON line each, until interrupted (Ctrl-C), or "
                       "0.3 s passed\n");
}

TEST(ToolUsage, HelpGoesToStandardOutputWithZero) {
  wdtest::TempRoot root;
  for (const char* tool : {"vemoctl", "restctl", "tsnotify", "carrierctl", "kmdctl", "appstatectl", "wdload",
                           "WendmireHelper", "bundle_update_check", "Vellumar", "companionlink"}) {
    SCOPED_TRACE(tool);
    if (!fs::exists(kBin + tool)) continue;  // wdload: only where libdbus is installed
    for (const char* help : {"--help", "-h"}) {
      ToolRun r = run({kBin + tool, help});
      EXPECT_EQ(r.status, 0);
      EXPECT_THAT(r.out, StartsWith(std::string("usage: ") + tool));
      EXPECT_EQ(r.err, "");
    }
  }
}

// A wrong argument: one line naming the cause, then the usage, on standard error, status 2.
TEST(ToolUsage, AWrongArgumentIsNamedFirstThenTheUsageFollows) {
  wdtest::TempRoot root;
  struct Case {
    std::vector<std::string> args;
    std::string cause;
  };
  const Case cases[] = {
      {{"vemoctl"}, "vemoctl: no command given"},
      {{"vemoctl", "frobnicate", "x", "y"}, "vemoctl: unknown command 'frobnicate'"},
      {{"vemoctl", "send", kService, "{}", "--bogus"}, "vemoctl: unknown option '--bogus'"},
      {{"vemoctl", "send", kService, "{}", "--timeout", "soon"}, "vemoctl: --timeout takes seconds from 0 to 1000000, not 'soon'"},
      {{"vemoctl", "send", kService}, "vemoctl: send takes one JSON message, not 0"},
      {{"restctl"}, "restctl: no command given"},
      {{"restctl", "frobnicate", "x", "y"}, "restctl: unknown command 'frobnicate'"},
      {{"restctl", "get"}, "restctl: get takes one PATH"},
      {{"restctl", "observe", "/wd/props/x", "--count", "many"}, "restctl: --count takes a whole number, not 'many'"},
      {{"tsnotify"}, "tsnotify: no command given"},
      {{"tsnotify", "frobnicate", "x", "y"}, "tsnotify: unknown command 'frobnicate'"},
      {{"tsnotify", "set", "x", "notanumber"}, "tsnotify: the state must be a number from 0 to 2^64-1, not 'notanumber'"},
      {{"tsnotify", "set", "x"}, "tsnotify: set takes <name> <state>"},
      {{"kmdctl"}, "kmdctl: no command given"},
      {{"kmdctl", "frobnicate", "x", "y"}, "kmdctl: unknown command 'frobnicate'"},
      {{"kmdctl", "query", "0xZZ"}, "kmdctl: a metric id must be a number (0x… for hexadecimal), not '0xZZ'"},
      {{"kmdctl", "print", "x"}, "kmdctl: print takes no argument"},
      {{"appstatectl"}, "appstatectl: no command given"},
      {{"appstatectl", "frobnicate", "x", "y"}, "appstatectl: unknown command 'frobnicate'"},
      {{"appstatectl", "set", "abc", "4"}, "appstatectl: the pid must be a number from 1 to 2147483647, not 'abc'"},
      {{"appstatectl", "set", "1", "4", "--modes", "voip"}, "appstatectl: unknown option '--modes'"},
      {{"carrierctl", "frobnicate", "x", "y"}, "carrierctl: unknown command 'frobnicate'"},
      {{"carrierctl", "link", "nosuchtype", "/x"},
       "carrierctl: unknown bundle type 'nosuchtype' (carrier, carrier_2, operator, bootstrap, default)"},
      {{"wdload"}, "wdload: no DAEMON-PID given"},
      {{"wdload", "notapid"}, "wdload: the DAEMON-PID must be a process id, not 'notapid'"},
      {{"wdload", "1", "--rounds"}, "wdload: --rounds needs a value"},
      {{"WendmireHelper", "--frob"}, "WendmireHelper: unknown argument '--frob'"},
      {{"Vellumar", "--frob"}, "Vellumar: unknown argument '--frob'"},
      {{"Vellumar", "--log-file"}, "Vellumar: a value is needed after '--log-file'"},
      {{"WendmireHelper", "--service", "printer"}, "WendmireHelper: unknown service 'printer' (root, mobile, dm)"},
      {{"WendmireHelper", "--idle-timeout", "-3"}, "WendmireHelper: --idle-timeout does not take '-3'"},
      {{"companionlink"}, "companionlink: give one of --listen PATH and --connect PATH"},
      {{"companionlink", "--listen"}, "companionlink: --listen needs a value"},
      {{"companionlink", "--frob"}, "companionlink: unknown option '--frob'"},
      {{"companionlink", "--connect", "/x", "--store", "/y"},
       "companionlink: --store belongs to the --listen side, which keeps the cloud store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    if (!fs::exists(kBin + c.args[0])) continue;
    std::vector<std::string> args = c.args;
    args[0] = kBin + args[0];
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.firstErrorLine(), c.cause);
    EXPECT_THAT(r.err.substr(r.err.find('\n') + 1), StartsWith("usage: " + c.args[0]));
  }
}

// A running daemon whose request server is not under the tool's platform root stops the load tool
// before its first round, rather than every client failing in every round.
TEST_F(ToolsAgainstTheDaemon, TheLoadToolRefusesARootWithoutTheDaemonsRequestServer) {
  if (!fs::exists(kBin + "wdload")) GTEST_SKIP() << "wdload is built only where libdbus is installed";
  const std::string other = fRoot("/elsewhere");  // a root with no request server under it
  fs::create_directories(other);
  ToolRun r = run({"/usr/bin/env", "VORLANE_ROOT=" + other, kBin + "wdload", std::to_string(fDaemon->pid()),
                   "--rounds", "1", "--seconds", "0.2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.firstErrorLine(), StartsWith("wdload: cannot reach the request server at " + other + "/"));
  EXPECT_THAT(r.firstErrorLine(), HasSubstr("; set VORLANE_ROOT to the daemon's platform root"));
}

// A pid that is no running daemon stops the load tool before its first round.
TEST(ToolUsage, TheLoadToolRefusesAPidThatIsNoDaemon) {
  wdtest::TempRoot root;
  if (!fs::exists(kBin + "wdload")) GTEST_SKIP() << "wdload is built only where libdbus is installed";
  const std::string self = std::to_string(::getpid());
  ToolRun r = run({kBin + "wdload", self, "--rounds", "1", "--seconds", "0.2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.firstErrorLine(), StartsWith("wdload: process " + self + " is '"));
  EXPECT_THAT(r.firstErrorLine(), HasSubstr("', not a running Wendmire daemon"));
}

}  // namespace
