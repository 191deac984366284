#pragma once
// The ZIV log trace (kind 7, "ZIVLog"): owns the ZIV log's switch and its long history. With
// long history on, the ZIV log streams its text into a rotating set of 64 KB files
// ("<scratch>/ZIV.scratch/0x0000000N-ziv.txt") far beyond its 64 KB ring; a snapshot writes the
// ZIV dump "<prefix>-ziv.txt": reason, date, the ZIV header, the equipment lines, then the whole
// history (the state dump included).
//
// History is a number of 64 KB files: -1 "Normal" (the ring only), 0 "Infinite", 1..8192.
// Settings persist as "TraceModuleExtreme::ZIVLog:fEnabled" / ":fHistory" / ":KeepScratchLogs".
//
// Locks: fMutex (the trace's) before fCollectionLock; neither is held while calling into the
// ZIV log or the settings store. The ZIV log calls appendFromZIVLog and copyHistoryTo from any
// logging thread with its own lock released; the destructor switches the sink off first, which
// waits for such a call under way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/libquorse/QrsMutex.h"
#include "ZIV/TraceModuleExtreme/Trace.h"

class LogWriter;
class ZIVLog;
class ZIVTraceFileCollection;
class ZIVPersistentProperties;

inline constexpr int32_t kZIVLogTraceKind = 7;
inline constexpr int32_t kTelephonyLogTraceKind = 8;
inline constexpr int32_t kZIVLogHistoryNormal = -1;
inline constexpr int32_t kZIVLogHistoryMaximum = 8192;
inline constexpr uint32_t kZIVLogHistoryFileSize = 65536;
inline constexpr const char* kZIVLogCollectionFolder = "ZIV.scratch";
inline constexpr const char* kZIVLogSnapshotWorkFolder = "ZIV.snapshot/";
inline constexpr const char* kZIVDumpSuffix = "-ziv.txt";
inline constexpr const char* kZIVLatestDumpLink = "latest-ziv-log.txt";
inline constexpr const char* kLoggingWasEnabledKey = "ZIVLogTrace::LoggingWasEnabledForTolmar";

class ZIVLogTrace : public DumpingTrace {
 public:
  // `log` is the process-wide ZIV log when null.
  explicit ZIVLogTrace(ZIVLog* log = nullptr);
  ~ZIVLogTrace() override;

  bool init(int32_t kind, const TraceModuleConfiguration& configuration, TraceModuleExtreme* module) override;
  void snapshot(const TraceSnapshotInfo& info) override;
  void dumpState() override;
  bool setProperty(const std::string& key, const std::string& value) override;
  bool getProperty(const std::string& key, std::string& value) override;

  // Text streamed from the ZIV log, in order: into the history files, dropped without them.
  virtual void appendFromZIVLog(const char* bytes, size_t length);
  // Writes the whole long history into an open dump file; the files start afresh.
  virtual void copyHistoryTo(LogWriter& writer);

  bool isEnabled() const;
  int32_t getHistory() const;
  bool hasCollection() const;
  // The dump a later "comment" goes to; empty when none.
  std::string getLastPath() const;
  // The snapshot moved the dump at `from` to `to` (a unique name): a later comment goes there.
  void dumpMoved(const std::string& from, const std::string& to);

  // -1 "Normal", 0 "Infinite", 1..15 "<64n>KB", 16 and more "<n/16>MB".
  static std::string historyText(int32_t history);
  // The history text of a number read strictly: an optional '-' and at least one decimal digit,
  // within signed 32 bits. False for anything else.
  static bool parseHistory(const std::string& text, int32_t& history);

 private:
  static int32_t buildDefaultHistory();
  static bool buildDefaultEnabled();
  // fMutex held on entry and return; released around the log lines and the ZIV log.
  void applyHistory_locked();
  void makeCollection_collectionLocked();
  void comment_locked(const std::string& text);
  void writeDumpHeader(LogWriter& writer, const TraceSnapshotInfo& info);
  ZIVLog& log();

  ZIVLog* fLog;
  std::string fLastPath;
  std::unique_ptr<ZIVTraceFileCollection> fCollection;
  bool fEnabled = false;
  int32_t fHistory = kZIVLogHistoryNormal;
  mutable QrsMutex fCollectionLock{""};
};

// Kind 8, "TelephonyLog": at a snapshot moves the provisioning scratch logs into it and asks the
// IMS daemon to dump its state into the crash-log folder.
class TelephonyLogTrace : public DumpingTrace {
 public:
  void snapshot(const TraceSnapshotInfo& info) override;
  void dumpState() override {}
  bool setProperty(const std::string& key, const std::string& value) override;
  bool getProperty(const std::string& key, std::string& value) override;
};

// Every byte that is 127 or, read as a signed character, below 33 becomes '.'.
void makePrintable(std::string& text);
std::string makePrintableCopy(const std::string& text);

// The telephony logging profile as the trace applies it at start, on a global queue: "on" stores
// the fact that the profile switched logging on, tells the mobile helper and sets the network
// extension helper's "LogToFile" and "LogLevel"; "off" does so only when that fact is stored.
void handleTelephonyLoggingProfile(ZIVPersistentProperties* store, bool on);
