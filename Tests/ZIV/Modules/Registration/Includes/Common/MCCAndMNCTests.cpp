#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using hvu::ts::TsStringSharedRef;

TsStringSharedRef ts(const std::string& s) {
  return TsStringSharedRef::adopt(TsStringCreateWithStdString(s));
}

TEST(MobileCode, NumberReading) {
  struct Case {
    const char* text;
    uint16_t value;
  } cases[] = {
      {"310", 310}, {"001", 1},       {"abc", 0},      {"  42x", 42}, {"70000", 65535},
      {"65535", 65535}, {"65536", 65535}, {"1234567890123", 65535}, {"-1", 0}, {"4a5", 4},
  };
  for (const Case& c : cases) {
    MCC mcc(c.text);
    EXPECT_EQ(mcc.value(), c.value) << c.text;
    EXPECT_EQ(mcc.text(), c.text);
    EXPECT_EQ(MNC(c.text).value(), c.value) << c.text;
  }
  EXPECT_EQ(MCC().value(), 0xFFFF);
  EXPECT_EQ(MCC().text(), "");
  EXPECT_EQ(MCC("").value(), 0xFFFF) << "an empty text stays unset";
}

TEST(MobileCode, EqualityNeedsValueAndText) {
  EXPECT_EQ(MCC("310"), MCC("310"));
  EXPECT_NE(MCC("310"), MCC("0310")) << "same number, other text";
  EXPECT_NE(MNC("abc"), MNC("xyz")) << "same number 0, other text";
  EXPECT_EQ(MNC(), MNC(""));
}

TEST(MCCAndMNC, FromPlmnString) {
  MCCAndMNC p("310410");
  EXPECT_EQ(p.mcc.text(), "310");
  EXPECT_EQ(p.mcc.value(), 310);
  EXPECT_EQ(p.mnc.text(), "410");
  MCCAndMNC two("23415");
  EXPECT_EQ(two.mnc.text(), "15");
  for (const char* shortText : {"310", "31", ""}) {
    MCCAndMNC unset{std::string(shortText)};
    EXPECT_EQ(unset.mcc, MCC()) << shortText;
    EXPECT_EQ(unset.mnc, MNC()) << shortText;
  }
  MCCAndMNC four("3104");
  EXPECT_EQ(four.mnc.text(), "4");
}

TEST(MCCAndMNC, OrderByTextsOnly) {
  // "0310" and "310" differ as text; "310" and " 310" have the same number but other text.
  std::map<MCCAndMNC, int> m;
  m[MCCAndMNC("310", "410")] = 1;
  m[MCCAndMNC("310", "41")] = 2;
  m[MCCAndMNC("234", "15")] = 3;
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.begin()->second, 3);
  EXPECT_TRUE(MCCAndMNC("310", "41") < MCCAndMNC("310", "410"));
  EXPECT_FALSE(MCCAndMNC("999", "1") < MCCAndMNC("1000", "1")) << "string order, not numeric";

  // Equal texts with different numbers are equivalent under the order.
  MCCAndMNC a("310", "410");
  MCCAndMNC b = a;
  b.mcc = MCC("310");
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

TEST(MCCAndMNC, PrintedForms) {
  EXPECT_EQ(asString(MCC("310")), "[310]");
  EXPECT_EQ(asString(MNC()), "[]");
  EXPECT_EQ(asString(MCCAndMNC("310", "410")), "[310]-[410]");
  EXPECT_EQ(asString(std::optional<MCC>()), "< Not Present >");
  EXPECT_EQ(asString(std::optional<MNC>(MNC("07"))), "[07]");
  std::ostringstream out;
  out << MCCAndMNC("001", "01") << " " << std::optional<MCC>() << " " << MNC("1");
  EXPECT_EQ(out.str(), "[001]-[01] < Not Present > [1]");
  EXPECT_EQ(toPlmnString(MCC("310"), MNC("410")), "310410");
  auto plmn = TsStringSharedRef::adopt(copyPlmnTsString(MCC("234"), MNC("15")));
  EXPECT_EQ(TsStringGetView(plmn.get()), "23415");
}

TEST(ThreeDigitMnc, FromImsiCharacters) {
  struct Case {
    unsigned mcc;
    const char* imsi;  // null: no IMSI given
    bool three;
  } cases[] = {
      {310, "310410123456789", true},
      {234, "234150000000000", false},
      {330, "33011", false},
      {330, "330110123", true},
      {330, "330120123", true},
      {330, "330130123", false},
      {330, "33011", false},  // c3 missing
      {334, "334020123", true},
      {334, "334050123", true},
      {334, "334090123", true},
      {334, "334030123", false},
      {738, "738002123", true},
      {738, "738001123", false},
      {405, "40505123", false},
      {405, "40502123", true},
      {405, "40548123", false},
      {405, "40549123", true},
      {405, "40510", false},
      {405, "40520", false},
      {405, "40525", true},
      {405, "40530", true},
      {405, "40556", false},
      {405, "40557", true},
      {405, "40566", false},
      {405, "40568", true},
      {405, "40570", false},
      {405, "40571", true},
      {405, "40590", true},
      {405, nullptr, true},
      {405, "405", true},   // characters past the end match nothing: "any other c1"
      {405, "4050", true},  // c1 = 0 without c2: not one of the two-digit cases
      {722, "72207123", false},
      {722, "72234123", true},
      {0, "001FAC", true},
      {101, "101FAC", true},
      {101, "101FAB", false},
      {0, "00101", false},
      {300, "300123", false},
      {400, "400123", false},
      {301, "301123", false},
      {302, "302123", true},
      {316, "316123", true},
      {317, "317123", false},
      {366, "366123", true},
      {376, "376123", true},
      {732, "732123", true},
      {701, "701123", false},
      {799, "799123", false},
      {310, nullptr, true},
      {330, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isThreeDigitMncForImsi(c.mcc, c.imsi), c.three)
        << c.mcc << " " << (c.imsi ? c.imsi : "(none)");
  }
}

