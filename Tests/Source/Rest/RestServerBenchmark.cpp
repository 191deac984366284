// One property set through the REST server, observed by 10 in-process modules and by one outside
// peer (this program started again with the listener's endpoint), over real sockets, with the
// daemon's log server in a customer build's configuration.
//
// The peer answers every value it sees by setting "/wd/props/bench_ack" to it, so a round of the
// outside variant ends when that acknowledgement reached an eleventh in-process module: it
// measures the set, its eleven deliveries and the peer's one-hop answer.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/HvLogServer.h"
#include "Source/Rest/WdRestServer.h"

extern char** environ;

namespace {

constexpr const char* kPath = "/wd/props/bench";
constexpr const char* kAckPath = "/wd/props/bench_ack";
constexpr int kObservers = 10;
constexpr int kPeerEndpointFd = 3;

// What the observers saw: the number of deliveries and the last acknowledged value.
struct Tally {
  std::mutex lock;
  std::condition_variable cond;
  int64_t delivered = 0;
  int64_t acked = -1;

  void deliver() {
    std::lock_guard<std::mutex> l(lock);
    ++delivered;
    cond.notify_all();
  }
  void ack(int64_t v) {
    std::lock_guard<std::mutex> l(lock);
    acked = v;
    cond.notify_all();
  }
  bool waitFor(int64_t deliveries, int64_t ackValue) {
    std::unique_lock<std::mutex> l(lock);
    return cond.wait_for(l, std::chrono::seconds(10), [&] { return delivered >= deliveries && acked >= ackValue; });
  }
};

struct Bench {
  Tally tally;
  std::unique_ptr<hvu::RestModule> publisher;
  std::vector<std::unique_ptr<hvu::RestModule>> observers;
  std::unique_ptr<hvu::RestModule> ackObserver;
  pid_t peer = -1;
  int64_t next = 0;
};

Bench& bench() {
  static Bench* b = [] {
    auto* made = new Bench;  // lives until exit
    char tmpl[] = "/tmp/wdbench-rest-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    ::setenv("VORLANE_ROOT", root.c_str(), 1);
    plat::setRootForTesting(root);
    HvLogServer::getInstance()->start();
    std::shared_ptr<WdRestServer> server = WdRestServer::getInstance();
    server->executeSync([&] { server->start_sync(); });

    made->publisher = std::make_unique<hvu::RestModule>(dispatch::createSerialQueue("bench.publisher"), "publisher");
    made->publisher->connect(WdRestServer::getEndpoint());
    for (int i = 0; i < kObservers; ++i) {
      auto m = std::make_unique<hvu::RestModule>(dispatch::createSerialQueue("bench.observer"),
                                                 "observer-" + std::to_string(i));
      m->connect(WdRestServer::getEndpoint());
      m->observeProperty(kPath, [made](const vemo::object&) { made->tally.deliver(); });
      made->observers.push_back(std::move(m));
    }
    made->ackObserver = std::make_unique<hvu::RestModule>(dispatch::createSerialQueue("bench.ack"), "ack");
    made->ackObserver->connect(WdRestServer::getEndpoint());
    made->ackObserver->observeProperty(kAckPath, [made](const vemo::object& v) { made->tally.ack(v.int64Value(-1)); });
    return made;
  }();
  return *b;
}

void startPeer(Bench& b) {
  if (b.peer > 0) return;
  vemo::object endpoint = WdRestServer::getInstance()->createEndpoint();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, endpoint.fileDescriptor(), kPeerEndpointFd);
  char self[] = "/proc/self/exe";
  char flag[] = "--peer";
  char* argv[] = {self, flag, nullptr};
  if (posix_spawn(&b.peer, self, &actions, nullptr, argv, environ) != 0) b.peer = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Ready once it answered a first value.
  int64_t expected;
  {
    std::lock_guard<std::mutex> l(b.tally.lock);
    expected = b.tally.delivered + kObservers;
  }
  b.publisher->setProperty(kPath, vemo::makeInt64(++b.next));
  b.tally.waitFor(expected, b.next);
}

void stopPeer(Bench& b) {
  if (b.peer <= 0) return;
  ::kill(b.peer, SIGTERM);
  int status = 0;
  ::waitpid(b.peer, &status, 0);
  b.peer = -1;
}

// range(0): 1 with the outside peer; range(1): 0 every line logged (the default configuration),
// 1 the REST lines switched off.
void BM_PropertySet(benchmark::State& state) {
  Bench& b = bench();
  const bool outside = state.range(0) != 0;
  HvLogServer::getInstance()->setDomainLevel("rest", state.range(1) ? 100 : 0);
  if (outside) startPeer(b);
  for (auto _ : state) {
    int64_t value = ++b.next;
    int64_t expected;
    {
      std::lock_guard<std::mutex> l(b.tally.lock);
      expected = b.tally.delivered + kObservers;
    }
    b.publisher->setProperty(kPath, vemo::makeInt64(value));
    if (!b.tally.waitFor(expected, outside ? value : -1)) {
      state.SkipWithError("a delivery did not come");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (outside) stopPeer(b);
  HvLogServer::getInstance()->setDomainLevel("rest", 0);
}
BENCHMARK(BM_PropertySet)
    ->ArgNames({"outside", "quiet"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// 100 sets in a row, waiting only for the last to reach everyone: the rate the bus sustains.
void BM_PropertySetBurst(benchmark::State& state) {
  Bench& b = bench();
  constexpr int kBurst = 100;
  const bool outside = state.range(0) != 0;
  if (outside) startPeer(b);
  for (auto _ : state) {
    int64_t expected;
    {
      std::lock_guard<std::mutex> l(b.tally.lock);
      expected = b.tally.delivered + int64_t(kObservers) * kBurst;
    }
    for (int i = 0; i < kBurst; ++i) b.publisher->setProperty(kPath, vemo::makeInt64(++b.next));
    if (!b.tally.waitFor(expected, outside ? b.next : -1)) {
      state.SkipWithError("a delivery did not come");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  if (outside) stopPeer(b);
}
BENCHMARK(BM_PropertySetBurst)->ArgName("outside")->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// The outside peer: answers every value of kPath on kAckPath until its connection closes.
int runPeer() {
  vemo::object endpoint = vemo::adoptEndpoint(kPeerEndpointFd);
  auto queue = dispatch::createSerialQueue("peer");
  hvu::RestModule peer(queue, "outside-peer");
  if (!peer.connect(vemo::connection::createFromEndpoint(endpoint))) return 1;
  peer.observeProperty(kPath, [&peer](const vemo::object& v) { peer.setProperty(kAckPath, v); });
  for (;;) ::pause();  // ends with SIGTERM
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return runPeer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);  // _Exit does not: piped output (./build.sh bench | tee) would be lost
  std::_Exit(0);  // the servers' queues and threads need no orderly end
}
