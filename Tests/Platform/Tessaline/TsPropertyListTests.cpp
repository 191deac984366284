/*
 * Checks the property-list reader and writer against each other, against the plistutil tool and
 * against hand-made bytes, in both the XML and the binary form. One sample dictionary feeds the
 * round-trip, interchange and atomic-write tests, and small helpers wrap the library calls so that
 * ownership ends in the returned reference or string. Malformed input comes from builders that lay
 * out binary objects byte by byte or nest tags to a chosen depth. Tests that touch files open a
 * TempRoot first: library calls then take paths such as "/ours.xml", while direct file access and
 * plistutil reach the same file through root(...).
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Support/HostilePlists.h"
#include "Tests/Support/TempRoot.h"

using namespace hvu::ts;

namespace {

// Seconds are counted from 2001-01-01T00:00:00Z, so earlier dates are negative: 3866.5 days before
// it, times 86400, gives -334065600.
constexpr double kDate1990 = -334065600.0;  // 1990-06-01T12:00:00Z
// 36159 days after the start of 2001; the count is above INT32_MAX (2147483647), so a signed
// 32-bit step on the way would corrupt it.
constexpr double kDate2100 = 3124137600.0;  // 2100-01-01T00:00:00Z, beyond 32-bit seconds

// Values here must be writable in both forms, since tests serialise the whole dictionary as XML
// and as binary. That is why both dates are whole seconds and no string holds a NUL; one such
// value would make the XML write fail for the entire sample.
TsDictionarySharedRef everyKind() {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  auto set = [&](const char* k, TsTypeRef v) { TsDictionarySetValueForKey(d, k, v); };
  set("string", makeTsStringFromStdString("héllo € 日本"));
  set("empty string", makeTsStringFromStdString(""));
  set("small", makeTsNumber(int32_t{7}));
  set("negative", makeTsNumber(int64_t{-5}));
  set("int64 max", makeTsNumber(INT64_MAX));
  set("int64 min", makeTsNumber(INT64_MIN));
  set("uint64 max", TsNumberSharedRef::adopt(TsNumberCreateUInt64(UINT64_MAX)));
  set("real", makeTsNumber(-0.125));
  set("tiny real", makeTsNumber(0.1));
  set("huge real", makeTsNumber(1e300));
  set("true", kTsBooleanTrue);
  set("false", kTsBooleanFalse);
  // Includes a zero byte and bytes above 0x7F, so that treating the data as C text or as UTF-8
  // would show up as a difference.
  const uint8_t bytes[] = {0, 1, 2, 0xff, 0x80};
  set("data", makeTsDataFromBytes(bytes, sizeof bytes));
  set("empty data", makeTsDataFromBytes(nullptr, 0));
  set("date 1990", TsDateSharedRef::adopt(TsDateCreate(kDate1990)));
  set("date 2100", TsDateSharedRef::adopt(TsDateCreate(kDate2100)));
  set("clé non-ASCII", makeTsStringFromStdString("value"));
  auto inner = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(inner, "deep", makeTsNumber(int32_t{1}));
  auto list = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(list, inner);
  TsArrayAppendValue(list, makeTsStringFromStdString("second"));
  auto emptyList = TsArraySharedRef::adopt(TsArrayCreate(nullptr, 0));
  TsArrayAppendValue(list, emptyList);
  set("nested", list);
  set("empty dict", TsDictionarySharedRef::adopt(TsDictionaryCreate(nullptr, nullptr, 0)));
  return d;
}

// Takes pointer and size, so zero bytes inside a binary list do not end the input. The reference
// is empty when the bytes are refused, and the root may be of any kind, so callers cast it before
// use.
TsTypeSharedRef parse(const std::string& bytes, TsPropertyListFormat* format = nullptr, std::string* error = nullptr) {
  return TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, format, error));
}

// A refused value comes back as an empty string and its reason is dropped; tests that check the
// reason call TsPropertyListCreateData themselves.
std::string serialise(TsTypeRef v, TsPropertyListFormat format) {
  auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(v, format, nullptr));
  if (!data) return {};
  return std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(data)), TsDataGetLength(data));
}

// Returns the status of the shell command: 0 means the tool ran and succeeded. A missing plistutil
// also gives a non-zero status, so the interchange test fails rather than skips. The tool is a
// separate process and needs the real paths under the temporary root.
int runPlistutil(const std::string& in, const std::string& out, const char* format) {
  std::string cmd = "plistutil -i '" + in + "' -o '" + out + "' -f " + format + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

double dateAt(TsTypeRef dict, const char* key) {
  return TsDateGetAbsoluteTime(as<TsDateRef>(TsDictionaryGetValueForKey(as<TsDictionaryRef>(dict), key)));
}

using tstest::assembleBinary;

// Big-endian bytes, highest first: be(0x0102, 2) shifts by 8 to give 01, then by 0 to give 02. At
// most 8 bytes may be asked for, as a larger shift of a 64-bit value is undefined. Negative
// numbers are cast to uint64_t first, so -2 becomes FF seven times, then FE.
std::string be(uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (i * 8)) & 0xff);
  return s;
}

// Dates and reals share this layout, a marker and then the eight bytes of the double; only the
// marker tells them apart. The memcpy reads the bit pattern without breaking the aliasing rules.
std::string realObject(uint8_t marker, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return std::string(1, static_cast<char>(marker)) + be(bits, 8);
}

}  // namespace

TEST(TsPropertyList, EveryKindRoundTripsInBothForms) {
  auto v = everyKind();
  // The reader is not told the form: it has to recognise it from the bytes and report it through
  // seen.
  for (auto format : {kTsPropertyListXMLFormat, kTsPropertyListBinaryFormat}) {
    std::string bytes = serialise(v, format);
    ASSERT_FALSE(bytes.empty());
    TsPropertyListFormat seen{};
    auto back = parse(bytes, &seen);
    ASSERT_TRUE(back) << format;
    EXPECT_EQ(seen, format);
    EXPECT_TRUE(TsEqual(back, v)) << show(back);
  }
}

TEST(TsPropertyList, FilesOfPlistutilMatch) {
  wdtest::TempRoot root;
  auto v = everyKind();
  ASSERT_TRUE(TsPropertyListWriteToFile(v, "/ours.xml", kTsPropertyListXMLFormat, nullptr));
  ASSERT_TRUE(TsPropertyListWriteToFile(v, "/ours.bin", kTsPropertyListBinaryFormat, nullptr));
  // The conversions cross over, XML to binary and binary to XML, so the tool has to read both of
  // our forms and we have to read both of its.
  ASSERT_EQ(runPlistutil(root("/ours.xml"), root("/theirs.bin"), "bin"), 0);
  ASSERT_EQ(runPlistutil(root("/ours.bin"), root("/theirs.xml"), "xml"), 0);
  for (const char* file : {"/theirs.bin", "/theirs.xml"}) {
    auto back = TsTypeSharedRef::adopt(TsPropertyListCreateFromFile(file, kTsPropertyListImmutable, nullptr, nullptr));
    ASSERT_TRUE(back) << file;
    EXPECT_TRUE(TsEqual(back, v)) << file << "\n" << show(back);
  }
  // The XML text is the tool's own: the same library formats both.
  EXPECT_EQ(tstest::readFile(root("/ours.xml")), tstest::readFile(root("/theirs.xml")));
}

TEST(TsPropertyList, HandWrittenXmlFixture) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>neg</key><integer>-5</integer>\n"
      "<key>max</key><integer>9223372036854775807</integer>\n"
      "<key>min</key><integer>-9223372036854775808</integer>\n"
      "<key>umax</key><integer>18446744073709551615</integer>\n"
      "<key>before</key><date>1990-06-01T12:00:00Z</date>\n"
      "<key>after</key><date>2100-01-01T00:00:00Z</date>\n"
      "<key>real</key><real>-0.125</real>\n"
      "<key>exp</key><real>1e+300</real>\n"
      "<key>text</key><string>a &amp; b &lt;c&gt; \xc3\xa9</string>\n"
      "</dict>\n</plist>\n";
  auto v = parse(xml);
  ASSERT_TRUE(v);
  // A borrowed view of the root: v owns the object and has to outlive d.
  auto d = as<TsDictionaryRef>(v.get());
  int64_t i = 0;
  uint64_t u = 0;
  double r = 0;
  ASSERT_TRUE(convert_copy(d, "neg", i));
  EXPECT_EQ(i, -5);
  ASSERT_TRUE(convert_copy(d, "max", i));
  EXPECT_EQ(i, INT64_MAX);
  ASSERT_TRUE(convert_copy(d, "min", i));
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_FALSE(convert_copy(d, "umax", i));  // not an int64: the unsigned value is kept apart
  ASSERT_TRUE(convert_copy(d, "umax", u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_EQ(dateAt(v, "before"), kDate1990);
  EXPECT_EQ(dateAt(v, "after"), kDate2100);
  ASSERT_TRUE(convert_copy(d, "real", r));
  EXPECT_EQ(r, -0.125);
  ASSERT_TRUE(convert_copy(d, "exp", r));
  EXPECT_EQ(r, 1e300);
  std::string text;
  ASSERT_TRUE(convert_copy(d, "text", text));
  EXPECT_EQ(text, "a & b <c> é");
}

TEST(TsPropertyList, HandWrittenBinaryFixture) {
  // An object's index is its place in this list. Key i pairs with value i + 4: "big" (1) with the
  // 16-byte integer (5), "date" (2) with -100.5 (6), "neg" (3) with -2 (7) and "real" (4) with 0.1
  // (8). Marker and text are separate literals because a hex escape takes in every hex digit after
  // it, so "\x53big" would swallow the b.
  const std::string bin = assembleBinary({
      "\xD4\x01\x02\x03\x04\x05\x06\x07\x08",            // dict of 4: keys 1-4, values 5-8
      "\x53" "big", "\x54" "date", "\x53" "neg", "\x54" "real",
      std::string("\x14", 1) + be(0, 8) + be(UINT64_MAX, 8),  // 16-byte integer: unsigned
      realObject(0x33, -100.5),                               // a date with a negative fraction
      std::string("\x13", 1) + be(static_cast<uint64_t>(-2), 8),
      realObject(0x23, 0.1),
  });
  auto v = parse(bin);
  ASSERT_TRUE(v);
  auto d = as<TsDictionaryRef>(v.get());
  uint64_t u = 0;
  int64_t i = 0;
  double r = 0;
  ASSERT_TRUE(convert_copy(d, "big", u));
  EXPECT_EQ(u, UINT64_MAX);
  ASSERT_TRUE(convert_copy(d, "neg", i));
  EXPECT_EQ(i, -2);
  EXPECT_EQ(dateAt(v, "date"), -100.5);
  ASSERT_TRUE(convert_copy(d, "real", r));
  EXPECT_EQ(r, 0.1);
  // Written back, the exact values survive a binary round trip.
  auto again = parse(serialise(v, kTsPropertyListBinaryFormat));
  EXPECT_TRUE(TsEqual(again, v));
}

TEST(TsPropertyList, XmlHoldsWholeSecondsAndRefusesAFraction) {
  // The XML form stores whole seconds: a fraction is refused, never cut; binary keeps it.
  auto d = TsDateSharedRef::adopt(TsDateCreate(10.75));
  std::string error;
  EXPECT_EQ(TsPropertyListCreateData(d, kTsPropertyListXMLFormat, &error), nullptr);
  EXPECT_EQ(error, "a date with a fraction of a second has no XML form");
  auto bin = parse(serialise(d, kTsPropertyListBinaryFormat));
  // Exact comparison is right here: 10.75 has an exact binary form and the binary list stores all
  // eight bytes of the double.
  EXPECT_EQ(TsDateGetAbsoluteTime(as<TsDateRef>(bin.get())), 10.75);
  auto whole = TsDateSharedRef::adopt(TsDateCreate(-10.0));
  // A negative whole second, 2000-12-31T23:59:50Z, is accepted by the XML form. The temporary that
  // parse returns lives until the end of the full statement, so the borrowed pointer from get()
  // stays valid for the read.
  EXPECT_EQ(TsDateGetAbsoluteTime(as<TsDateRef>(parse(serialise(whole, kTsPropertyListXMLFormat)).get())), -10.0);
}

TEST(TsPropertyList, MutabilityOfParsedContainers) {
  std::string xml = serialise(everyKind(), kTsPropertyListXMLFormat);
  auto frozen = parse(xml);
  // cast gives null when the object is not of the asked type, which makes it usable as a test of
  // mutability.
  EXPECT_FALSE(cast<TsMutableDictionaryRef>(frozen));
  auto mut = TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListMutableContainersAndLeaves, nullptr, nullptr));
  auto md = cast<TsMutableDictionaryRef>(mut);
  ASSERT_TRUE(md);
  // Mutability must reach below the root: the nested array as a container, and the data as a leaf.
  EXPECT_TRUE(cast<TsMutableArrayRef>(TsDictionaryGetValueForKey(md, "nested")));
  EXPECT_TRUE(cast<TsMutableDataRef>(TsDictionaryGetValueForKey(md, "data")));
}

TEST(TsPropertyList, RefusesValuesOutsideTheModel) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  // The explicit length keeps all three characters; built from the bare literal, the string would
  // stop at the NUL and hold only "a".
  std::string withNul("a\0b", 3);
  TsDictionarySetValueForKey(d, "bad", makeTsStringFromStdString(withNul));
  std::string error;
  EXPECT_EQ(TsPropertyListCreateData(d, kTsPropertyListXMLFormat, &error), nullptr);
  EXPECT_NE(error.find("NUL"), std::string::npos);

  auto self = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(self, self);  // a container holding itself
  // The writer has to notice the cycle and return null; simply following the references would
  // never end.
  EXPECT_EQ(TsPropertyListCreateData(self, kTsPropertyListBinaryFormat, &error), nullptr);
  TsArrayRemoveAllValues(self);  // break the cycle so the test does not leak
}

// One malformed or unsuitable file. With dictionaryOnly false both file readers must return null;
// with true the general reader returns the value and only the dictionary reader refuses it.
struct BrokenCase {
  const char* name;
  std::string bytes;
  bool dictionaryOnly;  // parses, but its root is not a dictionary
};

// Tags are balanced, so depth is the sole ground for refusing the result.
std::string deepXml(int depth) {
  std::string s = "<plist>";
  for (int i = 0; i < depth; ++i) s += "<array>";
  for (int i = 0; i < depth; ++i) s += "</array>";
  return s + "</plist>";
}

// A chain in which object i is an array whose one element is object i + 1, closed by an empty
// array. A depth of 3 gives A1 01, A1 02, A0.
std::string deepBinary(uint32_t depth) {
  std::vector<std::string> objects;
  for (uint32_t i = 0; i < depth; ++i) {
    objects.push_back(i + 1 < depth ? std::string("\xA1", 1) + static_cast<char>(i + 1) : std::string("\xA0", 1));
  }
  return assembleBinary(objects);  // object references are one byte: up to 255 objects
}

// Each level refers twice to the next: 2^40 values once expanded.
std::string expandingBinary() {
  // Object 0 stands for two copies of object 1, four of object 2, eight of object 3 and so on,
  // though the file holds just 41 small objects. The chain is 40 deep and a chain of 250 must
  // parse, so a depth limit alone cannot refuse this; the reader has to bound the expanded total.
  std::vector<std::string> objects;
  for (int i = 0; i < 40; ++i) {
    objects.push_back(std::string("\xA2", 1) + static_cast<char>(i + 1) + static_cast<char>(i + 1));
  }
  // The leaf at index 40, which the last array names twice.
  objects.push_back(std::string("\x09", 1));
  return assembleBinary(objects);
}

std::vector<BrokenCase> brokenCases() {
  std::string good = serialise(everyKind(), kTsPropertyListBinaryFormat);
  std::string pastEnd = good;
  pastEnd[pastEnd.size() - 1] = static_cast<char>(0xF0);  // offset table beyond the file
  // The array names object 7, but only objects 0 and 1 exist.
  std::string badRef = assembleBinary({"\xA1\x07", "\x09"});
  std::string selfRef = assembleBinary({"\xA1\x00"});
  std::string badOffset = assembleBinary({"\xA1\x01", "\x09"});
  // The trailer fills the last 32 bytes, so the byte just before it ends the offset table and
  // belongs to the entry of the last object.
  badOffset[badOffset.size() - 32 - 1] = static_cast<char>(0xEE);  // object 1 starts past the data
  // 5F announces a string whose length follows as an integer object, here 10 F0. The text is a
  // separate literal because a, b and c are hex digits and would join the escape.
  std::string longString = assembleBinary({"\x5F\x10\xF0" "abc"});  // claims 240 bytes
  // The rows marked true are well formed but have an array or a string as root. "deep xml" goes
  // far past the reader's limit of 512 levels.
  return {
      {"empty", "", false},
      {"text", "hello world", false},
      {"truncated xml", "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x</str", false},
      {"unclosed xml", "<plist><dict><key>a</key><string>x</string>", false},
      {"key without value", "<plist><dict><key>a</key></dict></plist>", false},
      {"value without key", "<plist><dict><string>a</string></dict></plist>", false},
      {"invalid utf-8", "<plist><string>\xff\xfe</string></plist>", false},
      {"deep xml", deepXml(100000), false},
      {"binary truncated", good.substr(0, good.size() / 2), false},
      {"binary offsets past the end", pastEnd, false},
      {"binary reference out of range", badRef, false},
      {"binary object offset out of range", badOffset, false},
      {"binary refers to itself", selfRef, false},
      {"binary string longer than the file", longString, false},
      {"binary deep", deepBinary(250) /* below the limit: must parse */, true},
      {"binary expanding", expandingBinary(), false},
      {"array root", "<plist><array><string>a</string></array></plist>", true},
      {"string root", "<plist><string>a</string></plist>", true},
  };
}