TEST(ThreeDigitMnc, FromNumbers) {
  struct Case {
    unsigned mcc, mnc;
    bool three;
  } cases[] = {
      {330, 110, true}, {330, 120, true}, {330, 11, false},  {334, 20, true},  {334, 50, true},
      {334, 90, true},  {334, 30, false}, {405, 48, false},  {405, 71, true},  {405, 24, false},
      {405, 25, true},  {405, 70, false}, {405, 854, true},  {722, 7, false},  {722, 34, true},
      {738, 2, true},   {738, 1, false},  {310, 0, true},    {732, 101, true}, {234, 15, false},
      {0, 0, false},    {101, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isThreeDigitMncForMcc(c.mcc, c.mnc), c.three) << c.mcc << "/" << c.mnc;
  }
}

TEST(ThreeDigitMnc, TheTwoRulesDisagreeFor405) {
  // The character rule looks at the first two MNC characters, the number rule at the value of a
  // three-digit MNC; each answer stands as it is.
  EXPECT_TRUE(isThreeDigitMncForImsi(405, "405024000000000"));
  EXPECT_FALSE(isThreeDigitMncForMcc(405, 24));
  EXPECT_FALSE(isThreeDigitMncForImsi(405, "405480000000000"));
  EXPECT_TRUE(isThreeDigitMncForMcc(405, 480));
}

TEST(ImsiSplit, Table) {
  struct Case {
    const char* imsi;
    const char* mcc;  // null: the split fails
    const char* mnc;
  } cases[] = {
      {"310410123456789", "310", "410"},
      {"234150000000000", "234", "15"},
      {"33011", "330", "11"},
      {"330110", "330", "110"},
      {"31041", nullptr, nullptr},  // 310 needs three MNC digits
      {"310410", "310", "410"},
      {"2341", nullptr, nullptr},
      {"23415", "234", "15"},
      {"31", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"abc12", "abc", "12"},  // MCC value 0: two digits
      {"23415\xC3\xA9", nullptr, nullptr},  // beyond ASCII does not convert
  };
  for (const Case& c : cases) {
    auto imsi = ts(c.imsi);
    TsStringRef mcc = reinterpret_cast<TsStringRef>(0x1);  // must stay untouched on failure
    TsStringRef mnc = reinterpret_cast<TsStringRef>(0x1);
    bool ok = _TsStringCopyMCCMNCFromIMSI(imsi.get(), &mcc, &mnc);
    ASSERT_EQ(ok, c.mcc != nullptr) << c.imsi;
    std::pair<std::string, std::string> strings = copyMccMncStringsFromImsi(std::string(c.imsi));
    if (ok) {
      EXPECT_EQ(TsStringGetView(mcc), c.mcc);
      EXPECT_EQ(TsStringGetView(mnc), c.mnc);
      TsRelease(mcc);
      TsRelease(mnc);
      EXPECT_EQ(strings.first, c.mcc);
      EXPECT_EQ(strings.second, c.mnc);
    } else {
      EXPECT_EQ(mcc, reinterpret_cast<TsStringRef>(0x1));
      EXPECT_EQ(mnc, reinterpret_cast<TsStringRef>(0x1));
      EXPECT_EQ(strings.first, "");
      EXPECT_EQ(strings.second, "");
    }
  }
}

TEST(ImsiSplit, NullArguments) {
  auto imsi = ts("310410123456789");
  TsStringRef mcc = nullptr;
  TsStringRef mnc = nullptr;
  EXPECT_FALSE(_TsStringCopyMCCMNCFromIMSI(nullptr, &mcc, &mnc));
  EXPECT_FALSE(_TsStringCopyMCCMNCFromIMSI(imsi.get(), nullptr, &mnc));
  EXPECT_FALSE(_TsStringCopyMCCMNCFromIMSI(imsi.get(), &mcc, nullptr));
  EXPECT_EQ(copyMccMncStringsFromImsi(static_cast<TsStringRef>(nullptr)),
            (std::pair<std::string, std::string>()));
}

TEST(ImsiSplit, HoldersKeepTheirValuesOnFailure) {
  TsStringSharedRef mcc;
  TsStringSharedRef mnc;
  EXPECT_FALSE(copyMCCAndMNCFromIMSI(nullptr, mcc, mnc));
  EXPECT_TRUE(copyMCCAndMNCFromIMSI(ts("23415999").get(), mcc, mnc));
  EXPECT_EQ(TsStringGetView(mcc.get()), "234");
  EXPECT_EQ(TsStringGetView(mnc.get()), "15");
  EXPECT_EQ(TsGetRetainCount(mcc.get()), 1) << "the holder owns exactly the new string";
  // A failed split leaves both holders as they were, so the answer is still true.
  EXPECT_TRUE(copyMCCAndMNCFromIMSI(ts("31041").get(), mcc, mnc));
  EXPECT_EQ(TsStringGetView(mnc.get()), "15");
  TsStringSharedRef onlyOne(ts("x"));
  TsStringSharedRef none;
  EXPECT_FALSE(copyMCCAndMNCFromIMSI(ts("1").get(), onlyOne, none));
}

}  // namespace
