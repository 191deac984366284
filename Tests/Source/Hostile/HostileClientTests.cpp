// The daemon held by clients that do what any local process may: take every descriptor, flood
// it without reading, hand their socket on or exec after connecting, or put something odd at the
// policy path. Real daemon, real client processes, the daemon's real socket.
//
// Bounds stated here (and in the README), chosen for an ASan build on a loaded CI machine:
// during a 10 s flood the daemon's resident memory grows by less than kFloodRssGrowth over what
// it had before, another client's "kPing" median stays under kFloodPingMedian, and SIGTERM during
// the flood ends the daemon with status 0 within kShutdownBound (four stages of 12 s).

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/Hostile/ProcessMemory.h"
#include "Tests/Source/Hostile/RawVemoClient.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wdtest::linesContaining;
using wdtest::readFile;
using wdtest::rssKb;
using wdtest::waitForText;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";
const std::string kClient = std::string(WD_BINARY_DIR) + "/bin/hostile_client";

constexpr long kFloodRssGrowthKb = 64 * 1024;  // 64 MiB
constexpr auto kFloodPingMedian = 500ms;
constexpr auto kShutdownBound = 48s;

using Daemon = wdtest::DaemonProcess;

// User plus system CPU time of a process so far, in clock ticks.
long cpuTicks(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}


