// Time zones from names: tz-database names through the machine's database, abbreviations through
// the layer's table only, and the offset from UTC at a given time, checked against zdump of the
// same machine.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Tests/Support/ChildProcess.h"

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
      // Abbreviations: the table's zone; ambiguous ones and other aliases give none.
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

// One line of `zdump -v`: the UTC instant and the offset in force then.
struct ZdumpLine {
  TsAbsoluteTime at;
  long gmtoff;
  std::string text;
};

int monthOf(const char* name) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (std::string(name) == kMonths[i]) return i + 1;
  }
  return 0;
}

std::vector<ZdumpLine> zdump(const std::string& name) {
  wdtest::ChildProcess z({"/usr/bin/zdump", "-v", "-c", "1800,2037", name}, {.separateStderr = true});
  EXPECT_EQ(z.wait(std::chrono::seconds(60)), 0);
  std::vector<ZdumpLine> out;
  const std::string text = z.output();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t gmtoff = line.find(" gmtoff=");
    const size_t ut = line.find(" UT = ");
    if (gmtoff == std::string::npos || ut == std::string::npos) continue;  // the "= NULL" bounds
    char weekday[4] = {}, month[4] = {};
    TsCalendarFields f{};
    int second = 0;
    if (std::sscanf(line.c_str() + name.size(), " %3s %3s %d %d:%d:%d %d UT", weekday, month, &f.day, &f.hour,
                    &f.minute, &second, &f.year) != 7) {
      ADD_FAILURE() << "unread zdump line: " << line;
      continue;
    }
    f.month = monthOf(month);
    f.second = second;
    out.push_back({TsAbsoluteTimeFromUTCFields(f), std::atol(line.c_str() + gmtoff + 8), line});
  }
  return out;
}

// Every transition zdump shows, from 1800 to 2037, the second before and the second of it.
TEST(TsTimeZone, OffsetsAgreeWithZdumpOfThisMachine) {
  const char* zones[] = {"America/Mexico_City", "America/Nuuk",      "Asia/Almaty",       "America/Asuncion",
                         "Africa/Cairo",        "Antarctica/Vostok", "Europe/Amsterdam",  "America/Ciudad_Juarez",
                         "America/New_York",    "Europe/Dublin",     "Australia/Lord_Howe", "Pacific/Chatham",
                         "Asia/Kolkata",        "Asia/Tehran",       "Europe/Lisbon",     "UTC"};
  size_t compared = 0;
  for (const char* name : zones) {
    SCOPED_TRACE(name);
    struct stat st {};
    if (::stat((std::string("/usr/share/zoneinfo/") + name).c_str(), &st) != 0) continue;  // not in this database
    TsTimeZoneSharedRef z = zone(name);
    ASSERT_TRUE(z);
    for (const ZdumpLine& line : zdump(name)) {
      EXPECT_EQ(TsTimeZoneGetSecondsFromGMT(z, line.at), static_cast<double>(line.gmtoff)) << line.text;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100u);
}

// The local time zone and a zone object of the same name read the same database.
TEST(TsTimeZone, LocalTimeAndTheZoneObjectAgree) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  for (const char* name : {"Asia/Almaty", "America/Nuuk", "Europe/Amsterdam"}) {
    SCOPED_TRACE(name);
    ::setenv("TZ", name, 1);
    TsTimeZoneResetSystem();
    TsTimeZoneSharedRef z = zone(name);
    ASSERT_TRUE(z);
    for (TsAbsoluteTime at : {utcNoon(1), utcNoon(7), -3155760000.0 /* 1900 */}) {
      EXPECT_EQ(TsAbsoluteTimeGetLocalFields(at).utcOffsetSeconds, TsTimeZoneGetSecondsFromGMT(z, at)) << at;
    }
  }
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  TsTimeZoneResetSystem();
}

}  // namespace
