/*
 * Checks the charset table by walking it and feeding each row back through the lookups, then
 * checks convertCharset, which rewrites a string in place. Charsets are passed as numbers, such as
 * 106 for utf-8 and 4 for iso-8859-1. The conversion tests look at three results together: the
 * return value, the text afterwards and the captured log. A false return has two meanings, nothing
 * to convert or a failure, and the log line tells them apart.
 */
#include "mms/MmsCharsets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ZIV/Modules/SMS/Source/MessagingLog.h"

namespace {

TEST(MmsCharsetTable, EveryRowByNumberAndByName) {
  ASSERT_GE(kMmsCharsetTableSize, 2u);
  const MmsCharsetRow& last = kMmsCharsetTable[kMmsCharsetTableSize - 1];
  EXPECT_EQ(last.fMibEnum, 0u);
  EXPECT_STREQ(last.fName, "UNKNOWN");
  EXPECT_EQ(kMmsCharsetTableSize, 54u) << "53 charsets (utf-16 twice) and the terminating row";
  std::set<std::string> names;
  // Stops before the terminating row, whose name has no charset behind it and is checked on its
  // own below.
  for (size_t i = 0; i + 1 < kMmsCharsetTableSize; ++i) {
    const MmsCharsetRow& row = kMmsCharsetTable[i];
    EXPECT_STREQ(mmsCharsetName(row.fMibEnum), row.fName) << row.fMibEnum;
    // As each row's name must lead back to its own number, the two utf-16 rows have to carry the
    // same number.
    EXPECT_EQ(mmsCharsetFromName(row.fName), row.fMibEnum) << row.fName;
    names.insert(row.fName);
    // A row may be known by name and number and still have no converter, as 63 does.
    if (row.fPlatformEncoding == nullptr) continue;
    EXPECT_STREQ(mmsPlatformEncoding(row.fMibEnum), row.fPlatformEncoding);
    // Converting utf-8 to itself returns false, so the round trip below would fail for this row.
    if (row.fMibEnum == 106) continue;
    // Each converter exists: a letter goes there and back.
    std::string text = "A";
    EXPECT_TRUE(convertCharset(text, 106, row.fMibEnum)) << row.fName;
    EXPECT_TRUE(convertCharset(text, row.fMibEnum, 106)) << row.fName;
    EXPECT_EQ(text, "A") << row.fName;
  }
  // 54 rows less the terminating one and the repeated utf-16 leave 52 names.
  EXPECT_EQ(names.size(), kMmsCharsetTableSize - 2) << "names are unique but for utf-16";
  EXPECT_STREQ(mmsCharsetName(0), "UNKNOWN");
  EXPECT_STREQ(mmsCharsetName(9999), "UNKNOWN");
  EXPECT_EQ(mmsCharsetFromName("UTF-8"), 0u) << "case-sensitive";
  EXPECT_EQ(mmsCharsetFromName("UNKNOWN"), 0u);
  EXPECT_STREQ(mmsPlatformEncoding(36), "CP949");
  EXPECT_STREQ(mmsPlatformEncoding(38), "CP949");
  // Charset 63 is in the table without an encoding, while 0 is the number of the terminating row;
  // both give null, not an empty string.
  EXPECT_EQ(mmsPlatformEncoding(63), nullptr);
  EXPECT_EQ(mmsPlatformEncoding(2085), nullptr);
  EXPECT_EQ(mmsPlatformEncoding(0), nullptr);
  EXPECT_STREQ(mmsCharsetName(2250), "windows-1250");
  EXPECT_STREQ(mmsCharsetName(2258), "windows-1258");
}

TEST(ConvertCharset, NoConversionCases) {
  messaging::testing::MmsLogCapture log;
  std::string text = "a\xE2\x82\xAC";
  // Equal charsets and a target of 0 return false without touching the text or logging, so a
  // caller must not take false alone for an error.
  EXPECT_FALSE(convertCharset(text, 106, 106));
  EXPECT_FALSE(convertCharset(text, 106, 0));
  EXPECT_EQ(text, "a\xE2\x82\xAC");
  std::string ascii = "plain";
  // True means that a conversion ran, even if the bytes come out the same.
  EXPECT_TRUE(convertCharset(ascii, 3, 106));
  EXPECT_EQ(ascii, "plain");
  EXPECT_TRUE(log.lines().empty());
}

TEST(ConvertCharset, UnrepresentableCharactersBecomeQuestionMarks) {
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xAC escape.
  std::string text = "a\xE2\x82\xAC" "b";
  EXPECT_TRUE(convertCharset(text, 106, 4));
  // The euro sign's three bytes become a single '?', so five bytes shrink to three and the call
  // still succeeds.
  EXPECT_EQ(text, "a?b");
  std::string cyrillic = "\xD0\x96x";  // Ж
  EXPECT_TRUE(convertCharset(cyrillic, 106, 3));
  EXPECT_EQ(cyrillic, "?x");
}

TEST(ConvertCharset, FailuresKeepTheTextAndAreLogged) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t from;
    uint32_t to;
    const char* line;
  };
  // Empty text counts as a failure here, unlike the silent cases above. \xFF can't occur in utf-8,
  // and \x82 is the first half of a two-byte shift_jis character.
  const Case cases[] = {
      {"not utf-8", "\xFF", 106, 4, "unable to convert from charset utf-8 (106) to iso-8859-1 (4)"},
      {"empty", "", 106, 4, "unable to convert from charset utf-8 (106) to iso-8859-1 (4)"},
      {"unknown target", "abc", 106, 9999, "unable to convert from charset utf-8 (106) to UNKNOWN (9999)"},
      {"no converter", "abc", 63, 106, "unable to convert from charset jis_c6226-1983 (63) to utf-8 (106)"},
      {"cut shift_jis", "\x82", 17, 106, "unable to convert from charset shift_jis (17) to utf-8 (106)"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the count of one line below from including earlier cases.
    messaging::testing::MmsLogCapture log;
    std::string text = c.text;
    EXPECT_FALSE(convertCharset(text, c.from, c.to)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    EXPECT_EQ(log.lines()[0].first, 2) << c.name;
    EXPECT_EQ(log.lines()[0].second, c.line) << c.name;
  }
}

TEST(ConvertCharset, SamplesSurviveARoundTrip) {
  struct Case {
    uint32_t charset;
    std::string utf8;
    std::string encoded;  // empty: not checked
  };
  // The utf-16 sample gives its length of 6 because the text holds zero bytes, where a plain
  // literal would end. Its first two bytes, FE FF, are the mark that the conversion to 1015
  // writes.
  const Case cases[] = {
      {17, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\x93\xFA\x96\x7B\x8C\xEA"},      // 日本語
      {39, "\xE6\x97\xA5\xE6\x9C\xAC a", "\x1B$BF|K\\\x1B(B a"},                     // stateful, shifted back
      {36, "\xED\x95\x9C\xEA\xB8\x80", "\xC7\xD1\xB1\xDB"},                         // 한글
      {38, "\xED\x95\x9C\xEA\xB8\x80", "\xC7\xD1\xB1\xDB"},
      {2084, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xF0\xD2\xC9\xD7\xC5\xD4"},  // Привет
      {1015, "A\xC3\xA9", std::string("\xFE\xFF\x00" "A\x00\xE9", 6)},
  };
  for (const Case& c : cases) {
    std::string text = c.utf8;
    ASSERT_TRUE(convertCharset(text, 106, c.charset)) << c.charset;
    if (!c.encoded.empty()) {
      EXPECT_EQ(text, c.encoded) << c.charset;
    }
    ASSERT_TRUE(convertCharset(text, c.charset, 106)) << c.charset;
    EXPECT_EQ(text, c.utf8) << c.charset;
  }
}

TEST(ConvertCharset, IsoTwentyTwoJpKeepsItsStateAcrossAReplacement) {
  // The euro sign has no place in ISO-2022-JP: the '?' comes after a shift back to ASCII.
  std::string text = "\xE6\x97\xA5\xE2\x82\xAC\xE6\x97\xA5";
  ASSERT_TRUE(convertCharset(text, 106, 39));
  // A '?' written in the two-byte state would be read as half of a character. The output therefore
  // shifts to ASCII for it, shifts back for the second 日, and ends in ASCII.
  EXPECT_EQ(text, "\x1B$BF|\x1B(B?\x1B$BF|\x1B(B");
}

TEST(ConvertCharset, Utf16WithoutAMarkIsBigEndian) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The same two characters three ways: high byte first without a mark, then with each mark. The
  // marks must not show up in the result.
  const Case cases[] = {{"no mark", std::string("\x00" "A\x00\xE9", 4)},
                        {"big-endian mark", std::string("\xFE\xFF\x00" "A\x00\xE9", 6)},
                        {"little-endian mark", std::string("\xFF\xFE" "A\x00\xE9\x00", 6)}};
  for (const Case& c : cases) {
    std::string text = c.bytes;
    ASSERT_TRUE(convertCharset(text, 1015, 106)) << c.name;
    EXPECT_EQ(text, "A\xC3\xA9") << c.name;
  }
  // Three bytes are one whole character and half of the next, which has to fail instead of
  // dropping the tail.
  std::string odd = std::string("\x00" "A\x00", 3);
  EXPECT_FALSE(convertCharset(odd, 1015, 106)) << "a cut character";
}

}  // namespace
