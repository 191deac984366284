#pragma once
// The trace module: owns the daemon's traces and what they share (the settings store, the
// background trace file writer and the trace folders), and runs their operations one at a time
// on its monitor "TraceModuleExtreme".
//
//   std::unique_ptr<TraceModuleExtreme> module(TraceModuleExtreme::create(configuration));
//   module->start(std::make_unique<TraceModuleExtreme::DerivedWorkCallback<Me>>(this, &Me::started));
//   module->setProperty("ZIVLog", "history", "16", true);      // blocks until it has run
//   std::string value; module->getProperty("ZIVLog", "history", value);
//
// Every queued operation (start, stop, low power, snapshot, property set) holds its state from
// its gate to its completion; a gate that finds another operation under way logs "Module:
// waiting for state change from <state> to Idle" and waits for the work group to empty again.
// Completion callbacks run on the completion queue, not on the monitor. getProperty, hasTrace,
// dumpState and captureXlog run on the caller's thread. Lines go to "trc" at level 40.

#include <atomic>
#include <condition_variable>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/Monitor.h"
#include "Platform/libquorse/QrsDPCQueue.h"
#include "ZIV/Source/Common/ZIVNotificationHandler.h"
#include "ZIV/TraceModuleExtreme/Trace.h"
#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"
#include "ZIV/TraceModuleExtreme/TraceSettings.h"

class ZIVPersistentProperties;
struct TraceSnapshotInfo;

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
inline constexpr const char* kSignalStrengthVerbosityKey = "TraceModuleExtreme::fSignalStrengthDebugVerbosity";
inline constexpr const char* kExternalUsbTracingKey = "fExternalUSBTracing";
inline constexpr uint32_t kTraceLockAttempts = 50;
// The trace folders hold telephony logs: the daemon's own.
inline constexpr mode_t kTraceFolderMode = 0750;
// Beside the workspace: what an interrupted snapshot left there; emptied by init.
inline constexpr const char* kTraceLeftoversFolderName = "HalvessaTraceLeftovers/";
inline constexpr const char* kOmadmLogsFolder = "/Library/Logs/omadm/";
inline constexpr const char* kOmadmLatestLink = "latest-omadm-log.txt";

// A number kept in the persistent store as "0x%x", loaded when made, written when flushed.
struct PersistentUInt32Property {
  PersistentUInt32Property(std::string key, uint32_t defaultValue, bool persist, ZIVPersistentProperties* store);
  void set(uint32_t value);
  void flush();

  std::string fKey;
  uint32_t fValue;
  bool fPersist;
  bool fDirty = false;
  ZIVPersistentProperties* fStore;
};

class TraceModuleExtreme : public ZIVNotificationHandler, public hvu::concurrency::Monitor {
 public:
  enum State : int32_t {
    kStateIdle = 0,
    kStateStarting = 1,
    kStateStopping = 2,
    kStateSnapshotting = 3,
    kStateEnteringLowPower = 4,
    kStateExitingLowPower = 5,
    kStateSettingProperty = 6,
  };
  // A number outside 0 to 6 is a broken invariant.
  static const char* stateName(int32_t state);

  // The completion of a queued operation: run once, from the completion queue, with the
  // operation's success flag.
  class WorkCallback : public QrsDPCQueue::Callback {
   public:
    void setSuccess(bool success) { fSuccess = success; }
    bool getSuccess() const { return fSuccess; }
    void run() override {}
    virtual int query() const { return 0; }

   protected:
    bool fSuccess = false;
  };
  template <typename T>
  class DerivedWorkCallback : public WorkCallback {
   public:
    using Member = void (T::*)(bool success);
    DerivedWorkCallback(T* target, Member member) : fTarget(target), fMember(member) {}
    void run() override {
      if (fTarget) (fTarget->*fMember)(fSuccess);
    }

   private:
    T* fTarget;
    Member fMember;
  };
  using Callback = std::unique_ptr<WorkCallback>;

  // The no-baseband module, initialised; null (and deleted) when its init fails. `store` is the
  // daemon's persistent store when null (tests pass their own).
  static TraceModuleExtreme* create(const TraceModuleConfiguration& configuration,
                                    ZIVPersistentProperties* store = nullptr);

  explicit TraceModuleExtreme(ZIVPersistentProperties* store = nullptr);
  // Waits for the operations queued so far and their completions, deletes the traces in kind
  // order, then the settings store; the writer waits for its queue.
  ~TraceModuleExtreme() override;
  TraceModuleExtreme(const TraceModuleExtreme&) = delete;
  TraceModuleExtreme& operator=(const TraceModuleExtreme&) = delete;

  // Posted to the monitor: radio off, radio on and RF disabled reach every trace.
  void handleNotification(NotificationType type, int first, int second, void* pointer) override;
  // Copies the folders (each ending in '/'), makes the settings store and removes a dump marker
  // of an earlier run.
  virtual bool init(const TraceModuleConfiguration& configuration);

  // Queues the snapshot ("Snapshotting"); an empty timestamp text takes the current time.
  virtual void snapshot(Callback callback, const std::string& reason, bool restartTraces, bool isResetting,
                        const std::string& timestamp);
  virtual void start(Callback callback);
  virtual void stop(Callback callback);
  virtual void enterLowPower(Callback callback);
  virtual void exitLowPower(Callback callback);
  // Queues the property change; with `wait` blocks (never on the monitor) until it has run and
  // answers its result, without answers false at once.
  bool setProperty(const std::string& traceName, const std::string& key, const std::string& value, bool wait);
  // On the caller's thread.
  bool getProperty(const std::string& traceName, const std::string& key, std::string& value);
  virtual bool enableExternalUsbTracing();
  virtual void captureXlog();
  // On the caller's thread: the radio module's dump, the alternate call list, every trace.
  virtual void dumpState(const std::string& reason);
  virtual bool hasTrace(const std::string& name) const;
  // Null when the name is not mapped to a kind or no trace of that kind exists.
  Trace* findTrace(const std::string& name) const;
  // The ZIV log trace hands it an assertion's text; nothing is done with it.
  void assertionHook(const std::string& text);

