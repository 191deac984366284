#include "ZIV/TraceModuleExtreme/TraceTime.h"

#include <cstdio>

void TraceTime::setToNow() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  set(local);
}

void TraceTime::set(const struct tm& time) {
  fYear = static_cast<uint16_t>(time.tm_year + 1900);
  fMonth = static_cast<uint8_t>(time.tm_mon + 1);
  fDay = static_cast<uint8_t>(time.tm_mday);
  fHour = static_cast<uint8_t>(time.tm_hour);
  fMinute = static_cast<uint8_t>(time.tm_min);
  fSecond = static_cast<uint8_t>(time.tm_sec);
  fValid = true;
}

bool TraceTime::parse(const char* text, const char* format) {
  if (!text || !format) return false;
  unsigned v[6] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::sscanf(text, format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
#pragma GCC diagnostic pop
  if (n != 6) return false;
  fYear = static_cast<uint16_t>(v[0]);
  fMonth = static_cast<uint8_t>(v[1]);
  fDay = static_cast<uint8_t>(v[2]);
  fHour = static_cast<uint8_t>(v[3]);
  fMinute = static_cast<uint8_t>(v[4]);
  fSecond = static_cast<uint8_t>(v[5]);
  fValid = true;
  return true;
}

std::string TraceTime::getStamp() const {
  char text[64];
  std::snprintf(text, sizeof text, kTraceTimeStampFormat, unsigned{fYear}, unsigned{fMonth}, unsigned{fDay},
                unsigned{fHour}, unsigned{fMinute}, unsigned{fSecond});
  return text;
}

std::string TraceTime::getSnapshotName() const {
  char text[96];
  std::snprintf(text, sizeof text, "%s%04u-%02u-%02u-%02u-%02u-%02u", kTraceSnapshotPrefix, unsigned{fYear},
                unsigned{fMonth}, unsigned{fDay}, unsigned{fHour}, unsigned{fMinute}, unsigned{fSecond});
  return text;
}

void TraceTime::setPath(const std::string& folder) { fPath = folder + getSnapshotName(); }
