/*
 * Collects formatted lines in a memory buffer and appends them in batches to a live file that
 * belongs to one calendar day. log() takes the lock, lets checkDay_locked() settle which day the
 * live file is for, formats into a shared scratch line and copies that into the buffer. A change
 * of day flushes the old lines, moves the file to its dated name and writes a new header. The
 * header also carries the day from one run to the next: readLiveFileDate_locked() takes it back
 * from the third line. Functions ending in _locked, and localNow(), need fsLock held.
 */
#include "ZIV/Source/Common/ZIVStatsLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"
#include "Source/PlatformGlue.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

// Built before main, so a line logged from any thread finds it.
QrsMutex fsLock("stats log lock");
char gScratch[ZIVStatsLog::kLineLength];  // under fsLock

constexpr const char kTruncated[] = "<PREVIOUS MESSAGE TRUNCATED>\n";
constexpr size_t kTruncatedLength = sizeof kTruncated - 1;  // 29
constexpr size_t kMaxStatsFile = size_t{64} << 20;

std::function<time_t()>& testClock() {  // under fsLock
  // Allocated once and not deleted, so a line logged while static objects are being destroyed
  // still finds it.
  static auto* clock = new std::function<time_t()>;
  return *clock;
}

struct tm localNow() {
  time_t t = testClock() ? testClock()() : ::time(nullptr);
  struct tm local {};
  ::localtime_r(&t, &local);
  return local;
}

hvu::StaticLogger misc() { return makeModuleLogger(kZivModuleMisc); }
hvu::StaticLogger ma() { return makeModuleLogger(kZivModuleMa); }

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The `count` decimal digits at `at` of `line`; -1 when they are not all digits.
int decimalAt(const std::string& line, size_t at, size_t count) {
  if (line.size() < at + count) return -1;
  // In "Date=2024-03-07;" position 5 with count 4 gives 2024, and position 10 with count 2 gives
  // 3.
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    value = value * 10 + (line[i] - '0');
  }
  return value;
}

// The live file to the dated one. A dated file already there (the clock went back to a day that
// was rotated before) keeps its lines and gets the live file's after them.
int moveToDatedFile(const std::string& live, const std::string& dated) {
  using plat::files::At;
  plat::files::makeFolders(At::device(folderOf(dated)));  // its failure shows in the rename's
  int err = plat::files::renameNoReplace(At::device(live), At::device(dated));
  // An existing dated file leads on to the merge; success and other errors end here.
  if (err != EEXIST) return err;
  std::string earlier, latest;
  err = plat::files::readFile(At::device(dated), kMaxStatsFile, &earlier, true);
  if (err == 0) err = plat::files::readFile(At::device(live), kMaxStatsFile, &latest, true);
  if (err == 0) err = plat::files::replaceFile(At::device(dated), earlier + latest);
  // The live file goes last, once the joined text is in place, so a failed read or write leaves it
  // for the next try.
  if (err == 0 && ::unlink(plat::path(live).c_str()) != 0) err = errno;
  return err;
}

}  // namespace

namespace {
// The process's instance once made (never destroyed).
std::atomic<ZIVStatsLog*> gInstance{nullptr};
}  // namespace

ZIVStatsLog* ZIVStatsLog::getInstance() {
  static std::once_flag sOnce;
  std::call_once(sOnce, [] {
    // The release store pairs with the acquire load in flushAtShutdown(), which reads the pointer
    // without passing through call_once.
    gInstance.store(new ZIVStatsLog(ZIVPersistentProperties::instance()), std::memory_order_release);
  });
  return gInstance.load(std::memory_order_acquire);
}

void ZIVStatsLog::flushAtShutdown() {
  if (ZIVStatsLog* log = gInstance.load(std::memory_order_acquire)) log->flush();
}

ZIVStatsLog::ZIVStatsLog(ZIVPersistentProperties* properties) {
  QrsMutex::Guard held(fsLock);
  bool enabled = true;
  // A flag that cannot be read leaves logging on.
  if (properties && properties->getPersistentHexByte("ZIVStatsLog::fEnabled", enabled)) fEnabled = enabled;
  if (fEnabled) checkDay_locked(localNow());
}

std::string ZIVStatsLog::livePath() {
  return std::string(_GetWirelessUserDirectory()) + "/Library/Logs/log-bb-live-stats.txt";
}

