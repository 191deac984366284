// Time zones over ICU's zone data. ICU stays inside this file: no header of the layer names it.
#include "Platform/Tessaline/TsDate.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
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

// ICU's zone of a tz-database name; null for anything ICU does not hold as a system zone.
std::unique_ptr<icu::TimeZone> systemZone(std::string_view name) {
  const icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  UErrorCode status = U_ZERO_ERROR;
  UBool isSystemId = false;
  icu::UnicodeString canonical;
  icu::TimeZone::getCanonicalID(id, canonical, isSystemId, status);
  if (U_FAILURE(status) || !isSystemId) return nullptr;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  if (!zone) return nullptr;
  icu::UnicodeString got;
  zone->getID(got);
  if (got == icu::TimeZone::getUnknown().getID(canonical)) return nullptr;
  return zone;
}

}  // namespace

struct TsTimeZone final : ts::detail::Object {
  TsTimeZone(std::unique_ptr<icu::TimeZone> zone, std::string name)
      : Object(kTsTypeIDTimeZone, false), fZone(std::move(zone)), fName(TsStringCreateWithStdString(name)) {}
  ~TsTimeZone() override { TsRelease(fName); }
  bool equals(const Object& other) const override {
    return TsEqual(fName, static_cast<const TsTimeZone&>(other).fName);
  }
  size_t hash() const override { return TsHash(fName); }
  void describe(std::string& out, int) const override { out += TsStringGetView(fName); }

  std::unique_ptr<icu::TimeZone> fZone;
  TsStringRef fName;
};

TsTypeID TsTimeZoneGetTypeID() { return kTsTypeIDTimeZone; }

TsTimeZoneRef TsTimeZoneCreateWithName(TsStringRef name) {
  if (!name) return nullptr;
  std::string_view text = TsStringGetView(name);
  if (isAbbreviation(text)) {
    for (const TsTimeZoneAbbreviation& a : kAbbreviations) {
      if (text == a.abbreviation) {
        std::unique_ptr<icu::TimeZone> zone = systemZone(a.zoneName);
        return zone ? new TsTimeZone(std::move(zone), a.zoneName) : nullptr;
      }
    }
    return nullptr;
  }
  std::unique_ptr<icu::TimeZone> zone = systemZone(text);
  return zone ? new TsTimeZone(std::move(zone), std::string(text)) : nullptr;
}

TsStringRef TsTimeZoneGetName(TsTimeZoneRef zone) {
  require(zone, kTsTypeIDTimeZone, __func__);
  return zone->fName;
}

TsTimeInterval TsTimeZoneGetSecondsFromGMT(TsTimeZoneRef zone, TsAbsoluteTime at) {
  require(zone, kTsTypeIDTimeZone, __func__);
  if (!std::isfinite(at)) return zone->fZone->getRawOffset() / 1000.0;
  const UDate millis = (at + kTsAbsoluteTimeIntervalSince1970) * 1000.0;
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->fZone->getOffset(millis, false, raw, dst, status);
  if (U_FAILURE(status)) return zone->fZone->getRawOffset() / 1000.0;
  return (raw + dst) / 1000.0;
}

const TsTimeZoneAbbreviation* TsTimeZoneAbbreviations(size_t* count) {
  if (count) *count = sizeof kAbbreviations / sizeof kAbbreviations[0];
  return kAbbreviations;
}
