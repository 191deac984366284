// wdload: drives the running daemon from separate client processes and measures, in the same
// interleaved run, what the request costs against a bare Unix-socket round trip between two
// processes and against a D-Bus method call through a private bus.
//
//   wdload PID [--rounds N] [--seconds S] [--pin]
//
// PID is the running daemon (started the README way; VORLANE_ROOT names its platform root). Per
// round, in this order: "kPing" from 1 client, from a bare client written from the wire format
// (no doorbell), from one-shot clients (a connection per request, as vemoctl), from 8 clients,
// from 1 client and from the bare client at 100 and at 10 requests/s;
// a D-Bus call (org.freedesktop.DBus.Peer.Ping to a service of this tool's own, through a
// dbus-daemon started for the run) from 1 and from 8 clients; the socket floor with a blocking
// server and with a server on one epoll thread (the daemon's I/O model), the latter also at
// 100 and 10 requests/s; idle, the daemon's wake-ups. With --pin, the one-client rows run once
// more in the same round pinned like with like: the daemon's I/O thread or the floor server on
// one CPU, the client on another. It prints each round
// and then min/median/max over rounds: medians and p99s of the round trip, rates, and the CPU
// per request of the daemon (from /proc/<pid>/task/*/schedstat), of the D-Bus service and of
// the bus, the wake-ups per request of the server side (its threads' voluntary context switches)
// and the client's own CPU and wake-ups per call, then the ratios of each round beside the epoll floor they were taken at, the load
// average, and a quiet check that marks a run whose floor rose above 40 us (a slow spell). The
// other roles below are the tool's own child processes.

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoWire.h"
#include "Tools/wdload/PrivateBusConfig.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "com.vorlane.wendmire.vemo";
constexpr const char* kBusName = "org.example.WdLoad";

std::string gSelf;  // this program, for the child roles

// The daemon's request server's socket under this VORLANE_ROOT.
std::string requestServerPath() { return plat::path(std::string(vemo::kServiceFolder) + "/" + kService); }

// A SOCK_SEQPACKET socket connected to `path`, close-on-exec; -1 with errno.
int connectSeqpacket(const std::string& path) {
  plat::sockets::UnixAddress a;
  if (int error = plat::sockets::UnixAddress::make(path, &a); error != 0) {
    errno = error;
    return -1;
  }
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::connect(s, a.get(), a.length()) != 0) {
    const int error = errno;
    ::close(s);
    errno = error;
    return -1;
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Child roles: each client runs for a number of seconds and prints "<count> <elapsed ns>
// <median ns> <p99 ns> <CPU ns> <wake-ups>" (its own CPU and voluntary context switches over
// the calls).

int64_t processCpuNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

long voluntarySwitches() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

struct Samples {
  std::vector<int64_t> ns;
  Clock::time_point start = Clock::now();
  int64_t cpuStart = processCpuNanos();
  long switchesStart = voluntarySwitches();
  void print() {
    int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    int64_t cpu = processCpuNanos() - cpuStart;
    long switches = voluntarySwitches() - switchesStart;
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return ns.empty() ? 0 : ns[std::min(ns.size() - 1, static_cast<size_t>(q * ns.size()))]; };
    std::printf("%zu %lld %lld %lld %lld %ld\n", ns.size(), static_cast<long long>(elapsed), static_cast<long long>(at(0.5)),
                static_cast<long long>(at(0.99)), static_cast<long long>(cpu), switches);
  }
};

// Calls `once` until `seconds` pass; at `rate` per second when non-zero.
template <typename F>
int runClient(double seconds, double rate, F once) {
  Samples s;
  auto end = s.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto next = Clock::now();
  while (Clock::now() < end) {
    if (rate > 0) {
      std::this_thread::sleep_until(next);
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    }
    auto t0 = Clock::now();
    if (!once()) return 1;
    s.ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
  }
  s.print();
  return 0;
}

