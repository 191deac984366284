#pragma once
// The text conversions of short messages (3GPP TS 23.038): hexadecimal text, the GSM 7-bit
// default alphabet with its extension table and the Turkish, Spanish and Portuguese national
// tables, septet packing, UCS-2 (big-endian UTF-16), KS C 5601 (code page 949) and the data
// coding scheme. Text on our side is always UTF-8.
//
//   hvu::TextConverter in;                       // a PDU read octet by octet
//   in.setHexSource("0A0b");                     // pairs of hex digits, either case
//   int first = in.readOctet();                  // 0x0a; -1 past the end
//
//   std::vector<uint8_t> septets;
//   hvu::TextConverter::utf8ToGsm7("hello", hvu::TextConverter::kGsm7Default, septets);
//   std::string ud;
//   hvu::TextConverter::packSeptets(septets.data(), septets.size(), 6, ud);  // after a 6-octet header
//
// Start positions of packing: p (0-6) bits of the current septet are taken by what comes before
// (a user data header of H octets gives p = 8H mod 7), so the first septet begins at bit
// (7 - p) mod 7 of the first octet, least significant bit first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvu {

class TextConverter {
 public:
  // Message class of a data coding scheme.
  enum MessageClass : int32_t { kClass0 = 0, kClass1 = 1, kClass2 = 2, kClass3 = 3, kNoClass = 4 };
  // Alphabet of a data coding scheme.
  enum MessageEncoding : int32_t {
    kEncodingGsm7 = 0,
    kEncoding8Bit = 1,
    kEncodingUcs2 = 2,
    kEncodingKsc5601 = 3,
  };
  // National language of the GSM 7-bit tables (the values of the header's shift elements).
  enum Gsm7Language : int32_t { kLanguageDefault = 0, kLanguageTurkish = 1, kLanguageSpanish = 2, kLanguagePortuguese = 3 };
  // The tables UTF-8 is converted to GSM 7-bit with. Tables 1 and 3 have no national language
  // element of their own and convert as the default.
  enum Ucs2ToGsm7Tables : int32_t {
    kGsm7Default = 0,        // default alphabet + extension table
    kGsm7Latin1 = 1,         // as the default
    kGsm7TurkishShift = 2,   // default alphabet + Turkish single shift
    kGsm7Greek = 3,          // as the default
  };

  struct DataCodingScheme {
    MessageClass messageClass = kNoClass;
    MessageEncoding encoding = kEncodingGsm7;
    bool compressed = false;
    bool mwiPresent = false;
    bool mwiActive = false;
    bool automaticDeletion = false;  // group 01xx: delete once read
    bool discard = false;            // group 1100: message-waiting indication, discard the text
  };

  // ---- hexadecimal source ----
  // Converts `hex` to octets at once: a pair with a non-hex character ends the data, an odd last
  // digit is ignored.
  void setHexSource(std::string_view hex);
  // The next octet, -1 past the end.
  int readOctet() {
    return fPosition < fOctets.size() ? static_cast<uint8_t>(fOctets[fPosition++]) : -1;
  }
  size_t octetsLeft() const { return fOctets.size() - fPosition; }
  size_t hexDigitsLeft() const { return 2 * octetsLeft(); }
  // The unread octets; `consume` moves past some of them.
  std::string_view remaining() const { return std::string_view(fOctets).substr(fPosition); }
  void consume(size_t octets) { fPosition += octets < octetsLeft() ? octets : octetsLeft(); }

  // Octets of `hex` by the rule of setHexSource.
  static std::string hexToOctets(std::string_view hex);
  // Lower-case hex digits, appended.
  static void appendHex(std::string& out, const void* bytes, size_t length);
  static std::string toHex(std::string_view octets);

  // ---- GSM 7-bit ----
  // Septets (one per octet, 0-127) to UTF-8 with the locking-shift and single-shift tables of a
  // national language (0 default/extension). ESC and a code the single-shift table lacks gives
  // that code of the locking table; ESC ESC and a trailing ESC give a space.
  static void gsm7ToUtf8(const uint8_t* septets, size_t count, int32_t lockingTable, int32_t singleShiftTable,
                         std::string& out);
  // UTF-8 to septets (appended, an extension character as ESC and its code); a character in
  // both tables is written from the main one, a character in neither as '?'. A malformed byte
  // reads as U+FFFD (so as '?'). True when every character converted.
  static bool utf8ToGsm7(std::string_view utf8, Ucs2ToGsm7Tables table, std::vector<uint8_t>& septets);
  // Whether every character of `utf8` converts with `table`.
  static bool canConvertToGsm7(std::string_view utf8, Ucs2ToGsm7Tables table);
  // Bits one character takes: 14 for a character of the shift table only, else 7 ('?' included).
  static int getGsm7EncodedSize(uint32_t codePoint, Ucs2ToGsm7Tables table);
  static size_t countSeptetsInMessage(std::string_view utf8, Ucs2ToGsm7Tables table);
  // UTF-16 units of `utf8`: 2 for a character outside the basic plane.
  static size_t countCharactersInUtf8Message(std::string_view utf8);

  // Packs `count` septets from start position `startPosition` (0-6), appending the octets (the
  // fill bits of the first one zero). No septets give nothing.
  static void packSeptets(const uint8_t* septets, size_t count, int startPosition, std::string& out);
  // Unpacks up to `count` septets from `octets` at start position `startPosition`; stops at the
  // first septet the data does not hold whole.
  static void unpackSeptets(std::string_view octets, size_t count, int startPosition, std::vector<uint8_t>& out);

  // ---- UCS-2 ----
  // Big-endian UTF-16 to UTF-8: a surrogate pair is one character, a lone surrogate U+FFFD, an
  // odd last octet is ignored.
  static void ucs2ToUtf8(std::string_view octets, std::string& out);
  // UTF-8 to big-endian UTF-16, appended (a malformed byte as U+FFFD).
  static void utf8ToUcs2(std::string_view utf8, std::string& out);

  // ---- KS C 5601 (code page 949) ----
  static std::string ksc5601ToUtf8(std::string_view octets);  // U+FFFD for invalid sequences
  // "?" for a character the code page lacks; nothing for malformed UTF-8.
  static std::optional<std::string> utf8ToKsc5601(std::string_view utf8);
  // Octets one character takes in code page 949 (1 for its "?").
  static size_t ksc5601EncodedSize(uint32_t codePoint);

  // ---- data coding scheme (TS 23.038 section 4) ----
  static DataCodingScheme decodeSmsDataCodingScheme(uint8_t dcs);

 private:
  std::string fOctets;
  size_t fPosition = 0;
};

}  // namespace hvu
