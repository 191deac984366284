#pragma once
// The trace module: owns the daemon's traces and what they share (the settings store, the
// background trace file writer and the trace folders), and runs their operations on its
// monitor "TraceModuleExtreme". This is the part a trace reaches through its module; queued
// work, states, properties and snapshots build on it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Platform/libhvutil/Monitor.h"
#include "ZIV/TraceModuleExtreme/Trace.h"
#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"
#include "ZIV/TraceModuleExtreme/TraceSettings.h"

class ZIVPersistentProperties;

// Filled by the radio module: three numbers and the logs folder are kept and not used; the
// other folders are below the wireless user's home.
struct TraceModuleConfiguration {
  uint32_t fFirst = 0;
  uint32_t fSecond = 0;
  uint32_t fStartArgument = 0;
  std::string fLogsFolder;
  std::string fScratchFolder;
  std::string fSnapshotFolder;
  std::string fWorkspaceFolder;
  uint32_t fLast = 0;
};

inline constexpr const char* kTraceModuleMonitorName = "TraceModuleExtreme";
// Left by a snapshot that did not finish.
inline constexpr const char* kTraceDumpMarkerPath = "/tmp/Wendmire.dumping";

class TraceModuleExtreme : public hvu::concurrency::Monitor {
 public:
  // `store` is the daemon's persistent store when null (tests pass their own).
  explicit TraceModuleExtreme(ZIVPersistentProperties* store = nullptr);
  // Deletes the traces in kind order, then the settings store; the writer waits for its queue.
  ~TraceModuleExtreme() override;
  TraceModuleExtreme(const TraceModuleExtreme&) = delete;
  TraceModuleExtreme& operator=(const TraceModuleExtreme&) = delete;

  // Copies the folders (each ending in '/'), makes the settings store and removes a dump marker
  // of an earlier run.
  virtual bool init(const TraceModuleConfiguration& configuration);

  // Null when the name is not mapped to a kind or no trace of that kind exists.
  Trace* findTrace(const std::string& name) const;
  virtual bool hasTrace(const std::string& name) const;

  TraceSettings* getSettings() const { return fSettings.get(); }
  TraceFileWriter& getTraceFileWriter() { return fWriter; }
  const std::string& getLogsFolder() const { return fLogsFolder; }
  const std::string& getScratchFolder() const { return fScratchFolder; }
  const std::string& getSnapshotFolder() const { return fSnapshotFolder; }
  const std::string& getWorkspaceFolder() const { return fWorkspaceFolder; }

 protected:
  // Takes an initialised trace under its kind; false (and the trace deleted) when that kind
  // already has one.
  bool addTrace(std::unique_ptr<Trace> trace);

 private:
  std::string fLogsFolder;
  std::string fScratchFolder;
  std::string fSnapshotFolder;
  std::string fWorkspaceFolder;
  std::map<int32_t, std::unique_ptr<Trace>> fTraces;
  std::map<std::string, int32_t> fTraceNames;
  TraceFileWriter fWriter;
  ZIVPersistentProperties* fStore;
  std::unique_ptr<TraceSettings> fSettings;
};
