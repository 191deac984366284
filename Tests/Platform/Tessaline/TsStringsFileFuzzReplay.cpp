// Replays the strings reader's seed corpus through the fuzz target, then mutations of the seeds.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/Platform/Tessaline/strings-corpus";

TEST(StringsFileFuzz, ReplaysTheCorpus) { wdtest::replayCorpus(kCorpus, 8, LLVMFuzzerTestOneInput); }

TEST(StringsFileFuzz, MutatesTheCorpusForABoundedTime) {
  // Characters the grammar cares about, so mutations reach its branches.
  wdtest::fuzzMutations(kCorpus, {'"', '\\', '=', ';', '/', '*', 'U', 'n', 'D', '8', '0', 'E', ' ', '\n', 0xFF, 0xFE,
                                  0xC3, 0xA9, 0xED, 0xF0},
                        LLVMFuzzerTestOneInput);
}

}  // namespace