  State getState() const { return fState.load(); }
  bool getIsResetting() const { return fIsResetting.load(); }
  // Operations queued and not yet completed.
  uint32_t getOutstandingOperations() const;
  // "log-bb-" and the stamp of the latest snapshot (read it once that snapshot has completed).
  std::string getSnapshotName() const;
  const std::string& getLeftoversFolder() const { return fLeftoversFolder; }
  bool getExternalUSBTracing() const { return fExternalUSBTracing; }
  uint32_t getSignalStrengthDebugVerbosity() const;
  TraceSettings* getSettings() const { return fSettings.get(); }
  ZIVPersistentProperties* getStore() const;
  TraceFileWriter& getTraceFileWriter() { return fWriter; }
  const dispatch::GroupRef& getTraceWorkGroup() const { return fWorkGroup; }
  const std::string& getLogsFolder() const { return fLogsFolder; }
  const std::string& getScratchFolder() const { return fScratchFolder; }
  const std::string& getSnapshotFolder() const { return fSnapshotFolder; }
  const std::string& getWorkspaceFolder() const { return fWorkspaceFolder; }

 protected:
  using Body = std::function<void(WorkCallback& callback)>;

  virtual void workStart(const dispatch::GroupRef& group);
  virtual bool workStop();
  virtual bool workEnterLowPower();
  virtual void workExitLowPower(const dispatch::GroupRef& group);
  virtual bool workSetProperty(const std::string& traceName, const std::string& key, const std::string& value);
  virtual bool workSnapshot(const std::string& reason, bool restartTraces, bool isResetting,
                            const std::string& timestamp);

  using TraceStep = std::function<void(Trace& trace, const TraceSnapshotInfo& info)>;
  void snapshotTrace(Trace& trace, const TraceSnapshotInfo& info);
  void snapshotInternal(const std::string& reason, bool restartTraces, bool isResetting, const std::string& timestamp,
                        const TraceStep& step);
  void snapshotInternalPrepare(const std::string& reason, bool isResetting, const std::string& timestamp,
                               TraceSnapshotInfo& info);
  void snapshotInternalFinish(bool restartTraces);
  void moveWorkspaceToSnapshotFolder();
  void copyOmadmLogs();
  // Keeps the scratch folder in the snapshot folder after an unclean shutdown (or on request) on
  // internal, carrier and vendor builds; otherwise clears it.
  void backupScratchContents(bool keepScratchLogs);

  // Runs `body` on the monitor once no other operation is under way, in state `state`.
  void queueWork(State state, std::shared_ptr<WorkCallback> callback, std::shared_ptr<Body> body);
  void setState(State state);
  void startTraces(const dispatch::GroupRef& group);
  void stopTraces();
  // Takes an initialised trace under its kind; false (and the trace deleted) when that kind
  // already has one.
  bool addTrace(std::unique_ptr<Trace> trace);
  template <typename F>
  void forEachTrace(F&& f) const {
    for (const auto& [kind, trace] : fTraces) f(*trace);
  }

 private:
  void gate(State state, std::shared_ptr<WorkCallback> callback, std::shared_ptr<Body> body);
  void complete(std::shared_ptr<WorkCallback> callback);
  bool setModuleProperty(const std::string& traceName, const std::string& key, const std::string& value);
  bool getModuleProperty(const std::string& traceName, const std::string& key, std::string& value);
  // For the property callback, which has nothing to do.
  void propertySet(bool success);

  dispatch::GroupRef fWorkGroup;
  std::string fLogsFolder;
  std::string fScratchFolder;
  std::string fSnapshotFolder;
  std::string fWorkspaceFolder;
  std::string fSnapshotName;  // on the monitor
  mutable std::mutex fSnapshotNameLock;
  std::string fLeftoversFolder;
  std::string fOmadmFolder;
  int fDumpMarker = -1;  // on the monitor, during a snapshot
  std::map<int32_t, std::unique_ptr<Trace>> fTraces;
  std::map<std::string, int32_t> fTraceNames;
  TraceFileWriter fWriter;
  ZIVPersistentProperties* fStore;
  std::unique_ptr<TraceSettings> fSettings;
  std::atomic<State> fState{kStateIdle};
  QrsDPCQueue fCompletions{"TraceModuleExtreme::completion"};
  bool fExternalUSBTracing = false;  // on the monitor
  std::atomic<bool> fIsResetting{true};
  mutable std::mutex fVerbosityLock;
  PersistentUInt32Property fSignalStrengthDebugVerbosity;
  const uint32_t fLockAttempts = kTraceLockAttempts;

  // Operations queued and not yet completed, so the destructor can wait for them.
  mutable std::mutex fOutstandingLock;
  std::condition_variable fOutstandingDone;
  uint32_t fOutstanding = 0;
};

// The module of this device: the ZIV log trace and the telephony log trace.
class TraceModuleExtremeNoBB : public TraceModuleExtreme {
 public:
  using TraceModuleExtreme::TraceModuleExtreme;
  bool init(const TraceModuleConfiguration& configuration) override;
};