std::string ZIVStatsLog::datedPath(int year, int month, int day) {
  char name[64];
  std::snprintf(name, sizeof name, "log-bb-%d-%2.2d-%2.2d-stats.txt", year, month, day);
  return std::string(_GetWirelessUserDirectory()) + "/Library/Logs/Baseband/" + name;
}

std::string ZIVStatsLog::timeZoneText(const struct tm& local) {
  long offset = local.tm_gmtoff;
  // The division drops the minutes: 19800 seconds (5 h 30 min) gives "+0500", and -1800 gives
  // "+0000" because the sign turns negative from -3600 on.
  long hours = (offset < 0 ? -offset : offset) / 3600;
  char text[32];
  std::snprintf(text, sizeof text, "%c%04ld %s", offset < -3599 ? '-' : '+', hours * 100,
                local.tm_isdst > 0 ? "DST" : "ST");
  return text;
}

void ZIVStatsLog::setClockForTesting(std::function<time_t()> clock) {
  QrsMutex::Guard held(fsLock);
  testClock() = std::move(clock);
}

void ZIVStatsLog::log(uint32_t module, const char* format, ...) {
  QrsMutex::Guard held(fsLock);
  if (!fEnabled) return;
  struct tm now = localNow();
  // Comes before the new line is buffered, so that lines of an earlier day are flushed to their
  // own file first. The check and the time stamp share one clock reading.
  checkDay_locked(now);

  int prefix = std::snprintf(gScratch, kLineLength, "%d:%2.2d:%2.2d %s [%s] ", now.tm_hour, now.tm_min, now.tm_sec,
                             timeZoneText(now).c_str(), zivModuleName(module));
  // snprintf returns the length it wanted, so the count is capped at 253, the characters that fit
  // beside the terminating NUL.
  size_t length = prefix < 0 ? 0 : std::min<size_t>(static_cast<size_t>(prefix), kLineLength - 1);
  bool truncated = prefix >= static_cast<int>(kLineLength);
  if (!truncated) {
    va_list args;
    va_start(args, format);
    int text = std::vsnprintf(gScratch + length, kLineLength - length, format, args);
    va_end(args);
    if (text > 0) {
      // After a 24-character prefix, a text of 229 characters ends at 253 and fits; one of 230
      // reaches 254 and loses its last character.
      truncated = length + static_cast<size_t>(text) >= kLineLength;
      length = truncated ? kLineLength - 1 : length + static_cast<size_t>(text);
    }
  }

  // At most 253 + 1 + 29 = 283 bytes against a buffer of 16384, so an emptied buffer has room for
  // any line.
  size_t sizeWritten = length + 1 + (truncated ? kTruncatedLength : 0);
  ZIV_ASSERT(sizeWritten < kBufferLength);
  // A line too long for the remaining space causes two flushes: one before the copy to make room,
  // one after it so that the line itself is written out at once.
  const bool flushAround = sizeWritten > kBufferLength - static_cast<size_t>(fBufferUsed);
  if (flushAround) flush_locked();
  std::memcpy(fBuffer + fBufferUsed, gScratch, length);
  fBuffer[fBufferUsed + length] = '\n';
  fBufferUsed += static_cast<int32_t>(length + 1);
  if (truncated) {
    std::memcpy(fBuffer + fBufferUsed, kTruncated, kTruncatedLength);
    fBufferUsed += static_cast<int32_t>(kTruncatedLength);
  }
  if (flushAround) flush_locked();
}

void ZIVStatsLog::flush() {
  QrsMutex::Guard held(fsLock);
  flush_locked();
}

void ZIVStatsLog::flush_locked() {
  ZIV_ASSERT((fsLock).isLocked());
  if (!fEnabled || fBufferUsed <= 0) return;
  const std::string live = livePath();
  HVU_LOG(misc(), 40, "flushing stats file %s(%u bytes)", live.c_str(), static_cast<unsigned>(fBufferUsed));
  // O_APPEND keeps the header and the earlier batches; O_NOFOLLOW refuses a symbolic link in place
  // of the live file.
  int fd = ::open(plat::path(live).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    plat::files::writeAll(fd, std::string_view(fBuffer, static_cast<size_t>(fBufferUsed)));
    ::close(fd);
  }
  fBufferUsed = 0;  // written or not: the buffer never holds a day's lines twice
}

