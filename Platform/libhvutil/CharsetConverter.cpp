#include "Platform/libhvutil/CharsetConverter.h"

#include <iconv.h>

#include <cerrno>

#include "Platform/Tessaline/TsUnicode.h"

namespace hvu {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

iconv_t descriptor(void* cd) { return static_cast<iconv_t>(cd); }

}  // namespace

CharsetConverter::CharsetConverter(std::string charset) : fCharset(std::move(charset)) {}

CharsetConverter::~CharsetConverter() {
  if (fToUtf8 != nullptr) iconv_close(descriptor(fToUtf8));
  if (fFromUtf8 != nullptr) iconv_close(descriptor(fFromUtf8));
}

bool CharsetConverter::open() {
  if (fOpened) return fToUtf8 != nullptr && fFromUtf8 != nullptr;
  fOpened = true;
  iconv_t to = iconv_open("UTF-8", fCharset.c_str());
  iconv_t from = iconv_open(fCharset.c_str(), "UTF-8");
  if (to != kNoDescriptor) fToUtf8 = to;
  if (from != kNoDescriptor) fFromUtf8 = from;
  if (fToUtf8 == nullptr || fFromUtf8 == nullptr) return false;
  bool invalid = false;
  convert(fFromUtf8, "?", fQuestionMark, invalid);
  if (invalid || fQuestionMark.empty()) fQuestionMark.assign(1, '?');
  return true;
}

bool CharsetConverter::valid() { return open(); }

size_t CharsetConverter::convert(void* cd, std::string_view in, std::string& out, bool& invalid) {
  iconv(descriptor(cd), nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  // Room for the whole result at once: iconv re-reads its input when a multi-step conversion
  // stops on a full output buffer, so small buffers make long texts quadratic.
  size_t at = out.size();
  out.resize(at + 4 * in.size() + 16);
  invalid = false;
  while (true) {
    char* dst = out.data() + at;
    size_t dstLeft = out.size() - at;
    size_t r = iconv(descriptor(cd), srcLeft > 0 ? &src : nullptr, &srcLeft, &dst, &dstLeft);
    at = static_cast<size_t>(dst - out.data());
    if (r != static_cast<size_t>(-1)) {
      if (srcLeft == 0) {
        // Flush any shift state.
        if (out.size() - at < 16) out.resize(at + 16);
        dst = out.data() + at;
        dstLeft = out.size() - at;
        iconv(descriptor(cd), nullptr, nullptr, &dst, &dstLeft);
        at = static_cast<size_t>(dst - out.data());
        break;
      }
      continue;
    }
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

std::optional<std::string> CharsetConverter::decode(std::string_view bytes) {
  if (!open()) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 2);
  while (!bytes.empty()) {
    bool invalid = false;
    size_t used = convert(fToUtf8, bytes, out, invalid);
    bytes.remove_prefix(used);
    if (!invalid) break;
    ts::unicode::append(out, 0xFFFD);
    bytes.remove_prefix(1);
  }
  return out;
}

std::optional<std::string> CharsetConverter::encode(std::string_view utf8) {
  if (!open() || !ts::unicode::isValidUTF8(utf8)) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    bool invalid = false;
    size_t used = convert(fFromUtf8, utf8, out, invalid);
    utf8.remove_prefix(used);
    if (!invalid) break;
    // The text is valid UTF-8, so what stopped iconv is a character the charset lacks.
    size_t i = 0;
    uint32_t cp = 0;
    if (!ts::unicode::decodeOne(utf8, i, cp)) i = 1;
    out += fQuestionMark;
    utf8.remove_prefix(i);
  }
  return out;
}

size_t CharsetConverter::encodedSize(uint32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  if (!open()) return 0;
  std::string utf8;
  ts::unicode::append(utf8, codePoint);
  std::string out;
  bool invalid = false;
  convert(fFromUtf8, utf8, out, invalid);
  return invalid ? fQuestionMark.size() : out.size();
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
