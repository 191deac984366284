// The iconv wrapper: both directions, its "?" and U+FFFD, the size of one character, an unknown
// charset.
#include "Platform/libhvutil/CharsetConverter.h"

#include <gtest/gtest.h>

namespace {

using hvu::CharsetConverter;

TEST(CharsetConverter, EncodesWithAQuestionMarkPerMissingCharacter) {
  struct Case {
    const char* charset;
    std::string utf8;
    std::string octets;
  } cases[] = {
      {"CP949", "\xea\xb0\x80", "\xb0\xa1"},                 // 가
      {"CP949", "a\xf0\x9f\x98\x80" "b", "a?b"},             // 😀 has no code
      {"CP949", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "??"},   // one "?" per character, not per byte
      {"ISO-8859-1", "caf\xc3\xa9", "caf\xe9"},
      {"UTF-16BE", "\xe2\x82\xac", std::string("\x20\xac", 2)},
      {"ISO-8859-1", "", ""},
  };
  for (const auto& c : cases) {
    CharsetConverter converter(c.charset);
    auto out = converter.encode(c.utf8);
    ASSERT_TRUE(out.has_value()) << c.charset << " " << c.utf8;
    EXPECT_EQ(*out, c.octets) << c.charset << " " << c.utf8;
  }
  // The charset's own question mark, not an ASCII byte.
  EXPECT_EQ(CharsetConverter::encodeFromUtf8("UCS-2BE", "\xf0\x9f\x98\x80").value_or("x"),
            std::string("\0?", 2));
}

TEST(CharsetConverter, MalformedUtf8GivesNoResult) {
  CharsetConverter converter("CP949");
  EXPECT_FALSE(converter.encode("a\xff").has_value());
  EXPECT_FALSE(converter.encode("\xea\xb0").has_value());  // cut
  EXPECT_TRUE(converter.encode("a").has_value());          // the converter stays usable
}

TEST(CharsetConverter, DecodesInvalidSequencesAsReplacementCharacters) {
  struct Case {
    const char* charset;
    std::string octets;
    std::string utf8;
  } cases[] = {
      {"CP949", "\xb0\xa1", "\xea\xb0\x80"},
      {"CP949", "\xff" "a", "\xef\xbf\xbd" "a"},        // invalid lead byte, then more text
      {"CP949", "a\xb0", "a\xef\xbf\xbd"},                // cut at the end
      {"ISO-8859-1", "\xe9", "\xc3\xa9"},
      {"UTF-8", "a\x80z", "a\xef\xbf\xbdz"},
  };
  for (const auto& c : cases) {
    auto out = CharsetConverter::decodeToUtf8(c.charset, c.octets);
    ASSERT_TRUE(out.has_value()) << c.charset;
    EXPECT_EQ(*out, c.utf8) << c.charset;
  }
}

TEST(CharsetConverter, TellsTheOctetsOfOneCharacter) {
  CharsetConverter korean("CP949");
  EXPECT_EQ(korean.encodedSize('a'), 1u);
  EXPECT_EQ(korean.encodedSize(0xAC00), 2u);   // 가
  EXPECT_EQ(korean.encodedSize(0x1F600), 1u);  // written as "?"
  EXPECT_EQ(korean.encodedSize(0xD800), 0u);   // no character
  CharsetConverter utf16("UTF-16BE");
  EXPECT_EQ(utf16.encodedSize(0x1F600), 4u);
}

TEST(CharsetConverter, AnUnknownCharsetConvertsNothing) {
  CharsetConverter converter("NO-SUCH-CHARSET");
  EXPECT_FALSE(converter.valid());
  EXPECT_FALSE(converter.encode("a").has_value());
  EXPECT_FALSE(converter.decode("a").has_value());
  EXPECT_EQ(converter.encodedSize('a'), 0u);
}

}  // namespace
