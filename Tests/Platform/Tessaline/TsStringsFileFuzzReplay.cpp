// Replays the strings reader's seed corpus through the fuzz target, then mutations of the seeds.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/Platform/Tessaline/strings-corpus";

TEST(StringsFileFuzz, ReplaysTheCorpus) {
  auto corpus = wdtest::fuzzCorpus(kCorpus);
  ASSERT_GE(corpus.size(), 8u) << "seed corpus missing";
  for (auto& bytes : corpus) EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

TEST(StringsFileFuzz, MutatesTheCorpusForABoundedTime) {
  auto corpus = wdtest::fuzzCorpus(kCorpus);
  ASSERT_FALSE(corpus.empty());
  // Characters the grammar cares about, so mutations reach its branches.
  const std::vector<uint8_t> alphabet = {'"', '\\', '=', ';', '/', '*', 'U', 'n', 'D', '8', '0', 'E',
                                         ' ', '\n', 0xFF, 0xFE, 0xC3, 0xA9, 0xED, 0xF0};
  wdtest::mutateForABoundedTime(corpus, alphabet, 20261227, [](wdtest::FuzzInput& input) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    return !::testing::Test::HasFailure();
  });
}

}  // namespace
