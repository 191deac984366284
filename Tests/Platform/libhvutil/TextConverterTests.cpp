// The short-message text conversions against tables transcribed from 3GPP TS 23.038 (kept
// apart from the production tables on purpose), and the packing, UCS-2, code page 949 and data
// coding scheme cases worked out by hand.
#include "Platform/libhvutil/TextConverter.h"

#include "Platform/libhvutil/CharsetConverter.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using hvu::TextConverter;

std::string hex(const std::string& octets) { return TextConverter::toHex(octets); }
std::string octets(const char* hexText) { return TextConverter::hexToOctets(hexText); }

using Table = std::map<int, std::string>;  // code -> character (UTF-8)

// TS 23.038 6.2.1: the default alphabet.
Table defaultAlphabet() {
  const char* low[32] = {"@", "£", "$", "¥", "è", "é", "ù", "ì", "ò", "Ç", "\n", "Ø", "ø", "\r", "Å", "å",
                         "Δ", "_", "Φ", "Γ", "Λ", "Ω", "Π", "Ψ", "Σ", "Θ", "Ξ", "",  "Æ", "æ", "ß", "É"};
  Table t;
  for (int i = 0; i < 32; ++i) {
    if (i != 0x1B) t[i] = low[i];
  }
  for (int i = 0x20; i < 0x80; ++i) t[i] = std::string(1, static_cast<char>(i));
  t[0x24] = "¤";
  t[0x40] = "¡";
  t[0x5B] = "Ä"; t[0x5C] = "Ö"; t[0x5D] = "Ñ"; t[0x5E] = "Ü"; t[0x5F] = "§";
  t[0x60] = "¿";
  t[0x7B] = "ä"; t[0x7C] = "ö"; t[0x7D] = "ñ"; t[0x7E] = "ü"; t[0x7F] = "à";
  return t;
}

// 6.2.1.1: the extension table.
Table extension() {
  return {{0x0A, "\f"}, {0x14, "^"}, {0x28, "{"}, {0x29, "}"}, {0x2F, "\\"},
          {0x3C, "["},  {0x3D, "~"}, {0x3E, "]"}, {0x40, "|"}, {0x65, "€"}};
}

Table with(Table base, const Table& changes) {
  for (const auto& [code, ch] : changes) base[code] = ch;
  return base;
}

// A.3: locking shift tables by language (0 default, 1 Turkish, 2 Spanish, 3 Portuguese).
Table lockingTable(int language) {
  switch (language) {
    case 1:
      return with(defaultAlphabet(), {{0x04, "€"}, {0x07, "ı"}, {0x0B, "Ğ"}, {0x0C, "ğ"},
                                      {0x1C, "Ş"}, {0x1D, "ş"}, {0x40, "İ"}, {0x60, "ç"}});
    case 3:
      return with(defaultAlphabet(),
                  {{0x04, "ê"}, {0x06, "ú"}, {0x07, "í"}, {0x08, "ó"}, {0x09, "ç"}, {0x0B, "Ô"},
                   {0x0C, "ô"}, {0x0E, "Á"}, {0x0F, "á"}, {0x12, "ª"}, {0x13, "Ç"}, {0x14, "À"},
                   {0x15, "∞"}, {0x16, "^"}, {0x17, "\\"}, {0x18, "€"}, {0x19, "Ó"}, {0x1A, "|"},
                   {0x1C, "Â"}, {0x1D, "â"}, {0x1E, "Ê"}, {0x24, "º"}, {0x40, "Í"}, {0x5B, "Ã"},
                   {0x5C, "Õ"}, {0x5D, "Ú"}, {0x60, "~"}, {0x7B, "ã"}, {0x7C, "õ"}, {0x7D, "`"}});
    default:
      return defaultAlphabet();
  }
}

