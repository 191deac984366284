#include "ZIV/Modules/SMS/Source/NetworkNotification.h"

#include <cctype>
#include <climits>
#include <mutex>
#include <set>
#include <vector>

#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/CarrierSettings/CellularDataPlanSettings.h"

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

struct Tables {
  std::set<std::string, std::less<>> voicemailNames{"STATE", "MBOXUPDATE", "GREETINGCHANGED", "SERVERCHANGED",
                                                    "UNRECOGNIZED"};
  std::set<std::string, std::less<>> dataPlanNames{"DATA-ACTIVATION", "DATA-USAGE"};
  std::set<std::string, std::less<>> registrationNames{"REG-REQ", "REG-RESP"};
  std::set<std::string, std::less<>> voicemailKeys{"state", "name", "pw", "server", "port", "m", "cmd", "_timestamp"};
  std::set<std::string, std::less<>> dataPlanKeys{"notification", "success", "MSISDN", "plan", "used",
                                                  "delay", "last-updated", "autorenew", "intl", "end",
                                                  "bucket", "allowed", "expiry", "stacking"};
  std::set<std::string, std::less<>> registrationKeys{"notification", "t", "n", "s", "r", "i", "m", "u", "v"};
  std::set<std::string, std::less<>> boolKeys{"success", "autorenew", "intl", "stacking"};
  std::set<std::string, std::less<>> dateKeys{"last-updated", "end", "expiry"};
  std::set<std::string, std::less<>> numberKeys{"used", "delay", "bucket", "allowed"};
};

// Built once for the process.
const Tables& tables() {
  static const Tables* const t = new Tables;
  return *t;
}

NetworkNotification::Type typeForName(std::string_view name) {
  const Tables& t = tables();
  if (t.voicemailNames.count(name)) return NetworkNotification::kVoicemail;
  if (t.dataPlanNames.count(name)) return NetworkNotification::kDataPlan;
  if (t.registrationNames.count(name)) return NetworkNotification::kRegistration;
  return NetworkNotification::kInvalid;
}

bool keyIsValidForType(std::string_view key, NetworkNotification::Type type) {
  const Tables& t = tables();
  switch (type) {
    case NetworkNotification::kVoicemail:
      return t.voicemailKeys.count(key) != 0;
    case NetworkNotification::kDataPlan:
      return t.dataPlanKeys.count(key) != 0;
    case NetworkNotification::kRegistration:
      return t.registrationKeys.count(key) != 0;
    default:
      return false;
  }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<bool> toBool(std::string_view value) {
  if (equalsIgnoringCase(value, "yes")) return true;
  if (equalsIgnoringCase(value, "no")) return false;
  return std::nullopt;
}

// An optional sign and decimal digits within 64 bits.
std::optional<int64_t> toNumber(std::string_view value) {
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i >= value.size()) return std::nullopt;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The zone of data-plan dates: the carrier's, else GMT; fixed at the first conversion.
std::mutex gZoneLock;
TsSharedRef<TsTimeZoneRef>* gZone = nullptr;  // under gZoneLock; never freed but on a reset

TsSharedRef<TsTimeZoneRef> dateZone() {
  std::lock_guard<std::mutex> held(gZoneLock);
  if (!gZone) {
    hvu::ts::TsTimeZoneSharedRef zone = copyCellularDataPlanNotificationTimeZone();
    if (!zone) zone = hvu::ts::TsTimeZoneSharedRef::adopt(TsTimeZoneCreateWithName(TSSTR("GMT")));
    gZone = new TsSharedRef<TsTimeZoneRef>(std::move(zone));
  }
  return *gZone;
}

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isDelimiter(unsigned char c) {
  static const std::string_view kDelimiters = ":/?#[]@!$&'()*+,;=";
  return kDelimiters.find(static_cast<char>(c)) != std::string_view::npos;
}
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

NetworkNotification::NetworkNotification(std::string_view text) : fString(text) { parse(); }

NetworkNotification::NetworkNotification(TsStringRef text)
    : fString(text ? std::string(TsStringGetView(text)) : std::string()) {
  parse();
}

void NetworkNotification::parse() {
  if (fString.empty()) return;
  const size_t question = fString.find('?');
  const std::string name = fString.substr(0, question);
  fType = typeForName(name);
  if (fType != kInvalid) {
    fParsed = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    auto nameText = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(name));
    TsDictionarySetValueForKey(fParsed.get(), "notification", nameText.get());
    std::string_view rest = question == std::string::npos ? std::string_view() : std::string_view(fString).substr(question + 1);
    while (fType != kInvalid && !rest.empty()) {
      const size_t end = rest.find(';');
      const std::string_view segment = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (segment.empty()) continue;
      const size_t equals = segment.find('=');
      if (equals == std::string_view::npos || equals == 0 || equals + 1 >= segment.size()) {
        fType = kInvalid;
        break;
      }
      const std::string_view key = segment.substr(0, equals);
      if (!keyIsValidForType(key, fType)) continue;
      setValueForKey(segment.substr(equals + 1), key, kDoNotTrackChanges);
    }
    if (fType == kInvalid) fParsed.reset();
  }
  if (fType == kInvalid && readsAsUrl(fString)) {
    fHasUrl = true;
    fType = kVoicemail;
  }
}

