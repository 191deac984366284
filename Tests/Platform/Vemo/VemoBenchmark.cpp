// Request/reply between two processes: round-trip latency of one client, and throughput of
// eight clients at once. The server is vemo_test_peer in a child process.

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Vemo/VemoConnection.h"

extern char** environ;

using namespace vemo;

namespace {

constexpr const char* kService = "com.vorlane.bench.vemo";

struct Server {
  pid_t pid = -1;
  int in = -1;
  std::string root;

  Server() {
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    std::string peer = (std::filesystem::path(exe).parent_path().parent_path() / "bin/vemo_test_peer").string();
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
    if (::read(out[0], buf, sizeof buf) <= 0) std::abort();  // "ready <pid>"
    ::close(out[0]);
  }
  ~Server() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Server& server() {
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

void BM_RoundTrip(benchmark::State& state) {
  connection c = connect();
  dict req = smallRequest();
  std::vector<double> us;
  us.reserve(1 << 20);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    object r = c.sendWithReplySync(req, std::chrono::seconds(5));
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
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  c.cancel();
}
BENCHMARK(BM_RoundTrip)->MinTime(2.0);

void BM_Throughput(benchmark::State& state) {
  connection c = connect();
  dict req = smallRequest();
  for (auto _ : state) {
    object r = c.sendWithReplySync(req, std::chrono::seconds(5));
    if (!r.isDictionary()) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  c.cancel();
}
BENCHMARK(BM_Throughput)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