// A.2: single shift tables by language.
Table singleShiftTable(int language) {
  switch (language) {
    case 1:
      return with(extension(), {{0x47, "Ğ"}, {0x49, "İ"}, {0x53, "Ş"}, {0x63, "ç"},
                                {0x67, "ğ"}, {0x69, "ı"}, {0x73, "ş"}});
    case 2:
      return with(extension(), {{0x09, "ç"}, {0x41, "Á"}, {0x49, "Í"}, {0x4F, "Ó"}, {0x55, "Ú"},
                                {0x61, "á"}, {0x69, "í"}, {0x6F, "ó"}, {0x75, "ú"}});
    case 3:
      return with(extension(),
                  {{0x05, "ê"}, {0x09, "ç"}, {0x0B, "Ô"}, {0x0C, "ô"}, {0x0E, "Á"}, {0x0F, "á"},
                   {0x12, "Φ"}, {0x13, "Γ"}, {0x15, "Ω"}, {0x16, "Π"}, {0x17, "Ψ"}, {0x18, "Σ"},
                   {0x19, "Θ"}, {0x1F, "Ê"}, {0x41, "À"}, {0x49, "Í"}, {0x4F, "Ó"}, {0x55, "Ú"},
                   {0x5B, "Ã"}, {0x5C, "Õ"}, {0x61, "Â"}, {0x69, "í"}, {0x6F, "ó"}, {0x75, "ú"},
                   {0x7B, "ã"}, {0x7C, "õ"}, {0x7F, "â"}});
    default:
      return extension();
  }
}

std::string decode(const std::vector<uint8_t>& septets, int locking, int shift) {
  std::string out;
  TextConverter::gsm7ToUtf8(septets.data(), septets.size(), locking, shift, out);
  return out;
}

std::vector<uint8_t> encode(const std::string& text, TextConverter::Ucs2ToGsm7Tables table) {
  std::vector<uint8_t> septets;
  TextConverter::utf8ToGsm7(text, table, septets);
  return septets;
}

TEST(TextConverterGsm7, EveryCodeOfEachLockingAndSingleShiftPairDecodesAsTheTables) {
  for (int locking = 0; locking < 4; ++locking) {
    for (int shift = 0; shift < 4; ++shift) {
      Table main = lockingTable(locking);
      Table ext = singleShiftTable(shift);
      for (int code = 0; code < 128; ++code) {
        SCOPED_TRACE(testing::Message() << "locking " << locking << " shift " << shift << " code " << code);
        if (code != 0x1B) {
          EXPECT_EQ(decode({uint8_t(code)}, locking, shift), main[code]);
        }
        std::string expected = code == 0x1B ? " " : ext.count(code) ? ext[code] : main[code];
        EXPECT_EQ(decode({0x1B, uint8_t(code)}, locking, shift), expected);
      }
    }
  }
}

TEST(TextConverterGsm7, EveryCharacterOfEachEncodingTableGoesToSeptetsAndBack) {
  struct Case {
    TextConverter::Ucs2ToGsm7Tables table;
    int shiftLanguage;
  } cases[] = {{TextConverter::kGsm7Default, 0},
               {TextConverter::kGsm7Latin1, 0},
               {TextConverter::kGsm7TurkishShift, 1},
               {TextConverter::kGsm7Greek, 0}};
  for (const auto& c : cases) {
    Table main = defaultAlphabet();
    for (const auto& [code, ch] : main) {
      EXPECT_EQ(encode(ch, c.table), std::vector<uint8_t>{uint8_t(code)}) << c.table << " " << code;
      EXPECT_EQ(TextConverter::countSeptetsInMessage(ch, c.table), 1u);
    }
    for (const auto& [code, ch] : singleShiftTable(c.shiftLanguage)) {
      std::vector<uint8_t> septets = encode(ch, c.table);
      bool inMain = false;
      for (const auto& [mainCode, mainCh] : main) inMain |= mainCh == ch;
      if (inMain) {
        EXPECT_EQ(septets.size(), 1u) << "in both tables, written from the main one: " << ch;
      } else {
        EXPECT_EQ(septets, (std::vector<uint8_t>{0x1B, uint8_t(code)})) << c.table << " " << ch;
        EXPECT_EQ(TextConverter::countSeptetsInMessage(ch, c.table), 2u);
      }
      EXPECT_EQ(decode(septets, 0, c.shiftLanguage), ch);
    }
  }
}

TEST(TextConverterGsm7, CharactersOutsideTheTablesBecomeQuestionMarks) {
  std::vector<uint8_t> septets;
  EXPECT_FALSE(TextConverter::utf8ToGsm7("a中ş", TextConverter::kGsm7Default, septets));
  EXPECT_EQ(septets, (std::vector<uint8_t>{'a', '?', '?'}));
  EXPECT_FALSE(TextConverter::canConvertToGsm7("a中", TextConverter::kGsm7Default));
  EXPECT_FALSE(TextConverter::canConvertToGsm7("ş", TextConverter::kGsm7Default));
  EXPECT_TRUE(TextConverter::canConvertToGsm7("ş€{", TextConverter::kGsm7TurkishShift));
  EXPECT_FALSE(TextConverter::canConvertToGsm7("a\xff", TextConverter::kGsm7Default));  // malformed byte
  EXPECT_EQ(encode("\xff", TextConverter::kGsm7Default), std::vector<uint8_t>{'?'});
}

