// Replays the property-list reader's seed corpus through the fuzz target, then mutations of the
// seeds.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/Platform/Tessaline/plist-corpus";

TEST(PropertyListXmlFuzz, ReplaysTheCorpus) { wdtest::replayCorpus(kCorpus, 8, LLVMFuzzerTestOneInput); }

TEST(PropertyListXmlFuzz, MutatesTheCorpusForABoundedTime) {
  // The markup the scan and the parser pass over, so mutations reach both.
  wdtest::fuzzMutations(kCorpus, {'<', '>', '/', '!', '?', '[', ']', '"', '-', ' ', 'C', 'D', 'A', 'T', 'a', 'r', 'y',
                                  'k', 'e', 0xC3, 0xFF, 0x00},
                        LLVMFuzzerTestOneInput);
}

}  // namespace
