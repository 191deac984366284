// Time zones over the machine's tz database (/usr/share/zoneinfo, the files the C library reads
// for local time). The date/tz library's list of the database's zones decides which names are
// zones; the library stays inside this file: no header of the layer names it. Its look-ups throw
// on an unknown name or an unreadable database; those are caught here and answer "no such zone".
// Offsets come from the zone's file through the layer's own zone rules (TsZoneRules.h), which
// local time asks as well: the library stops at a file's last transition, where the C library
// goes on with the rule of its footer.
#include "Platform/Tessaline/TsDate.h"

#include <date/tz.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Tessaline/TsObjectInternal.h"
#include "Platform/Tessaline/TsZoneRules.h"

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

// The rules of the database's zone of a name; null for anything the machine's database does not
// hold.
std::shared_ptr<const ts::detail::ZoneRules> systemZone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    if (!date::locate_zone(name)) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return ts::detail::ZoneRules::fromFile(std::string(ts::detail::kZoneInfoFolder) + "/" + std::string(name));
}

}  // namespace

struct TsTimeZone final : ts::detail::Object {
  TsTimeZone(std::shared_ptr<const ts::detail::ZoneRules> rules, std::string name)
      : Object(kTsTypeIDTimeZone, false), fRules(std::move(rules)), fName(TsStringCreateWithStdString(name)) {}
  ~TsTimeZone() override { TsRelease(fName); }
  bool equals(const Object& other) const override {
    return TsEqual(fName, static_cast<const TsTimeZone&>(other).fName);
  }
  size_t hash() const override { return TsHash(fName); }
  void describe(std::string& out, int) const override { out += TsStringGetView(fName); }

  std::shared_ptr<const ts::detail::ZoneRules> fRules;
  TsStringRef fName;
};

TsTypeID TsTimeZoneGetTypeID() { return kTsTypeIDTimeZone; }

TsTimeZoneRef TsTimeZoneCreateWithName(TsStringRef name) {
  if (!name) return nullptr;
  std::string_view text = TsStringGetView(name);
  if (isAbbreviation(text)) {
    for (const TsTimeZoneAbbreviation& a : kAbbreviations) {
      if (text == a.abbreviation) {
        auto rules = systemZone(a.zoneName);
        return rules ? new TsTimeZone(std::move(rules), a.zoneName) : nullptr;
      }
    }
    return nullptr;
  }
  auto rules = systemZone(text);
  return rules ? new TsTimeZone(std::move(rules), std::string(text)) : nullptr;
}

TsStringRef TsTimeZoneGetName(TsTimeZoneRef zone) {
  require(zone, kTsTypeIDTimeZone, __func__);
  return zone->fName;
}

TsTimeInterval TsTimeZoneGetSecondsFromGMT(TsTimeZoneRef zone, TsAbsoluteTime at) {
  require(zone, kTsTypeIDTimeZone, __func__);
  return zone->fRules->offsetAt(ts::detail::ZoneRules::secondsOf(at + kTsAbsoluteTimeIntervalSince1970));
}

const TsTimeZoneAbbreviation* TsTimeZoneAbbreviations(size_t* count) {
  if (count) *count = sizeof kAbbreviations / sizeof kAbbreviations[0];
  return kAbbreviations;
}