TEST(TextConverterGsm7, SizesAndCounts) {
  EXPECT_EQ(TextConverter::getGsm7EncodedSize('a', TextConverter::kGsm7Default), 7);
  EXPECT_EQ(TextConverter::getGsm7EncodedSize(0x20AC, TextConverter::kGsm7Default), 14);
  EXPECT_EQ(TextConverter::getGsm7EncodedSize(0x4E2D, TextConverter::kGsm7Default), 7);  // written as '?'
  EXPECT_EQ(TextConverter::countSeptetsInMessage("a€", TextConverter::kGsm7Default), 3u);
  EXPECT_EQ(TextConverter::countCharactersInUtf8Message("a😀"), 3u);
  EXPECT_EQ(TextConverter::countCharactersInUtf8Message(""), 0u);
}

TEST(TextConverterGsm7, EscapeRules) {
  EXPECT_EQ(decode({0x1B, 0x41}, 0, 1), "A");          // Turkish single shift lacks 0x41
  EXPECT_EQ(decode({0x1B, 0x1B, 'a'}, 0, 0), " a");    // ESC ESC
  EXPECT_EQ(decode({'a', 0x1B}, 0, 0), "a ");          // trailing ESC
  EXPECT_EQ(decode({0x1B, 0x04}, 1, 0), "€");          // falls back to the Turkish locking table
}