std::optional<std::string> NetworkNotification::name() const {
  if (!fParsed || fType == kInvalid) return std::nullopt;
  TsTypeRef value = TsDictionaryGetValueForKey(fParsed.get(), "notification");
  if (TsGetTypeID(value) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(value)));
}

bool NetworkNotification::setValueForKey(std::string_view value, std::string_view key, TrackChanges track) {
  if (value.empty() || key.empty() || !fParsed) return false;
  TsTypeSharedRef stored;
  if (fType == kVoicemail || fType == kRegistration) {
    stored = TsTypeSharedRef::adopt(TsStringCreateWithStdString(value));
  } else if (fType == kDataPlan) {
    const Tables& t = tables();
    if (t.boolKeys.count(key)) {
      std::optional<bool> b = toBool(value);
      if (!b) return false;
      stored = TsTypeSharedRef(TsBooleanGet(*b));
    } else if (t.dateKeys.count(key)) {
      std::optional<int64_t> seconds = parseDate(value);
      if (!seconds) return false;
      stored = TsTypeSharedRef::adopt(
          TsDateCreate(static_cast<TsAbsoluteTime>(*seconds) - kTsAbsoluteTimeIntervalSince1970));
    } else if (t.numberKeys.count(key)) {
      std::optional<int64_t> n = toNumber(value);
      if (!n) return false;
      stored = TsTypeSharedRef::adopt(TsNumberCreateInt64(*n));
    } else {
      stored = TsTypeSharedRef::adopt(TsStringCreateWithStdString(value));
    }
  } else {
    return false;
  }
  TsDictionarySetValueForKey(fParsed.get(), key, stored.get());
  if (track == kTrackChanges) fTrackChanges = true;
  return true;
}

std::string NetworkNotification::notificationString() {
  std::optional<std::string> own = name();
  if (!fTrackChanges || !own) return fString;
  std::string rebuilt = *own;
  bool first = true;
  TsDictionaryApply(fParsed.get(), [&](TsStringRef key, TsTypeRef value) {
    const std::string_view k = TsStringGetView(key);
    if (k == "notification") return;
    rebuilt += first ? "?" : ";";
    first = false;
    rebuilt += k;
    rebuilt += "=";
    if (TsGetTypeID(value) == kTsTypeIDString) {
      rebuilt += TsStringGetView(static_cast<TsStringRef>(value));
    } else {
      rebuilt += TsDescription(value);
    }
  });
  fString = rebuilt;
  return fString;
}

bool NetworkNotification::readsAsUrl(std::string_view text) {
  if (text.empty()) return false;
  // A scheme, when there is one, is a letter and then letters, digits, '+', '-' or '.'.
  const size_t colon = text.find(':');
  const size_t firstDelimiter = text.find_first_of("/?#");
  if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
    if (colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (c >= 0x80 || (!isUnreserved(c) && !isDelimiter(c))) return false;
  }
  return true;
}

std::optional<int64_t> NetworkNotification::parseDate(std::string_view text) {
  // MM:dd:yyyy:HH:mm:ss, each field digits only.
  int32_t fields[6] = {};
  const size_t widths[6] = {2, 2, 4, 2, 2, 2};
  size_t at = 0;
  for (int f = 0; f < 6; ++f) {
    if (f > 0) {
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      ++at;
    }
    if (at + widths[f] > text.size()) return std::nullopt;
    int32_t v = 0;
    for (size_t i = 0; i < widths[f]; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    fields[f] = v;
    at += widths[f];
  }
  if (at != text.size()) return std::nullopt;
  if (fields[0] < 1 || fields[0] > 12 || fields[1] < 1 || fields[1] > 31 || fields[3] > 23 || fields[4] > 59 ||
      fields[5] > 60) {
    return std::nullopt;
  }
  TsCalendarFields calendar{};
  calendar.month = fields[0];
  calendar.day = fields[1];
  calendar.year = fields[2];
  calendar.hour = fields[3];
  calendar.minute = fields[4];
  calendar.second = fields[5];
  const TsAbsoluteTime asUtc = TsAbsoluteTimeFromUTCFields(calendar);
  TsSharedRef<TsTimeZoneRef> zone = dateZone();
  const TsTimeInterval offset = zone ? TsTimeZoneGetSecondsFromGMT(zone.get(), asUtc) : 0;
  return static_cast<int64_t>(asUtc - offset + kTsAbsoluteTimeIntervalSince1970);
}

void NetworkNotification::resetDateZoneForTesting() {
  std::lock_guard<std::mutex> held(gZoneLock);
  delete gZone;
  gZone = nullptr;
}
