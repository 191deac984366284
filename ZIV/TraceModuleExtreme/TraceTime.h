#pragma once
// The time record of traces and snapshots, and its name forms:
//   stamp          "2016-01-01-00-00-00"          (local time)
//   snapshot name  "log-bb-2016-01-01-00-00-00"
//   path           a folder text followed by the snapshot name

#include <cstdint>
#include <ctime>
#include <string>

inline constexpr const char* kTraceTimeStampFormat = "%04u-%02u-%02u-%02u-%02u-%02u";
inline constexpr const char* kTraceSnapshotPrefix = "log-bb-";

class TraceTime {
 public:
  // Now, in local time of the wall clock.
  void setToNow();
  // From a broken-down time (tm_year from 1900, tm_mon from 0).
  void set(const struct tm& time);
  // Reads six numbers from `text` with the scanf `format` (kTraceTimeStampFormat reads a stamp);
  // any other count leaves the record unchanged and answers false.
  bool parse(const char* text, const char* format);

  std::string getStamp() const;
  std::string getSnapshotName() const;
  // The path becomes `folder` followed by the snapshot name.
  void setPath(const std::string& folder);
  const std::string& getPath() const { return fPath; }
  bool isValid() const { return fValid; }

  uint16_t fYear = 0;
  uint8_t fMonth = 0;
  uint8_t fDay = 0;
  uint8_t fHour = 0;
  uint8_t fMinute = 0;
  uint8_t fSecond = 0;

 private:
  std::string fPath;
  bool fValid = false;
};
