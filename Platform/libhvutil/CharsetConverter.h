#pragma once
// Text between UTF-8 and a charset the C library's iconv knows by name ("CP949", "ISO-8859-1",
// "UTF-16BE", ...).
//
//   hvu::CharsetConverter korean("CP949");
//   std::optional<std::string> octets = korean.encode(utf8);   // "?" for what CP949 lacks
//   std::string text = korean.decode(octets);                  // U+FFFD for invalid sequences
//   std::optional<std::string> exact = korean.decodeStrict(octets);  // nothing if any is invalid
//   size_t n = korean.encodedSize(0xAC00);                     // octets of one character: 2
//
//   hvu::CharsetConverter mms("UTF-16", hvu::CharsetConverter::Utf16Form::kMarkedBigEndian);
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
  // How the charset named "UTF-16" (any case) reads and writes; other charsets ignore it.
  enum class Utf16Form {
    kIconv,            // as the C library does: its byte order and mark
    kMarkedBigEndian,  // read: FE FF or FF FE honoured, big-endian without a mark; written:
                       // FE FF then big-endian
  };

  explicit CharsetConverter(std::string charset, Utf16Form utf16 = Utf16Form::kIconv);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // False when iconv does not know the charset (then decode and encode give nothing).
  bool valid();
  const std::string& charset() const { return fCharset; }

  // `bytes` of the charset as UTF-8; an invalid or cut sequence reads as U+FFFD. Nothing when
  // the charset is unknown.
  std::optional<std::string> decode(std::string_view bytes);
  // `bytes` of the charset as UTF-8; nothing when any sequence is invalid or cut, or the charset
  // is unknown.
  std::optional<std::string> decodeStrict(std::string_view bytes);
  // UTF-8 into the charset, with the charset's "?" for each character it cannot represent. One
  // conversion state runs through the whole text, "?"s included, and is closed at its end, so
  // a stateful charset (ISO-2022) shifts back before each "?" and after the last character.
  // Nothing for malformed UTF-8 or an unknown charset.
  std::optional<std::string> encode(std::string_view utf8);
  // Octets that `encode` writes for the one character `codePoint` (its "?" when the charset
  // lacks it), without a byte-order mark; 0 for an unknown charset or a value that is no
  // character.
  size_t encodedSize(uint32_t codePoint);

  // One-shot forms for a single conversion.
  static std::optional<std::string> decodeToUtf8(const std::string& charset, std::string_view bytes);
  static std::optional<std::string> encodeFromUtf8(const std::string& charset, std::string_view utf8);

 private:
  bool open();
  // Converts `in` with `cd` in its current state, appending to `out`; the input consumed.
  // `invalid` when iconv stopped before a sequence it refuses.
  static size_t run(void* cd, std::string_view in, std::string& out, bool& invalid);
  // Appends what returns `cd` to its initial state (an ISO-2022 shift back to ASCII).
  static void flush(void* cd, std::string& out);
  // The decode loop: U+FFFD for each refused octet, or nothing at the first when `strict`.
  std::optional<std::string> decodeWith(std::string_view bytes, bool strict);

  std::string fCharset;
  bool fMarkedUtf16 = false;  // "UTF-16" read and written as Utf16Form::kMarkedBigEndian
  void* fToUtf8 = nullptr;    // iconv_t
  void* fFromUtf8 = nullptr;  // iconv_t
  bool fOpened = false;
  std::string fQuestionMark;  // "?" in the charset
};

}  // namespace hvu
