// Replays the engine text readers' seed corpus through the fuzz target, then mutations of the
// seeds.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/Platform/Nethrel/engine-text-corpus";

TEST(EngineTextFuzz, ReplaysTheCorpus) { wdtest::replayCorpus(kCorpus, 8, LLVMFuzzerTestOneInput); }

TEST(EngineTextFuzz, MutatesTheCorpusForABoundedTime) {
  // Characters the selector and resolve-file forms care about.
  wdtest::fuzzMutations(kCorpus, {'.', ':', '/', '[', ']', '-', '%', '0', '1', '9', 'f', ' ', '\n', '#', 'n'},
                        LLVMFuzzerTestOneInput);
}

}  // namespace
