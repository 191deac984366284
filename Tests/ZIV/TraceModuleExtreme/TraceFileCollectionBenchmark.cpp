// The ZIV log trace's streaming path into its file collection: 4096-byte chunks into 64 KB
// files, at most 8 kept, the free space checked and the collection rotated as the trace does.
// The writer is drained every 64 writes with the timing paused, so its queue stays bounded and
// the figure is the caller's cost per write. Target: under 1 us per write.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Tests/Support/TempRoot.h"
#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"
#include "ZIV/TraceModuleExtreme/ZIVTraceFileCollection.h"

namespace {

void BM_CollectionWrite4096(benchmark::State& state) {
  wdtest::TempRoot root;
  TraceFileWriter writer;
  std::unique_ptr<ZIVTraceFileCollection> collection(
      ZIVTraceFileCollection::create(&writer, "/scratch/ZIV.scratch", "-ziv.txt", 8, 65536, false));
  const std::string chunk(4096, 'z');
  uint64_t writes = 0;
  for (auto _ : state) {
    if (collection->getFreeSpace() < chunk.size()) collection->rotate(true);
    collection->write(chunk.data(), static_cast<uint32_t>(chunk.size()));
    if (++writes % 64 == 0) {
      state.PauseTiming();
      writer.waitUntilEmpty();
      state.ResumeTiming();
    }
  }
  collection.reset();  // after the timed loop
  state.SetBytesProcessed(static_cast<int64_t>(writes * chunk.size()));
}
BENCHMARK(BM_CollectionWrite4096)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