TEST(TsPropertyList, BrokenFilesGiveNullAndALogLine) {
  wdtest::TempRoot root;
  tstest::LogCapture log;
  for (const auto& c : brokenCases()) {
    log.clear();
    tstest::writeFile(root("/broken.plist"), c.bytes);
    auto any = TsTypeSharedRef::adopt(TsPropertyListCreateFromFile("/broken.plist", kTsPropertyListImmutable, nullptr, nullptr));
    EXPECT_EQ(static_cast<bool>(any), c.dictionaryOnly) << c.name;
    // A readable file must leave the log silent, even when its root is no dictionary; a broken one
    // logs exactly once.
    EXPECT_EQ(log.lines().size(), c.dictionaryOnly ? 0u : 1u) << c.name;
    log.clear();
    auto dict = TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile("/broken.plist"));
    EXPECT_FALSE(dict) << c.name;
    // ASSERT rather than EXPECT, because the next line indexes the first log entry. The dictionary
    // reader logs for a wrong root too, so one line is due in every case.
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    EXPECT_NE(log.lines()[0].find("/broken.plist"), std::string::npos) << log.lines()[0];
  }
}

// The XML parser recurses without a bound: a file deeper than the bound is refused before it
// is parsed, wherever its closing tags stand, and one within the bound still reads.
TEST(TsPropertyList, DeepXmlIsRefusedWhatEverHidesItsClosingTags) {
  for (const auto& c : wdtest::hostileDeepPlists()) {
    std::string error;
    EXPECT_FALSE(parse(c.bytes, nullptr, &error)) << c.name;
    // Comparing the whole message shows that depth was the ground for refusal, not some other
    // error in the markup.
    EXPECT_EQ(error, "nesting deeper than 512") << c.name;
  }
  // The same shapes at 500 levels, under the limit of 512, must parse, so the depth count may not
  // run high on markup that merely resembles tags.
  for (const auto& c : wdtest::hostileDeepPlists(500)) {
    std::string error;
    EXPECT_TRUE(parse(c.bytes, nullptr, &error)) << c.name << ": " << error;
  }
}

