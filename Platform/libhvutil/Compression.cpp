/*
 * Gzip coding over zlib's streaming calls, with the whole input and output in memory. Both
 * directions run one loop: hand zlib the next piece of input, make room in the output, call zlib,
 * and count what it wrote. The output vector is kept larger than the bytes produced and is cut to
 * size only on success.
 */
#include "Platform/libhvutil/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace hvu {

namespace {

constexpr size_t kStep = size_t{64} << 10;
constexpr int kGzipOnly = 15 + 16;  // the largest window, gzip framing only

class Inflater {
 public:
  // Field initialisers run first, so zlib sees a zeroed stream and uses its default allocators.
  Inflater() { fOk = inflateInit2(&fStream, kGzipOnly) == Z_OK; }
  ~Inflater() {
    if (fOk) inflateEnd(&fStream);
  }
  // zlib's state belongs to one z_stream; a copy would end it twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return fOk; }
  z_stream& stream() { return fStream; }

 private:
  z_stream fStream{};
  bool fOk = false;
};

}  // namespace

int Compression::Decompress(const void* bytes, size_t length, std::vector<uint8_t>& out, size_t limit) {
  out.clear();
  if (bytes == nullptr || length == 0) return kFailed;
  Inflater inflater;
  if (!inflater.ok()) return kFailed;
  z_stream& z = inflater.stream();
  const auto* in = static_cast<const Bytef*>(bytes);
  size_t inLeft = length;
  size_t produced = 0;
  bool memberEnded = false;
  for (;;) {
    if (z.avail_in == 0 && inLeft > 0) {
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, UINT_MAX));
      in += z.avail_in;
      inLeft -= z.avail_in;
    }
    if (memberEnded) {
      // Input was refilled above, so zero here means that nothing is left at all. Other bytes must
      // start a new member.
      if (z.avail_in == 0) break;  // every member decoded, nothing after them
      if (inflateReset(&z) != Z_OK) break;
      memberEnded = false;
    }
    // One byte more than the limit shows that the limit would be passed.
    if (out.size() == produced) {
      // With a limit of 100 the first room is 101 bytes: output of 100 passes, and a 101st byte
      // gives kTooLarge.
      size_t room = std::min(kStep, limit + 1 - produced);
      if (room == 0) {
        out.clear();
        return kTooLarge;
      }
      out.resize(produced + room);
    }
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT_MAX));
    const uInt before = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    if (produced > limit) {
      out.clear();
      return kTooLarge;
    }
    if (rc == Z_STREAM_END) {
      memberEnded = true;
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) break;  // the input ends inside a member
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  // Success needs both a finished last member and all input used.
  if (!memberEnded || z.avail_in != 0 || inLeft != 0) {
    out.clear();
    out.shrink_to_fit();
    return kFailed;
  }
  out.resize(produced);
  return kSucceeded;
}

bool Compression::Compress(const void* bytes, size_t length, std::vector<uint8_t>& out) {
  out.clear();
  if (bytes == nullptr && length != 0) return false;
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipOnly, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  static const Bytef kNothing = 0;
  // `bytes` may be null for an empty input; next_in then points at a real byte that is not read,
  // as avail_in stays 0.
  z.next_in = length == 0 ? const_cast<Bytef*>(&kNothing) : const_cast<Bytef*>(static_cast<const Bytef*>(bytes));
  size_t inLeft = length;
  int rc = Z_OK;
  size_t produced = 0;
  // Chunks keep every count within zlib's 32-bit fields whatever the input's size.
  while (rc != Z_STREAM_END) {
    // Only the count is renewed: deflate has already moved next_in along the contiguous input.
    if (z.avail_in == 0 && inLeft > 0) {
      z.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, UINT_MAX));
      inLeft -= z.avail_in;
    }
    if (out.size() == produced) out.resize(produced + std::max(kStep, length / 2));
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT_MAX));
    const uInt before = z.avail_out;
    // Z_FINISH starts with the last chunk and repeats until Z_STREAM_END, however often the output
    // must grow.
    rc = deflate(&z, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += before - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      out.clear();
      return false;
    }
  }
  deflateEnd(&z);
  out.resize(produced);
  return true;
}

}  // namespace hvu
