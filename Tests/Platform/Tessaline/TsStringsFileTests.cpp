// The ".strings" text form of localization tables, and the table file reader that takes either it
// or a property list.
#include "Platform/Tessaline/TsStringsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUnicode.h"
#include "Tests/Platform/Tessaline/Utf16Text.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using Table = std::map<std::string, std::string>;

// Decodes the UTF-8 text to code points first, so a character outside the basic plane can become a
// surrogate pair; `little` picks the byte order of the units and of the mark in front of them.
std::string utf16(const std::string& utf8, bool little) {
  return tstest::utf16WithMark(ts::unicode::decode(utf8), little);
}

// Runs the text parser on raw bytes and copies its dictionary into a std::map, so expected tables
// can be written as literals and compared whatever order the entries came in. The length is passed
// explicitly because UTF-16 input holds zero bytes. A null dictionary becomes nullopt, which keeps
// a refused input apart from a valid empty table.
std::optional<Table> parse(const std::string& bytes, std::string* why = nullptr) {
  auto d = TsDictionarySharedRef::adopt(TsStringsFileCreateDictionaryWithBytes(bytes.data(), bytes.size(), why));
  if (!d) return std::nullopt;
  Table t;
  // Keys and values are copied into std::string here, since `d` gives up its reference to the
  // dictionary when the function returns.
  TsDictionaryApply(d, [&](TsStringRef k, TsTypeRef v) {
    t[std::string(TsStringGetView(k))] = std::string(TsStringGetView(hvu::ts::as<TsStringRef>(v)));
  });
  return t;
}

// One table that uses the mark, both comment forms, an entry without spaces, a raw two-byte key,
// and a value mixing \U escapes with a raw four-byte character. "\\U00E9" reaches the parser as
// six characters to be unescaped, while "\xC3\xA9" is already the encoded letter.
const char kSample[] =
    "\xEF\xBB\xBF"
    "/* Alert buttons */\n"
    "\"OK\" = \"D'accord\";\n"
    "\"Cancel\"=\"Annuler\"; // the other button\n"
    "\"Caf\xC3\xA9\" = \"\\U00E9t\\U00E9 \xF0\x9F\x98\x80\";\n";

// Six files holding the same three entries are read through the one table reader, and each result
// must equal the dictionary the property lists were written from.
TEST(StringsFile, EveryEncodingAndAPropertyListGiveTheSameTable) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/t"));
  // The mark takes three bytes, so the text proper starts at offset 3.
  const std::string utf8(kSample + 3);  // without the mark
  const Table want = {{"OK", "D'accord"}, {"Cancel", "Annuler"}, {"Caf\xC3\xA9", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"}};

  auto xml = TsDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : want) {
    auto ks = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(k));
    auto vs = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(v));
    // The holder has the immutable type, but the object was made by TsDictionaryCreateMutable, so
    // it can still be filled through the cast.
    TsDictionarySetValue(const_cast<TsMutableDictionaryRef>(static_cast<TsDictionaryRef>(xml.get())), ks, vs);
  }
  std::string error;
  ASSERT_TRUE(TsPropertyListWriteToFile(xml, "/t/xml.strings", kTsPropertyListXMLFormat, &error)) << error;
  ASSERT_TRUE(TsPropertyListWriteToFile(xml, "/t/bin.strings", kTsPropertyListBinaryFormat, &error)) << error;

  // The UTF-16 files are built from the text without its mark because utf16() puts one in front
  // itself; starting from kSample would give them two.
  const std::map<std::string, std::string> files = {
      {"/t/plain.strings", utf8},
      {"/t/bom.strings", kSample},
      {"/t/le.strings", utf16(utf8, true)},
      {"/t/be.strings", utf16(utf8, false)},
  };
  for (const auto& [path, bytes] : files) wdtest::writeFile(root(path), bytes);

  for (const char* path : {"/t/xml.strings", "/t/bin.strings", "/t/plain.strings", "/t/bom.strings",
                           "/t/le.strings", "/t/be.strings"}) {
    SCOPED_TRACE(path);
    std::string why;
    auto got = TsDictionarySharedRef::adopt(TsStringsTableCopyDictionaryFromFile(path, &why));
    ASSERT_TRUE(got) << why;
    EXPECT_TRUE(TsEqual(got, xml)) << TsDescription(got);
  }
}

// Covers three ways to fail: no file, a well-formed property list whose root is an array, and text
// that is neither a property list nor a complete table.
TEST(StringsFile, TheReaderRefusesMissingFilesAndOtherRootTypes) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/t"));
  std::string why;
  EXPECT_EQ(TsStringsTableCopyDictionaryFromFile("/t/none.strings", &why), nullptr);
  EXPECT_FALSE(why.empty());
  auto array = hvu::ts::TsArraySharedRef::adopt(TsArrayCreate(nullptr, 0));
  ASSERT_TRUE(TsPropertyListWriteToFile(array, "/t/array.strings", kTsPropertyListXMLFormat, nullptr));
  EXPECT_EQ(TsStringsTableCopyDictionaryFromFile("/t/array.strings", &why), nullptr);
  // The entry lacks its closing semicolon, so the text form refuses it as well.
  wdtest::writeFile(root("/t/broken.strings"), "\"a\" = \"b\"");
  EXPECT_EQ(TsStringsTableCopyDictionaryFromFile("/t/broken.strings", &why), nullptr);
  EXPECT_NE(why.find("strings table"), std::string::npos) << why;
}

