// Replays the zone reader's seed corpus through the fuzz target, then mutations of the seeds.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/Platform/Tessaline/zone-corpus";

TEST(ZoneRulesFuzz, ReplaysTheCorpus) { wdtest::replayCorpus(kCorpus, 8, LLVMFuzzerTestOneInput); }

TEST(ZoneRulesFuzz, MutatesTheCorpusForABoundedTime) {
  // Bytes the header counts and the rule grammar turn on, so mutations reach their branches.
  wdtest::fuzzMutations(kCorpus, {0x00, 0x01, 0x7F, 0x80, 0xFF, 'T', 'Z', 'i', 'f', '2', '\n', '<', '>', ',', 'M', 'J',
                                  '.', '/', '-', '+', ':', '9'},
                        LLVMFuzzerTestOneInput);
}

}  // namespace
