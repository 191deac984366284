// Replays the writer's seed corpus through its fuzz target, then a bounded run of mutations.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/Platform/Drawvane/corpus";

TEST(DrawvaneFuzz, ReplaysTheCorpus) { wdtest::replayCorpus(kCorpus, 3, LLVMFuzzerTestOneInput); }

TEST(DrawvaneFuzz, MutationsOfTheCorpus) {
  // Marker bytes, TIFF byte orders and the common tag and type numbers.
  wdtest::fuzzMutations(kCorpus, {0xFF, 0xD8, 0xE1, 0xE2, 0xDA, 0xC0, 'I', 'M', 0x2A, 0x01, 0x12, 0x03, 0x04, 0x00, 0x87, 0x69},
                        LLVMFuzzerTestOneInput);
}

}  // namespace
