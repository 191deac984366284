#pragma once
// gzip encoding and decoding of bodies held whole in memory (HTTP bodies sent with
// "Content-Encoding: gzip").
//
//   std::vector<uint8_t> plain;
//   if (hvu::Compression::Decompress(body.data(), body.size(), plain) == 1) { ...use plain... }

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvu {

class Compression {
 public:
  // The most a decoding may produce by default: the property-list reader's own input limit.
  static constexpr size_t kDefaultLimit = size_t{64} << 20;

  static constexpr int kFailed = 0;    // not whole, valid gzip (a bad header, a checksum, a cut)
  static constexpr int kSucceeded = 1;
  static constexpr int kTooLarge = 2;  // the decoded bytes would pass `limit`

  // Decodes gzip data (one member, or several one after the other) into `out`. Bytes after the
  // last member that are not another member count as broken input. On any failure `out` is
  // empty. Never allocates much more than `limit`, whatever the input claims.
  static int Decompress(const void* bytes, size_t length, std::vector<uint8_t>& out,
                        size_t limit = kDefaultLimit);

  // Encodes `length` bytes as one gzip member into `out` (an empty input gives a valid empty
  // member). Returns false, with `out` empty, when the encoder cannot be set up or fails.
  static bool Compress(const void* bytes, size_t length, std::vector<uint8_t>& out);
};

}  // namespace hvu