int pingClient(double seconds, double rate) {
  vemo::connection c = vemo::connection::createClient(kService, dispatch::createSerialQueue("wdload"));
  c.setEventHandler([](vemo::object) {});
  c.resume();
  vemo::dict ping;
  ping.set_value("kRequest", vemo::makeString("kPing"));
  if (!c.sendWithReplySync(ping, std::chrono::seconds(10)).isDictionary()) return 1;  // connected
  return runClient(seconds, rate, [&] { return c.sendWithReplySync(ping, std::chrono::seconds(10)).isDictionary(); });
}

// A client written from the wire format alone: no doorbell asked for, so the reply's arrival on
// the socket is what wakes it, as in the floor's round trip.
int wireClient(double seconds, double rate) {
  int s = connectSeqpacket(requestServerPath());
  if (s < 0) return 1;
  vemo::dict ping;
  ping.set_value("kRequest", vemo::makeString("kPing"));
  std::vector<uint8_t> buf(vemo::wire::kMaxMessageBytes);
  uint64_t id = 0;
  auto once = [&] {
    vemo::wire::Header h;
    h.flags = vemo::wire::kFlagExpectsReply;
    h.id = ++id;
    vemo::wire::Frame f;
    if (!vemo::wire::encode(h, ping, f)) return false;
    if (::send(s, f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.bytes.size())) return false;
    for (;;) {  // an event record may come first; the reply names this request
      ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
      if (n <= 0) return false;
      vemo::wire::Decoded d;
      if (!vemo::wire::decode(buf.data(), static_cast<size_t>(n), {}, d)) return false;
      if ((d.header.flags & vemo::wire::kFlagIsReply) && d.header.replyTo == h.id) return d.body.isDictionary();
    }
  };
  if (!once()) return 1;
  return runClient(seconds, rate, once);
}

// A one-shot client per request, as vemoctl: connect through the library, one call, close.
int oneShotClient(double seconds, double rate) {
  vemo::dict ping;
  ping.set_value("kRequest", vemo::makeString("kPing"));
  dispatch::QueueRef q = dispatch::createSerialQueue("wdload");
  return runClient(seconds, rate, [&] {
    vemo::connection c = vemo::connection::createClient(kService, q);
    c.setEventHandler([](vemo::object) {});
    c.resume();
    bool ok = c.sendWithReplySync(ping, std::chrono::seconds(10)).isDictionary();
    c.cancel();
    return ok;
  });
}

DBusConnection* openBus(const std::string& address) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  if (!c || !dbus_bus_register(c, &err)) {
    std::fprintf(stderr, "wdload: bus %s: %s\n", address.c_str(), err.message ? err.message : "?");
    return nullptr;
  }
  return c;
}

int dbusClient(const std::string& address, double seconds, double rate) {
  DBusConnection* c = openBus(address);
  if (!c) return 1;
  auto once = [&] {
    DBusMessage* m = dbus_message_new_method_call(kBusName, "/", "org.freedesktop.DBus.Peer", "Ping");
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, 10000, &err);
    dbus_message_unref(m);
    if (!r) return false;
    dbus_message_unref(r);
    return true;
  };
  if (!once()) return 1;
  return runClient(seconds, rate, once);
}

int dbusService(const std::string& address) {
  DBusConnection* c = openBus(address);
  if (!c) return 1;
  DBusError err;
  dbus_error_init(&err);
  if (dbus_bus_request_name(c, kBusName, DBUS_NAME_FLAG_REPLACE_EXISTING, &err) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  // The library answers org.freedesktop.DBus.Peer.Ping itself while dispatching.
  while (dbus_connection_read_write_dispatch(c, -1)) {
  }
  return 0;
}

// The floor: a message of a kPing's size each way over SOCK_SEQPACKET, as the daemon's sockets.
int floorServer(const std::string& path, bool epoll) {
  int l = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  plat::sockets::UnixAddress a;
  ::unlink(path.c_str());
  if (plat::sockets::UnixAddress::make(path, &a) != 0 || ::bind(l, a.get(), a.length()) != 0 || ::listen(l, 16) != 0)
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  char buf[512];
  if (!epoll) {
    for (;;) {
      int s = ::accept(l, nullptr, nullptr);
      if (s < 0) return 1;
      ssize_t n;
      while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) ::send(s, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      ::close(s);
    }
  }
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = l;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, l, &ev);
  for (;;) {
    epoll_event got[16];
    int n = ::epoll_wait(ep, got, 16, -1);
    for (int i = 0; i < n; ++i) {
      int fd = got[i].data.fd;
      if (fd == l) {
        int s = ::accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = s;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, s, &e);
        continue;
      }
      ssize_t r;
      while ((r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) ::send(fd, buf, static_cast<size_t>(r), MSG_NOSIGNAL);
      if (r == 0) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
      }
    }
  }
}

