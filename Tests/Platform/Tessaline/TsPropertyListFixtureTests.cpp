// Property-list values through the reader and both writers, against files that python's
// plistlib made (plist-fixtures/, remade with `plist_fixtures.py make plist-fixtures`): every
// value comes back equal, or is refused or left out with a line, and is never cut.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Support/TempRoot.h"

using namespace hvu::ts;

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = std::string(WD_SOURCE_DIR) + "/Tests/Platform/Tessaline/plist-fixtures/";

TsTypeSharedRef S(std::string_view s) { return TsTypeSharedRef::adopt(TsStringCreateWithStdString(s)); }
TsTypeSharedRef I(int64_t v) { return TsTypeSharedRef::adopt(TsNumberCreateInt64(v)); }
TsTypeSharedRef U(uint64_t v) { return TsTypeSharedRef::adopt(TsNumberCreateUInt64(v)); }
TsTypeSharedRef Date(double unix) { return TsTypeSharedRef::adopt(TsDateCreate(unix - kTsAbsoluteTimeIntervalSince1970)); }
TsTypeSharedRef Data() { return TsTypeSharedRef::adopt(TsDataCreate(nullptr, 0)); }
TsTypeSharedRef A(const std::vector<TsTypeSharedRef>& values) {
  TsMutableArrayRef a = TsArrayCreateMutable();
  for (const auto& v : values) TsArrayAppendValue(a, v.get());
  return TsTypeSharedRef::adopt(a);
}
TsTypeSharedRef D(const std::vector<std::pair<std::string, TsTypeSharedRef>>& entries) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  for (const auto& [k, v] : entries) TsDictionarySetValue(d, static_cast<TsStringRef>(S(k).get()), v.get());
  return TsTypeSharedRef::adopt(d);
}
std::string text(const char* s, size_t n) { return std::string(s, n); }

std::string bytesOf(TsDataRef d) {
  return d ? std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(d)), TsDataGetLength(d)) : std::string();
}

TsTypeSharedRef parse(const std::string& bytes, std::string* error = nullptr) {
  return TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, error));
}

struct Case {
  const char* name;
  TsTypeSharedRef binary;                  // what the binary fixture reads as
  TsTypeSharedRef xml;                     // what the XML fixture reads as; null: python writes none
  std::vector<std::string> leftOut;        // root keys left out, each with a line
  const char* xmlRefusal;                  // why our XML writer refuses the binary fixture's value, or null
};

std::vector<Case> cases() {
  const double quarter = 1700000000.25, before2001 = 644241600.5, y2100 = 4102444800.0;
  auto dates = D({{"quarter", Date(quarter)}, {"before 2001", Date(before2001)}, {"whole", Date(y2100)}});
  // plistlib's XML writer drops the fraction itself.
  auto wholeDates = D({{"quarter", Date(1700000000)}, {"before 2001", Date(644241600)}, {"whole", Date(y2100)}});
  auto big = D({{"max", U(UINT64_MAX)}, {"top", U(uint64_t{1} << 63)}, {"below top", I(INT64_MAX)},
                {"min", I(INT64_MIN)}, {"minus one", I(-1)}});
  auto astral = D({{"\U0001F600 key", S("\U0001D11E clef")}, {"\u00e9", S("\u65e5\u672c")},
                   {"\U00010348", A({S("\U0001F4A9")})}});
  auto empty = D({{"array", A({})}, {"dict", D({})}, {"string", S("")}, {"data", Data()}, {"nested", A({A({}), D({})})}});
  return {
      {"nul-in-strings", D({{"s", S(text("a\0b", 3))}, {"only", S(text("\0", 1))}, {"end", S(text("x\0", 2))}}), {},
       {}, "a string holds a NUL character"},
      {"nul-in-keys", D({{text("k\0x", 3), I(1)}, {text("k\0y", 3), I(2)}, {"k", I(3)}}), {}, {},
       "a dictionary key holds a NUL character"},
      {"date-fractions", dates, wholeDates, {}, "a date with a fraction of a second has no XML form"},
      {"uid", D({{"kept", I(1)}}), {}, {"u"}, nullptr},
      {"big-integers", big, big, {}, nullptr},
      {"non-bmp", astral, astral, {}, nullptr},
      {"empty", empty, empty, {}, nullptr},
  };
}

