// Replays the decoder's seed corpus (and every crash input found since) through the fuzz target.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

// The fuzz target defines this function; C linkage gives both files the same unmangled name to
// link by.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(VemoDecoderFuzz, ReplaysTheCorpus) {
  std::filesystem::path dir = std::filesystem::path(WD_SOURCE_DIR) / "Tests/Platform/Vemo/corpus";
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++n;
  }
  // An empty directory would otherwise pass, since the loop would check nothing.
  EXPECT_GE(n, 10u) << "seed corpus missing";
}