class HostileClients : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(fRoot.path().c_str(), 0755);  // other users' processes run programs from it
    fs::create_directories(fRoot("/tmp"));
    fs::create_directories(fRoot("/var/log"));
  }
  std::string log() const { return fRoot("/var/log/Wendmire.log"); }
  std::string socket() const { return rawvemo::socketPath(fRoot.path()); }

  void startDaemon(Daemon& d, std::map<std::string, std::string> env = {}, rlim_t fileLimit = 0) {
    ASSERT_TRUE(d.start(kDaemon, {"Wendmire"}, env, fileLimit));
    ASSERT_TRUE(waitForText(log(), "Wendmire Init: complete")) << readFile(log());
  }
  void stopDaemon(Daemon& d) {
    d.signal(SIGTERM);
    std::optional<int> status = d.waitForExit(kShutdownBound);
    ASSERT_TRUE(status) << "no exit within the shutdown bound";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }

  // A policy granting "internal" to the client copy at /usr/bin/granted-client.
  void grantClient(const std::string& userFields) {
    fs::create_directories(fRoot("/usr/bin"));
    fs::create_directories(fRoot("/etc/vemo"));
    std::string granted = fRoot("/usr/bin/granted-client");
    if (!fs::exists(granted)) fs::copy_file(kClient, granted);
    ::chmod(granted.c_str(), 0755);
    std::ofstream(fRoot("/etc/vemo/entitlements.json"))
        << R"({"entries": [{"executable": "/usr/bin/granted-client", )" << userFields
        << R"("entitlements": {"com.vorlane.Wendmire.fine-grained": ["internal"]}}]})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
  }
  std::string granted() const { return fRoot("/usr/bin/granted-client"); }

  // Runs the granted client's "ask" as `uid` (-1: this process's user); what it printed.
  std::string askAs(int uid) {
    int out[2];
    if (::pipe(out) != 0) return "pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(125);
      ::execl(granted().c_str(), "granted-client", "ask", socket().c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text = readAll(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return trim(text);
  }
  static std::string readAll(int fd) {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
  }
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  bool pingOnce() {
    int fd = rawvemo::connectTo(socket());
    if (fd < 0) return false;
    bool ok = rawvemo::ping(fd, 1, 30000);
    ::close(fd);
    return ok;
  }

  wdtest::TempRoot fRoot;
};

// ---------------------------------------------------------------------------------------------
// The descriptor limit

TEST_F(HostileClients, AtTheDescriptorLimitTheDaemonIdlesRefusesAndRecovers) {
  Daemon daemon;
  startDaemon(daemon, {}, 128);
  // Idle connections until the daemon refuses one (it closes it at once).
  std::vector<int> idle;
  bool refused = false;
  for (int i = 0; i < 400 && !refused; ++i) {
    int fd = rawvemo::connectTo(socket());
    ASSERT_GE(fd, 0);
    if (rawvemo::ping(fd, 1, 30000)) {
      idle.push_back(fd);
    } else {
      refused = true;
      ::close(fd);
    }
  }
  ASSERT_TRUE(refused) << idle.size() << " connections accepted";
  ASSERT_GT(idle.size(), 10u);

  // At the limit, with clients still knocking: the daemon's CPU stays near zero (a spinning I/O
  // thread would take all of the interval).
  long before = cpuTicks(daemon.pid());
  auto start = std::chrono::steady_clock::now();
  int knocked = 0;
  for (; knocked < 20; ++knocked) {
    int fd = rawvemo::connectTo(socket());
    if (fd >= 0) {
      EXPECT_FALSE(rawvemo::ping(fd, 1, 30000)) << "accepted past the limit";
      ::close(fd);
    }
  }
  std::this_thread::sleep_for(2s);  // the quiet interval whose CPU is measured
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = static_cast<double>(cpuTicks(daemon.pid()) - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_LT(cpu, 0.25 * seconds) << cpu << " s of CPU in " << seconds << " s";
  EXPECT_LE(linesContaining(log(), "Too many open files").size(), 1u);

  // One connection closes: a new client is served (once the daemon has seen the close).
  ::close(idle.back());
  idle.pop_back();
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) served = pingOnce();
  EXPECT_TRUE(served);
  EXPECT_TRUE(wdtest::waitForLines(log(), "connections at the descriptor limit", 1));
  std::vector<std::string> lines = linesContaining(log(), "connections at the descriptor limit");
  ASSERT_EQ(lines.size(), 1u) << readFile(log());
  EXPECT_NE(lines[0].find("accept: Too many open files; refused "), std::string::npos) << lines[0];

  for (int fd : idle) ::close(fd);
  stopDaemon(daemon);
}

// One user cannot take every connection: past the cap its new ones are refused (one line), other
// users are served, and a connection closing lets the next one in.
TEST_F(HostileClients, OneUserIsCappedInConnectionsOthersAreNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Daemon daemon;
  startDaemon(daemon, {{"WD_VEMO_MAX_CONNECTIONS_PER_UID", "5"}});
  std::vector<int> held;
  // The daemon's watchdog holds one connection of this uid (the tests run as the daemon's user).
  for (int i = 0; i < 4; ++i) {
    int fd = rawvemo::connectTo(socket());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawvemo::ping(fd, 1, 30000)) << i;
    held.push_back(fd);
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(pingOnce()) << "past the cap, attempt " << i;
  // The daemon's own clients of its other services count against caps of their own there.
  const std::string server = "com.vorlane.wendmire.vemo: ";
  EXPECT_TRUE(waitForText(log(), server + "Refusing connections of uid 0: it holds 5"));
  EXPECT_EQ(linesContaining(log(), server + "Refusing connections of uid 0: it holds 5").size(), 1u) << readFile(log());

  // Another user is not held back by this one.
  pid_t other = ::fork();
  if (other == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    int fd = rawvemo::connectTo(socket());
    ::_exit(fd >= 0 && rawvemo::ping(fd, 1, 30000) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ::close(held.back());
  held.pop_back();
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) served = pingOnce();
  EXPECT_TRUE(served);
  // The close and the next connection may reach the server in either order: three or more.
  EXPECT_TRUE(waitForText(log(), server + "Accepting connections of uid 0 again; "));
  std::vector<std::string> again = linesContaining(log(), server + "Accepting connections of uid 0 again; ");
  ASSERT_EQ(again.size(), 1u) << readFile(log());
  std::string count = again[0].substr(again[0].find("again; ") + 7);
  EXPECT_GE(std::stoi(count), 3) << again[0];
  for (int fd : held) ::close(fd);
  stopDaemon(daemon);
}

// Another user holds what it may on every listener of the daemon, and no more: the metrics
// listener (which serves only root and the daemon's user) closes its connections at accept, the
// request server takes them up to the cap; root's "kPing" and kmdctl are still answered.
TEST_F(HostileClients, AnotherUserHoldsNoMoreThanItsCapOnAnyListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Daemon daemon;
  startDaemon(daemon, {{"WD_VEMO_MAX_CONNECTIONS_PER_UID", "5"}});
  const std::string metrics = fRoot("/var/run/vemo/com.vorlane.kemtrel");
  int report[2], release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t other = ::fork();
  if (other == 0) {
    ::close(report[0]);
    ::close(release[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    std::vector<int> held;
    int closedAtAccept = 0, served = 0;
    for (int i = 0; i < 20; ++i) {
      int fd = rawvemo::connectTo(metrics);
      if (fd < 0) continue;
      pollfd p{fd, POLLIN, 0};
      char byte;
      if (::poll(&p, 1, 10000) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++closedAtAccept;
      held.push_back(fd);
    }
    for (int i = 0; i < 8; ++i) {
      int fd = rawvemo::connectTo(socket());
      if (fd >= 0 && rawvemo::ping(fd, 1, 10000)) ++served;
      held.push_back(fd);
    }
    char counts[2] = {static_cast<char>(closedAtAccept), static_cast<char>(served)};
    if (::write(report[1], counts, 2) != 2) ::_exit(1);
    char go;
    (void)::read(release[0], &go, 1);  // holds everything until the parent has checked
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  char counts[2] = {0, 0};
  ASSERT_EQ(::read(report[0], counts, 2), 2);
  EXPECT_EQ(counts[0], 20) << "metrics connections of another user closed at accept";
  EXPECT_EQ(counts[1], 5) << "request-server connections served up to the cap";
  EXPECT_TRUE(waitForText(log(), "Refusing connections of uid 65534: it holds 5"));

  EXPECT_TRUE(pingOnce());
  wdtest::ChildProcess kmdctl({std::string(WD_BINARY_DIR) + "/bin/kmdctl", "query", "1"}, {.separateStderr = true});
  const int kmdStatus = kmdctl.wait(60s);
  EXPECT_TRUE(kmdStatus == 0 || kmdStatus == 5) << kmdStatus << " " << kmdctl.errors();

  (void)::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(report[0]);
  ::close(release[1]);
  EXPECT_TRUE(waitForText(log(), "Accepting connections of uid 65534 again; "));
  stopDaemon(daemon);
}

// ---------------------------------------------------------------------------------------------
// Floods

TEST_F(HostileClients, AFloodWithoutRepliesCostsOnlyItsOwnLatency) {
  for (const char* kind : {"plain", "register"}) {
    SCOPED_TRACE(kind);
    wdtest::TempRoot root;  // a fresh daemon per kind
    fs::create_directories(root("/tmp"));
    fs::create_directories(root("/var/log"));
    const std::string daemonLog = root("/var/log/Wendmire.log");
    const std::string sock = rawvemo::socketPath(root.path());
    Daemon daemon;
    // ASan keeps up to 256 MB of freed memory in quarantine by default: no growth of the
    // daemon's own, so this daemon keeps a small one.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=4";
    ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}, {{"WD_LOG_FILE_MAX_BYTES", "1048576"}, {"ASAN_OPTIONS", asanOptions}}));
    ASSERT_TRUE(waitForText(daemonLog, "Wendmire Init: complete"));
    int pinger = rawvemo::connectTo(sock);
    ASSERT_GE(pinger, 0);
    ASSERT_TRUE(rawvemo::ping(pinger, 1, 30000));
    long rssBefore = rssKb(daemon.pid());

    wdtest::ChildProcess flood({kClient, "flood", sock, "10", kind});
    std::vector<double> pings;
    long rssMax = rssBefore;
    auto until = std::chrono::steady_clock::now() + 7s;
    for (uint64_t id = 2; std::chrono::steady_clock::now() < until; ++id) {
      auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(rawvemo::ping(pinger, id, 30000)) << "ping " << id;
      pings.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      rssMax = std::max(rssMax, rssKb(daemon.pid()));
      std::this_thread::sleep_for(20ms);  // paces the pings; not a timing assertion
    }
    // SIGTERM while the flood still runs.
    daemon.signal(SIGTERM);
    std::optional<int> status = daemon.waitForExit(kShutdownBound);
    ASSERT_TRUE(status) << "no exit within the shutdown bound";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(flood.wait(30s), 0);
    ::close(pinger);

    std::sort(pings.begin(), pings.end());
    double median = pings[pings.size() / 2];
    const double boundMs = std::chrono::duration<double, std::milli>(kFloodPingMedian).count();
    EXPECT_LT(median, boundMs)
        << "median of " << pings.size() << " pings";
    EXPECT_LT(rssMax - rssBefore, kFloodRssGrowthKb) << "RSS " << rssBefore << " kB before, " << rssMax << " kB at most";
    unsigned long long sent = std::stoull("0" + trim(flood.output()));
    EXPECT_GT(sent, 1000u) << "the flood did not get going";
    // The log file kept its cap (plus one line) however much the flood made it write.
    EXPECT_LE(fs::file_size(daemonLog), 1048576u + 4096u);
    std::cerr << kind << ": " << sent << " messages sent; ping median " << median << " ms over " << pings.size()
              << "; RSS " << rssBefore << " -> " << rssMax << " kB\n";
  }
}

// One user floods from 1,000 connections at once: it waits for its own messages, not others for
// its. Another user's "kPing" stays prompt, and once the flood ends the daemon gives back what it
// took.
TEST_F(HostileClients, AUserFloodingFromManyConnectionsDelaysOnlyItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr int kConnections = 1000;
  constexpr double kPingMedianBoundMs = 50;
  constexpr long kRssSettleKb = 10 * 1024;
  Daemon daemon;
  // As in the flood test above: a small quarantine, so freed memory is the allocator's again.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=4";
  startDaemon(daemon, {{"WD_LOG_FILE_MAX_BYTES", "1048576"}, {"ASAN_OPTIONS", asanOptions}}, 4096);
  int pinger = rawvemo::connectTo(socket());
  ASSERT_GE(pinger, 0);
  uint64_t id = 1;
  auto timedPings = [&](int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      if (!rawvemo::ping(pinger, id++, 30000)) break;
      out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return out;
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 1e9 : v[v.size() / 2];
  };
  const double quietMedian = median(timedPings(200));
  long rssBefore = rssKb(daemon.pid());

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t flooder = ::fork();
  if (flooder == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    long long sent = rawvemo::floodMany(socket(), kConnections, 5, out[1]);
    std::string count = std::to_string(sent) + "\n";
    ::_exit(sent >= 0 && ::write(out[1], count.data(), count.size()) > 0 ? 0 : 1);
  }
  ::close(out[1]);
  std::string said;
  char c;
  while (said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) said.push_back(c);
  if (said != "connected\n") {
    int status = 0;
    ::waitpid(flooder, &status, 0);
    FAIL() << "the flooding user could not make its connections: status " << status;
  }

  std::vector<double> pings;
  long rssMax = rssBefore;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) break;  // the flood is over: its count (or its end) arrived
    std::vector<double> some = timedPings(5);
    ASSERT_EQ(some.size(), 5u) << "ping " << id;
    pings.insert(pings.end(), some.begin(), some.end());
    rssMax = std::max(rssMax, rssKb(daemon.pid()));
  }
  std::string count = trim(readAll(out[0]));
  int status = 0;
  ::waitpid(flooder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  unsigned long long sent = std::stoull("0" + count);
  EXPECT_GT(sent, 10000u) << "the flood did not get going";

  // Within 5 s of the flood's end the daemon is back near where it was (a bounded look at its
  // RSS, which no event announces).
  long rssAfter = rssKb(daemon.pid());
  for (auto settleBy = std::chrono::steady_clock::now() + 5s;
       rssAfter - rssBefore > kRssSettleKb && std::chrono::steady_clock::now() < settleBy;
       rssAfter = rssKb(daemon.pid())) {
    ::poll(nullptr, 0, 100);
  }
  const double floodMedian = median(pings);
  std::cerr << sent << " messages from " << kConnections << " connections; ping median " << floodMedian
            << " ms over " << pings.size() << " (" << quietMedian << " ms without the flood); RSS " << rssBefore
            << " -> " << rssMax << " -> " << rssAfter << " kB 5 s after\n";
  EXPECT_LT(floodMedian, kPingMedianBoundMs) << "median of " << pings.size() << " pings";
  EXPECT_LT(rssMax - rssBefore, kFloodRssGrowthKb) << "RSS " << rssBefore << " kB before, " << rssMax << " kB at most";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator keeps much of what it freed (and its shadow) even when purged: an
  // ASan daemon stays 35-45 MB above its start after this flood, an optimised one within 6 MB.
  EXPECT_LT(rssAfter - rssBefore, kFloodRssGrowthKb) << "RSS " << rssBefore << " kB before, " << rssAfter << " kB after";
#else
  EXPECT_LE(rssAfter - rssBefore, kRssSettleKb) << "RSS " << rssBefore << " kB before, " << rssAfter << " kB after";
#endif
  EXPECT_TRUE(rawvemo::ping(pinger, 1u << 30, 30000));
  ::close(pinger);
  stopDaemon(daemon);
}

// ---------------------------------------------------------------------------------------------
// Whose permissions

// The accept is held (the daemon stopped) while a process connects, hands its socket to a child
// (a program in no policy entry) and then execs the granted program: the daemon finds the granted
// program at the other end, but what the child sends is not the connecting process's.
TEST_F(HostileClients, ASocketHandedOnBeforeAnExecGetsNoPermission) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the policy";
  grantClient(R"("uid": 0, )");
  const std::string ungranted = fRoot("/usr/bin/ungranted-client");
  fs::copy_file(kClient, ungranted);
  ::chmod(ungranted.c_str(), 0755);
  Daemon daemon;
  startDaemon(daemon);
  EXPECT_EQ(askAs(-1), "answered");  // the granted program started normally

  int out[2], hold[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_TRUE(daemon.stop());  // no accept before the connecting process has exec'd
  pid_t connector = ::fork();
  if (connector == 0) {
    ::close(hold[1]);
    int fd = rawvemo::connectTo(socket());
    if (fd < 0) ::_exit(3);
    if (::fork() == 0) {
      ::dup2(fd, 3);  // without close-on-exec
      ::dup2(out[1], 1);
      ::execl(ungranted.c_str(), "ungranted-client", "ask-on-fd", "3", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    ::dup2(hold[0], 0);
    ::execl(granted().c_str(), "granted-client", "hold", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(hold[0]);
  // Released once the connecting process runs the granted program.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::error_code ec;
  while (fs::read_symlink("/proc/" + std::to_string(connector) + "/exe", ec) != granted() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  daemon.signal(SIGCONT);
  EXPECT_EQ(trim(readAll(out[0])), "refused");
  // The connection itself was granted: the refusal is the sender's.
  EXPECT_TRUE(waitForText(log(), "New HvServerConnection from pid " + std::to_string(connector) + " "));
  ::close(hold[1]);
  int status = 0;
  ::waitpid(connector, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The line after the connection's may still be on its way to the file.
  std::string text;
  size_t at = std::string::npos;
  for (auto until = std::chrono::steady_clock::now() + 30s;;) {
    text = readFile(log());
    at = text.find("New HvServerConnection from pid " + std::to_string(connector) + " ");
    if ((at != std::string::npos && text.find(" -- connection has entitlements: ", at) != std::string::npos) ||
        std::chrono::steady_clock::now() > until) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find(" -- connection has entitlements: supported=[internal]", at) == std::string::npos, false)
      << text.substr(at, 400);
  EXPECT_EQ(askAs(-1), "answered");
  stopDaemon(daemon);
}

// The accept is held while a process of another user connects and then execs a granted program
// that is set-uid root: the kernel's credentials of the connect are its own user's, not root's.
TEST_F(HostileClients, AProcessThatExecsAGrantedProgramAfterConnectingKeepsItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-uid program";
  grantClient(R"("uid": 0, )");
  ASSERT_EQ(::chmod(granted().c_str(), 04755), 0);
  Daemon daemon;
  startDaemon(daemon);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_TRUE(daemon.stop());  // no accept before the connecting process has exec'd
  pid_t attacker = ::fork();
  if (attacker == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    int fd = rawvemo::connectTo(socket());
    if (fd < 0) ::_exit(3);
    ::dup2(fd, 3);
    ::dup2(out[1], 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::execl(granted().c_str(), "granted-client", "ask-on-fd", "3", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::error_code ec;
  while (fs::read_symlink("/proc/" + std::to_string(attacker) + "/exe", ec) != granted() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Exec'd and now running as root: only then may the daemon look at it.
  struct stat st {};
  EXPECT_EQ(::stat(("/proc/" + std::to_string(attacker)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the set-uid program did not take effect";
  daemon.signal(SIGCONT);
  EXPECT_EQ(trim(readAll(out[0])), "refused");
  int status = 0;
  ::waitpid(attacker, &status, 0);
  EXPECT_EQ(askAs(-1), "answered");  // started normally by root, it keeps its permission
  stopDaemon(daemon);
}

TEST_F(HostileClients, OnlyEntriesNamingTheUserGrant) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the policy and change user";
  struct Case {
    const char* name;
    const char* fields;
    int uid;
    const char* want;
  } cases[] = {
      {"entry with uid, its user", R"("uid": 0, )", -1, "answered"},
      {"entry with uid, another user", R"("uid": 0, )", 65534, "refused"},
      {"entry with gid, its group", R"("gid": 65534, )", 65534, "answered"},
      {"entry with a path alone", "", -1, "refused"},
  };
  Daemon daemon;
  grantClient(R"("uid": 0, )");
  ::chmod(fRoot("/usr/bin").c_str(), 0755);
  startDaemon(daemon);
  for (const auto& c : cases) {
    grantClient(c.fields);
    EXPECT_EQ(askAs(c.uid), c.want) << c.name;
    EXPECT_TRUE(pingOnce()) << c.name;  // public requests stay open to everyone
  }
  EXPECT_TRUE(wdtest::waitForLines(log(), "names no uid or gid; it grants nothing", 1));
  EXPECT_EQ(linesContaining(log(), "names no uid or gid; it grants nothing").size(), 1u);
  stopDaemon(daemon);
}

// Whatever is at the policy path, the daemon goes on answering, grants nothing and says so once.
TEST_F(HostileClients, APolicyPathHoldingSomethingElseNeitherHangsNorGrants) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the policy";
  grantClient(R"("uid": 0, )");
  const std::string policy = fRoot("/etc/vemo/entitlements.json");
  const std::string good = fRoot("/etc/vemo/good.json");
  fs::copy_file(policy, good);
  Daemon daemon;
  startDaemon(daemon);
  ASSERT_EQ(askAs(-1), "answered");
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* line;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(policy.c_str(), 0644), 0); }, "is not a regular file; nobody has entitlements"},
      {"symlink", [&] { fs::create_symlink(good, policy); }, "a symbolic link; nobody has entitlements"},
      {"directory", [&] { fs::create_directory(policy); }, "is not a regular file; nobody has entitlements"},
      {"100 MB file",
       [&] {
         std::ofstream f(policy);
         std::string chunk(1 << 20, ' ');
         for (int i = 0; i < 100; ++i) f << chunk;
       },
       "is larger than 1 MiB; nobody has entitlements"},
  };
  for (const auto& c : cases) {
    size_t before = linesContaining(log(), c.line).size();
    fs::remove_all(policy);
    c.make();
    EXPECT_EQ(askAs(-1), "refused") << c.name;
    EXPECT_EQ(askAs(-1), "refused") << c.name;
    EXPECT_TRUE(pingOnce()) << c.name;
    EXPECT_TRUE(wdtest::waitForLines(log(), c.line, before + 1)) << c.name;
    EXPECT_EQ(linesContaining(log(), c.line).size(), before + 1) << c.name;
  }
  fs::remove_all(policy);
  fs::copy_file(good, policy);
  EXPECT_EQ(askAs(-1), "answered");
  stopDaemon(daemon);
}

// ---------------------------------------------------------------------------------------------
// The run script's first policy

TEST_F(HostileClients, TheRunScriptWritesThePolicyForItsUserOnceAndNeverReplacesIt) {
  // A stand-in daemon that ends at once: only the script's preparation is looked at.
  const std::string bin = fRoot("/fake-bin");
  fs::create_directories(bin);
  std::ofstream(bin + "/Wendmire") << "#!/bin/sh\nexit 0\n";
  ::chmod((bin + "/Wendmire").c_str(), 0755);
  const std::string script = std::string(WD_SOURCE_DIR) + "/Tools/run-daemon.sh";
  const std::string policy = fRoot("/etc/vemo/entitlements.json");
  auto run = [&] {
    wdtest::ChildProcess p({"/bin/bash", script, bin});
    return p.wait(120s);
  };
  ASSERT_EQ(run(), 0);
  std::string text = readFile(policy);
  const std::string uid = "\"uid\": " + std::to_string(::getuid()) + ",";
  EXPECT_NE(text.find("\"executable\": \"" + bin + "/vemoctl\", " + uid), std::string::npos) << text;
  EXPECT_NE(text.find("\"executable\": \"" + bin + "/restctl\", " + uid), std::string::npos) << text;
  EXPECT_EQ(text.find('@'), std::string::npos) << text;

  wdtest::writeFile(policy, "{\"entries\": []}\n");
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(readFile(policy), "{\"entries\": []}\n");

  // A dangling link is not written through.
  fs::remove(policy);
  fs::create_symlink(fRoot("/elsewhere.json"), policy);
  ASSERT_EQ(run(), 0);
  EXPECT_FALSE(fs::exists(fRoot("/elsewhere.json")));
}

}  // namespace
