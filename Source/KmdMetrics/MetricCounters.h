#pragma once
// The daemon's counting metrics, one process-wide object: ten event counters, the cellular byte
// counters, the signal-bar record and the IMS registration durations. All are queriable: the
// metrics service asks for an id, the callback reports the period's value and starts a new
// period. Counters and byte counters survive restarts in the preferences domain
// "com.vorlane.Wendmire.counts" ({"value", "starttimestamp"} per key).
//
//   kmd::metrics::MetricCounters::instance()->getMOSMSSendSuccessfulCounter().increment();

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Numbrel/NumbrelInterfaces.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"

namespace kmd::metrics {

inline constexpr const char* kCountsDomain = "com.vorlane.Wendmire.counts";

class MetricCounter {
 public:
  MetricCounter(uint32_t id);
  virtual ~MetricCounter() = default;
  virtual void persist() = 0;
  virtual void submit(uint32_t id, uint64_t value, int64_t start) = 0;

  uint32_t getId() const { return fId; }
  void increment();
  // The queriable callback: reports the period's count and starts a new period.
  void report();

 protected:
  uint32_t fId;
  std::mutex fLock;
  uint64_t fValue = 0;
  int64_t fStart = 0;
};

template <typename T>
class OneMetricCounter : public MetricCounter {
 public:
  OneMetricCounter(uint32_t id, std::string key);
  void persist() override;
  void submit(uint32_t id, uint64_t value, int64_t start) override;
  const std::string& getKey() const { return fKey; }

 private:
  std::string fKey;
};

// Loads `key` of the counts domain; a missing or malformed record becomes {defaultValue(), now},
// stored at once.
void loadCounterValue(const std::string& key, int64_t* value, int64_t* start,
                      const std::function<int64_t()>& defaultValue);
void storeCounterValue(const std::string& key, int64_t value, int64_t start);

class InterfaceHistogramCounter;

class MetricCounters : public hvu::SharedLoggable<MetricCounters>,
                       public hvu::Singleton<MetricCounters, MetricCounters, hvu::PthreadMutexGuardPolicy<MetricCounters>> {
 public:
  static std::shared_ptr<MetricCounters> create();
  ~MetricCounters() override;

  MetricCounter& getMOSMSSendSuccessfulCounter() { return *fCounters[0]; }
  MetricCounter& getMOSMSSendFailedCounter() { return *fCounters[1]; }
  MetricCounter& getMOMMSSendSuccessfulCounter() { return *fCounters[4]; }
  MetricCounter& getMOMMSSendFailedCounter() { return *fCounters[5]; }
  MetricCounter& getMTMMSRecvSuccessfulCounter() { return *fCounters[6]; }
  MetricCounter& getMTMMSRecvFailedCounter() { return *fCounters[7]; }
  MetricCounter& getSRUMBAttemptCounter() { return *fCounters[9]; }

  void addDurationSample(uint64_t seconds, int cause, uint32_t capabilityFlags, int registrationState,
                         int category, bool alternate);
  void submitRegistrationDurations();
  // Every duration bucket back to 0 (the IMS registration policy's start).
  void clearRegistrationDurations();

  // Creates the interface histogram counter, once per process.
  void startInterfaceHistogram();
  std::shared_ptr<InterfaceHistogramCounter> getInterfaceHistogram() const;

  // Sum of the 64-bit counts of the "pdp_ip" interfaces; direction 1 sent, 2 received.
  uint64_t getRawBytesForAllPDPs(int direction);

  // The interface list the byte counters read (tests; the default reads the kernel's).
  using InterfaceReader = std::function<std::vector<numbrel::InterfaceStats>()>;
  static void setInterfaceReaderForTesting(InterfaceReader reader);

  // A fresh object as after a restart (tests; the daemon keeps one for the process).
  static std::shared_ptr<MetricCounters> createForTesting() { return create(); }

  static constexpr size_t kDurationPositions = 25;  // positions 0 (timestamp) to 24 (total)

 private:
  MetricCounters();
  void registerCallbacks();

  struct ByteCounter {
    int direction;
    uint32_t id;
    const char* key;
    int64_t value = 0;
    int64_t start = 0;
    // Last count per interface ("pdp_ip" name → {ifindex, count}).
    std::map<std::string, std::pair<int, uint64_t>> last;
  };
  std::vector<numbrel::InterfaceStats> readPdpInterfaces(int direction);
  static uint64_t countOf(const numbrel::InterfaceStats& s, int direction) {
    return direction == 1 ? s.txBytes : direction == 2 ? s.rxBytes : 0;
  }
  void reportBytes(ByteCounter& counter);

  struct SignalBarRecord {
    std::mutex lock;
    uint16_t value16 = 0;
    int32_t minusOnes[4] = {-1, -1, -1, -1};
    uint16_t levels[8] = {};  // the 16-byte group: levels 0 to 5, then padding
    uint32_t histValues[2] = {};
    uint32_t fluctuation[8] = {};
    uint32_t fluctuationValues[2] = {};
    uint64_t lastFluctuationReport = 0;  // seconds; 0 = none yet
  };
  void reportSignalBars();
  void reportSignalBarFluctuation();

  mutable std::mutex fCountersLock;  // the byte counters and the histogram reference
  std::mutex fDurationLock;
  uint32_t fDurations[kDurationPositions] = {};
  std::vector<std::unique_ptr<MetricCounter>> fCounters;
  ByteCounter fSent{1, 0x80027, "CellularBytesSent", 0, 0, {}};
  ByteCounter fReceived{2, 0x80028, "CellularBytesRecved", 0, 0, {}};
  SignalBarRecord fSignalBars;
  std::once_flag fHistogramOnce;
  std::shared_ptr<InterfaceHistogramCounter> fInterfaceHistogram;
};

}  // namespace kmd::metrics