TEST(TextConverterPacking, HandWorkedPackings) {
  struct Case {
    std::string text;
    TextConverter::Ucs2ToGsm7Tables table;
    int start;
    const char* packed;
  } cases[] = {
      {"hellohello", TextConverter::kGsm7Default, 0, "e8329bfd4697d9ec37"},
      {"hello", TextConverter::kGsm7Default, 6, "d06536fb0d"},  // after a 6-octet header: 1 fill bit
      {"ş", TextConverter::kGsm7TurkishShift, 4, "d8cc01"},     // septets 1B 73
      {"", TextConverter::kGsm7Default, 3, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> septets = encode(c.text, c.table);
    std::string out;
    TextConverter::packSeptets(septets.data(), septets.size(), c.start, out);
    EXPECT_EQ(hex(out), c.packed) << c.text;
    std::vector<uint8_t> back;
    TextConverter::unpackSeptets(out, septets.size(), c.start, back);
    EXPECT_EQ(back, septets) << c.text;
  }
}

TEST(TextConverterPacking, SevenAndEightSeptetsFillSevenOctets) {
  for (size_t count : {7u, 8u}) {
    std::vector<uint8_t> septets(count, 0x7F);
    std::string out;
    TextConverter::packSeptets(septets.data(), count, 0, out);
    EXPECT_EQ(out.size(), 7u);
    EXPECT_EQ(hex(out), count == 8 ? "ffffffffffffff" : "ffffffffffff01");
    std::vector<uint8_t> back;
    TextConverter::unpackSeptets(out, 8, 0, back);
    EXPECT_EQ(back.size(), 8u);  // seven octets always hold eight septets
  }
}

TEST(TextConverterPacking, UnpackingNeverReadsPastTheData) {
  std::string data = octets("e8329bfd4697d9ec37");
  for (size_t length = 0; length <= data.size(); ++length) {
    for (int start = 0; start < 7; ++start) {
      std::string cut = data.substr(0, length);
      std::vector<uint8_t> out;
      TextConverter::unpackSeptets(cut, 200, start, out);  // ASan watches the reads
      size_t fill = (7 - start) % 7;
      EXPECT_EQ(out.size(), 8 * length > fill ? (8 * length - fill) / 7 : 0u);
    }
  }
}

TEST(TextConverterUcs2, SurrogatesBothWays) {
  std::string out;
  TextConverter::utf8ToUcs2("😀€", out);
  EXPECT_EQ(hex(out), "d83dde0020ac");
  struct Case {
    const char* ucs2;
    std::string text;
  } cases[] = {
      {"d83dde00", "😀"},
      {"d800", "\xef\xbf\xbd"},        // lone high surrogate
      {"de000041", "\xef\xbf\xbd" "A"},  // lone low surrogate
      {"d8000041", "\xef\xbf\xbd" "A"},  // high surrogate without its low one
      {"004100", "A"},                 // odd last octet ignored
  };
  for (const auto& c : cases) {
    std::string text;
    TextConverter::ucs2ToUtf8(octets(c.ucs2), text);
    EXPECT_EQ(text, c.text) << c.ucs2;
  }
}

TEST(TextConverterKsc5601, CodePage949) {
  EXPECT_EQ(hex(TextConverter::utf8ToKsc5601("가").value_or("")), "b0a1");
  EXPECT_EQ(hex(TextConverter::utf8ToKsc5601("😀").value_or("")), "3f");
  EXPECT_FALSE(TextConverter::utf8ToKsc5601("\xea\xb0").has_value());
  EXPECT_EQ(TextConverter::ksc5601ToUtf8(octets("b0a1")), "가");
  EXPECT_EQ(TextConverter::ksc5601EncodedSize(0xAC00), 2u);
}

TEST(TextConverterKsc5601, EncodedSizesAgreeWithTheConverterOverTheWholePlane) {
  hvu::CharsetConverter converter("CP949");
  size_t mismatches = 0;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    const size_t expected = converter.encodedSize(cp);
    if (TextConverter::ksc5601EncodedSize(cp) != expected && ++mismatches < 5) {
      ADD_FAILURE() << "U+" << std::hex << cp << ": " << TextConverter::ksc5601EncodedSize(cp) << " not " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(TextConverter::ksc5601EncodedSize(0x1F600), 1u);  // outside the plane: its "?"
}

TEST(TextConverterHex, SourceReadsOctetsAndStopsAtTheFirstBadPair) {
  TextConverter in;
  in.setHexSource("0aFf1g22");
  EXPECT_EQ(in.hexDigitsLeft(), 4u);
  EXPECT_EQ(in.readOctet(), 0x0a);
  EXPECT_EQ(in.readOctet(), 0xff);
  EXPECT_EQ(in.hexDigitsLeft(), 0u);
  EXPECT_EQ(in.readOctet(), -1);
  in.setHexSource("123");  // odd last digit ignored
  EXPECT_EQ(in.readOctet(), 0x12);
  EXPECT_EQ(in.readOctet(), -1);
  EXPECT_EQ(TextConverter::toHex(std::string("\x01\xAB", 2)), "01ab");
}

TEST(TextConverterDcs, DataCodingSchemes) {
  using T = TextConverter;
  struct Case {
    int dcs;
    T::MessageEncoding encoding;
    T::MessageClass messageClass;
    bool compressed, mwiPresent, mwiActive, automaticDeletion, discard;
  } cases[] = {
      {0x00, T::kEncodingGsm7, T::kNoClass, false, false, false, false, false},
      {0x08, T::kEncodingUcs2, T::kNoClass, false, false, false, false, false},
      {0x04, T::kEncoding8Bit, T::kNoClass, false, false, false, false, false},
      {0x11, T::kEncodingGsm7, T::kClass1, false, false, false, false, false},
      {0x16, T::kEncoding8Bit, T::kClass2, false, false, false, false, false},
      {0x20, T::kEncodingGsm7, T::kNoClass, true, false, false, false, false},
      {0x48, T::kEncodingUcs2, T::kNoClass, false, false, false, true, false},
      {0x0C, T::kEncodingGsm7, T::kNoClass, false, false, false, false, false},
      {0x84, T::kEncodingKsc5601, T::kNoClass, false, false, false, false, false},
      {0x80, T::kEncodingGsm7, T::kNoClass, false, false, false, false, false},
      {0xC8, T::kEncodingGsm7, T::kNoClass, false, true, true, false, true},
      {0xC9, T::kEncodingGsm7, T::kNoClass, false, false, false, false, true},
      {0xD0, T::kEncodingGsm7, T::kNoClass, false, true, false, false, false},
      {0xE8, T::kEncodingUcs2, T::kNoClass, false, true, true, false, false},
      {0xF0, T::kEncodingGsm7, T::kClass0, false, false, false, false, false},
      {0xF6, T::kEncoding8Bit, T::kClass2, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    T::DataCodingScheme d = T::decodeSmsDataCodingScheme(static_cast<uint8_t>(c.dcs));
    SCOPED_TRACE(testing::Message() << "dcs " << std::hex << c.dcs);
    EXPECT_EQ(d.encoding, c.encoding);
    EXPECT_EQ(d.messageClass, c.messageClass);
    EXPECT_EQ(d.compressed, c.compressed);
    EXPECT_EQ(d.mwiPresent, c.mwiPresent);
    EXPECT_EQ(d.mwiActive, c.mwiActive);
    EXPECT_EQ(d.automaticDeletion, c.automaticDeletion);
    EXPECT_EQ(d.discard, c.discard);
  }
}

}  // namespace
