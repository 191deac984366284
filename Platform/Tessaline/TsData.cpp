#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsObjectInternal.h"
#include "Platform/Tessaline/TsZoneRules.h"

using ts::detail::require;

// ---------------------------------------------------------------------------------------------
// Data

bool TsData::equals(const Object& other) const { return fBytes == static_cast<const TsData&>(other).fBytes; }

size_t TsData::hash() const {
  size_t h = 1469598103934665603ull;
  for (size_t i = 0; i < fBytes.size() && i < 80; ++i) h = (h ^ fBytes[i]) * 1099511628211ull;
  return h ^ fBytes.size();
}

void TsData::describe(std::string& out, int) const {
  char buf[8];
  out += '<';
  for (size_t i = 0; i < fBytes.size(); ++i) {
    if (i && i % 4 == 0) out += ' ';
    std::snprintf(buf, sizeof buf, "%02x", fBytes[i]);
    out += buf;
  }
  out += '>';
}

TsTypeID TsDataGetTypeID() { return kTsTypeIDData; }

TsDataRef TsDataCreate(const void* bytes, size_t length) {
  auto* d = new TsData(false);
  if (length) d->fBytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  return d;
}

TsDataRef TsDataCreateCopy(TsDataRef data) {
  require(data, kTsTypeIDData, __func__);
  if (!data->fMutable) return static_cast<TsDataRef>(TsRetain(data));
  return TsDataCreate(data->fBytes.data(), data->fBytes.size());
}

TsMutableDataRef TsDataCreateMutable() { return new TsData(true); }

TsMutableDataRef TsDataCreateMutableCopy(TsDataRef data) {
  require(data, kTsTypeIDData, __func__);
  auto* d = new TsData(true);
  d->fBytes = data->fBytes;
  return d;
}

size_t TsDataGetLength(TsDataRef data) {
  if (!data) return 0;
  require(data, kTsTypeIDData, __func__);
  return data->fBytes.size();
}

const uint8_t* TsDataGetBytePtr(TsDataRef data) {
  require(data, kTsTypeIDData, __func__);
  return data->fBytes.empty() ? nullptr : data->fBytes.data();
}

static void requireMutable(TsDataRef data, const char* f) {
  require(data, kTsTypeIDData, f);
  if (!data->fMutable) ts::detail::broken(std::string(f) + ": data is immutable");
}

uint8_t* TsDataGetMutableBytePtr(TsMutableDataRef data) {
  requireMutable(data, __func__);
  return data->fBytes.empty() ? nullptr : data->fBytes.data();
}

void TsDataAppendBytes(TsMutableDataRef data, const void* bytes, size_t length) {
  requireMutable(data, __func__);
  if (length) data->fBytes.insert(data->fBytes.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
}

void TsDataSetLength(TsMutableDataRef data, size_t length) {
  requireMutable(data, __func__);
  data->fBytes.resize(length, 0);
}

bool TsDataIsMutable(TsDataRef data) {
  require(data, kTsTypeIDData, __func__);
  return data->fMutable;
}

// ---------------------------------------------------------------------------------------------
// Dates and calendar fields

namespace {

TsCalendarFields fieldsOf(TsAbsoluteTime at, bool local) {
  TsCalendarFields f{};
  double unix = at + kTsAbsoluteTimeIntervalSince1970;
  double whole = std::floor(unix);
  time_t t = static_cast<time_t>(whole);
  // Local time asks the same zone rules as zone objects (the local zone read from TZ as the C
  // library reads it), then reads the calendar of the shifted time.
  const int32_t offset = local ? ts::detail::systemZoneRules()->offsetAt(ts::detail::ZoneRules::secondsOf(whole)) : 0;
  t += offset;
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec + (unix - whole);
  f.weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
  f.dayOfYear = tm.tm_yday + 1;
  f.utcOffsetSeconds = offset;
  return f;
}

}  // namespace

bool TsDate::equals(const Object& other) const { return fAt == static_cast<const TsDate&>(other).fAt; }
size_t TsDate::hash() const { return std::hash<double>()(fAt); }

void TsDate::describe(std::string& out, int) const {
  TsCalendarFields f = fieldsOf(fAt, false);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", f.year, f.month, f.day, f.hour, f.minute,
                static_cast<int>(f.second));
  out += buf;
}

TsTypeID TsDateGetTypeID() { return kTsTypeIDDate; }

TsAbsoluteTime TsAbsoluteTimeGetCurrent() {
  return static_cast<double>(dispatch::Time::wallNow().nanos()) / 1e9 - kTsAbsoluteTimeIntervalSince1970;
}

TsDateRef TsDateCreate(TsAbsoluteTime at) { return new TsDate(at); }

TsAbsoluteTime TsDateGetAbsoluteTime(TsDateRef date) {
  require(date, kTsTypeIDDate, __func__);
  return date->fAt;
}

TsComparisonResult TsDateCompare(TsDateRef a, TsDateRef b) {
  double x = TsDateGetAbsoluteTime(a), y = TsDateGetAbsoluteTime(b);
  return x < y ? kTsCompareLessThan : (x > y ? kTsCompareGreaterThan : kTsCompareEqualTo);
}

TsCalendarFields TsAbsoluteTimeGetLocalFields(TsAbsoluteTime at) { return fieldsOf(at, true); }
TsCalendarFields TsAbsoluteTimeGetUTCFields(TsAbsoluteTime at) { return fieldsOf(at, false); }

TsAbsoluteTime TsAbsoluteTimeFromUTCFields(const TsCalendarFields& f) {
  // Days from civil (proleptic Gregorian), valid far beyond the range of struct tm.
  int64_t y = f.year;
  int64_t m = f.month;
  y += (m - 1) / 12;
  m = (m - 1) % 12 + 1;
  if (m <= 0) {
    m += 12;
    y -= 1;
  }
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468 + (f.day - 1);
  double unix = static_cast<double>(days) * 86400.0 + f.hour * 3600.0 + f.minute * 60.0 + f.second;
  return unix - kTsAbsoluteTimeIntervalSince1970;
}

void TsTimeZoneResetSystem() {
  ts::detail::resetSystemZoneRules();
  ::tzset();  // for the C library's own local time (log time stamps)
}
