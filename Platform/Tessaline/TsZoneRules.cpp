// Zone rules: the TZif reader, the POSIX TZ rule and the local zone, each the way the C library
// reads them, so a zone object answers what localtime_r and date(1) answer at every time.
#include "Platform/Tessaline/TsZoneRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "Platform/Files/Files.h"

namespace ts::detail {

namespace {

constexpr int64_t kDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t yearOfDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  return yoe + era * 400 + (mp >= 10);
}

int32_t monthLength(int64_t y, int32_t m) {
  static constexpr int32_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kLengths[m - 1];
}

// The local wall-clock time, in seconds from 1970, at which a change falls in year `y`.
int64_t changeTime(int64_t y, const PosixZoneRule::Change& c) {
  int64_t day = 0;
  switch (c.kind) {
    case PosixZoneRule::Change::kJulianNoLeap:
      day = daysFromCivil(y, 1, 1) + c.day - 1 + (c.day >= 60 && isLeap(y));
      break;
    case PosixZoneRule::Change::kDayOfYear:
      day = daysFromCivil(y, 1, 1) + c.day;
      break;
    case PosixZoneRule::Change::kMonthWeekDay: {
      const int64_t first = daysFromCivil(y, c.month, 1);
      const int64_t weekdayOfFirst = (first + 4) - floorDiv(first + 4, 7) * 7;  // 1970-01-01 was a Thursday
      int64_t d = c.day - weekdayOfFirst;
      if (d < 0) d += 7;
      // Week 5 (and any week past the month's end) is the month's last such weekday.
      for (int32_t week = 1; week < c.week && d + 7 < monthLength(y, c.month); ++week) d += 7;
      day = first + d;
      break;
    }
  }
  return day * kDay + c.seconds;
}

// Parsers of the rule's parts; each takes what it reads off the front of `p`.

bool takeNumber(std::string_view& p, size_t maxDigits, int32_t& out) {
  size_t n = 0;
  int32_t value = 0;
  while (n < p.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(p[n]))) {
    value = value * 10 + (p[n] - '0');
    ++n;
  }
  if (n == 0) return false;
  p.remove_prefix(n);
  out = value;
  return true;
}

bool takeChar(std::string_view& p, char c) {
  if (p.empty() || p.front() != c) return false;
  p.remove_prefix(1);
  return true;
}

// An abbreviation: three or more letters, or "<...>" around three or more of [A-Za-z0-9+-].
bool takeName(std::string_view& p) {
  size_t n = 0;
  if (takeChar(p, '<')) {
    while (n < p.size() && (std::isalnum(static_cast<unsigned char>(p[n])) || p[n] == '+' || p[n] == '-')) ++n;
    if (n < 3 || n >= p.size() || p[n] != '>') return false;
    p.remove_prefix(n + 1);
    return true;
  }
  while (n < p.size() && std::isalpha(static_cast<unsigned char>(p[n]))) ++n;
  if (n < 3) return false;
  p.remove_prefix(n);
  return true;
}

// [+-]hh[:mm[:ss]], hours up to `maxHours`; the sign as written.
bool takeTime(std::string_view& p, int32_t maxHours, bool signAllowed, int32_t& out) {
  bool negative = false;
  if (signAllowed && !p.empty() && (p.front() == '+' || p.front() == '-')) {
    negative = p.front() == '-';
    p.remove_prefix(1);
  }
  int32_t hours = 0, minutes = 0, seconds = 0;
  if (!takeNumber(p, 3, hours) || hours > maxHours) return false;
  if (takeChar(p, ':')) {
    if (!takeNumber(p, 2, minutes) || minutes > 59) return false;
    if (takeChar(p, ':') && (!takeNumber(p, 2, seconds) || seconds > 59)) return false;
  }
  const int32_t total = hours * 3600 + minutes * 60 + seconds;
  out = negative ? -total : total;
  return true;
}

bool takeChange(std::string_view& p, PosixZoneRule::Change& c) {
  if (takeChar(p, 'J')) {
    c.kind = PosixZoneRule::Change::kJulianNoLeap;
    if (!takeNumber(p, 3, c.day) || c.day < 1 || c.day > 365) return false;
  } else if (takeChar(p, 'M')) {
    c.kind = PosixZoneRule::Change::kMonthWeekDay;
    if (!takeNumber(p, 2, c.month) || c.month < 1 || c.month > 12 || !takeChar(p, '.') ||
        !takeNumber(p, 1, c.week) || c.week < 1 || c.week > 5 || !takeChar(p, '.') || !takeNumber(p, 1, c.day) ||
        c.day > 6) {
      return false;
    }
  } else {
    c.kind = PosixZoneRule::Change::kDayOfYear;
    if (!takeNumber(p, 3, c.day) || c.day > 365) return false;
  }
  c.seconds = 7200;
  // RFC 8536 lets the time run from -167 h to 167 h ("M3.5.0/-1", "M3.4.4/50").
  if (takeChar(p, '/') && !takeTime(p, 167, true, c.seconds)) return false;
  return true;
}