int floorClient(const std::string& path, double seconds, double rate) {
  int s = connectSeqpacket(path);
  if (s < 0) return 1;
  char msg[96] = {};  // about a kPing's request on the wire
  char buf[512];
  return runClient(seconds, rate, [&] {
    return ::send(s, msg, sizeof msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof msg) && ::recv(s, buf, sizeof buf, 0) > 0;
  });
}

// ---------------------------------------------------------------------------------------------
// The orchestrator.

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child spawn(const std::vector<std::string>& args) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child c;
  if (::posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  c.out = ::fdopen(p[0], "r");
  return c;
}

bool waitReady(Child& c) {
  char line[64];
  return c.out && std::fgets(line, sizeof line, c.out) && std::strncmp(line, "ready", 5) == 0;
}

void stop(Child& c) {
  if (c.pid > 0) {
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
  }
  if (c.out) std::fclose(c.out);
  c = {};
}

// CPU time of every thread of `pid` so far, in nanoseconds.
int64_t cpuNanos(pid_t pid) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    FILE* f = std::fopen((t.path() / "schedstat").c_str(), "r");
    if (!f) continue;
    long long ns = 0;
    if (std::fscanf(f, "%lld", &ns) == 1) total += ns;
    std::fclose(f);
  }
  return total;
}

// Voluntary context switches of every thread of `pid` so far: each is a sleep that ends in a
// wake-up.
long long wakeUps(pid_t pid) {
  long long total = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(t.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
    }
  }
  return total;
}

// The thread of `pid` named `name` (its comm), or `pid` itself when it has none such.
pid_t threadNamed(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(t.path() / "comm");
    std::string n;
    if (std::getline(comm, n) && n == name) return static_cast<pid_t>(std::atoi(t.path().filename().c_str()));
  }
  return pid;
}

// Pinning like with like: the server's thread on one CPU, the client on another, both taken
// from the CPUs this tool may use.
struct Pinning {
  int serverCpu = -1, clientCpu = -1;
  bool usable() const { return serverCpu >= 0 && clientCpu >= 0; }
  static Pinning choose() {
    cpu_set_t set;
    CPU_ZERO(&set);
    Pinning p;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return p;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &set)) continue;
      if (p.serverCpu < 0) {
        p.serverCpu = c;
      } else {
        p.clientCpu = c;
        break;
      }
    }
    return p;
  }
};

cpu_set_t oneCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

struct Result {
  double medianUs = 0, p99Us = 0, rate = 0;
  std::vector<double> cpuUs;  // per request, per watched process
  double wakeUps = 0;         // per request, of the first watched process
  double clientCpuUs = 0, clientWakeUps = 0;  // per call, over the clients
  bool ok = false;
};