void ZIVStatsLog::readLiveFileDate_locked() {
  ZIV_ASSERT((fsLock).isLocked());
  FILE* file = std::fopen(plat::path(livePath()).c_str(), "re");
  if (!file) return;
  std::string lines[3];
  char chunk[512];
  for (std::string& line : lines) {
    // fgets hands over at most 511 characters, so a longer line takes several rounds until its
    // newline.
    while (std::fgets(chunk, sizeof chunk, file)) {
      line += chunk;
      if (!line.empty() && line.back() == '\n') break;
    }
  }
  std::fclose(file);
  const std::string& third = lines[2];
  // A return from here on leaves fFileDateKnown false, and checkDay_locked() then deletes the
  // file, having no day to file it under.
  if (third.rfind("Date=", 0) != 0) return;
  int year = decimalAt(third, 5, 4), month = decimalAt(third, 10, 2), day = decimalAt(third, 13, 2);
  if (year < 0 || month < 0 || day < 0) return;
  fYear = year;
  fMonth = month;
  fDay = day;
  fFileDateKnown = true;
}

void ZIVStatsLog::checkDay_locked(const struct tm& now) {
  ZIV_ASSERT((fsLock).isLocked());
  if (!fFileDateKnown) readLiveFileDate_locked();
  const std::string live = livePath();
  if (fFileDateKnown) {
    HVU_LOG(misc(), 40, "current stats file open for %d-%2.2d-%2.2d", fYear, fMonth, fDay);
    if (fDay == now.tm_mday && fMonth == now.tm_mon + 1 && fYear == now.tm_year + 1900) return;
    // Must run while the live file still has its old name; later, these lines would land in the
    // new day's file.
    flush_locked();
    const std::string dated = datedPath(fYear, fMonth, fDay);
    int err = moveToDatedFile(live, dated);
    if (err != 0) {
      // Keep the file and its statistics: later lines go on into it, and the next line's check
      // tries the move again.
      HVU_LOG(ma(), 40, "failed to rename %s to %s (%s)", live.c_str(), dated.c_str(), std::strerror(err));
      return;
    }
    HVU_LOG(ma(), 40, "renamed %s -> %s", live.c_str(), dated.c_str());
    HVU_LOG(misc(), 40, "just rotated the stats file; let's make a new one");
    // Stays false if the new file cannot be made, so the next line's check tries again.
    fFileDateKnown = false;
  } else {
    ::unlink(plat::path(live).c_str());
  }
  createLiveFile_locked(now);
}

void ZIVStatsLog::createLiveFile_locked(const struct tm& now) {
  ZIV_ASSERT((fsLock).isLocked());
  FILE* file = std::fopen(plat::path(livePath()).c_str(), "we");
  HVU_LOG(misc(), 40, "created stats file, and it's %s", file ? "good" : "bad");
  if (!file) return;
  std::string ap, bb;
  // Without a radio module both versions stay empty in the header.
  if (ZIVRadioModule* radio = getRadioModule()) {
    ap = radio->getOsVersion();
    bb = radio->getFirmwareVersion();
  }
  auto uuid = hvu::ts::TsUUIDSharedRef::adopt(TsUUIDCreate());
  auto uuidText = hvu::ts::TsStringSharedRef::adopt(uuid ? TsUUIDCreateString(uuid) : nullptr);
  // readLiveFileDate_locked() depends on this layout: "Date=" opens the third line, followed by a
  // four-digit year and a two-digit month and day.
  std::fprintf(file, "Version=%d\nIncidentIdentifier=%s\nDate=%d-%2.2d-%2.2d;AP=%s;BB=%s;Model=%s;Machine=%s\n", 4,
               uuidText ? TsStringGetUTF8(uuidText) : "", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
               ap.c_str(), bb.c_str(), getHardwareModel().c_str(), getProductType().c_str());
  // fflush brings out write errors while the stream can still be asked; the day counts as known
  // only after a complete header.
  const bool good = std::fflush(file) == 0 && !std::ferror(file);
  std::fclose(file);
  if (good) {
    fYear = now.tm_year + 1900;
    fMonth = now.tm_mon + 1;
    fDay = now.tm_mday;
    fFileDateKnown = true;
  }
  HVU_LOG(misc(), 40, "wrote stats file header, and it's %s", good ? "good" : "bad");
}
