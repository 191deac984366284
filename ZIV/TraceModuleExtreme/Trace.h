#pragma once
// One kind of diagnostic capture owned by the trace module. The module drives every trace
// alike: start, stop, snapshot, low-power entry and exit, radio changes, state dumps and named
// properties, always from its own monitor except getProperty and dumpState (caller's thread).
//
// A trace keeps its persistent settings through its module's settings store, under
// "<trace name>:<key>" (so the ZIVLog trace's "fEnabled" is "TraceModuleExtreme::ZIVLog:fEnabled").
//
// DumpingTrace is the base of the kinds that produce output only when a snapshot is taken.

#include <cstdint>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libquorse/QrsMutex.h"
#include "ZIV/TraceModuleExtreme/TraceNames.h"

class TraceModuleExtreme;
struct TraceModuleConfiguration;
struct TraceSnapshotInfo;

class Trace {
 public:
  // Kind 7 (ZIVLog) or 8 (TelephonyLog), initialised; null (and deleted) when its init fails.
  // Any other kind is a broken invariant of the caller. The caller owns the result.
  static Trace* create(int32_t kind, const TraceModuleConfiguration& configuration, TraceModuleExtreme* module);

  Trace();
  virtual ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // `group` is the module's work group, which a trace may enter for work it finishes later.
  virtual void start(const dispatch::GroupRef& group) = 0;
  virtual void stop(bool flag) = 0;
  virtual void snapshot(const TraceSnapshotInfo& info) = 0;
  virtual void enterLowPower() = 0;
  virtual void exitLowPower(const dispatch::GroupRef& group) = 0;
  virtual void radioStateChanged(bool on);
  virtual void radioOff();
  virtual void dumpState() = 0;
  virtual bool setProperty(const std::string& key, const std::string& value) = 0;
  virtual bool getProperty(const std::string& key, std::string& value) = 0;
  // Stores kind and module; the configuration is for the kinds that need it.
  virtual bool init(int32_t kind, const TraceModuleConfiguration& configuration, TraceModuleExtreme* module);
  // Never called by the module.
  virtual void reserved() = 0;

  int32_t getKind() const { return fKind; }
  const char* getName() const { return traceNameFor(fKind); }
  TraceModuleExtreme* getModule() const { return fModule; }

  // Persistent settings of this trace; a getter answers false and leaves the value as it was
  // when nothing is stored.
  bool getStringProperty(const std::string& key, std::string& value) const;
  void setStringProperty(const std::string& key, const std::string& value) const;
  bool getUIntProperty(const std::string& key, uint32_t& value) const;
  void setUIntProperty(const std::string& key, uint32_t value) const;
  // Only a stored 1 reads as true; any other stored number as false.
  bool getBoolProperty(const std::string& key, bool& flag) const;
  void setBoolProperty(const std::string& key, bool flag) const;

 protected:
  mutable QrsMutex fMutex;

 private:
  std::string fullKey(const std::string& key) const;

  int32_t fKind = 0;
  TraceModuleExtreme* fModule = nullptr;
  // Read by nothing in this system.
  void* fReserved = nullptr;
  struct RealTimePolicy {
    uint32_t period = 0;
    uint32_t computation = 0;
    uint32_t constraint = 0;
    int32_t preemptible = 0;
  } fRealTimePolicy;
};

class DumpingTrace : public Trace {
 public:
  void start(const dispatch::GroupRef& group) override;
  void stop(bool flag) override;
  void enterLowPower() override;
  void exitLowPower(const dispatch::GroupRef& group) override;
  void reserved() override;
};

// Powers the USB bus for an external tracer; there is none to power here.
bool startVbusForExternalTracing();
