// Replays the property-list reader's seed corpus through the fuzz target, then mutations of the
// seeds.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/Platform/Tessaline/plist-corpus";

TEST(PropertyListXmlFuzz, ReplaysTheCorpus) {
  auto corpus = wdtest::fuzzCorpus(kCorpus);
  ASSERT_GE(corpus.size(), 8u) << "seed corpus missing";
  for (auto& bytes : corpus) EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

TEST(PropertyListXmlFuzz, MutatesTheCorpusForABoundedTime) {
  auto corpus = wdtest::fuzzCorpus(kCorpus);
  ASSERT_FALSE(corpus.empty());
  // The markup the scan and the parser pass over, so mutations reach both.
  const std::vector<uint8_t> alphabet = {'<', '>', '/', '!', '?', '[', ']', '"', '-', ' ', 'C', 'D',
                                         'A', 'T', 'a', 'r', 'y', 'k', 'e', 0xC3, 0xFF, 0x00};
  wdtest::mutateForABoundedTime(corpus, alphabet, 20261227, [](wdtest::FuzzInput& input) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    return !::testing::Test::HasFailure();
  });
}

}  // namespace
