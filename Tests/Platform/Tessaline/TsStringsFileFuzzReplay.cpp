// Replays the strings reader's seed corpus through the fuzz target, then mutations of the seeds
// (a fixed random sequence) for a bounded time, so every CI run fuzzes a little.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> seeds() {
  std::filesystem::path dir = std::filesystem::path(WD_SOURCE_DIR) / "Tests/Platform/Tessaline/strings-corpus";
  std::vector<std::vector<uint8_t>> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(StringsFileFuzz, ReplaysTheCorpus) {
  auto corpus = seeds();
  ASSERT_GE(corpus.size(), 8u) << "seed corpus missing";
  for (auto& bytes : corpus) EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

TEST(StringsFileFuzz, MutatesTheCorpusForABoundedTime) {
  auto corpus = seeds();
  ASSERT_FALSE(corpus.empty());
  // Characters the grammar cares about, so mutations reach its branches.
  static const uint8_t kAlphabet[] = {'"', '\\', '=', ';', '/', '*', 'U', 'n', 'D', '8', '0', 'E',
                                      ' ', '\n', 0xFF, 0xFE, 0xC3, 0xA9, 0xED, 0xF0};
  std::mt19937 random(20261227);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int round = 0; round < 200000 && std::chrono::steady_clock::now() < until; ++round) {
    std::vector<uint8_t> input = corpus[random() % corpus.size()];
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      size_t at = input.empty() ? 0 : random() % (input.size() + 1);
      uint8_t byte = random() % 2 ? kAlphabet[random() % sizeof kAlphabet] : static_cast<uint8_t>(random());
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
    ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}

}  // namespace
