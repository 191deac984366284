/*
 * Exercises the value objects both through the C-style calls and through the C++ holders and
 * conversions built on them. A Create call hands back an object with one reference, which `adopt`
 * takes over without retaining again, so the holder releases it when it goes out of scope. TSSTR
 * strings and the kTsBoolean constants are passed directly and not released. Tests that check
 * ownership keep a raw pointer beside the holders and read its retain count after each step. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsSharedRef.h"

using namespace hvu::ts;

namespace {

// Makes a string from UTF-8 and hands its reference to the returned holder. Used inline as an
// argument, the temporary lives until the end of the full expression, which covers the call it is
// passed to.
TsStringSharedRef str(const char* s) { return TsStringSharedRef::adopt(TsStringCreateWithCString(s)); }

}  // namespace

// With kTsCompareNumerically, runs of digits compare by value: "9.2" is below "10.1" since 9 < 10,
// and "2.01" equals "2.1" because 01 and 1 are the same number. Without it "1.9" is above "1.10",
// as '9' follows '1' at the third character. The "ÉCOLE" case shows that case folding reaches past
// ASCII.
TEST(TsString, CompareOptions) {
  struct Case {
    const char* a;
    const char* b;
    TsStringCompareFlags flags;
    TsComparisonResult expected;
  } cases[] = {
      {"9.2", "10.1", kTsCompareNumerically, kTsCompareLessThan},
      {"1.10", "1.9", kTsCompareNumerically, kTsCompareGreaterThan},
      {"1.9", "1.10", 0, kTsCompareGreaterThan},  // plain comparison is by code point
      {"10.0", "9.3", kTsCompareNumerically, kTsCompareGreaterThan},
      {"2.01", "2.1", kTsCompareNumerically, kTsCompareEqualTo},
      {"abc10", "abc9", kTsCompareNumerically, kTsCompareGreaterThan},
      {"ABC", "abc", 0, kTsCompareLessThan},
      {"ABC", "abc", kTsCompareCaseInsensitive, kTsCompareEqualTo},
      {"ÉCOLE", "école", kTsCompareCaseInsensitive, kTsCompareEqualTo},
      {"Ab12", "aB012", kTsCompareCaseInsensitive | kTsCompareNumerically, kTsCompareEqualTo},
      {"ab", "abc", 0, kTsCompareLessThan},
      {"", "", 0, kTsCompareEqualTo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TsStringCompare(str(c.a), str(c.b), c.flags), c.expected) << c.a << " vs " << c.b;
  }
}

// A prefix has to match from the first character, one longer than the text never matches, and an
// empty one always does.
TEST(TsString, AnchoredCaseInsensitivePrefix) {
  EXPECT_TRUE(TsStringHasPrefix(str("GID1-abc"), str("gid1-"), kTsCompareCaseInsensitive));
  EXPECT_FALSE(TsStringHasPrefix(str("GID1-abc"), str("gid1-"), 0));
  EXPECT_FALSE(TsStringHasPrefix(str("xGID1-"), str("gid1-"), kTsCompareCaseInsensitive));  // anchored
  EXPECT_FALSE(TsStringHasPrefix(str("ID"), str("ID-"), kTsCompareCaseInsensitive));
  EXPECT_TRUE(TsStringHasPrefix(str("anything"), str(""), 0));
  EXPECT_TRUE(TsStringHasSuffix(str("file.STRINGS"), str(".strings"), kTsCompareCaseInsensitive));

  // A forward search would stop at the first dash, index 1; searching backwards gives the last
  // one.
  TsRange r = TsStringFind(str("a-b-c"), str("-"), kTsCompareBackwards);
  EXPECT_EQ(r.location, 3);
  // Locations count characters, not bytes: é takes two bytes, so a byte offset would be 3 here.
  EXPECT_EQ(TsStringFind(str("héllo"), str("LL"), kTsCompareCaseInsensitive).location, 2);
  EXPECT_EQ(TsStringFind(str("abc"), str("d"), 0).location, kTsNotFound);
}

// The copy either fits whole, terminator included, or is refused; text is not shortened to the
// buffer.
TEST(TsString, CStringNeverCut) {
  auto s = str("héllo");  // 5 characters, 6 bytes
  EXPECT_EQ(TsStringGetLength(s), 5);
  EXPECT_EQ(TsStringGetUTF8Length(s), 6u);
  char buf[16];
  // Seven is the exact minimum: six bytes of text and the terminator.
  ASSERT_TRUE(TsStringGetCString(s, buf, 7, kTsStringEncodingUTF8));
  EXPECT_STREQ(buf, "héllo");
  // Filling the buffer first proves that the refused call itself leaves an empty string, instead
  // of old contents showing through.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_FALSE(TsStringGetCString(s, buf, 6, kTsStringEncodingUTF8));  // no room for the terminator
  EXPECT_STREQ(buf, "");
  // The buffer is large enough here; the refusal comes from é, which ASCII can't express.
  EXPECT_FALSE(TsStringGetCString(s, buf, sizeof buf, kTsStringEncodingASCII));
  // Latin-1 uses one byte per character, so the length drops from six to five and é is the single
  // byte E9.
  ASSERT_TRUE(TsStringGetCString(s, buf, sizeof buf, kTsStringEncodingISOLatin1));
  EXPECT_EQ(std::strlen(buf), 5u);
  EXPECT_EQ(static_cast<unsigned char>(buf[1]), 0xE9);
}

// Creation returns null for bytes that aren't valid in the stated encoding, and puts no
// replacement character in their place.
TEST(TsString, InvalidTextIsRefused) {
  // C3 opens a two-byte sequence, but the terminator follows it where a continuation byte is due.
  const char bad[] = {'a', static_cast<char>(0xC3), 0};
  EXPECT_EQ(TsStringCreateWithCString(bad), nullptr);
  const char overlong[] = {static_cast<char>(0xC0), static_cast<char>(0xAF), 0};
  EXPECT_EQ(TsStringCreateWithCString(overlong), nullptr);
  EXPECT_EQ(TsStringCreateWithCString("\xE9t\xE9", kTsStringEncodingASCII), nullptr);
  // The bytes ASCII refused above are valid Latin-1, and the view gives them back as UTF-8.
  auto latin = TsStringSharedRef::adopt(TsStringCreateWithCString("\xE9t\xE9", kTsStringEncodingISOLatin1));
  EXPECT_EQ(TsStringGetView(latin), "été");
}

// Ranges are in characters: the first four are "€uro", six bytes in UTF-8.
TEST(TsString, SubstringAndSplit) {
  auto s = str("€uro-zone");
  auto sub = TsStringSharedRef::adopt(TsStringCreateWithSubstring(s, TsRangeMake(0, 4)));
  EXPECT_EQ(TsStringGetView(sub), "€uro");
  // The string has nine characters, so ten from index 5 run past the end; the result is null, not
  // the shorter tail.
  EXPECT_EQ(TsStringCreateWithSubstring(s, TsRangeMake(5, 10)), nullptr);
  auto parts = TsArraySharedRef::adopt(TsStringCreateArrayBySeparatingStrings(str("en-GB-x"), str("-")));
  std::vector<std::string> v;
  ASSERT_TRUE(convert_copy(parts, v));
  EXPECT_EQ(v, (std::vector<std::string>{"en", "GB", "x"}));
}

// Numbers compare by mathematical value, whatever kind stores them. Equal numbers must also hash
// alike, or 7 and 7.0 would count as different keys in a hashed lookup.
TEST(TsNumber, ExactAcrossKinds) {
  auto i7 = TsNumberSharedRef::adopt(TsNumberCreateInt32(7));
  auto r7 = TsNumberSharedRef::adopt(TsNumberCreateDouble(7.0));
  auto r75 = TsNumberSharedRef::adopt(TsNumberCreateDouble(7.5));
  EXPECT_TRUE(TsEqual(i7, r7));
  EXPECT_EQ(TsHash(i7), TsHash(r7));
  EXPECT_EQ(TsNumberCompare(i7, r75), kTsCompareLessThan);

  // Converting both sides to double would make them equal, since 2^53 + 1 rounds to 2^53. The
  // integer must stay greater by that one.
  const int64_t big = (int64_t{1} << 53) + 1;  // not representable as a double
  auto ibig = TsNumberSharedRef::adopt(TsNumberCreateInt64(big));
  auto rbig = TsNumberSharedRef::adopt(TsNumberCreateDouble(static_cast<double>(big)));  // rounds to 2^53
  EXPECT_FALSE(TsEqual(ibig, rbig));
  EXPECT_EQ(TsNumberCompare(ibig, rbig), kTsCompareGreaterThan);

  // Signed and unsigned values can't be compared by casting one to the other's type: UINT64_MAX
  // turned into int64_t is -1, which would make it equal to `neg`.
  auto umax = TsNumberSharedRef::adopt(TsNumberCreateUInt64(UINT64_MAX));
  auto imax = TsNumberSharedRef::adopt(TsNumberCreateInt64(INT64_MAX));
  auto neg = TsNumberSharedRef::adopt(TsNumberCreateInt64(-1));
  EXPECT_EQ(TsNumberCompare(umax, imax), kTsCompareGreaterThan);
  EXPECT_EQ(TsNumberCompare(neg, umax), kTsCompareLessThan);
  EXPECT_FALSE(TsEqual(neg, umax));

  // Unlike in C++ arithmetic, NaN equals NaN here and sorts below the number it is compared with,
  // so a comparison involving it still has a definite answer.
  auto nan1 = TsNumberSharedRef::adopt(TsNumberCreateDouble(std::nan("")));
  auto nan2 = TsNumberSharedRef::adopt(TsNumberCreateDouble(std::nan("")));
  EXPECT_TRUE(TsEqual(nan1, nan2));
  EXPECT_EQ(TsNumberCompare(nan1, neg), kTsCompareLessThan);
}

// The return value tells whether the number fits the type exactly. The output can be written even
// when it doesn't, so callers can't take a changed output as success.
TEST(TsNumber, GettersReportExactness) {
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  auto n = TsNumberSharedRef::adopt(TsNumberCreateInt64(int64_t{1} << 40));
  EXPECT_FALSE(TsNumberGetInt32(n, &i32));
  // 2^40 is too large for 32 bits and is clamped to the nearest limit, not cut to its low bits,
  // which would be 0.
  EXPECT_EQ(i32, INT32_MAX);
  EXPECT_TRUE(TsNumberGetInt64(n, &i64));
  auto frac = TsNumberSharedRef::adopt(TsNumberCreateDouble(-2.5));
  EXPECT_FALSE(TsNumberGetInt32(frac, &i32));
  // The fraction is dropped toward zero; rounding down would give -3.
  EXPECT_EQ(i32, -2);
  auto whole = TsNumberSharedRef::adopt(TsNumberCreateDouble(2147483647.0));
  EXPECT_TRUE(TsNumberGetInt32(whole, &i32));
  // This is 2^63, one more than INT64_MAX but within uint64_t, so the signed getter reports
  // failure and the unsigned one succeeds.
  auto two63 = TsNumberSharedRef::adopt(TsNumberCreateDouble(9223372036854775808.0));
  EXPECT_FALSE(TsNumberGetInt64(two63, &i64));
  EXPECT_TRUE(TsNumberGetUInt64(two63, &u64));
  EXPECT_EQ(u64, uint64_t{1} << 63);
  auto neg = TsNumberSharedRef::adopt(TsNumberCreateInt32(-3));
  EXPECT_FALSE(TsNumberGetUInt64(neg, &u64));
}

// Adding or removing entries in a copy must not show in the source, nor the other way round. The
// nested array is not changed here, so the test says nothing about whether it is shared.
TEST(TsCollections, MutableCopyIsIndependent) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  auto inner = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(inner, TSSTR("a"));
  TsDictionarySetValue(d, TSSTR("list"), inner);
  TsDictionarySetValue(d, TSSTR("IMSI"), TSSTR("310410123"));

  auto copy = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(d));
  TsDictionaryRemoveValue(copy, TSSTR("IMSI"));
  TsDictionarySetValue(copy, TSSTR("new"), kTsBooleanTrue);
  // The copy lost one entry and gained another, so its count is 2 as well; the two lookups below
  // are what tell the dictionaries apart.
  EXPECT_EQ(TsDictionaryGetCount(d), 2);
  EXPECT_NE(TsDictionaryGetValue(d, TSSTR("IMSI")), nullptr);
  EXPECT_EQ(TsDictionaryGetValue(d, TSSTR("new")), nullptr);

  // This copy is taken while `d` has two entries. The one added afterwards brings `d` to three and
  // must leave the copy at two.
  auto frozen = TsDictionarySharedRef::adopt(TsDictionaryCreateCopy(d));
  TsDictionarySetValue(d, TSSTR("later"), kTsBooleanFalse);
  EXPECT_EQ(TsDictionaryGetCount(frozen), 2);
  EXPECT_FALSE(TsDictionaryIsMutable(frozen));
}

// Keys go in as b, a, b and come out sorted, with the second b replacing the first value instead
// of adding an entry.
TEST(TsCollections, KeysEnumerateInOrderAndReplace) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(d, "b", TSSTR("2"));
  TsDictionarySetValueForKey(d, "a", TSSTR("1"));
  TsDictionarySetValueForKey(d, "b", TSSTR("3"));
  std::string order;
  TsDictionaryApply(d, [&](TsStringRef k, TsTypeRef v) { order += asStdString(k) + "=" + asStdString(v) + ";"; });
  EXPECT_EQ(order, "a=1;b=3;");
  EXPECT_EQ(show(d.get()), "{\n    a = 1;\n    b = 3;\n}");
}

TEST(TsCollections, EqualityIsDeep) {
  // Builds a fresh dictionary and array on every call, so equal results can't come from comparing
  // an object with itself.
  auto mk = [](int v) {
    auto a = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayAppendValue(a, makeTsNumber(v));
    auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValue(d, TSSTR("k"), a);
    return d;
  };
  EXPECT_TRUE(TsEqual(mk(1), mk(1)));
  EXPECT_FALSE(TsEqual(mk(1), mk(2)));
}

// Follows one string's count through construction, copying, assignment and scope exit.
// Constructing a holder from a raw pointer adds a reference, while `adopt` takes over the one
// already there.
TEST(TsSharedRef, RetainRules) {
  TsStringRef raw = TsStringCreateWithCString("owned");
  EXPECT_EQ(TsGetRetainCount(raw), 1);
  {
    TsStringSharedRef a(raw);  // retains
    EXPECT_EQ(TsGetRetainCount(raw), 2);
    TsStringSharedRef b = a;
    EXPECT_EQ(TsGetRetainCount(raw), 3);
    // The count must come out unchanged; a holder that released without a matching retain would
    // show 2.
    b = b;  // self-assignment
    EXPECT_EQ(TsGetRetainCount(raw), 3);
    // Pointing `b` at another string gives back its reference to `raw`, from 3 to 2.
    b = str("other");
    EXPECT_EQ(TsGetRetainCount(raw), 2);
    TsTypeSharedRef any = a;  // converts to the generic holder
    EXPECT_EQ(TsGetRetainCount(raw), 3);
  }
  // Leaving the scope released `a` and `any`; `b` had already moved on, so 3 falls to 1, the
  // creation reference.
  EXPECT_EQ(TsGetRetainCount(raw), 1);
  // Takes the creation reference, so no TsRelease is needed for `raw`.
  auto adopted = TsStringSharedRef::adopt(raw);
  EXPECT_EQ(TsGetRetainCount(raw), 1);
}

TEST(TsSharedRef, ResetKeepsNewObjectAliveWhenOldOwnsIt) {
  // The holder's old object is the only owner of the new one: releasing first would free it
  // (ASan reports that as a use after free).
  TsTypeSharedRef holder;
  {
    auto outer = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayAppendValue(outer, str("only owned by the array"));
    // Once the block ends, `holder` has the last reference to the array, and the array has the
    // last one to its string.
    holder = outer;
  }
  // The argument is a pointer borrowed from the array, so the new object must be retained before
  // the array is released.
  holder.reset(TsArrayGetValueAtIndex(static_cast<TsArrayRef>(holder.get()), 0));
  EXPECT_EQ(asStdString(holder.get()), "only owned by the array");
  // The count of 1 shows the array was freed and gave up its own reference, leaving the holder's.
  EXPECT_EQ(TsGetRetainCount(holder.get()), 1);
}

// A cast to the wrong type gives an empty holder, so callers test the result before using it.
TEST(TsSharedRef, CheckedCasts) {
  TsTypeSharedRef s = str("text");
  EXPECT_TRUE(cast<TsStringRef>(s));
  EXPECT_FALSE(cast<TsNumberRef>(s));
  EXPECT_FALSE(cast<TsDictionaryRef>(s));
  auto frozen = TsDictionarySharedRef::adopt(TsDictionaryCreate(nullptr, nullptr, 0));
  EXPECT_TRUE(cast<TsDictionaryRef>(frozen));
  EXPECT_FALSE(cast<TsMutableDictionaryRef>(frozen));  // the mutable form needs a mutable object

  TsStringRef raw = TsStringCreateWithCString("adopted");
  // Raises the count to 2, so the string outlives the failed adoptCast below and its count can
  // still be read.
  TsStringSharedRef keep(raw);  // watch the count
  // An adopting cast uses up the caller's reference even when the type doesn't match; otherwise a
  // failed cast would leak the object.
  auto wrong = adoptCast<TsArrayRef>(raw);
  EXPECT_FALSE(wrong);
  EXPECT_EQ(TsGetRetainCount(raw), 1);  // the adopting form released it

  // The string is not a number, so the default is returned, here null. In the next call a number
  // is given where a string is wanted, and the default string comes back.
  auto n = valueOrDefault<TsNumberRef>(s, nullptr);
  EXPECT_FALSE(n);
  auto fallback = valueOrDefault<TsStringRef>(makeTsNumber(1), TSSTR("default"));
  EXPECT_EQ(asStdString(fallback.get()), "default");
}

// A conversion that fails must leave its destination as it was, so a default set beforehand
// survives.
TEST(TsConvert, FailedConversionLeavesDestination) {
  TsStringSharedRef holder = str("kept");
  EXPECT_FALSE(assign(holder, std::string("\xff\xfe")));
  EXPECT_EQ(asStdString(holder.get()), "kept");
  EXPECT_TRUE(assign(holder, "new"));
  EXPECT_EQ(asStdString(holder.get()), "new");

  int32_t i = 42;
  // Text is not parsed into numbers: "12" is refused because it is a string. The next two fail on
  // range (2^33) and on the fraction.
  EXPECT_FALSE(convert_copy(str("12"), i));
  EXPECT_FALSE(convert_copy(makeTsNumber(int64_t{1} << 33), i));
  EXPECT_FALSE(convert_copy(makeTsNumber(1.5), i));
  // Differs from TsNumberGetInt32, which writes a clamped or truncated value even when it returns
  // false.
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(convert_copy(makeTsNumber(2.0), i));
  EXPECT_EQ(i, 2);

  std::vector<std::string> v{"old"};
  auto mixed = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(mixed, TSSTR("a"));
  // The first element converts and the second doesn't, so a conversion that filled `v` as it went
  // would leave "a" in it.
  TsArrayAppendValue(mixed, kTsBooleanTrue);
  EXPECT_FALSE(convert_copy(mixed, v));
  EXPECT_EQ(v, std::vector<std::string>{"old"});

  TsBooleanSharedRef b;
  EXPECT_TRUE(assign(b, true));
  // Compares pointers: a bool becomes the shared constant, not a new object.
  EXPECT_EQ(b.get(), kTsBooleanTrue);

  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(d, "n", makeTsNumber(int32_t{-9}));
  int64_t n = 0;
  // A value stored as 32 bits is read into 64 with its sign kept. A missing key returns false in
  // the same way as a failed conversion.
  EXPECT_TRUE(convert_copy(d.get(), "n", n));
  EXPECT_EQ(n, -9);
  EXPECT_FALSE(convert_copy(d.get(), "missing", n));
}

// Four threads each do 20,000 retains and as many releases on one object. If counting weren't
// atomic, lost updates could leave a count other than 1 or free the string early.
TEST(TsObjects, RetainReleaseAcrossThreads) {
  TsStringRef s = TsStringCreateWithCString("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures the raw pointer without retaining; the creation reference, held until after the
    // joins, keeps the string alive for the threads.
    threads.emplace_back([s] {
      for (int k = 0; k < 10000; ++k) {
        TsStringSharedRef r(s);
        TsStringSharedRef copy = r;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(TsGetRetainCount(s), 1);
  TsRelease(s);
}

// Time 0 is midnight UTC at the start of 2001, and earlier times are negative.
TEST(TsDate, CalendarFields) {
  TsCalendarFields f = TsAbsoluteTimeGetUTCFields(0);
  EXPECT_EQ(f.year, 2001);
  EXPECT_EQ(f.month, 1);
  EXPECT_EQ(f.day, 1);
  EXPECT_EQ(f.weekday, 1);  // a Monday
  // One day before the epoch is 31 December 00:00:00, and the extra half second falls back into
  // the 30th at 23:59:59.5. Rounding toward zero instead of down would give the wrong day.
  TsCalendarFields g = TsAbsoluteTimeGetUTCFields(-86400.5);
  EXPECT_EQ(g.year, 2000);
  EXPECT_EQ(g.month, 12);
  EXPECT_EQ(g.day, 30);
  EXPECT_EQ(g.hour, 23);
  EXPECT_DOUBLE_EQ(g.second, 59.5);
  EXPECT_DOUBLE_EQ(TsAbsoluteTimeFromUTCFields(g), -86400.5);
  // From 2001 to 2100 there are 99 years with 24 leap days, so 36,159 days of 86,400 seconds.
  TsCalendarFields far{2100, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(TsAbsoluteTimeFromUTCFields(far), 3124137600.0);
}