// A TZif header: magic, version, then the six counts.
struct TzifHeader {
  char version = 0;
  uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};
constexpr size_t kHeaderSize = 44;

uint32_t be32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

int64_t be64(std::string_view b, size_t at) {
  return static_cast<int64_t>(static_cast<uint64_t>(be32(b, at)) << 32 | be32(b, at + 4));
}

bool readHeader(std::string_view b, size_t at, TzifHeader& h) {
  if (b.size() < kHeaderSize || at > b.size() - kHeaderSize || b.substr(at, 4) != "TZif") return false;
  h.version = b[at + 4];
  if (h.version != '\0' && (h.version < '2' || h.version > '9')) return false;
  h.isutcnt = be32(b, at + 20);
  h.isstdcnt = be32(b, at + 24);
  h.leapcnt = be32(b, at + 28);
  h.timecnt = be32(b, at + 32);
  h.typecnt = be32(b, at + 36);
  h.charcnt = be32(b, at + 40);
  // RFC 8536: at least one type and one character; the flags one per type or none. The bound
  // keeps the sizes below from overflowing; no database comes near it.
  constexpr uint32_t kMost = 1u << 20;
  return h.typecnt >= 1 && h.typecnt <= 256 && h.charcnt >= 1 && h.charcnt <= kMost && h.timecnt <= kMost &&
         h.leapcnt <= kMost && (h.isstdcnt == 0 || h.isstdcnt == h.typecnt) &&
         (h.isutcnt == 0 || h.isutcnt == h.typecnt);
}

uint64_t dataSize(const TzifHeader& h, uint64_t timeSize) {
  return h.timecnt * timeSize + h.timecnt + h.typecnt * 6ull + h.charcnt + h.leapcnt * (timeSize + 4) +
         h.isstdcnt + h.isutcnt;
}

std::mutex gSystemMutex;
std::shared_ptr<const ZoneRules> gSystem;  // under gSystemMutex; null until asked for

std::shared_ptr<const ZoneRules> readSystemZone() {
  const char* tz = std::getenv("TZ");
  if (!tz) {
    auto rules = ZoneRules::fromFile("/etc/localtime");
    return rules ? rules : ZoneRules::utc();
  }
  std::string_view text(tz);
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  if (text.empty()) return ZoneRules::utc();
  std::string path;
  if (text.front() == '/') {
    path = std::string(text);
  } else {
    const char* folder = std::getenv("TZDIR");
    path = std::string(folder && *folder ? folder : kZoneInfoFolder) + "/" + std::string(text);
  }
  if (auto rules = ZoneRules::fromFile(path)) return rules;
  if (auto rules = ZoneRules::fromPosixRule(text)) return rules;
  return ZoneRules::utc();
}

}  // namespace

std::optional<PosixZoneRule> PosixZoneRule::parse(std::string_view p) {
  PosixZoneRule r;
  int32_t west = 0;
  // POSIX offsets count west of UTC.
  if (!takeName(p) || !takeTime(p, 24, true, west)) return std::nullopt;
  r.standardOffset = -west;
  if (p.empty()) return r;
  if (!takeName(p)) return std::nullopt;
  r.hasDaylight = true;
  r.daylightOffset = r.standardOffset + 3600;
  if (!p.empty() && p.front() != ',') {
    if (!takeTime(p, 24, true, west)) return std::nullopt;
    r.daylightOffset = -west;
  }
  if (p.empty() || p == ",") {
    // No changes given: the United States' rule, as the C library assumes.
    r.start = {Change::kMonthWeekDay, 0, 2, 3, 7200};
    r.end = {Change::kMonthWeekDay, 0, 1, 11, 7200};
    return r;
  }
  if (!takeChar(p, ',') || !takeChange(p, r.start) || !takeChar(p, ',') || !takeChange(p, r.end) || !p.empty()) {
    return std::nullopt;
  }
  return r;
}

int32_t PosixZoneRule::offsetAt(int64_t t) const {
  if (!hasDaylight) return standardOffset;
  // The changes of the UTC year of `t`, each from the offset in force before it.
  const int64_t year = yearOfDays(floorDiv(t, kDay));
  const int64_t daylightStarts = changeTime(year, start) - standardOffset;
  const int64_t daylightEnds = changeTime(year, end) - daylightOffset;
  const bool daylight = daylightStarts > daylightEnds ? (t < daylightEnds || t >= daylightStarts)
                                                      : (t >= daylightStarts && t < daylightEnds);
  return daylight ? daylightOffset : standardOffset;
}

