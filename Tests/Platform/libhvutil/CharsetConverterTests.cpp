// The iconv wrapper: both directions, its "?" and U+FFFD, the strict decode, one state through
// a stateful charset, the marked UTF-16 form, the size of one character, an unknown charset.
#include "Platform/libhvutil/CharsetConverter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(CharsetConverter, DecodesStrictlyOrNotAtAll) {
  struct Case {
    const char* charset;
    std::string octets;
    std::optional<std::string> utf8;
  } cases[] = {
      {"CP949", "\xb0\xa1" "a", "\xea\xb0\x80" "a"},
      {"CP949", "", ""},
      {"CP949", "\xff" "a", std::nullopt},  // invalid lead byte
      {"CP949", "a\xb0", std::nullopt},     // cut at the end
      {"UTF-8", "a\x80z", std::nullopt},
      {"SHIFT_JIS", "\x82", std::nullopt},
      {"ISO-2022-JP", "\x1b$BF|\x1b(B?", "\xe6\x97\xa5?"},
  };
  for (const auto& c : cases) {
    CharsetConverter converter(c.charset);
    EXPECT_EQ(converter.decodeStrict(c.octets), c.utf8) << c.charset << " " << c.octets;
  }
  EXPECT_FALSE(CharsetConverter("NO-SUCH-CHARSET").decodeStrict("a").has_value());
}

TEST(CharsetConverter, OneStateRunsThroughAStatefulTextAndItsQuestionMarks) {
  // Neither has the euro sign or 😀: the "?" must come after a shift back to ASCII, and the
  // text must end in ASCII, so that the octets read back as what was written.
  struct Case {
    const char* charset;
    std::string utf8;
    std::string octets;
    std::string readBack;
  } cases[] = {
      {"ISO-2022-JP", "\xe6\x97\xa5\xe2\x82\xac\xe6\x97\xa5",  // 日€日
       "\x1b$BF|\x1b(B?\x1b$BF|\x1b(B", "\xe6\x97\xa5?\xe6\x97\xa5"},
      {"ISO-2022-JP", "\xe6\x97\xa5\xe2\x82\xac", "\x1b$BF|\x1b(B?", "\xe6\x97\xa5?"},
      {"ISO-2022-JP", "\xe6\x97\xa5\xe2\x82\xac" "a\xe2\x82\xac\xe6\x97\xa5",
       "\x1b$BF|\x1b(B?a?\x1b$BF|\x1b(B", "\xe6\x97\xa5?a?\xe6\x97\xa5"},
      {"ISO-2022-KR", "\xed\x95\x9c\xf0\x9f\x98\x80\xed\x95\x9c",  // 한😀한
       "\x1b$)C\x0eGQ\x0f?\x0eGQ\x0f", "\xed\x95\x9c?\xed\x95\x9c"},
  };
  for (const auto& c : cases) {
    CharsetConverter converter(c.charset);
    auto out = converter.encode(c.utf8);
    ASSERT_TRUE(out.has_value()) << c.charset << " " << c.utf8;
    EXPECT_EQ(*out, c.octets) << c.charset << " " << c.utf8;
    EXPECT_EQ(converter.decodeStrict(*out), c.readBack) << c.charset << " " << c.utf8;
    // A second text starts from the initial state again.
    EXPECT_EQ(converter.encode(c.utf8), c.octets) << c.charset << " " << c.utf8;
  }
}

TEST(CharsetConverter, MarkedUtf16ReadsEitherMarkAndWritesBigEndian) {
  constexpr auto kMarked = CharsetConverter::Utf16Form::kMarkedBigEndian;
  struct Case {
    const char* name;
    std::string octets;
    std::optional<std::string> utf8;
  } cases[] = {
      {"no mark", std::string("\x00" "A\x00\xe9", 4), "A\xc3\xa9"},
      {"big-endian mark", std::string("\xfe\xff\x00" "A\x00\xe9", 6), "A\xc3\xa9"},
      {"little-endian mark", std::string("\xff\xfe" "A\x00\xe9\x00", 6), "A\xc3\xa9"},
      {"little-endian pair", std::string("\xff\xfe\x3d\xd8\x00\xde", 6), "\xf0\x9f\x98\x80"},
      {"only a mark", "\xfe\xff", ""},
      {"cut", std::string("\x00" "A\x00", 3), std::nullopt},
      {"cut little-endian", std::string("\xff\xfe" "A\x00\xe9", 5), std::nullopt},
      {"lone surrogate", std::string("\xd8\x3d\x00" "A", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    CharsetConverter converter("UTF-16", kMarked);
    EXPECT_EQ(converter.decodeStrict(c.octets), c.utf8) << c.name;
  }
  // The replacing decode follows the same byte order.
  EXPECT_EQ(CharsetConverter("utf-16", kMarked).decode(std::string("\xff\xfe" "A\x00\xe9", 5)), "A\xef\xbf\xbd");

  CharsetConverter utf16("UTF-16", kMarked);
  EXPECT_EQ(utf16.encode("A\xc3\xa9"), std::string("\xfe\xff\x00" "A\x00\xe9", 6));
  EXPECT_EQ(utf16.encode("\xf0\x9f\x98\x80"), std::string("\xfe\xff\xd8\x3d\xde\x00", 6));
  EXPECT_EQ(utf16.encode(""), std::string("\xfe\xff", 2));
  EXPECT_EQ(utf16.encodedSize('A'), 2u) << "one character, no mark";
  // Other charsets ignore the form.
  EXPECT_EQ(CharsetConverter("UTF-16BE", kMarked).encode("A"), std::string("\x00" "A", 2));
  EXPECT_EQ(CharsetConverter("ISO-8859-1", kMarked).encode("caf\xc3\xa9"), "caf\xe9");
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
