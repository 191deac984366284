#pragma once
// A benchmark's platform root and log server: a fresh folder under /tmp handed to the platform
// layer, and a started default log server with one domain's debug lines off (as on a configured
// device). Removed when the object goes. Also the bare synchronous hop onto a serial queue that
// the queue-backed look-ups are measured beside.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/libhvutil/LogServer.h"

namespace wdtest {

struct BenchRoot {
  explicit BenchRoot(const char* quietDomain) {
    char tmpl[] = "/tmp/wdbench-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    root = made ? made : "";
    plat::setRootForTesting(root);
    log = hvu::LogServer::create("bench");
    log->setDomainLevel(quietDomain, 50);
    hvu::LogServer::setDefault(log);
    log->start();
  }
  ~BenchRoot() { std::filesystem::remove_all(root); }
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;

  std::string root;
  hvu::LogServerPtr log;
};

// The body of a bare-hop benchmark: one synchronous empty block on `queue` per iteration.
inline void runBareSyncHop(benchmark::State& state, const dispatch::QueueRef& queue) {
  int n = 0;
  for (auto _ : state) queue->sync([&] { ++n; });
  benchmark::DoNotOptimize(n);
}

}  // namespace wdtest