TEST(StringsFile, GrammarOfEntriesEscapesAndComments) {
  // The literal "\xC3\x89" "A" is split on purpose: A is a hex digit, and unsplit it would be
  // taken into the \x89 escape.
  struct Case {
    const char* name;
    std::string text;
    Table want;
  } cases[] = {
      {"empty", "", {}},
      {"only white space and comments", " \n\t/* a */ // b\n/**/", {}},
      {"a mark alone", "\xEF\xBB\xBF", {}},
      {"no space at all", "\"a\"=\"b\";\"c\"=\"d\";", {{"a", "b"}, {"c", "d"}}},
      {"comments between every token", "/*1*/\"a\"/*2*/=//3\n\"b\"/*4*/;", {{"a", "b"}}},
      {"comment marks inside quotes are text", "\"a//b\" = \"/* c */\";", {{"a//b", "/* c */"}}},
      {"block comments do not nest", "/* /* */ \"a\" = \"b\";", {{"a", "b"}}},
      {"simple escapes", "\"k\" = \"q\\\"b\\\\s\\nn\\tt\\rr\";", {{"k", "q\"b\\s\nn\tt\rr"}}},
      {"\\U of one unit, either case", "\"k\" = \"\\U00e9\\U00C9\\U0041\";", {{"k", "\xC3\xA9\xC3\x89" "A"}}},
      {"\\U surrogate pair is one character", "\"k\" = \"\\UD83D\\UDE00\";", {{"k", "\xF0\x9F\x98\x80"}}},
      {"line feeds inside quotes stay", "\"k\" = \"a\nb\";", {{"k", "a\nb"}}},
      {"an empty key and value", "\"\" = \"\";", {{"", ""}}},
      {"a later duplicate replaces", "\"k\" = \"1\"; \"j\" = \"x\"; \"k\" = \"2\";", {{"k", "2"}, {"j", "x"}}},
      {"a comment to the end of the file", "\"a\" = \"b\"; // last", {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    auto got = parse(c.text, &why);
    // Stops the test on a refused input, because the next line dereferences the optional.
    ASSERT_TRUE(got) << why;
    EXPECT_EQ(*got, c.want);
  }
}

// One fault makes the whole input fail, even when complete entries come before it: the stray ";"
// case gives null, not a table with "a" in it.
TEST(StringsFile, EachMalformedInputGivesNull) {
  // The UTF-16 cases pass their length because a plain literal would end at its first zero byte.
  // In the odd-byte case, five bytes are the mark, one whole unit (22 00) and half of another.
  // "\xC0\xAF" is a slash spelled in two bytes, and "\xED\xA0\x80" would decode to the surrogate
  // D800.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"missing =", "\"a\" \"b\";"},
      {"missing ;", "\"a\" = \"b\""},
      {"missing ; before the next entry", "\"a\" = \"b\" \"c\" = \"d\";"},
      {"missing closing quote", "\"a\" = \"b;"},
      {"backslash at the end", "\"a\" = \"b\\"},
      {"unquoted key", "a = \"b\";"},
      {"unquoted value", "\"a\" = b;"},
      {"a stray ;", "\"a\" = \"b\";;"},
      {"unterminated block comment", "\"a\" = \"b\"; /* open"},
      {"unterminated comment mid-entry", "\"a\" /* = \"b\";"},
      {"a lone slash", "\"a\" = \"b\"; /"},
      {"unknown escape", "\"a\" = \"\\x41\";"},
      {"escaped quote-less U", "\"a\" = \"\\u0041\";"},
      {"\\U with three digits", "\"a\" = \"\\U041\";"},
      {"\\U with a non-digit", "\"a\" = \"\\U00G1\";"},
      {"lone high surrogate escape", "\"a\" = \"\\UD83D\";"},
      {"high surrogate before a plain unit", "\"a\" = \"\\UD83D\\U0041\";"},
      {"lone low surrogate escape", "\"a\" = \"\\UDE00\";"},
      {"bad UTF-8 byte", "\"a\" = \"\xFF\";"},
      {"overlong UTF-8", "\"a\" = \"\xC0\xAF\";"},
      {"UTF-8 encoded surrogate", "\"a\" = \"\xED\xA0\x80\";"},
      {"cut UTF-8 sequence", "\"a\" = \"\xE2\x82"},
      {"UTF-16 LE with an odd byte", std::string("\xFF\xFE\x22\x00\x61", 5)},
      {"UTF-16 BE lone surrogate", std::string("\xFE\xFF\xD8\x3D\x00\x22", 6)},
      {"UTF-16 LE lone surrogate at the end", std::string("\xFF\xFE\x3D\xD8", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so a reason left by an earlier case can't satisfy the check below.
    std::string why;
    EXPECT_EQ(parse(c.text, &why), std::nullopt);
    EXPECT_FALSE(why.empty());
  }
}

// The key's character needs two UTF-16 units (D83D DE00) and the value's needs one (20AC), so
// pairs must be joined in both byte orders before the text becomes UTF-8.
TEST(StringsFile, UTF16TextKeepsCharactersOutsideTheBasicPlane) {
  for (bool little : {true, false}) {
    auto got = parse(utf16("\"\xF0\x9F\x98\x80\" = \"\xE2\x82\xAC\";", little));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Table{{"\xF0\x9F\x98\x80", "\xE2\x82\xAC"}}));
  }
}

}  // namespace