// Runs `clients` client processes of `args` and measures the watched processes meanwhile. With
// `pinned` (and usable pins), `serverThread` runs on the pins' server CPU and the clients on
// the other meanwhile; both get their own CPUs back afterwards.
Result measure(const std::vector<std::string>& args, int clients, const std::vector<pid_t>& watched, pid_t serverThread = -1,
               const Pinning* pinned = nullptr) {
  cpu_set_t serverWas, selfWas;
  bool pin = pinned && pinned->usable() && serverThread > 0 && ::sched_getaffinity(serverThread, sizeof serverWas, &serverWas) == 0 &&
             ::sched_getaffinity(0, sizeof selfWas, &selfWas) == 0;
  if (pin) {
    cpu_set_t s = oneCpu(pinned->serverCpu), c = oneCpu(pinned->clientCpu);
    pin = ::sched_setaffinity(serverThread, sizeof s, &s) == 0 && ::sched_setaffinity(0, sizeof c, &c) == 0;
  }
  std::vector<int64_t> before;
  for (pid_t p : watched) before.push_back(cpuNanos(p));
  long long wakesBefore = watched.empty() ? 0 : wakeUps(watched[0]);
  std::vector<Child> children;
  for (int i = 0; i < clients; ++i) children.push_back(spawn(args));  // they inherit this CPU
  if (pin) ::sched_setaffinity(0, sizeof selfWas, &selfWas);
  Result r;
  r.ok = true;
  long long count = 0, maxElapsed = 0, clientCpu = 0, clientWakes = 0;
  std::vector<double> medians, p99s;
  for (auto& c : children) {
    long long n = 0, elapsed = 0, median = 0, p99 = 0, cpu = 0, wakes = 0;
    if (!c.out || std::fscanf(c.out, "%lld %lld %lld %lld %lld %lld", &n, &elapsed, &median, &p99, &cpu, &wakes) != 6) r.ok = false;
    clientCpu += cpu;
    clientWakes += wakes;
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.ok = false;
    std::fclose(c.out);
    count += n;
    maxElapsed = std::max(maxElapsed, elapsed);
    medians.push_back(median / 1000.0);
    p99s.push_back(p99 / 1000.0);
  }
  std::sort(medians.begin(), medians.end());
  std::sort(p99s.begin(), p99s.end());
  r.medianUs = medians.empty() ? 0 : medians[medians.size() / 2];
  r.p99Us = p99s.empty() ? 0 : p99s.back();
  r.rate = maxElapsed > 0 ? count * 1e9 / static_cast<double>(maxElapsed) : 0;
  for (size_t i = 0; i < watched.size(); ++i) {
    r.cpuUs.push_back(count > 0 ? (cpuNanos(watched[i]) - before[i]) / 1000.0 / static_cast<double>(count) : 0);
  }
  if (count > 0) {
    if (!watched.empty()) r.wakeUps = static_cast<double>(wakeUps(watched[0]) - wakesBefore) / static_cast<double>(count);
    r.clientCpuUs = clientCpu / 1000.0 / static_cast<double>(count);
    r.clientWakeUps = static_cast<double>(clientWakes) / static_cast<double>(count);
  }
  if (pin) ::sched_setaffinity(serverThread, sizeof serverWas, &serverWas);
  return r;
}

// The daemon's wake-ups per second while no client asks anything.
double idleWakeUpsPerSecond(pid_t daemon, double seconds) {
  long long before = wakeUps(daemon);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(wakeUps(daemon) - before) / s;
}

struct Spread {
  std::vector<double> v;
  std::string text(const char* fmt = "%.1f") const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    if (s.empty()) return "-";
    char buf[96], a[24], b[24], c[24];
    std::snprintf(a, sizeof a, fmt, s.front());
    std::snprintf(b, sizeof b, fmt, s[s.size() / 2]);
    std::snprintf(c, sizeof c, fmt, s.back());
    std::snprintf(buf, sizeof buf, "%s/%s/%s", a, b, c);
    return buf;
  }
};

// Above this epoll floor the machine is in a slow spell (a quiet one gives about 20-25 us).
constexpr double kQuietFloorUs = 40;

// The first three fields of /proc/loadavg.
std::string loadAverage() {
  char buf[128] = {};
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "?";
  char a[32] = "?", b[32] = "?", c[32] = "?";
  if (std::fgets(buf, sizeof buf, f)) std::sscanf(buf, "%31s %31s %31s", a, b, c);
  std::fclose(f);
  return std::string(a) + " " + b + " " + c;
}

