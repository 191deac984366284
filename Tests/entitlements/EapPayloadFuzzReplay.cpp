// Replays the EAP codec's seed corpus through its fuzz target, then a bounded run of mutations.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/entitlements/eap_corpus";

TEST(EapPayloadFuzz, ReplaysTheCorpus) { wdtest::replayCorpus(kCorpus, 8, LLVMFuzzerTestOneInput); }

TEST(EapPayloadFuzz, Mutations) {
  // Codes, Types, Subtypes, attribute types and small Lengths, so edits reach the branches.
  const std::vector<uint8_t> alphabet = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0b, 0x0e, 0x12,
                                         0x17, 0x7f, 0x81, 0x84, 0xff, 0x06, 0x0c, 0x10, 0x13};
  wdtest::fuzzMutations(kCorpus, alphabet, LLVMFuzzerTestOneInput);
}

}  // namespace
