// Replays the codec's seed corpus through the fuzz target, then every prefix of the hand-built
// fixtures and a bounded run of mutations.

#include <gtest/gtest.h>

#include "Tests/Support/FuzzReplay.h"
#include "Tests/mms/MmsPduFixtures.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr const char* kCorpus = "Tests/mms/corpus";

TEST(MmsPduFuzz, ReplaysTheCorpus) {
  messaging::testing::MmsLogCapture quiet;  // keeps the decoders' complaints out of the log
  wdtest::replayCorpus(kCorpus, 8, LLVMFuzzerTestOneInput);
}

TEST(MmsPduFuzz, EveryPrefixOfTheFixtures) {
  messaging::testing::MmsLogCapture quiet;
  const std::vector<mmstest::Bytes> seeds = {
      mmstest::notification(),
      mmstest::wapPush(mmstest::notification()),
      mmstest::retrieveConf({2048}),
      mmstest::badDataLength(),
      mmstest::contentTypeBeyondHeadersLength(),
      mmstest::nestedAlternatives(10000),
  };
  for (const auto& seed : seeds) {
    for (size_t n = 0; n <= seed.size(); ++n) {
      // A copy of exactly n bytes, so ASan sees any read past them.
      const mmstest::Bytes prefix(seed.begin(), seed.begin() + n);
      ASSERT_EQ(LLVMFuzzerTestOneInput(prefix.data(), prefix.size()), 0);
      quiet.clear();
    }
  }
}

TEST(MmsPduFuzz, Mutations) {
  messaging::testing::MmsLogCapture quiet;
  const std::vector<uint8_t> alphabet = {0x00, 0x1F, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x8C,
                                         0x8D, 0x98, 0xA6, 0xAE, 0xB3, 0xBE, 0xC5};
  wdtest::fuzzMutations(kCorpus, alphabet, [&](const uint8_t* data, size_t size) {
    quiet.clear();
    return LLVMFuzzerTestOneInput(data, size);
  });
}

}  // namespace