int orchestrate(pid_t daemon, int rounds, double seconds, bool pinToo) {
  if (::kill(daemon, 0) != 0) {
    std::fprintf(stderr, "wdload: no process %d\n", static_cast<int>(daemon));
    return 1;
  }
  char tmpl[] = "/tmp/wdload-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string bus = dir + "/bus", cfg = dir + "/bus.conf";
  std::string address = "unix:path=" + bus;
  if (!wdload::writePrivateBusConfig(cfg, address)) return 1;
  Child busDaemon = spawn({"dbus-daemon", "--config-file=" + cfg, "--nofork", "--print-address"});
  char line[256];
  if (!busDaemon.out || !std::fgets(line, sizeof line, busDaemon.out)) {
    std::fprintf(stderr, "wdload: dbus-daemon did not start\n");
    return 1;
  }
  Child service = spawn({gSelf, "dbus-service", address});
  Child floorBlocking = spawn({gSelf, "floor-server", dir + "/floor-b", "blocking"});
  Child floorEpoll = spawn({gSelf, "floor-server", dir + "/floor-e", "epoll"});
  if (!waitReady(service) || !waitReady(floorBlocking) || !waitReady(floorEpoll)) {
    std::fprintf(stderr, "wdload: a helper process did not start\n");
    for (Child* c : {&service, &floorBlocking, &floorEpoll, &busDaemon}) stop(*c);
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::string secs = std::to_string(seconds);
  const std::string secs100 = std::to_string(std::max(2.0, seconds));
  const std::string secs10 = std::to_string(std::max(4.0, seconds));  // 40 requests at least
  const pid_t ioThread = threadNamed(daemon, "vemo.io");
  const Pinning pins = Pinning::choose();
  struct Test {
    std::string name;
    std::vector<std::string> args;
    int clients;
    std::vector<pid_t> watched;
    pid_t server = -1;  // the thread pinned in the pinned form; -1: no pinned form
    bool pinned = false;
  };
  std::vector<Test> tests = {
      {"kPing 1 client", {gSelf, "ping-client", secs, "0"}, 1, {daemon}, ioThread},
      {"kPing wire client", {gSelf, "wire-client", secs, "0"}, 1, {daemon}, ioThread},
      {"kPing one-shot", {gSelf, "one-shot-client", secs, "0"}, 1, {daemon}},
      {"kPing 8 clients", {gSelf, "ping-client", secs, "0"}, 8, {daemon}},
      {"kPing 100/s", {gSelf, "ping-client", secs100, "100"}, 1, {daemon}, ioThread},
      {"wire 100/s", {gSelf, "wire-client", secs100, "100"}, 1, {daemon}, ioThread},
      {"kPing 10/s", {gSelf, "ping-client", secs10, "10"}, 1, {daemon}, ioThread},
      {"wire 10/s", {gSelf, "wire-client", secs10, "10"}, 1, {daemon}, ioThread},
      {"D-Bus 1 client", {gSelf, "dbus-client", address, secs, "0"}, 1, {service.pid, busDaemon.pid}},
      {"D-Bus 8 clients", {gSelf, "dbus-client", address, secs, "0"}, 8, {service.pid, busDaemon.pid}},
      {"floor blocking", {gSelf, "floor-client", dir + "/floor-b", secs, "0"}, 1, {floorBlocking.pid}},
      {"floor epoll", {gSelf, "floor-client", dir + "/floor-e", secs, "0"}, 1, {floorEpoll.pid}, floorEpoll.pid},
      // What one wake-up from idle costs a process here, for the daemon's figures at low rates.
      {"floor epoll 100/s", {gSelf, "floor-client", dir + "/floor-e", secs100, "100"}, 1, {floorEpoll.pid}, floorEpoll.pid},
      {"floor epoll 10/s", {gSelf, "floor-client", dir + "/floor-e", secs10, "10"}, 1, {floorEpoll.pid}, floorEpoll.pid},
  };
  if (pinToo) {
    // Each pinned form right after its unpinned one, so that both see the same spell.
    std::vector<Test> both;
    for (const Test& t : tests) {
      both.push_back(t);
      if (t.server <= 0) continue;
      Test p = t;
      p.name += " pinned";
      p.pinned = true;
      both.push_back(p);
    }
    tests = both;
    if (!pins.usable()) std::printf("pinning: fewer than two CPUs to use; the pinned rows run unpinned\n");
    else std::printf("pinning: servers on CPU %d, clients on CPU %d\n", pins.serverCpu, pins.clientCpu);
  }
  std::map<std::string, Spread> median, p99, rate, cpu0, cpu1, wakes, clientCpu, clientWakes;
  Spread idleWakes;
  bool ok = true;
  const std::string loadBefore = loadAverage();
  std::printf("load average at the start: %s\n", loadBefore.c_str());
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d\n", round);
    for (const Test& t : tests) {
      Result r = measure(t.args, t.clients, t.watched, t.server, t.pinned ? &pins : nullptr);
      ok = ok && r.ok;
      median[t.name].v.push_back(r.medianUs);
      p99[t.name].v.push_back(r.p99Us);
      rate[t.name].v.push_back(r.rate);
      cpu0[t.name].v.push_back(r.cpuUs[0]);
      if (r.cpuUs.size() > 1) cpu1[t.name].v.push_back(r.cpuUs[1]);
      wakes[t.name].v.push_back(r.wakeUps);
      clientCpu[t.name].v.push_back(r.clientCpuUs);
      clientWakes[t.name].v.push_back(r.clientWakeUps);
      std::printf("  %-24s median %7.1f us  p99 %7.1f us  %8.0f /s  cpu/req %6.1f us%s  wake/req %5.2f  client cpu %6.1f us wake %5.2f%s\n",
                  t.name.c_str(), r.medianUs, r.p99Us, r.rate, r.cpuUs[0],
                  r.cpuUs.size() > 1 ? (" + bus " + std::to_string(r.cpuUs[1]).substr(0, 6) + " us").c_str() : "", r.wakeUps,
                  r.clientCpuUs, r.clientWakeUps, r.ok ? "" : "  (FAILED)");
      std::fflush(stdout);
    }
    idleWakes.v.push_back(idleWakeUpsPerSecond(daemon, std::max(2.0, seconds)));
    std::printf("  %-24s %.1f wake-ups/s\n", "daemon idle", idleWakes.v.back());
  }
  std::printf("\nmin/median/max over %d rounds\n", rounds);
  for (const Test& t : tests) {
    const char* n = t.name.c_str();
    std::printf("  %-24s median %s us  p99 %s us  rate %s /s  cpu/req %s us%s  wake/req %s  client cpu %s us wake %s\n", n,
                median[n].text().c_str(), p99[n].text().c_str(), rate[n].text("%.0f").c_str(), cpu0[n].text().c_str(),
                cpu1[n].v.empty() ? "" : (" (bus " + cpu1[n].text() + " us)").c_str(), wakes[n].text("%.2f").c_str(),
                clientCpu[n].text().c_str(), clientWakes[n].text("%.2f").c_str());
  }
  std::printf("  %-24s %s wake-ups/s (target: the watchdog check-in's alone)\n", "daemon idle", idleWakes.text().c_str());
  // Ratios within each round (its tests ran back to back), then min/median/max over rounds; each
  // with the epoll floor of the same rounds, since a large floor hides the daemon's own cost.
  auto ratioWith = [&](const std::string& floorName, const std::string& what, const char* target, auto f) {
    Spread r;
    for (int i = 0; i < rounds; ++i) r.v.push_back(f(static_cast<size_t>(i)));
    std::printf("  %-52s %s (target %s; %s %s us)\n", what.c_str(), r.text("%.2f").c_str(), target, floorName.c_str(),
                median[floorName].text().c_str());
  };
  auto ratio = [&](const char* what, const char* target, auto f) { ratioWith("floor epoll", what, target, f); };
  auto v = [&](std::map<std::string, Spread>& s, const std::string& n, size_t i) { return s[n].v[i]; };
  std::printf("\nratios per round, min/median/max\n");
  ratio("kPing median / epoll floor median", "<= 1.3",
        [&](size_t i) { return v(median, "kPing 1 client", i) / v(median, "floor epoll", i); });
  ratio("wire client median / epoll floor median", "<= 1.4",
        [&](size_t i) { return v(median, "kPing wire client", i) / v(median, "floor epoll", i); });
  ratio("one-shot median / epoll floor median", "-",
        [&](size_t i) { return v(median, "kPing one-shot", i) / v(median, "floor epoll", i); });
  ratio("D-Bus median / kPing median", ">= 3",
        [&](size_t i) { return v(median, "D-Bus 1 client", i) / v(median, "kPing 1 client", i); });
  ratio("kPing rate / D-Bus rate, 8 clients", ">= 2.5",
        [&](size_t i) { return v(rate, "kPing 8 clients", i) / v(rate, "D-Bus 8 clients", i); });
  ratio("daemon CPU / (service + bus CPU), 1 client", "<= 0.5", [&](size_t i) {
    return v(cpu0, "kPing 1 client", i) / (v(cpu0, "D-Bus 1 client", i) + v(cpu1, "D-Bus 1 client", i));
  });
  ratio("daemon CPU / epoll floor server CPU, 1 client", "<= 2",
        [&](size_t i) { return v(cpu0, "kPing 1 client", i) / v(cpu0, "floor epoll", i); });
  ratio("daemon CPU at 100/s / at full speed", "<= 1",
        [&](size_t i) { return v(cpu0, "kPing 100/s", i) / v(cpu0, "kPing 1 client", i); });
  ratio("the same for the epoll floor", "-",
        [&](size_t i) { return v(cpu0, "floor epoll 100/s", i) / v(cpu0, "floor epoll", i); });
  // At a wearable's rates every request finds the daemon asleep: its cost against the floor
  // server's at the same rate, unpinned and pinned.
  std::vector<std::string> forms = {""};
  if (pinToo) forms.push_back(" pinned");
  for (const std::string& form : forms) {
    if (pinToo) {
      std::printf("\n%s\n", form.empty() ? "unpinned" : "pinned like with like");
      ratioWith("floor epoll" + form, "kPing median / epoll floor median", "<= 1.25",
                [&](size_t i) { return v(median, "kPing 1 client" + form, i) / v(median, "floor epoll" + form, i); });
      ratioWith("floor epoll" + form, "wire client median / epoll floor median", "<= 1.15",
                [&](size_t i) { return v(median, "kPing wire client" + form, i) / v(median, "floor epoll" + form, i); });
      ratioWith("floor epoll" + form, "D-Bus median / kPing median", ">= 3",
                [&](size_t i) { return v(median, "D-Bus 1 client", i) / v(median, "kPing 1 client" + form, i); });
    }
    for (const char* at : {"100/s", "10/s"}) {
      const std::string ping = std::string("kPing ") + at + form, wire = std::string("wire ") + at + form;
      const std::string floorName = std::string("floor epoll ") + at + form;
      ratioWith(floorName, std::string("daemon CPU / floor server CPU at ") + at, "<= 1.3",
                [&](size_t i) { return v(cpu0, ping, i) / v(cpu0, floorName, i); });
      ratioWith(floorName, std::string("daemon wake-ups - floor server's at ") + at, "<= 1",
                [&](size_t i) { return v(wakes, ping, i) - v(wakes, floorName, i); });
      ratioWith(floorName, std::string("library client CPU / wire client CPU at ") + at, "<= 1.3",
                [&](size_t i) { return v(clientCpu, ping, i) / v(clientCpu, wire, i); });
      ratioWith(floorName, std::string("library client wake-ups - wire client's at ") + at, "-",
                [&](size_t i) { return v(clientWakes, ping, i) - v(clientWakes, wire, i); });
    }
  }
  // A figure taken while the floor was large says little about the daemon's own cost.
  int slow = 0;
  for (double f : median["floor epoll"].v) slow += f > kQuietFloorUs;
  std::printf("\nload average at the start / end: %s / %s\n", loadBefore.c_str(), loadAverage().c_str());
  if (slow > 0) {
    std::printf("quiet check: the epoll floor was above %.0f us in %d of %d rounds: figures of a slow spell\n",
                kQuietFloorUs, slow, rounds);
  } else {
    std::printf("quiet check: the epoll floor stayed below %.0f us in every round\n", kQuietFloorUs);
  }
  stop(service);
  stop(floorBlocking);
  stop(floorEpoll);
  stop(busDaemon);
  std::filesystem::remove_all(dir);
  if (!ok) std::fprintf(stderr, "wdload: some client failed (see FAILED above)\n");
  return ok ? 0 : 1;
}

