// Time zones over the machine's tz database (/usr/share/zoneinfo, the files the C library reads
// for local time), through the date/tz library. The library stays inside this file: no header of
// the layer names it. Its look-ups throw on an unknown name or an unreadable database; those are
// caught here and answer "no such zone".
#include "Platform/Tessaline/TsDate.h"

#include <date/tz.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsObjectInternal.h"

using ts::detail::require;

namespace {

// Each entry names one zone. Abbreviations that stand for different offsets in different places
// ("CST": America/Chicago, Asia/Shanghai, America/Havana; "IST", "BST", "AST", ...) are left out.
constexpr TsTimeZoneAbbreviation kAbbreviations[] = {
    {"UTC", "UTC"},
    {"GMT", "GMT"},
    {"EST", "America/New_York"},
    {"EDT", "America/New_York"},
    {"MST", "America/Denver"},
    {"MDT", "America/Denver"},
    {"PST", "America/Los_Angeles"},
    {"PDT", "America/Los_Angeles"},
    {"AKST", "America/Anchorage"},
    {"AKDT", "America/Anchorage"},
    {"HST", "Pacific/Honolulu"},
    {"WET", "Europe/Lisbon"},
    {"WEST", "Europe/Lisbon"},
    {"CET", "Europe/Paris"},
    {"CEST", "Europe/Paris"},
    {"EET", "Europe/Athens"},
    {"EEST", "Europe/Athens"},
    {"MSK", "Europe/Moscow"},
    {"JST", "Asia/Tokyo"},
    {"KST", "Asia/Seoul"},
    {"AEST", "Australia/Sydney"},
    {"AEDT", "Australia/Sydney"},
    {"NZST", "Pacific/Auckland"},
    {"NZDT", "Pacific/Auckland"},
};

bool isAbbreviation(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// The database's zone of a name; null for anything the machine's database does not hold.
const date::time_zone* systemZone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Offsets are asked for at most this far from 1970 (about 30,000 years): beyond the range of the
// library's seconds the answer would be undefined, and no zone changes there anyway.
constexpr double kFarthestSeconds = 1e12;

}  // namespace

struct TsTimeZone final : ts::detail::Object {
  TsTimeZone(const date::time_zone* zone, std::string name)
      : Object(kTsTypeIDTimeZone, false), fZone(zone), fName(TsStringCreateWithStdString(name)) {}
  ~TsTimeZone() override { TsRelease(fName); }
  bool equals(const Object& other) const override {
    return TsEqual(fName, static_cast<const TsTimeZone&>(other).fName);
  }
  size_t hash() const override { return TsHash(fName); }
  void describe(std::string& out, int) const override { out += TsStringGetView(fName); }

  const date::time_zone* fZone;  // the database's, never released
  TsStringRef fName;
};

TsTypeID TsTimeZoneGetTypeID() { return kTsTypeIDTimeZone; }

TsTimeZoneRef TsTimeZoneCreateWithName(TsStringRef name) {
  if (!name) return nullptr;
  std::string_view text = TsStringGetView(name);
  if (isAbbreviation(text)) {
    for (const TsTimeZoneAbbreviation& a : kAbbreviations) {
      if (text == a.abbreviation) {
        const date::time_zone* zone = systemZone(a.zoneName);
        return zone ? new TsTimeZone(zone, a.zoneName) : nullptr;
      }
    }
    return nullptr;
  }
  const date::time_zone* zone = systemZone(text);
  return zone ? new TsTimeZone(zone, std::string(text)) : nullptr;
}

TsStringRef TsTimeZoneGetName(TsTimeZoneRef zone) {
  require(zone, kTsTypeIDTimeZone, __func__);
  return zone->fName;
}

TsTimeInterval TsTimeZoneGetSecondsFromGMT(TsTimeZoneRef zone, TsAbsoluteTime at) {
  require(zone, kTsTypeIDTimeZone, __func__);
  double unix = at + kTsAbsoluteTimeIntervalSince1970;
  if (!std::isfinite(unix)) unix = 0;
  unix = std::floor(std::fmax(-kFarthestSeconds, std::fmin(kFarthestSeconds, unix)));
  try {
    const date::sys_seconds when{std::chrono::seconds(static_cast<int64_t>(unix))};
    return static_cast<TsTimeInterval>(zone->fZone->get_info(when).offset.count());
  } catch (const std::exception&) {
    return 0;
  }
}

const TsTimeZoneAbbreviation* TsTimeZoneAbbreviations(size_t* count) {
  if (count) *count = sizeof kAbbreviations / sizeof kAbbreviations[0];
  return kAbbreviations;
}
