#pragma once
// The daemon's metrics: the one connection to the metrics service, the configured-metric list,
// the common submission steps and the submitters that live in the metrics layer itself.
//
// Every submitter follows the same steps: no connection or no container for the id (the service
// does not want the metric) means nothing is submitted and nothing fails.
//
//   kmd::metrics::submitSmsSendStart(a, b);
//
// The common steps for messages built elsewhere are in KmdMetricsSubmit.h (it includes the
// generated message classes; this header does not).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/Kemtrel.h"

namespace kmd::metrics {

inline constexpr uint32_t kWendmireStartMetricId = 0x8004B;
inline constexpr int64_t kStartupMetricsDelayMicros = 15'000'000;

// ---- set-up and access

// Creates the process's connection for `component` (once, by main), the start-up metrics timer
// and the configuration-change callback.
void initKmdMetrics(uint32_t component);
// The connection made by initKmdMetrics; before it, stops the process with an assertion.
std::shared_ptr<KmdServerConnection> getServerConnection();
// The connection, or null before initKmdMetrics (the submitters' first step).
std::shared_ptr<KmdServerConnection> connectionIfAny();

bool isMetricNecessary(uint32_t id);
// Whether `id` is in the list of the last configuration change (none before the first).
bool isMetricConfigured(uint32_t id);
// The service's configuration change: the list becomes `wanted`, then "kmd_config_change" fires.
void onConfigurationChange(const std::vector<uint32_t>& wanted, const std::vector<uint32_t>& other);

// The submission queue "com.vorlane.Wendmire.KmdSubmitMetrics": work posted runs in order.
class KmdSubmitMetrics {
 public:
  KmdSubmitMetrics();
  void execute(std::function<void()> block);
  const dispatch::QueueRef& getQueue() const { return fQueue; }

 private:
  dispatch::QueueRef fQueue;
};
std::shared_ptr<KmdSubmitMetrics> getMetricsSubmitter();
namespace testing {
// What getMetricsSubmitter answers from now on (null: no submitter).
void setMetricsSubmitter(std::shared_ptr<KmdSubmitMetrics> submitter);
}  // namespace testing

// ---- submitters

void submitSmsSendStart(int a, int b);
void submitSmsSendEnd(int a, int b);
void submitMmsSendStart(const std::string& t, int size, int c);
void submitMmsSendEnd(int a, int b, const std::string& t);
void submitMmsNotifReceived(const std::string& t, int size);
void submitMmsRetState(int a, int b, int c);
// 0x800E0: a phone-number registration SMS's send result.
void submitPnrSmsSendResult(int error, int modemError);
void submitMmsFinishRet(int a, int b, const std::string& t, int c);
void submitAirplaneMode(int mode);
void submitPdpContextDeactivate(int a, const std::string& t1, const std::string& t2, const std::string& t3,
                                const std::string& t4, const std::string& t5, int b, int c);
void submitPdpContextActStart(int a, const std::string& t1, const std::string& t2, int b, int c);
// `address` is masked in place (maskAddress) before it is stored.
void submitPdpContextActEnd(int a, int b, int c, std::string& address, const std::string& t1,
                            const std::string& t2, int d, int64_t n, const std::string& o1,
                            const std::string& o2, const std::string& o3, int f);
void submitRatSelectionChange(int rat);
void submitAPSleepState(int state);
void submitAPSleepStateSleeping();     // 0
void submitAPSleepStateAwake();        // 1
void submitAPSleepStateWillNotSleep(); // 2
// The system observer's display-on and locked changes (0x160001, 0x160002).
void submitAtrionScreenChange(bool displayOn);
void submitAtrionLockStateChange(bool locked);
void submitMobikeResult(int a, const std::string& t, int b, int c, int d, const std::string& o, int e,
                        bool g, int h);

// A metric of one 64-bit number (`SimpleIntegerMetric`), by the common steps.
void KmdPostSimpleMetricWithInteger(uint32_t id, int64_t value);

// An IPv6 address becomes empty; with at least two dots, what follows the second becomes "0.0";
// anything else stays.
void maskAddress(std::string& address);

// ---- control operations (0 without a connection)

int forceUpload();
int logConfigurations();
int loadHotship();
int clearConfiguration();

// ---- other

int64_t getTimeOfDayMs();

enum SwitchState : int { kSwitchDisabled = 0, kSwitchEnabled = 1, kSwitchInvalid = 2 };
const char* switchStateName(int state);

}  // namespace kmd::metrics

// The start-up metric: WendmireStart, restart flag set when the daemon started before since the
// device booted.
void submitWendmireStartMetric();
