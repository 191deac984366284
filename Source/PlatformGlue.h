#pragma once
// Small platform functions the daemon shares: device identity, boot time and boot arguments,
// clocks, text helpers, and the process-wide strings that system init sets up. All are plain
// functions, callable from any thread.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsBase.h"

// Device-property answers ("HWModelStr", "ProductType", "BuildVersion"); "" when missing.
std::string getHardwareModel();
std::string getProductType();
std::string getBuildVersion();

struct BootTime {
  int64_t seconds = 0;
  int64_t microseconds = 0;
};
// When the system booted (wall clock); both fields 0 when it cannot be told.
BootTime getBootTime();

// A property of the options node of the device tree ("/proc/device-tree/options/<name>" under
// the platform root) as an owned data value; null when the node or property is missing.
TsTypeRef copyDeviceTreeOption(const char* name);
// The "boot-args" property as text; empty when missing.
std::string getBootArgs();

struct LocalTimeRecord {
  int32_t hour;           // 0-23
  int32_t minute;
  int32_t second;
  int32_t day;            // 1-31
  int32_t month;          // 1-12
  int32_t year;           // four digits
  int32_t utcOffsetMinutes;  // local minus UTC
  int32_t daylightSaving;    // 1 while daylight-saving time is in force
};
void getLocalTimeRecord(LocalTimeRecord* record);
// The record's date and time read as UTC (the offset and daylight fields are ignored).
int64_t timeRecordToUtcSeconds(const LocalTimeRecord& record);

// Seconds since the kernel's absolute-time origin; under an installed dispatch TestClock, its
// virtual monotonic seconds (so TestClock::advance moves call times).
uint64_t getUptimeSeconds();
uint64_t getCurrentTimeSeconds();
uint64_t getCurrentTimeMilliseconds();
int32_t timeDifference(int32_t a, int32_t b);  // a - b

int formatString(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int formatString(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
// Copies with a terminator, cutting to fit; the length of `source`.
size_t copyCString(char* destination, const char* source, size_t size);
const char* boolToString(bool flag);

// Platform stubs of this build.
bool isTTYEnabled();
// Tests: the answer isTTYEnabled gives; none restores false.
void setTTYEnabledForTesting(std::optional<bool> enabled);
// The SIM's subscriber information from the helper-process client: IMSI, MCC, MNC, GID1, GID2
// and the SIM's two GID files. Fills none of them on this build (a test may script the answer);
// always 0.
int platformQueryStub(std::optional<std::string>& imsi, std::optional<std::string>& mcc,
                      std::optional<std::string>& mnc, std::optional<std::string>& gid1,
                      std::optional<std::string>& gid2, std::optional<std::string>& simGid1,
                      std::optional<std::string>& simGid2);
struct PlatformQueryAnswer {
  std::optional<std::string> imsi, mcc, mnc, gid1, gid2, simGid1, simGid2;
};
// Test seam: what the query fills; empty restores the stand-in's answer (nothing).
void setPlatformQueryForTesting(std::function<PlatformQueryAnswer()> answer);
// The system leaves suspend at `date` (a TsDate) for `identifier`; scheduling the identifier again
// replaces its time. Anything but a date is ignored.
void scheduleWakeAtDate(TsTypeRef date, const char* identifier);

// Set once by system init, in this order, before other threads use them. A log folder given
// goes to the file log writer, which the logging library binds with bindLogFolderSetter.
using LogFolderSetter = void (*)(const char* folder);
void bindLogFolderSetter(LogFolderSetter setter);
void setModemPathAndBuildVersion(const char* modemPath, const char* logDirectory, const char* buildVersion);
void setDebugUartPath(const char* path);
// What they keep (the build version goes to the radio module's constructor).
std::string getStoredModemPath();
std::string getStoredBuildVersion();
std::string getStoredDebugUartPath();
