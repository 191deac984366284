#pragma once
// A time zone's offsets from UTC, as the C library computes them: the transitions of a TZif file
// (RFC 8536) and, past its last transition, the POSIX TZ rule of its footer
// ("EST5EDT,M3.2.0,M11.1.0"); or such a rule alone, as the TZ variable may hold one. Zone objects
// and local time both ask these rules, so they cannot disagree. Internal to the layer.
//
//   std::shared_ptr<const ZoneRules> rules = ZoneRules::fromFile("/usr/share/zoneinfo/Europe/London");
//   int32_t offset = rules ? rules->offsetAt(unixSeconds) : 0;

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ts::detail {

// One POSIX TZ rule: a standard offset and, with daylight-saving time, the two changes of a year.
struct PosixZoneRule {
  struct Change {
    enum Kind : uint8_t { kJulianNoLeap, kDayOfYear, kMonthWeekDay } kind = kMonthWeekDay;
    int32_t day = 0;      // Jn: 1-365; n: 0-365; Mm.w.d: the weekday, 0 Sunday
    int32_t week = 1;     // Mm.w.d: 1-5, 5 the last
    int32_t month = 1;    // Mm.w.d: 1-12
    int32_t seconds = 7200;  // local time of the change, -167 h to 167 h
  };
  int32_t standardOffset = 0;  // seconds east of UTC
  bool hasDaylight = false;
  int32_t daylightOffset = 0;
  Change start, end;

  // None when the text is no rule.
  static std::optional<PosixZoneRule> parse(std::string_view text);
  int32_t offsetAt(int64_t unixSeconds) const;
};

class ZoneRules {
 public:
  // Null for bytes that are no valid TZif file (a version 2 or later one without its footer line
  // included); a footer line that does not end or holds no rule counts as none.
  static std::shared_ptr<const ZoneRules> fromTzif(std::string_view bytes);
  // Null when the file cannot be read or is no valid TZif file.
  static std::shared_ptr<const ZoneRules> fromFile(const std::string& path);
  static std::shared_ptr<const ZoneRules> fromPosixRule(std::string_view text);
  static std::shared_ptr<const ZoneRules> utc();

  int32_t offsetAt(int64_t unixSeconds) const;
  // The whole second of a time in seconds from 1970 that offsets are asked for: none farther than
  // about 30,000 years (no zone changes there, and the calendar stays in range), 1970 for NaN.
  static int64_t secondsOf(double unixSeconds);

 private:
  std::vector<int64_t> fTransitions;    // ascending
  std::vector<int32_t> fOffsetAfter;    // the offset from each transition on
  int32_t fOffsetBefore = 0;            // before the first transition, or with none
  std::optional<PosixZoneRule> fFooter;  // from the last transition on; none: its offset stays
  bool fRuleOnly = false;                // a rule without a file: it holds at every time
};

// The folder of the machine's tz database.
inline constexpr const char* kZoneInfoFolder = "/usr/share/zoneinfo";

// The local time zone as the C library takes it from TZ (unset: /etc/localtime; ":name" or
// "name": a file of the database or an absolute path, else a POSIX rule; anything else UTC).
// Read once and kept until resetSystemZoneRules().
std::shared_ptr<const ZoneRules> systemZoneRules();
void resetSystemZoneRules();

}  // namespace ts::detail
