// Time zones from names: tz-database names through the machine's database, abbreviations through
// the layer's table only, and the offset from UTC at a given time, checked against zdump and
// date(1) of the same machine (the C library's reading of the same files and TZ values), past the
// last transition a zone file lists as well.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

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

std::vector<ZdumpLine> zdump(const std::string& name, const std::string& years = "1800,2101") {
  wdtest::ChildProcess z({"/usr/bin/zdump", "-v", "-c", years, name}, {.separateStderr = true});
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

// TZ for the test's stretch, and the local zone read again; the old value back at its end.
class ScopedTZ {
 public:
  explicit ScopedTZ(const std::string& value) {
    const char* saved = std::getenv("TZ");
    if (saved) fSaved = saved;
    fHad = saved != nullptr;
    set(value);
  }
  ~ScopedTZ() {
    if (fHad) {
      ::setenv("TZ", fSaved.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    TsTimeZoneResetSystem();
  }
  void set(const std::string& value) {
    ::setenv("TZ", value.c_str(), 1);
    TsTimeZoneResetSystem();
  }

 private:
  bool fHad = false;
  std::string fSaved;
};

// Every transition zdump shows, from 1800 to 2100, the second before and the second of it: those
// after the last one a file lists (2037 for most) come from the rule of its footer. The zone
// object and local time under TZ=:name both answer zdump's offset.
TEST(TsTimeZone, OffsetsAgreeWithZdumpOfThisMachine) {
  const char* zones[] = {"America/Mexico_City", "America/Nuuk",      "Asia/Almaty",       "America/Asuncion",
                         "Africa/Cairo",        "Antarctica/Vostok", "Europe/Amsterdam",  "America/Ciudad_Juarez",
                         "America/New_York",    "Europe/Dublin",     "Australia/Lord_Howe", "Pacific/Chatham",
                         "Asia/Kolkata",        "Asia/Tehran",       "Europe/Lisbon",     "UTC",
                         "America/Santiago",    "Africa/Casablanca", "Asia/Gaza",         "Asia/Jerusalem",
                         "Australia/Sydney",    "Europe/London",     "Pacific/Apia",      "America/Godthab"};
  ScopedTZ tz("UTC");
  size_t compared = 0, pastLastTransition = 0;
  for (const char* name : zones) {
    SCOPED_TRACE(name);
    struct stat st {};
    if (::stat((std::string("/usr/share/zoneinfo/") + name).c_str(), &st) != 0) continue;  // not in this database
    TsTimeZoneSharedRef z = zone(name);
    ASSERT_TRUE(z);
    tz.set(std::string(":") + name);
    for (const ZdumpLine& line : zdump(name)) {
      EXPECT_EQ(TsTimeZoneGetSecondsFromGMT(z, line.at), static_cast<double>(line.gmtoff)) << line.text;
      EXPECT_EQ(TsAbsoluteTimeGetLocalFields(line.at).utcOffsetSeconds, line.gmtoff) << line.text;
      ++compared;
      if (line.at > 1.2e9 /* 2039 */) ++pastLastTransition;
    }
  }
  EXPECT_GT(compared, 100u);
  EXPECT_GT(pastLastTransition, 100u);
}

// What `date -d @<t> +<format>` prints with the environment `env` adds ("NAME=value", "-u NAME").
std::string dateOutputWith(std::vector<std::string> env, int64_t unix, const char* format) {
  env.insert(env.begin(), "/usr/bin/env");
  for (std::string arg : {std::string("/usr/bin/date"), std::string("-d"), "@" + std::to_string(unix), std::string(format)}) {
    env.push_back(arg);
  }
  wdtest::ChildProcess d(env, {.separateStderr = true});
  EXPECT_EQ(d.wait(std::chrono::seconds(60)), 0) << d.errors();
  std::string out = d.output();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// What `TZ=<tz> date -d @<t> +<format>` prints.
std::string dateOutput(const std::string& tz, int64_t unix, const char* format) {
  return dateOutputWith({"TZ=" + tz}, unix, format);
}

// "+hh:mm:ss" / "-hh:mm:ss" of an offset, as date's %::z prints it.
std::string offsetText(double seconds) {
  const long s = static_cast<long>(seconds);
  const long a = s < 0 ? -s : s;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld:%02ld", s < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60);
  return buf;
}

std::string fieldsText(const TsCalendarFields& f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %04d-%02d-%02d %02d:%02d:%02d", offsetText(f.utcOffsetSeconds).c_str(), f.year,
                f.month, f.day, f.hour, f.minute, static_cast<int>(f.second));
  return buf;
}

TsAbsoluteTime utcNoonOf(int32_t year, int32_t month) {
  TsCalendarFields f{};
  f.year = year;
  f.month = month;
  f.day = 15;
  f.hour = 12;
  return TsAbsoluteTimeFromUTCFields(f);
}

// Zones and dates past the last transition of their files (and 2037 before it), both halves of
// each year, against date(1) under TZ=:zone.
TEST(TsTimeZone, FarDatesAgreeWithDateOfThisMachine) {
  const char* zones[] = {"America/New_York", "Europe/London",     "Australia/Sydney",
                         "Australia/Lord_Howe", "Africa/Casablanca", "America/Santiago"};
  ScopedTZ tz("UTC");
  for (const char* name : zones) {
    TsTimeZoneSharedRef z = zone(name);
    ASSERT_TRUE(z) << name;
    tz.set(std::string(":") + name);
    for (int32_t year : {2037, 2038, 2060, 2100}) {
      for (int32_t month : {1, 7}) {
        const TsAbsoluteTime at = utcNoonOf(year, month);
        const int64_t unix = static_cast<int64_t>(at + kTsAbsoluteTimeIntervalSince1970);
        const std::string expected = dateOutput(std::string(":") + name, unix, "+%::z %Y-%m-%d %H:%M:%S");
        SCOPED_TRACE(std::string(name) + " " + std::to_string(year) + "-" + std::to_string(month));
        EXPECT_EQ(offsetText(TsTimeZoneGetSecondsFromGMT(z, at)), expected.substr(0, 9));
        EXPECT_EQ(fieldsText(TsAbsoluteTimeGetLocalFields(at)), expected);
      }
    }
  }
}

// TZ holding a rule instead of a zone name, as the C library reads it: zdump's offsets from 1970
// to 2100 under the same value, and date(1)'s at fixed times.
TEST(TsTimeZone, LocalTimeOfARuleInTZAgreesWithZdump) {
  const char* rules[] = {
      "EST5EDT4,M3.2.0/2:00:00,M11.1.0/2",  // northern, the times written out
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",  // southern, half an hour of daylight time
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",    // a change at a negative hour
      "EET-2EEST,M3.4.4/50,M10.4.4/50",     // hours past the day's end
      "XXX3YYY,0/0,J365/25",                // daylight time all year
      "CET-1CEST,J60/2,J300/3",             // Julian days, leap days not counted
      "ABC+3DEF+2,59/2,300/3",              // days from 0, leap days counted
      "<-0330>3:30",                        // no daylight time
      "Garbage",                            // no offset: no rule, UTC
      "",                                   // UTC
      "AAA-5:45BBB,M1.5.6/23,M12.5.6/23",   // the fifth week as the month's last
  };
  ScopedTZ tz("UTC");
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    tz.set(rule);
    for (const ZdumpLine& line : zdump(rule, "1970,2101")) {
      EXPECT_EQ(TsAbsoluteTimeGetLocalFields(line.at).utcOffsetSeconds, line.gmtoff) << line.text;
    }
    // zdump lists changes only; a rule without any is read at fixed times.
    for (int32_t year : {1970, 2024, 2100}) {
      for (int32_t month : {1, 7}) {
        const TsAbsoluteTime at = utcNoonOf(year, month);
        EXPECT_EQ(fieldsText(TsAbsoluteTimeGetLocalFields(at)),
                  dateOutput(rule, static_cast<int64_t>(at + kTsAbsoluteTimeIntervalSince1970), "+%::z %Y-%m-%d %H:%M:%S"));
      }
    }
  }
}

// Files named by TZ: a copy of a zone file, its version-1 part alone and damaged copies read as
// date(1) reads them (a damaged one, like anything TZ names that is neither a zone nor a rule,
// as UTC), never a crash. A footer line that does not end or holds no rule is read as none:
// the file's last offset stays, as in its version-1 part (the C library reads on into garbage).
TEST(TsTimeZone, ZoneFilesNamedByTZReadAsDateReadsThem) {
  wdtest::TempRoot root;
  const std::string whole = wdtest::readFile("/usr/share/zoneinfo/America/New_York");
  ASSERT_GT(whole.size(), 200u);
  // The 32-bit part of a version-2 file, marked version 1: it ends in 2037 and has no footer.
  auto be32 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(whole[at])) << 24 |
           static_cast<size_t>(static_cast<unsigned char>(whole[at + 1])) << 16 |
           static_cast<size_t>(static_cast<unsigned char>(whole[at + 2])) << 8 |
           static_cast<size_t>(static_cast<unsigned char>(whole[at + 3]));
  };
  const size_t v1 = 44 + be32(32) * 5 + be32(36) * 6 + be32(40) + be32(28) * 8 + be32(24) + be32(20);
  std::string versionOne = whole.substr(0, v1);
  versionOne[4] = '\0';
  const size_t footer = whole.rfind('\n', whole.size() - 2);
  std::string badType = whole;
  badType[v1 + 44 + be32(v1 + 32) * 8] = static_cast<char>(0xff);  // the first transition's type
  struct Case {
    const char* name;
    std::string bytes;
    const char* readAs;  // "date": as date(1) reads the file; else the case whose reading it gives
  } cases[] = {
      {"copy", whole, "date"},
      {"version-one", versionOne, "date"},
      {"no-footer", whole.substr(0, footer), "date"},
      {"empty", "", "date"},
      {"magic-only", "TZif", "date"},
      {"header-cut", whole.substr(0, 40), "date"},
      {"first-part-cut", whole.substr(0, v1 / 2), "date"},
      {"second-header-cut", whole.substr(0, v1 + 20), "date"},
      {"second-part-cut", whole.substr(0, (v1 + footer) / 2), "date"},
      {"bad-type", badType, "date"},
      {"not-tzif", std::string("EST5EDT\n"), "date"},
      {"footer-unended", whole.substr(0, whole.size() - 1), "version-one"},
      {"footer-not-a-rule", whole.substr(0, footer + 1) + "EST5EDT,Q3\n", "version-one"},
      {"footer-empty", whole.substr(0, footer + 1) + "\n", "version-one"},
  };
  ScopedTZ tz("UTC");
  const int64_t times[] = {-2000000000, 0, 1000000000, 2145916800 /* 2038 */, 2162347200, 4102444800 /* 2100 */,
                           4118083200};
  for (const Case& c : cases) {
    const std::string path = root.path() + "/" + c.name;
    wdtest::writeFile(path, c.bytes);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root.path() + "/" + c.name;
    const bool byDate = std::string(c.readAs) == "date";
    for (int64_t t : times) {
      const TsAbsoluteTime at = static_cast<double>(t) - kTsAbsoluteTimeIntervalSince1970;
      std::string expected;
      if (byDate) {
        expected = dateOutput(path, t, "+%::z %Y-%m-%d %H:%M:%S");
      } else {
        tz.set(root.path() + "/" + c.readAs);
        expected = fieldsText(TsAbsoluteTimeGetLocalFields(at));
      }
      tz.set(path);
      EXPECT_EQ(fieldsText(TsAbsoluteTimeGetLocalFields(at)), expected) << t;
    }
  }
}

