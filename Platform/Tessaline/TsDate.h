#pragma once
// Dates and calendar time.
//
// A date is a point in time in seconds since 2001-01-01 00:00:00 UTC ("absolute time"), the way
// property lists store it. The current time comes from the dispatch layer's wall clock, so a
// dispatch::TestClock also moves it.
//
//   TsDateRef now = TsDateCreate(TsAbsoluteTimeGetCurrent());
//   TsCalendarFields f = TsAbsoluteTimeGetLocalFields(TsDateGetAbsoluteTime(now));
//   printf("%04u-%02u-%02u", f.year, f.month, f.day);
//
//   TsTimeZoneRef zone = TsTimeZoneCreateWithName(TSSTR("America/New_York"));  // null: no such zone
//   TsTimeInterval offset = TsTimeZoneGetSecondsFromGMT(zone, TsAbsoluteTimeGetCurrent());
//   TsRelease(zone);

#include <cstddef>
#include <cstdint>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsString.h"

using TsAbsoluteTime = double;
using TsTimeInterval = double;
inline constexpr TsTimeInterval kTsAbsoluteTimeIntervalSince1970 = 978307200.0;

struct TsDate;
using TsDateRef = const TsDate*;

TsTypeID TsDateGetTypeID();
TsAbsoluteTime TsAbsoluteTimeGetCurrent();
TsDateRef TsDateCreate(TsAbsoluteTime at);
TsAbsoluteTime TsDateGetAbsoluteTime(TsDateRef date);
TsComparisonResult TsDateCompare(TsDateRef a, TsDateRef b);

// Calendar fields of a time in the local time zone (TZ and the platform's zone file), or in UTC.
struct TsCalendarFields {
  int32_t year;
  int32_t month;     // 1-12
  int32_t day;       // 1-31
  int32_t hour;      // 0-23
  int32_t minute;    // 0-59
  double second;     // 0 to below 61, with the fraction
  int32_t weekday;   // 1 Monday ... 7 Sunday
  int32_t dayOfYear; // 1-366
  int32_t utcOffsetSeconds;
};
TsCalendarFields TsAbsoluteTimeGetLocalFields(TsAbsoluteTime at);
TsCalendarFields TsAbsoluteTimeGetUTCFields(TsAbsoluteTime at);
// The absolute time of UTC calendar fields (month and day may run over; the weekday is ignored).
TsAbsoluteTime TsAbsoluteTimeFromUTCFields(const TsCalendarFields& fields);

// Re-reads the system time zone (after TZ or the zone link changed).
void TsTimeZoneResetSystem();

// Time zones, from the machine's tz database (/usr/share/zoneinfo, as the C library's local
// time). A zone is immutable and may be shared between threads.
struct TsTimeZone;
using TsTimeZoneRef = const TsTimeZone*;

TsTypeID TsTimeZoneGetTypeID();
// The zone a name stands for, or null when none does:
//   - a name of capital letters only ("EST", "GMT") is an abbreviation: the zone of its entry in
//     TsTimeZoneAbbreviations(), none without one (ambiguous ones such as "CST" and "IST" have
//     none; the database's own three-letter names are never used);
//   - any other text is a tz-database zone or link name ("America/New_York", "Etc/GMT+5");
//     a name the database lacks ("Etc/Unknown", "GMT+05:00") counts as none.
TsTimeZoneRef TsTimeZoneCreateWithName(TsStringRef name);
// The zone's tz-database name (an abbreviation's zone answers its entry's zone name).
TsStringRef TsTimeZoneGetName(TsTimeZoneRef zone);
// Seconds east of UTC at that time, daylight-saving time included.
TsTimeInterval TsTimeZoneGetSecondsFromGMT(TsTimeZoneRef zone, TsAbsoluteTime at);

// The abbreviation table, in its fixed order.
struct TsTimeZoneAbbreviation {
  const char* abbreviation;
  const char* zoneName;
};
const TsTimeZoneAbbreviation* TsTimeZoneAbbreviations(size_t* count);