// Markup the parser passes over is skipped from the same offsets as the parser does ("<?>" ends
// a processing instruction, "<!-->" does not end a comment), and markup it refuses is refused.
TEST(TsPropertyList, SkippedMarkupEndsWhereTheParserEndsIt) {
  // Each row completes this head. In "<!-->-->" the comment opens with "<!--", holds ">" and ends
  // at "-->". In <array x="/"> the slash is inside quotes, so the tag opens a second array and two
  // closing tags follow.
  const std::string head = "<plist><array>";
  struct Case {
    const char* name;
    std::string bytes;
    bool parses;
  } cases[] = {
      {"shortest instruction", head + "<?></array></plist>", true},
      {"comment that looks closed", head + "<!-->--></array></plist>", true},
      {"DOCTYPE without subset", head + "<!DOCTYPE x></array></plist>", true},
      {"quoted slash is no empty tag", head + "<array x=\"/\"></array></array></plist>", true},
      {"unknown markup", head + "<!ELEMENT x></array></plist>", false},
      {"unterminated quote", head + "<array x=\"></array></plist>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(parse(c.bytes)), c.parses) << c.name;
}

TEST(TsPropertyList, MissingAndUnreadablePaths) {
  wdtest::TempRoot root;
  tstest::LogCapture log;
  EXPECT_FALSE(TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile("/nothing/here.plist")));
  EXPECT_TRUE(log.contains("/nothing/here.plist"));
  tstest::makeFolder(root("/folder.plist"));
  std::string error;
  // The folder exists, so this reaches a failure other than a missing path; it too must return
  // null and fill in the error.
  EXPECT_EQ(TsPropertyListCreateFromFile("/folder.plist", kTsPropertyListImmutable, nullptr, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

namespace {
// Returning false tells the writer to give up at this point, which stands in for a crash before
// the rename.
bool stopBeforeRename(const char*) { return false; }
}  // namespace

TEST(TsPropertyList, WriteIsAtomicAndKeepsTheMode) {
  wdtest::TempRoot root;
  auto first = everyKind();
  ASSERT_TRUE(TsPropertyListWriteToFile(first, "/prefs.plist", kTsPropertyListXMLFormat, nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(root("/prefs.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod(root("/prefs.plist").c_str(), 0600);
  // The reference copy of the old file, compared byte for byte after the interrupted write.
  const std::string before = tstest::readFile(root("/prefs.plist"));

  // Interrupted between the write and the rename: the old file is whole.
  auto second = TsDictionarySharedRef::adopt(TsDictionaryCreate(nullptr, nullptr, 0));
  ts::testing::setWriteInterruption(stopBeforeRename);
  // EXPECT lets the test go on after a failure, so the hook is still cleared below; left set, it
  // would stop later writes as well.
  EXPECT_FALSE(TsPropertyListWriteToFile(second, "/prefs.plist", kTsPropertyListXMLFormat, nullptr));
  ts::testing::setWriteInterruption(nullptr);
  EXPECT_EQ(tstest::readFile(root("/prefs.plist")), before);

  ASSERT_TRUE(TsPropertyListWriteToFile(second, "/prefs.plist", kTsPropertyListBinaryFormat, nullptr));
  ASSERT_EQ(::stat(root("/prefs.plist").c_str(), &st), 0);
  // The mode set by chmod has to survive the replacement. A rename brings in a new file with its
  // own mode, so the writer must carry 0600 over instead of using the 0644 of a fresh file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = TsTypeSharedRef::adopt(TsPropertyListCreateFromFile("/prefs.plist", kTsPropertyListImmutable, nullptr, nullptr));
  EXPECT_TRUE(TsEqual(back, second));
}