TEST(TsPropertyListFixtures, EveryValueComesBackEqualOrIsRefusedWithALine) {
  wdtest::TempRoot root;
  for (const Case& c : cases()) {
    for (const char* form : {"binary", "xml"}) {
      const TsTypeSharedRef& expected = std::string(form) == "binary" ? c.binary : c.xml;
      const std::string fixture = kFixtures + c.name + "." + form + ".plist";
      SCOPED_TRACE(fixture);
      ASSERT_EQ(fs::exists(fixture), static_cast<bool>(expected));
      if (!expected) continue;

      tstest::LogCapture log;
      std::string error;
      TsTypeSharedRef read = parse(tstest::readFile(fixture), &error);
      ASSERT_TRUE(read) << error;
      EXPECT_TRUE(TsEqual(read.get(), expected.get())) << TsDescription(read.get());
      for (const std::string& key : c.leftOut) {
        EXPECT_TRUE(log.contains("a UID value at '/" + key + "' has no counterpart and is left out"));
      }

      // Written back in each form, python reads the same value (less what was left out).
      for (TsPropertyListFormat out : {kTsPropertyListBinaryFormat, kTsPropertyListXMLFormat}) {
        const bool xml = out == kTsPropertyListXMLFormat;
        SCOPED_TRACE(xml ? "written as XML" : "written as binary");
        std::string why;
        auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(read.get(), out, &why));
        if (xml && c.xmlRefusal && expected.get() == c.binary.get()) {
          EXPECT_FALSE(data);
          EXPECT_EQ(why, c.xmlRefusal);
          continue;
        }
        ASSERT_TRUE(data) << why;
        const std::string ours = root(std::string("/") + c.name + "." + form + (xml ? ".ours.xml" : ".ours.bin"));
        tstest::writeFile(ours, bytesOf(data.get()));
        std::string command = "python3 '" + kFixtures + "plist_fixtures.py' same '" + fixture + "' '" + ours + "'";
        for (const std::string& key : c.leftOut) command += " --drop '" + key + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(TsEqual(parse(bytesOf(data.get())).get(), expected.get())) << "and we read it back";
      }
    }
  }
}

// Values without a counterpart (python writes no null; a UID at the root) and integers wider
// than 64 bits: left out inside a container with a line, or the whole list refused.
TEST(TsPropertyListFixtures, NullsUidsAndWideIntegersAreLeftOutOrRefused) {
  const std::string one("\x10\x01", 2), two("\x10\x02", 2), null("\x00", 1), uid("\x80\x05", 2);
  struct Refusal {
    const char* what;
    std::string bytes;
    const char* error;
  };
  {
    tstest::LogCapture log;
    TsTypeSharedRef read = parse(tstest::assembleBinary({std::string("\xA3\x01\x02\x03", 4), one, null, two}));
    ASSERT_TRUE(read);
    EXPECT_TRUE(TsEqual(read.get(), A({I(1), I(2)}).get())) << TsDescription(read.get());
    EXPECT_TRUE(log.contains("Property list: a null value at '[1]' has no counterpart and is left out"));
  }
  const Refusal refused[] = {
      {"a null root", tstest::assembleBinary({null}), "the root value has no counterpart"},
      {"a UID root", tstest::assembleBinary({uid}), "the root value has no counterpart"},
      {"an integer of 2^64", tstest::assembleBinary({std::string("\x14", 1) + std::string(7, '\0') + "\x01" + std::string(8, '\0')}),
       "an integer wider than 64 bits"},
      {"a lone surrogate", tstest::assembleBinary({std::string("\x61\xD8\x00", 3)}), "a string holds an unpaired UTF-16 surrogate"},
      {"a key that is a number", tstest::assembleBinary({std::string("\xD1\x01\x02", 3), one, two}), "a dictionary key is not a string"},
      {"a NUL reference in XML", "<plist><dict><key>k&#x0;x</key><true/></dict></plist>",
       "a reference to the NUL character"},
      {"a NUL byte in an XML string", std::string("<plist><string>a\0b</string></plist>", 35), "a NUL byte in XML"},
      {"a NUL byte in an XML key", std::string("<plist><dict><key>\0</key><true/></dict></plist>", 47), "a NUL byte in XML"},
  };
  for (const Refusal& r : refused) {
    SCOPED_TRACE(r.what);
    std::string error;
    EXPECT_FALSE(parse(r.bytes, &error));
    EXPECT_EQ(error, r.error);
  }
}