// Without TZ local time is the machine's zone ("/etc/localtime"); with TZDIR set a name is looked
// up in that folder, as date(1) looks it up.
TEST(TsTimeZone, LocalTimeWithoutTZAndWithTZDIRAgreesWithDate) {
  const int64_t times[] = {0, 1000000000, 2162347200, 4118083200};
  {
    ScopedTZ tz("UTC");
    ::unsetenv("TZ");
    TsTimeZoneResetSystem();
    for (int64_t t : times) {
      EXPECT_EQ(fieldsText(TsAbsoluteTimeGetLocalFields(static_cast<double>(t) - kTsAbsoluteTimeIntervalSince1970)),
                dateOutputWith({"-u", "TZ"}, t, "+%::z %Y-%m-%d %H:%M:%S"))
          << t;
    }
  }
  wdtest::TempRoot root;
  const std::string folder = root.path() + "/zones";
  std::filesystem::create_directories(folder + "/My");
  wdtest::writeFile(folder + "/My/Zone", wdtest::readFile("/usr/share/zoneinfo/Australia/Lord_Howe"));
  const char* savedDir = std::getenv("TZDIR");
  const std::string previousDir = savedDir ? savedDir : "";
  ::setenv("TZDIR", folder.c_str(), 1);
  {
    ScopedTZ tz("My/Zone");
    for (int64_t t : times) {
      EXPECT_EQ(fieldsText(TsAbsoluteTimeGetLocalFields(static_cast<double>(t) - kTsAbsoluteTimeIntervalSince1970)),
                dateOutputWith({"TZDIR=" + folder, "TZ=My/Zone"}, t, "+%::z %Y-%m-%d %H:%M:%S"))
          << t;
    }
    EXPECT_EQ(TsAbsoluteTimeGetLocalFields(utcNoonOf(2060, 1)).utcOffsetSeconds, 39600);  // Lord Howe's summer
  }
  if (savedDir) {
    ::setenv("TZDIR", previousDir.c_str(), 1);
  } else {
    ::unsetenv("TZDIR");
  }
  TsTimeZoneResetSystem();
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