std::shared_ptr<const ZoneRules> ZoneRules::fromTzif(std::string_view b) {
  TzifHeader h;
  if (!readHeader(b, 0, h)) return nullptr;
  size_t at = kHeaderSize;
  uint64_t timeSize = 4;
  if (h.version != '\0') {
    // Version 2 and later repeat the data with 64-bit times after the 32-bit block.
    const uint64_t skip = dataSize(h, 4);
    if (skip > b.size() - at) return nullptr;
    at += skip;
    if (!readHeader(b, at, h)) return nullptr;
    at += kHeaderSize;
    timeSize = 8;
  }
  if (dataSize(h, timeSize) > b.size() - at) return nullptr;

  auto rules = std::shared_ptr<ZoneRules>(new ZoneRules());
  const size_t times = at;
  const size_t indices = times + h.timecnt * timeSize;
  const size_t types = indices + h.timecnt;
  std::vector<int32_t> offsets(h.typecnt);
  std::vector<bool> daylight(h.typecnt);
  for (uint32_t i = 0; i < h.typecnt; ++i) {
    const size_t type = types + i * 6;
    const int32_t offset = static_cast<int32_t>(be32(b, type));
    const unsigned isdst = static_cast<unsigned char>(b[type + 4]);
    const uint32_t designation = static_cast<unsigned char>(b[type + 5]);
    if (offset == std::numeric_limits<int32_t>::min() || isdst > 1 || designation >= h.charcnt) return nullptr;
    offsets[i] = offset;
    daylight[i] = isdst == 1;
  }
  rules->fTransitions.reserve(h.timecnt);
  rules->fOffsetAfter.reserve(h.timecnt);
  for (uint32_t i = 0; i < h.timecnt; ++i) {
    const int64_t when = timeSize == 8 ? be64(b, times + i * 8) : static_cast<int32_t>(be32(b, times + i * 4));
    const uint32_t type = static_cast<unsigned char>(b[indices + i]);
    if (type >= h.typecnt || (i > 0 && when <= rules->fTransitions.back())) return nullptr;
    rules->fTransitions.push_back(when);
    rules->fOffsetAfter.push_back(offsets[type]);
  }
  // Before the first transition, the first standard-time type (the first type when all are
  // daylight time), as the C library takes it.
  const auto standard = std::find(daylight.begin(), daylight.end(), false);
  rules->fOffsetBefore = offsets[standard == daylight.end() ? 0 : standard - daylight.begin()];

  if (timeSize == 8) {
    // The footer's line must follow (the C library refuses the file without it); one that does
    // not end or holds no rule leaves the last transition's offset in force.
    const size_t footer = at + dataSize(h, 8);
    if (footer >= b.size() || b[footer] != '\n') return nullptr;
    const size_t end = b.find('\n', footer + 1);
    if (end != std::string_view::npos) rules->fFooter = PosixZoneRule::parse(b.substr(footer + 1, end - footer - 1));
  }
  return rules;
}

std::shared_ptr<const ZoneRules> ZoneRules::fromFile(const std::string& path) {
  // Zone files are a few kilobytes; a larger file is no zone.
  constexpr size_t kLargest = 1 << 20;
  std::string bytes;
  if (plat::files::readFile(plat::files::At::host(path), kLargest, &bytes) != 0) return nullptr;
  return fromTzif(bytes);
}

std::shared_ptr<const ZoneRules> ZoneRules::fromPosixRule(std::string_view text) {
  std::optional<PosixZoneRule> rule = PosixZoneRule::parse(text);
  if (!rule) return nullptr;
  auto rules = std::shared_ptr<ZoneRules>(new ZoneRules());
  rules->fFooter = rule;
  rules->fRuleOnly = true;
  return rules;
}

std::shared_ptr<const ZoneRules> ZoneRules::utc() {
  static const std::shared_ptr<const ZoneRules> kUtc(new ZoneRules());
  return kUtc;
}

int32_t ZoneRules::offsetAt(int64_t t) const {
  if (fRuleOnly) return fFooter->offsetAt(t);
  if (fTransitions.empty() || t < fTransitions.front()) return fOffsetBefore;
  if (t >= fTransitions.back()) return fFooter ? fFooter->offsetAt(t) : fOffsetAfter.back();
  const auto next = std::upper_bound(fTransitions.begin(), fTransitions.end(), t);
  return fOffsetAfter[static_cast<size_t>(next - fTransitions.begin()) - 1];
}

int64_t ZoneRules::secondsOf(double unix) {
  constexpr double kFarthest = 1e12;
  if (!std::isfinite(unix)) return 0;
  return static_cast<int64_t>(std::floor(std::fmax(-kFarthest, std::fmin(kFarthest, unix))));
}

std::shared_ptr<const ZoneRules> systemZoneRules() {
  std::lock_guard<std::mutex> lock(gSystemMutex);
  if (!gSystem) gSystem = readSystemZone();
  return gSystem;
}

void resetSystemZoneRules() {
  std::lock_guard<std::mutex> lock(gSystemMutex);
  gSystem.reset();
}

}  // namespace ts::detail
