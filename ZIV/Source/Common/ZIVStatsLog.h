#pragma once
// The daily statistics file, apart from the debug logs: one time-stamped line per event worth
// counting (a call's end, say), collected in a 16 KB buffer and appended to the live file
// "<wireless home>/Library/Logs/log-bb-live-stats.txt" in batches. The first line of a new day
// moves the live file to "Baseband/log-bb-<its date>-stats.txt" beside it and starts a new one.
//
//   ZIVStatsLog::getInstance()->log(5, "disconnect: duration=%u;cause=%s;modemErr=%d;rat=%d", d, c, e, r);
//   // "14:03:07 +0100 ST [clm] disconnect: duration=63;cause=normal;modemErr=0;rat=9"
//
// The live file begins with "Version=4", "IncidentIdentifier=<uuid>" and
// "Date=<y-mm-dd>;AP=<os version>;BB=<firmware version>;Model=<hardware model>;Machine=<product>".
// Lines reach the file when the buffer is full, at a day change, and at the logging stage of the
// staged shutdown (flushAtShutdown). When the move at a day change fails, the live file is kept
// and later lines are appended to it; every later line tries the move again.
//
// The persistent flag "ZIVStatsLog::fEnabled" (in "zivdata") stored as false turns it all off.
// Every operation runs under the process-wide mutex "stats log lock"; any thread may log.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

class ZIVPersistentProperties;

class ZIVStatsLog {
 public:
  static constexpr size_t kBufferLength = 16384;
  static constexpr size_t kLineLength = 254;

  // The process's instance, made on first use (it checks the day at once: see above).
  static ZIVStatsLog* getInstance();
  // Writes what the process's instance holds; makes none (a new one would replace the live file
  // of an unknown date).
  static void flushAtShutdown();

  // A separate log reading its flag from `properties` (tests; the daemon uses getInstance()).
  explicit ZIVStatsLog(ZIVPersistentProperties* properties);
  ZIVStatsLog(const ZIVStatsLog&) = delete;
  ZIVStatsLog& operator=(const ZIVStatsLog&) = delete;

  // Appends one line for ZIV module `module` (its short name goes in the brackets).
  void log(uint32_t module, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Writes the buffer to the live file now.
  void flush();

  // Device paths of the live file and of the dated file of a day.
  static std::string livePath();
  static std::string datedPath(int year, int month, int day);
  // "+0100 ST", "-0400 DST": the sign ('-' when an hour or more west of UTC), the whole hours of
  // the offset times 100, and whether daylight saving time is in effect.
  static std::string timeZoneText(const struct tm& local);

  // The clock the log reads (seconds since the epoch, as local time under TZ); null restores
  // the system clock.
  static void setClockForTesting(std::function<time_t()> clock);

 private:
  void checkDay_locked(const struct tm& now);
  void readLiveFileDate_locked();
  void createLiveFile_locked(const struct tm& now);
  void flush_locked();

  bool fEnabled = true;
  bool fFileDateKnown = false;
  int32_t fYear = 0;
  int32_t fMonth = 0;
  int32_t fDay = 0;
  char fBuffer[kBufferLength];
  int32_t fBufferUsed = 0;
};
