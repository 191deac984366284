#pragma once
// Text between UTF-8 and a charset the C library's iconv knows by name ("CP949", "ISO-8859-1",
// "UTF-16BE", ...).
//
//   hvu::CharsetConverter korean("CP949");
//   std::optional<std::string> octets = korean.encode(utf8);   // "?" for what CP949 lacks
//   std::string text = korean.decode(octets);                  // U+FFFD for invalid sequences
//   size_t n = korean.encodedSize(0xAC00);                     // octets of one character: 2
//
// A converter holds its iconv descriptors: make one for many conversions, not one per character.
// Not for use from two threads at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hvu {

class CharsetConverter {
 public:
  explicit CharsetConverter(std::string charset);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // False when iconv does not know the charset (then decode and encode give nothing).
  bool valid();
  const std::string& charset() const { return fCharset; }

  // `bytes` of the charset as UTF-8; an invalid or cut sequence reads as U+FFFD. Nothing when
  // the charset is unknown.
  std::optional<std::string> decode(std::string_view bytes);
  // UTF-8 into the charset, with the charset's "?" for each character it cannot represent.
  // Nothing for malformed UTF-8 or an unknown charset.
  std::optional<std::string> encode(std::string_view utf8);
  // Octets that `encode` writes for the one character `codePoint` (its "?" when the charset
  // lacks it); 0 for an unknown charset or a value that is no character.
  size_t encodedSize(uint32_t codePoint);

  // One-shot forms for a single conversion.
  static std::optional<std::string> decodeToUtf8(const std::string& charset, std::string_view bytes);
  static std::optional<std::string> encodeFromUtf8(const std::string& charset, std::string_view utf8);

 private:
  bool open();
  // Converts all of `in` with `cd` (reset first), appending to `out`; the input consumed.
  size_t convert(void* cd, std::string_view in, std::string& out, bool& invalid);

  std::string fCharset;
  void* fToUtf8 = nullptr;    // iconv_t
  void* fFromUtf8 = nullptr;  // iconv_t
  bool fOpened = false;
  std::string fQuestionMark;  // "?" in the charset
};

}  // namespace hvu
