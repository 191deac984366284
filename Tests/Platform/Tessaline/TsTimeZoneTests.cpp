// Time zones from names: tz-database names through ICU's data, abbreviations through the layer's
// table only, and the offset from UTC at a given time.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

namespace {

using hvu::ts::TsTimeZoneSharedRef;

TsTimeZoneSharedRef zone(const std::string& name) {
  auto text = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(name));
  return TsTimeZoneSharedRef::adopt(TsTimeZoneCreateWithName(text));
}

std::string nameOf(const std::string& name) {
  TsTimeZoneSharedRef z = zone(name);
  return z ? std::string(TsStringGetView(TsTimeZoneGetName(z))) : "none";
}

// 2026-01-15 and 2026-07-15, 12:00 UTC.
TsAbsoluteTime utcNoon(int32_t month) {
  TsCalendarFields f{};
  f.year = 2026;
  f.month = month;
  f.day = 15;
  f.hour = 12;
  return TsAbsoluteTimeFromUTCFields(f);
}

TEST(TsTimeZone, NamesGiveTheirZoneAndEverythingElseNone) {
  struct Case {
    const char* text;
    const char* zone;  // its name, or "none"
  } cases[] = {
      {"America/New_York", "America/New_York"},
      {"Europe/Berlin", "Europe/Berlin"},
      {"UTC", "UTC"},
      {"Etc/GMT+5", "Etc/GMT+5"},
      // Abbreviations: the table's zone; ambiguous ones and ICU's own aliases give none.
      {"EST", "America/New_York"},
      {"GMT", "GMT"},
      {"PDT", "America/Los_Angeles"},
      {"CST", "none"},
      {"IST", "none"},
      {"PST8", "none"},
      {"BST", "none"},
      {"ECT", "none"},
      // Neither a zone nor an abbreviation.
      {"Mars/Olympus_Mons", "none"},
      {"Etc/Unknown", "none"},
      {"GMT+05:00", "none"},
      {"america/new_york", "none"},
      {"", "none"},
      {"est", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameOf(c.text), c.zone) << c.text;
  EXPECT_EQ(TsTimeZoneCreateWithName(nullptr), nullptr);
}

TEST(TsTimeZone, TheOffsetFollowsDaylightSavingTime) {
  struct Case {
    const char* name;
    int32_t month;
    double offset;
  } cases[] = {
      {"America/New_York", 1, -18000}, {"America/New_York", 7, -14400}, {"EST", 7, -14400},
      {"Europe/Berlin", 1, 3600},      {"Europe/Berlin", 7, 7200},      {"Asia/Kolkata", 7, 19800},
      {"UTC", 7, 0},                   {"Australia/Sydney", 1, 39600},  {"Australia/Sydney", 7, 36000},
  };
  for (const auto& c : cases) {
    TsTimeZoneSharedRef z = zone(c.name);
    ASSERT_TRUE(z) << c.name;
    EXPECT_EQ(TsTimeZoneGetSecondsFromGMT(z, utcNoon(c.month)), c.offset) << c.name << " in month " << c.month;
  }
}

TEST(TsTimeZone, ZonesAreObjectsOfTheirOwnType) {
  TsTimeZoneSharedRef a = zone("EST");
  TsTimeZoneSharedRef b = zone("America/New_York");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(TsGetTypeID(a), TsTimeZoneGetTypeID());
  EXPECT_STREQ(TsTypeIDName(TsGetTypeID(a)), "time zone");
  EXPECT_TRUE(TsEqual(a, b));
  EXPECT_FALSE(TsEqual(a, zone("UTC")));
  EXPECT_EQ(TsDescription(a), "America/New_York");
  EXPECT_TRUE(hvu::ts::isA<TsTimeZoneRef>(a.get()));
  EXPECT_FALSE(hvu::ts::isA<TsTimeZoneRef>(TSSTR("America/New_York")));
}

TEST(TsTimeZone, EveryTableEntryNamesOneZoneOnce) {
  size_t count = 0;
  const TsTimeZoneAbbreviation* table = TsTimeZoneAbbreviations(&count);
  ASSERT_GT(count, 0u);
  std::set<std::string> seen;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(seen.insert(table[i].abbreviation).second) << table[i].abbreviation;
    EXPECT_EQ(nameOf(table[i].abbreviation), table[i].zoneName) << table[i].abbreviation;
  }
  for (const char* ambiguous : {"CST", "IST", "BST", "AST", "CDT"}) EXPECT_EQ(seen.count(ambiguous), 0u) << ambiguous;
}

}  // namespace