int usage(FILE* to = stderr, int status = 2) {
  std::fprintf(to, "usage: wdload DAEMON-PID [--rounds N] [--seconds S] [--pin]\n"
                   "  drives the running daemon DAEMON-PID (its request server under $VORLANE_ROOT) against a bare\n"
                   "  Unix-socket round trip and D-Bus, N rounds of S seconds (5 and 1.5 by default); --pin runs\n"
                   "  the one-client rows once more, the server's thread on one CPU and the client on another\n");
  return status;
}

// A wrong command line: its cause, then the usage.
int wrong(const std::string& cause) {
  std::fprintf(stderr, "wdload: %s\n", cause.c_str());
  return usage();
}

// Why `pid` is not a running daemon to measure; empty when it is one.
std::string notADaemon(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return "no process " + std::to_string(pid) + " is running";
  if (name != "Wendmire") {
    return "process " + std::to_string(pid) + " is '" + name + "', not a running Wendmire daemon";
  }
  return "";
}

// Why the daemon's request server cannot be reached under this VORLANE_ROOT; empty when it can.
// Each client would otherwise fail in every round and print rows of zeros.
std::string unreachable() {
  const std::string path = requestServerPath();
  int s = connectSeqpacket(path);
  if (s < 0) return "cannot reach the request server at " + path + " (" + std::strerror(errno) + ")";
  ::close(s);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  gSelf = std::filesystem::canonical("/proc/self/exe").string();
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return wrong("no DAEMON-PID given");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return usage(stdout, 0);
  }
  std::string role = argv[1];
  auto num = [&](int i) { return i < argc ? std::atof(argv[i]) : 0.0; };
  if (!std::isdigit(static_cast<unsigned char>(role[0]))) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a child role ends with the tool
  }
  if (role == "ping-client" && argc >= 4) return pingClient(num(2), num(3));
  if (role == "wire-client" && argc >= 4) return wireClient(num(2), num(3));
  if (role == "one-shot-client" && argc >= 4) return oneShotClient(num(2), num(3));
  if (role == "dbus-client" && argc >= 5) return dbusClient(argv[2], num(3), num(4));
  if (role == "dbus-service" && argc >= 3) return dbusService(argv[2]);
  if (role == "floor-server" && argc >= 4) return floorServer(argv[2], std::strcmp(argv[3], "epoll") == 0);
  if (role == "floor-client" && argc >= 5) return floorClient(argv[2], num(3), num(4));
  char* end = nullptr;
  long pid = std::strtol(argv[1], &end, 10);
  if (!end || *end || pid <= 0) return wrong("the DAEMON-PID must be a process id, not '" + role + "'");
  int rounds = 5;
  double seconds = 1.5;
  bool pin = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max(0.2, std::atof(argv[++i]));
    } else if (a == "--pin") {
      pin = true;
    } else if (a == "--rounds" || a == "--seconds") {
      return wrong(a + " needs a value");
    } else {
      return wrong("unknown argument '" + a + "'");
    }
  }
  // Before any round: measuring another process would only print figures of nothing.
  if (std::string why = notADaemon(static_cast<pid_t>(pid)); !why.empty()) {
    std::fprintf(stderr, "wdload: %s; give the pid that ./build.sh run prints\n", why.c_str());
    return 1;
  }
  if (std::string why = unreachable(); !why.empty()) {
    std::fprintf(stderr, "wdload: %s; set VORLANE_ROOT to the daemon's platform root\n", why.c_str());
    return 1;
  }
  return orchestrate(static_cast<pid_t>(pid), rounds, seconds, pin);
}
