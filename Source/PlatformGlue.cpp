#include "Source/PlatformGlue.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Helvar/ScheduledWake.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDate.h"

namespace {

std::string gModemPath;
std::string gBuildVersion;
std::string gDebugUartPath;
std::atomic<LogFolderSetter> gLogFolderSetter{nullptr};  // constant-initialised

// The kernel's absolute-time ticks and their time base. Here the ticks are nanoseconds of the
// monotonic clock since boot, so the base is 1/1.
uint64_t absoluteTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
struct TimeBase {
  uint32_t numer;
  uint32_t denom;
};
TimeBase timeBase() { return {1, 1}; }

uint64_t gUptimeNumerator = 0;
uint64_t gUptimeDenominator = 0;

uint64_t clockNanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

std::string getHardwareModel() { return quiddle::copyString("HWModelStr"); }
std::string getProductType() { return quiddle::copyString("ProductType"); }
std::string getBuildVersion() { return quiddle::copyString("BuildVersion"); }

BootTime getBootTime() {
  timespec real{}, boot{};
  if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return {};
  int64_t ns = (static_cast<int64_t>(real.tv_sec) - boot.tv_sec) * 1000000000ll + (real.tv_nsec - boot.tv_nsec);
  return {ns / 1000000000ll, (ns % 1000000000ll) / 1000};
}

TsTypeRef copyDeviceTreeOption(const char* name) {
  if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
    return nullptr;
  }
  std::string path = plat::path(std::string("/proc/device-tree/options/") + name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() < 1024 * 1024) bytes.insert(bytes.end(), buf, buf + n);
  ::close(fd);
  if (n < 0) return nullptr;
  return TsDataCreate(bytes.data(), bytes.size());
}

std::string getBootArgs() {
  TsTypeRef value = copyDeviceTreeOption("boot-args");
  if (!value) return {};
  auto data = static_cast<TsDataRef>(value);
  std::string text(reinterpret_cast<const char*>(TsDataGetBytePtr(data)), TsDataGetLength(data));
  TsRelease(value);
  return text.substr(0, text.find('\0'));  // a device-tree string ends with its NUL
}

void getLocalTimeRecord(LocalTimeRecord* record) {
  time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  record->hour = local.tm_hour;
  record->minute = local.tm_min;
  record->second = local.tm_sec;
  record->day = local.tm_mday;
  record->month = local.tm_mon + 1;
  record->year = local.tm_year + 1900;
  record->utcOffsetMinutes = static_cast<int32_t>(local.tm_gmtoff / 60);
  record->daylightSaving = local.tm_isdst > 0 ? 1 : 0;
}

int64_t timeRecordToUtcSeconds(const LocalTimeRecord& record) {
  tm t{};
  t.tm_hour = record.hour;
  t.tm_min = record.minute;
  t.tm_sec = record.second;
  t.tm_mday = record.day;
  t.tm_mon = record.month - 1;
  t.tm_year = record.year - 1900;
  return static_cast<int64_t>(::timegm(&t));
}

uint64_t getUptimeSeconds() {
  // Under a test clock call times follow its virtual time.
  if (dispatch::TestClock::isInstalled()) return static_cast<uint64_t>(dispatch::Time::now().nanos()) / 1000000000ull;
  // Not synchronised: concurrent first calls compute the same factors.
  if (gUptimeDenominator == 0) {
    TimeBase base = timeBase();
    uint64_t g = std::gcd(base.numer, base.denom);
    uint64_t numer = base.numer / g;
    uint64_t denom = base.denom / g;
    uint64_t h = std::gcd(numer, uint64_t{1000000000});
    gUptimeNumerator = numer / h;
    gUptimeDenominator = (1000000000 / h) * denom;
  }
  return absoluteTime() * gUptimeNumerator / gUptimeDenominator;
}

uint64_t getCurrentTimeSeconds() { return clockNanoseconds() / 1000000000ull; }
uint64_t getCurrentTimeMilliseconds() { return clockNanoseconds() / 1000000ull; }
int32_t timeDifference(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int formatString(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

int formatString(char* buffer, size_t size, const char* format, va_list args) {
  return std::vsnprintf(buffer, size, format, args);
}

size_t copyCString(char* destination, const char* source, size_t size) {
  size_t length = std::strlen(source);
  if (size > 0) {
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
  }
  return length;
}

const char* boolToString(bool flag) { return flag ? "true" : "false"; }

namespace {
std::atomic<int> gTTYEnabledForTesting{-1};  // -1: no override
}  // namespace
bool isTTYEnabled() { return gTTYEnabledForTesting.load() == 1; }
void setTTYEnabledForTesting(std::optional<bool> enabled) {
  gTTYEnabledForTesting.store(enabled ? (*enabled ? 1 : 0) : -1);
}
namespace {
std::mutex gPlatformQueryLock;
std::function<PlatformQueryAnswer()>& platformQueryForTesting() {
  static auto* answer = new std::function<PlatformQueryAnswer()>;  // never destroyed
  return *answer;
}
}  // namespace

int platformQueryStub(std::optional<std::string>& imsi, std::optional<std::string>& mcc,
                      std::optional<std::string>& mnc, std::optional<std::string>& gid1,
                      std::optional<std::string>& gid2, std::optional<std::string>& simGid1,
                      std::optional<std::string>& simGid2) {
  std::function<PlatformQueryAnswer()> scripted;
  {
    std::lock_guard<std::mutex> held(gPlatformQueryLock);
    scripted = platformQueryForTesting();
  }
  if (scripted) {
    PlatformQueryAnswer a = scripted();
    imsi = a.imsi;
    mcc = a.mcc;
    mnc = a.mnc;
    gid1 = a.gid1;
    gid2 = a.gid2;
    simGid1 = a.simGid1;
    simGid2 = a.simGid2;
  }
  return 0;
}

void setPlatformQueryForTesting(std::function<PlatformQueryAnswer()> answer) {
  std::lock_guard<std::mutex> held(gPlatformQueryLock);
  platformQueryForTesting() = std::move(answer);
}
void scheduleWakeAtDate(TsTypeRef date, const char* identifier) {
  if (!date || !identifier || TsGetTypeID(date) != kTsTypeIDDate) return;
  const double since1970 = TsDateGetAbsoluteTime(static_cast<TsDateRef>(date)) + kTsAbsoluteTimeIntervalSince1970;
  const auto at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(since1970)));
  helvar::scheduleWake(identifier, at);
}

void setModemPathAndBuildVersion(const char* modemPath, const char* logDirectory, const char* buildVersion) {
  if (modemPath) gModemPath = modemPath;
  gBuildVersion = buildVersion ? buildVersion : "";
  gDebugUartPath.clear();
  LogFolderSetter setter = gLogFolderSetter.load();
  if (logDirectory && setter) setter(logDirectory);
}

void bindLogFolderSetter(LogFolderSetter setter) { gLogFolderSetter.store(setter); }

void setDebugUartPath(const char* path) { gDebugUartPath = path ? path : ""; }

std::string getStoredModemPath() { return gModemPath; }
std::string getStoredBuildVersion() { return gBuildVersion; }
std::string getStoredDebugUartPath() { return gDebugUartPath; }
