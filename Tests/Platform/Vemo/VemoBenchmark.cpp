// Request/reply between two processes: round-trip latency of one client, and throughput of
// eight clients at once. The server is vemo_test_peer in a child process.

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Vemo/VemoConnection.h"

// Times request/reply exchanges with a child process and sets them beside a bare socket echo. The
// first connect() starts one shared server process under a temporary platform root, and the later
// clients reuse it until the program exits. The root is put in the environment before the spawn,
// because the child gets it through environ. The two latency benchmarks keep a sample per exchange
// and sort them for percentiles, while the throughput one only counts completed iterations.
extern char** environ;

using namespace vemo;

namespace {

constexpr const char* kService = "com.vorlane.bench.vemo";

// Goes up two levels from the running executable: /b/tests/bench gives /b/bin/vemo_test_peer.
std::string peerPath() {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink does not terminate its result, hence the byte kept free above. On failure the string
  // is empty and the path becomes relative to the working directory.
  exe[n > 0 ? n : 0] = '\0';
  return (std::filesystem::path(exe).parent_path().parent_path() / "bin/vemo_test_peer").string();
}

struct Server {
  pid_t pid = -1;
  int in = -1;
  std::string root;

  // Returns only once the child has reported that it is ready, so a client made afterwards finds
  // the service. Any failure on the way aborts the run.
  Server() {
    std::string peer = peerPath();
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/vemobench-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("VORLANE_ROOT", root.c_str(), 1);
    plat::setRootForTesting(root);
    int out[2], inp[2];
    if (::pipe(out) != 0 || ::pipe(inp) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // If the child kept the write end of its own standard input, it would never see end of file
    // when the destructor closes the parent's end.
    posix_spawn_file_actions_addclose(&fa, inp[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string name = kService;
    char* argv[] = {peer.data(), const_cast<char*>("server"), name.data(), nullptr};
    if (::posix_spawn(&pid, peer.c_str(), &fa, nullptr, argv, environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", peer.c_str());
      std::abort();
    }
    ::close(out[1]);
    ::close(inp[0]);
    in = inp[1];
    char buf[64];
    // Blocks until the child writes. A child that dies first gives 0 bytes, since the parent has
    // already closed its own copy of the write end.
    if (::read(out[0], buf, sizeof buf) <= 0) std::abort();  // "ready <pid>"
    ::close(out[0]);
  }
  ~Server() {
    ::close(in);  // the peer ends when its standard input closes
    ::waitpid(pid, nullptr, 0);
    ::waitpid(pid, nullptr, 0);
    // With an error code the removal reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Server& server() {
  // Initialisation of a local static runs once even when the eight throughput threads arrive
  // together; the others wait for it.
  static Server s;
  return s;
}

connection connect() {
  server();
  connection c = connection::createClient(kService, dispatch::createSerialQueue("bench.client"));
  c.setEventHandler([](object) {});
  c.resume();
  return c;
}

dict smallRequest() {
  dict d;
  d.set_value("op", makeString("ping"));
  d.set_value("kRequest", makeString("kGetRegistrationStatus"));
  d.set_value("slot", makeInt64(1));
  return d;
}

// The same exchange on a bare socket pair between two processes: what the machine itself
// costs, to read the figures below against.
void BM_RawSocketRoundTrip(benchmark::State& state) {
  int sv[2];
  // SOCK_SEQPACKET keeps record boundaries, so one recv takes one whole 96-byte message.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both ends are close-on-exec; the duplicate made here is not, so the child keeps descriptor 3,
  // the number passed to it as an argument.
  posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
  std::string peer = peerPath();
  char* argv[] = {peer.data(), const_cast<char*>("raw-echo"), const_cast<char*>("3"), nullptr};
  if (::posix_spawn(&pid, peer.c_str(), &fa, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(sv[1]);
  char buf[96] = {};
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (::send(sv[0], buf, sizeof buf, 0) < 0 || ::recv(sv[0], buf, sizeof buf, 0) <= 0) {
      state.SkipWithError("raw echo failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    // With an even count this is the upper of the two middle samples: index 2 of 4.
    state.counters["median_us"] = us[us.size() / 2];
  }
  ::close(sv[0]);
  ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_RawSocketRoundTrip)->MinTime(2.0);

void BM_RoundTrip(benchmark::State& state) {
  connection c = connect();
  dict req = smallRequest();
  std::vector<double> us;
  // Room for 1,048,576 samples up front keeps reallocation out of the measured loop until then.
  us.reserve(1 << 20);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    object r = c.sendWithReplySync(req, std::chrono::seconds(5));
    // Taken before the reply is examined, so the sample covers the exchange alone.
    auto t1 = std::chrono::steady_clock::now();
    if (!r.isDictionary()) {
      state.SkipWithError("no reply");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    // 200 samples give index 198. The integer division always stays below the size, so a single
    // sample gives index 0.
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  c.cancel();
}
BENCHMARK(BM_RoundTrip)->MinTime(2.0);

// Eight clients, each on its own connection with up to kWindow requests in flight, the way a
// busy client library pipelines its requests.
void BM_Throughput(benchmark::State& state) {
  // The limit holds per thread, since each thread runs this function with its own connection and
  // semaphore: eight threads have at most 128 requests in flight.
  constexpr long kWindow = 16;
  connection c = connect();
  dict req = smallRequest();
  auto slots = std::make_shared<dispatch::Semaphore>(kWindow);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  dispatch::QueueRef replies = dispatch::createSerialQueue("bench.replies");
  for (auto _ : state) {
    slots->wait();
    // The handler captures the shared pointers by value, so both objects live as long as any
    // handler does. It signals after an error too, or the drain below would wait forever, and it
    // stores the failure first, so the check after the drain sees it.
    c.sendWithReply(req, replies, [slots, failed](object r) {
      if (!r.isDictionary()) failed->store(true);
      slots->signal();
    });
  }
  for (long i = 0; i < kWindow; ++i) slots->wait();  // every reply is in
  if (failed->load()) state.SkipWithError("a request got no reply");
  state.SetItemsProcessed(state.iterations());
  c.cancel();
}
// Threads spend much of their time blocked on the semaphore, so the rate is taken over wall-clock
// time; CPU time would overstate it.
BENCHMARK(BM_Throughput)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
