#pragma once
// Replays a fuzz target's seed corpus as an ordinary test, then mutations of the seeds (a fixed
// random sequence) for a bounded time, so every CI run fuzzes a little.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wdtest {

using FuzzInput = std::vector<uint8_t>;

// The files of a corpus folder (relative to the source tree).
inline std::vector<FuzzInput> fuzzCorpus(const std::string& folder) {
  std::vector<FuzzInput> out;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(WD_SOURCE_DIR) / folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

// Calls `run` on 1-4 byte edits of random seeds (bytes of `alphabet` half of the time, so edits
// reach the grammar's branches) until `run` answers false, the time is up or the rounds are done.
template <typename Run>
void mutateForABoundedTime(const std::vector<FuzzInput>& corpus, const std::vector<uint8_t>& alphabet, uint32_t seed,
                           Run&& run) {
  if (corpus.empty() || alphabet.empty()) return;
  std::mt19937 random(seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int round = 0; round < 200000 && std::chrono::steady_clock::now() < until; ++round) {
    FuzzInput input = corpus[random() % corpus.size()];
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      size_t at = input.empty() ? 0 : random() % (input.size() + 1);
      uint8_t byte = random() % 2 ? alphabet[random() % alphabet.size()] : static_cast<uint8_t>(random());
      switch (random() % 3) {
        case 0:
          input.insert(input.begin() + at, byte);
          break;
        case 1:
          if (at < input.size()) input.erase(input.begin() + at);
          break;
        default:
          if (at < input.size()) input[at] = byte;
      }
    }
    if (!run(input)) return;
  }
}

// Every seed of the corpus through the target (`LLVMFuzzerTestOneInput`), which answers 0; the
// corpus must hold at least `minimum` seeds.
template <typename Target>
void replayCorpus(const std::string& folder, size_t minimum, Target&& target) {
  auto corpus = fuzzCorpus(folder);
  ASSERT_GE(corpus.size(), minimum) << "seed corpus missing";
  for (auto& bytes : corpus) EXPECT_EQ(target(bytes.data(), bytes.size()), 0);
}

// Mutations of the corpus through the target for a bounded time, up to the first failure.
template <typename Target>
void fuzzMutations(const std::string& folder, const std::vector<uint8_t>& alphabet, Target&& target) {
  auto corpus = fuzzCorpus(folder);
  ASSERT_FALSE(corpus.empty());
  mutateForABoundedTime(corpus, alphabet, 20261227, [&](FuzzInput& input) {
    EXPECT_EQ(target(input.data(), input.size()), 0);
    return !::testing::Test::HasFailure();
  });
}

}  // namespace wdtest
