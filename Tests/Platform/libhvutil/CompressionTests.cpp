// gzip encoding read back by zlib and by our decoder; gzip decoding: whole members, several in a row, and every way the input can be broken.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/libhvutil/Compression.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// gzip made by zlib's encoder (the decoder is tested through our wrapper).
Bytes gzipOf(const Bytes& plain) {
  // Zeroing the struct leaves zalloc, zfree and opaque null, which makes zlib use its own
  // allocator.
  z_stream z{};
  // A window of 15 bits plus 16 asks zlib for a gzip header and trailer; 15 alone would give zlib
  // framing, which the decoder under test has to refuse.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so that the one deflate call with Z_FINISH below can end the stream
  // without a loop.
  Bytes out(deflateBound(&z, plain.size()) + 32);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts off the unused room. The tests count back from the end to reach the trailer, so the size
  // must be exact.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Takes its first argument by value, so the caller's vector can be used again after the call.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Compression, DecodesWholeGzipAndRefusesEverythingElse) {
  // From another encoder: Python's gzip.compress(b"hello world\n", mtime=0).
  const Bytes python = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xcb, 0x48, 0xcd, 0xc9,
                        0xc9, 0x57, 0x28, 0xcf, 0x2f, 0xca, 0x49, 0xe1, 0x02, 0x00, 0x2d, 0x3b, 0x08, 0xaf,
                        0x0c, 0x00, 0x00, 0x00};
  // 100004 bytes; the different ending shows whether the last bytes after the long run come
  // through.
  const Bytes text = bytesOf(std::string(100000, 'a') + "tail");
  const Bytes gz = gzipOf(text);
  Bytes badCrc = gz;
  // The last 8 bytes of a member are the CRC-32 and then the length, 4 bytes each. Size minus 6
  // falls inside the CRC, so the data and the length stay right.
  badCrc[badCrc.size() - 6] ^= 0x01;
  Bytes badLength = gz;
  // The last byte is the highest one of the little-endian length: 100004 (0x000186A4) becomes
  // 0x010186A4 while the CRC still matches.
  badLength[badLength.size() - 1] ^= 0x01;
  Bytes zlibOnly(compressBound(5));
  // Goes in as the capacity of the buffer and comes back as the number of bytes written, to which
  // the vector is then cut.
  uLongf zlibLength = zlibOnly.size();
  compress(zlibOnly.data(), &zlibLength, reinterpret_cast<const Bytef*>("hello"), 5);
  zlibOnly.resize(zlibLength);

  struct Case {
    const char* name;
    Bytes input;
    int result;
    Bytes plain;
  } cases[] = {
      {"another encoder's member", python, hvu::Compression::kSucceeded, bytesOf("hello world\n")},
      {"a large member", gz, hvu::Compression::kSucceeded, text},
      {"an empty member", gzipOf({}), hvu::Compression::kSucceeded, {}},
      {"two members in a row", concat(python, gz), hvu::Compression::kSucceeded,
       concat(bytesOf("hello world\n"), text)},
      {"cut inside the data", Bytes(gz.begin(), gz.begin() + gz.size() / 2), hvu::Compression::kFailed, {}},
      {"cut inside the trailer", Bytes(gz.begin(), gz.end() - 1), hvu::Compression::kFailed, {}},
      {"a wrong checksum", badCrc, hvu::Compression::kFailed, {}},
      {"a wrong length", badLength, hvu::Compression::kFailed, {}},
      {"bytes after the member", concat(python, bytesOf("junk")), hvu::Compression::kFailed, {}},
      {"zlib framing", zlibOnly, hvu::Compression::kFailed, {}},
      {"plain text", bytesOf("<plist/>"), hvu::Compression::kFailed, {}},
      {"nothing", {}, hvu::Compression::kFailed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old content in the output shows that a failed call empties it and a successful one replaces
    // it: the refused inputs expect an empty vector, not "stale".
    Bytes out = bytesOf("stale");
    EXPECT_EQ(hvu::Compression::Decompress(c.input.data(), c.input.size(), out), c.result);
    EXPECT_EQ(out, c.plain);
  }
}

TEST(Compression, TheLimitIsTheMostItProduces) {
  const Bytes text(300000, 'z');
  const Bytes gz = gzipOf(text);
  Bytes out;
  // The limit is inclusive: 300000 bytes pass a limit of 300000, and one less gives kTooLarge, a
  // result distinct from kFailed.
  EXPECT_EQ(hvu::Compression::Decompress(gz.data(), gz.size(), out, text.size()), hvu::Compression::kSucceeded);
  EXPECT_EQ(out, text);
  EXPECT_EQ(hvu::Compression::Decompress(gz.data(), gz.size(), out, text.size() - 1), hvu::Compression::kTooLarge);
  EXPECT_TRUE(out.empty());
  // Two members together pass a limit each one keeps.
  const Bytes two = concat(gz, gz);
  // 600000 bytes against a limit of 300001: either member alone would fit, so the limit has to
  // count the output of the whole input.
  EXPECT_EQ(hvu::Compression::Decompress(two.data(), two.size(), out, text.size() + 1), hvu::Compression::kTooLarge);
  EXPECT_TRUE(out.empty());
}

TEST(Compression, CompressGivesOneMemberBothDecodersRead) {
  for (const Bytes& plain : {Bytes{}, bytesOf("{\"a\":1}"), bytesOf(std::string(300000, 'x') + "end")}) {
    Bytes gz;
    ASSERT_TRUE(hvu::Compression::Compress(plain.data(), plain.size(), gz));
    // 10 bytes of header and 8 of trailer are the least a gzip member has around its data, even
    // when the plain text is empty.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz[0], 0x1f);
    EXPECT_EQ(gz[1], 0x8b);
    // zlib's own gzip reader, so a fault shared by our encoder and decoder still shows.
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    // The spare bytes give inflate a real buffer for the empty text, and let output that is
    // slightly too long show up in the comparison.
    Bytes back(plain.size() + 16);
    z.next_in = gz.data();
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    // inflate stops at the end of the first member, so input left over would mean a second member
    // or stray bytes.
    EXPECT_EQ(z.avail_in, 0u);
    back.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(back, plain);
    Bytes ours;
    EXPECT_EQ(hvu::Compression::Decompress(gz.data(), gz.size(), ours), hvu::Compression::kSucceeded);
    EXPECT_EQ(ours, plain);
  }
  // Filled beforehand to show that a refused call clears it. A null pointer with a length of 4 is
  // refused, while the empty vector in the loop, with length 0, is valid input.
  Bytes out{1, 2};
  EXPECT_FALSE(hvu::Compression::Compress(nullptr, 4, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
