#include "Platform/libhvutil/CharsetConverter.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <utility>

#include "Platform/Tessaline/TsUnicode.h"

namespace hvu {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
const char kBigEndianMark[] = "\xFE\xFF";

iconv_t descriptor(void* cd) { return static_cast<iconv_t>(cd); }

void reset(void* cd) { iconv(descriptor(cd), nullptr, nullptr, nullptr, nullptr); }

bool startsWith(std::string_view bytes, uint8_t first, uint8_t second) {
  return bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == first && static_cast<uint8_t>(bytes[1]) == second;
}

}  // namespace

CharsetConverter::CharsetConverter(std::string charset, Utf16Form utf16)
    : fCharset(std::move(charset)),
      fMarkedUtf16(utf16 == Utf16Form::kMarkedBigEndian && strcasecmp(fCharset.c_str(), "UTF-16") == 0) {}

CharsetConverter::~CharsetConverter() {
  if (fToUtf8 != nullptr) iconv_close(descriptor(fToUtf8));
  if (fFromUtf8 != nullptr) iconv_close(descriptor(fFromUtf8));
}

bool CharsetConverter::open() {
  if (fOpened) return fToUtf8 != nullptr && fFromUtf8 != nullptr;
  fOpened = true;
  // Marked UTF-16 handles its mark here and leaves the byte order fixed to iconv.
  const char* name = fMarkedUtf16 ? "UTF-16BE" : fCharset.c_str();
  iconv_t to = iconv_open("UTF-8", name);
  iconv_t from = iconv_open(name, "UTF-8");
  if (to != kNoDescriptor) fToUtf8 = to;
  if (from != kNoDescriptor) fFromUtf8 = from;
  if (fToUtf8 == nullptr || fFromUtf8 == nullptr) return false;
  bool invalid = false;
  reset(fFromUtf8);
  run(fFromUtf8, "?", fQuestionMark, invalid);
  flush(fFromUtf8, fQuestionMark);
  if (invalid || fQuestionMark.empty()) fQuestionMark.assign(1, '?');
  return true;
}

bool CharsetConverter::valid() { return open(); }

size_t CharsetConverter::run(void* cd, std::string_view in, std::string& out, bool& invalid) {
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  // Room for the whole result at once: iconv re-reads its input when a multi-step conversion
  // stops on a full output buffer, so small buffers make long texts quadratic.
  size_t at = out.size();
  out.resize(at + 4 * in.size() + 16);
  invalid = false;
  while (srcLeft > 0) {
    char* dst = out.data() + at;
    size_t dstLeft = out.size() - at;
    size_t r = iconv(descriptor(cd), &src, &srcLeft, &dst, &dstLeft);
    at = static_cast<size_t>(dst - out.data());
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      out.resize(out.size() + 4 * srcLeft + 16);
      continue;
    }
    invalid = true;  // EILSEQ or EINVAL: stopped before the offending sequence
    break;
  }
  out.resize(at);
  return in.size() - srcLeft;
}

void CharsetConverter::flush(void* cd, std::string& out) {
  size_t at = out.size();
  out.resize(at + 16);
  char* dst = out.data() + at;
  size_t dstLeft = out.size() - at;
  iconv(descriptor(cd), nullptr, nullptr, &dst, &dstLeft);
  out.resize(static_cast<size_t>(dst - out.data()));
}

std::optional<std::string> CharsetConverter::decodeWith(std::string_view bytes, bool strict) {
  if (!open()) return std::nullopt;
  std::string swapped;
  if (fMarkedUtf16) {
    if (startsWith(bytes, 0xFF, 0xFE)) {
      // Little-endian: turned into the big-endian the descriptor reads; an odd last octet
      // stays as it was, a cut character.
      bytes.remove_prefix(2);
      swapped.assign(bytes);
      for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
      bytes = swapped;
    } else if (startsWith(bytes, 0xFE, 0xFF)) {
      bytes.remove_prefix(2);
    }
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  reset(fToUtf8);
  while (!bytes.empty()) {
    bool invalid = false;
    size_t used = run(fToUtf8, bytes, out, invalid);
    bytes.remove_prefix(used);
    if (!invalid) break;
    if (strict) return std::nullopt;
    ts::unicode::append(out, 0xFFFD);
    bytes.remove_prefix(1);
  }
  flush(fToUtf8, out);
  return out;
}

std::optional<std::string> CharsetConverter::decode(std::string_view bytes) { return decodeWith(bytes, false); }

std::optional<std::string> CharsetConverter::decodeStrict(std::string_view bytes) {
  return decodeWith(bytes, true);
}

std::optional<std::string> CharsetConverter::encode(std::string_view utf8) {
  if (!open() || !ts::unicode::isValidUTF8(utf8)) return std::nullopt;
  std::string out = fMarkedUtf16 ? std::string(kBigEndianMark, 2) : std::string();
  out.reserve(utf8.size());
  reset(fFromUtf8);
  while (!utf8.empty()) {
    bool invalid = false;
    size_t used = run(fFromUtf8, utf8, out, invalid);
    utf8.remove_prefix(used);
    if (!invalid) break;
    // The text is valid UTF-8, so what stopped iconv is a character the charset lacks. Its "?"
    // goes through the same state, so a shifted form shifts back first.
    size_t i = 0;
    uint32_t cp = 0;
    if (!ts::unicode::decodeOne(utf8, i, cp)) i = 1;
    run(fFromUtf8, "?", out, invalid);
    if (invalid) out += fQuestionMark;
    utf8.remove_prefix(i);
  }
  flush(fFromUtf8, out);
  return out;
}

size_t CharsetConverter::encodedSize(uint32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  if (!open()) return 0;
  std::string utf8;
  ts::unicode::append(utf8, codePoint);
  std::string out;
  bool invalid = false;
  reset(fFromUtf8);
  run(fFromUtf8, utf8, out, invalid);
  if (invalid) return fQuestionMark.size();
  flush(fFromUtf8, out);
  return out.size();
}

std::optional<std::string> CharsetConverter::decodeToUtf8(const std::string& charset, std::string_view bytes) {
  CharsetConverter converter(charset);
  return converter.decode(bytes);
}

std::optional<std::string> CharsetConverter::encodeFromUtf8(const std::string& charset,
                                                            std::string_view utf8) {
  CharsetConverter converter(charset);
  return converter.encode(utf8);
}

}  // namespace hvu