// Damaged copies of the fixtures: each is refused or read, and what is read writes as binary and
// reads back equal (the binary reader and writer agree on everything either accepts).
TEST(TsPropertyListFixtures, DamagedFixturesAreRefusedOrRoundTrip) {
  std::vector<std::string> seeds;
  for (const auto& e : fs::directory_iterator(kFixtures)) {
    if (e.path().extension() == ".plist") seeds.push_back(tstest::readFile(e.path().string()));
  }
  uint64_t x = 88172645463325252ull;  // a fixed xorshift sequence: the same copies every run
  auto rnd = [&] { x ^= x << 13; x ^= x >> 7; x ^= x << 17; return x; };
  for (int i = 0; i < 20000; ++i) {
    std::string s = seeds[rnd() % seeds.size()];
    int n = 1 + rnd() % 4;
    for (int k = 0; k < n; ++k) {
      size_t at = rnd() % s.size();
      switch (rnd() % 3) {
        case 0: s[at] = static_cast<char>(rnd()); break;
        case 1: s.erase(at, 1 + rnd() % 3); if (s.empty()) s = "x"; break;
        case 2: s.insert(at, 1, static_cast<char>(rnd())); break;
      }
    }
    std::string error;
    auto v = TsTypeSharedRef::adopt(TsPropertyListCreateWithBytes(s.data(), s.size(), kTsPropertyListImmutable, nullptr, &error));
    if (v) {
      auto d = TsDataSharedRef::adopt(TsPropertyListCreateData(v.get(), kTsPropertyListBinaryFormat, &error));
      ASSERT_TRUE(d);
      auto again = TsTypeSharedRef::adopt(TsPropertyListCreateWithData(d.get(), kTsPropertyListImmutable, nullptr, &error));
      ASSERT_TRUE(again && TsEqual(again.get(), v.get())) << error;
    }
  }
}
// Every string our XML writer writes reads the same in plistlib as in our reader: as a value and
// as a key, with each character from U+0001 to U+009F (the C0 and C1 controls, U+0085 among them),
// line ends of every kind and the characters around the edges of XML. A text XML cannot hold (the
// C0 controls but tab, line feed and carriage return; U+FFFE, U+FFFF) is refused, never written
// into a file no XML reader takes; the file written is well-formed for xmllint. -0.0 keeps its
// sign in both forms.
TEST(TsPropertyListFixtures, EveryStringTheXmlWriterWritesReadsTheSameInPlistlib) {
  wdtest::TempRoot root;
  auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  std::vector<char32_t> characters;
  for (char32_t c = 0x01; c <= 0x9F; ++c) characters.push_back(c);
  for (char32_t c : {0x2028, 0x2029, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF, 0x1F600}) characters.push_back(c);
  auto refusable = [](char32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF; };

  TsMutableDictionaryRef all = TsDictionaryCreateMutable();
  auto allOwner = TsTypeSharedRef::adopt(all);
  size_t index = 0;
  auto add = [&](const std::string& key, TsTypeSharedRef value) {
    TsDictionarySetValue(all, static_cast<TsStringRef>(S(key).get()), value.get());
  };
  for (char32_t c : characters) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    SCOPED_TRACE(name);
    const std::string inside = "a" + utf8(c) + "b";
    for (bool asKey : {false, true}) {
      TsTypeSharedRef alone = asKey ? D({{inside, I(1)}}) : D({{"s", S(inside)}});
      std::string why;
      auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(alone.get(), kTsPropertyListXMLFormat, &why));
      if (refusable(c)) {
        EXPECT_FALSE(data);
        EXPECT_EQ(why, std::string(asKey ? "a dictionary key holds " : "a string holds ") + name + ", which XML cannot hold");
        continue;
      }
      ASSERT_TRUE(data) << why;
    }
    if (refusable(c)) continue;
    add(std::string("value ") + name, S(inside));
    add(std::string("key ") + name + " " + inside, I(static_cast<int64_t>(++index)));
    add(std::string("alone ") + name, S(utf8(c)));
  }
  const char* texts[] = {"a\tb\nc\rd  ", "\r\n", "\r\r\n", "\n\r", "end\r", "\r", "  lead", "]]>", "&#13;",
                         "&amp;", "<string>", "\r\n\r\n", "\xC2\x85\r\n"};
  for (const char* t : texts) {
    add(std::string("text ") + std::to_string(++index), S(t));
    add(std::string("key ") + t, I(static_cast<int64_t>(index)));
  }
  // No UID in either form: a dictionary of one "CF$UID" stays a dictionary to both readers.
  add("UID-like", D({{"CF$UID", I(5)}}));
  add("negative zero", TsTypeSharedRef::adopt(TsNumberCreateDouble(-0.0)));
  add("zero", TsTypeSharedRef::adopt(TsNumberCreateDouble(0.0)));
  add("zeros", A({TsTypeSharedRef::adopt(TsNumberCreateDouble(0.0)), TsTypeSharedRef::adopt(TsNumberCreateDouble(-0.0)),
                  TsTypeSharedRef::adopt(TsNumberCreateDouble(-1.5)), TsTypeSharedRef::adopt(TsNumberCreateDouble(-0.0))}));

  for (TsPropertyListFormat out : {kTsPropertyListXMLFormat, kTsPropertyListBinaryFormat}) {
    const bool xml = out == kTsPropertyListXMLFormat;
    SCOPED_TRACE(xml ? "written as XML" : "written as binary");
    std::string why;
    auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(all, out, &why));
    ASSERT_TRUE(data) << why;
    const std::string ours = root(xml ? "/ours.xml" : "/ours.bin");
    const std::string theirs = root(xml ? "/plistlib-of-xml.bin" : "/plistlib-of-bin.bin");
    tstest::writeFile(ours, bytesOf(data.get()));
    if (xml) {
      EXPECT_EQ(bytesOf(data.get()).find('\r'), std::string::npos);
      const std::string lint = "xmllint --noout --nonet '" + ours + "'";
      EXPECT_EQ(std::system(lint.c_str()), 0) << lint;
    }
    const std::string command = "python3 '" + kFixtures + "plist_fixtures.py' rewrite '" + ours + "' '" + theirs + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    TsTypeSharedRef ourReading = parse(bytesOf(data.get()));
    TsTypeSharedRef plistlibReading = parse(tstest::readFile(theirs));
    ASSERT_TRUE(ourReading && plistlibReading);
    EXPECT_TRUE(TsEqual(ourReading.get(), all));
    EXPECT_TRUE(TsEqual(plistlibReading.get(), all));
    // Equal numbers compare equal whatever their sign: the signs are read one by one.
    for (const TsTypeSharedRef* read : {&ourReading, &plistlibReading}) {
      auto dict = static_cast<TsDictionaryRef>(read->get());
      auto sign = [](TsTypeRef number) {
        double d = 1;
        EXPECT_TRUE(number && TsNumberGetDouble(static_cast<TsNumberRef>(number), &d));
        return std::signbit(d) ? '-' : '+';
      };
      std::string signs;
      signs += sign(TsDictionaryGetValue(dict, TSSTR("negative zero")));
      signs += sign(TsDictionaryGetValue(dict, TSSTR("zero")));
      auto zeros = static_cast<TsArrayRef>(TsDictionaryGetValue(dict, TSSTR("zeros")));
      ASSERT_TRUE(zeros);
      for (TsIndex i = 0; i < TsArrayGetCount(zeros); ++i) signs += sign(TsArrayGetValueAtIndex(zeros, i));
      EXPECT_EQ(signs, "-++---") << (read == &ourReading ? "our reading" : "plistlib's reading");
    }
  }
}

}  // namespace
