#include "Platform/libkmdmetrics/MetricIds.h"

#include <algorithm>

namespace kmd::metrics {

namespace {
std::vector<MetricName> makeTable() {
  std::vector<MetricName> t = {
      {0x80009, "MetricWdPDPContextActStart"},
      {0x8000A, "MetricWdPDPContextActEnd"},
      {0x8000B, "MetricWdSMSSendStart"},
      {0x8000C, "MetricWdSMSSendEnd"},
      {0x8000E, "MetricWdMMSSendStart"},
      {0x8000F, "MetricWdMMSSendEnd"},
      {0x80010, "MetricWdMMSNotifReceived"},
      {0x80011, "MetricWdMMSRetState"},
      {0x80012, "MetricWdMMSFinishRet"},
      {0x80013, "MetricWdPDPContextDeactivate"},
      {0x80014, "MetricWdAirplaneMode"},
      {0x8001D, "MetricRatSelectionChange"},
      {0x8001F, "MOSMSSendSuccessfulCount"},
      {0x80020, "MOSMSSendFailedCount"},
      {0x80021, "MTSMSRecvSuccessfulCount"},
      {0x80022, "MTSMSRecvFailedCount"},
      {0x80023, "MOMMSSendSuccessfulCount"},
      {0x80024, "MOMMSSendFailedCount"},
      {0x80025, "MTMMSRecvSuccessfulCount"},
      {0x80026, "MTMMSRecvFailedCount"},
      {0x80027, "DataSentOnInternetCtxCount"},
      {0x80028, "DataRecvedOnInternetCtxCount"},
      {0x80029, "VVMNotificationsRecvedCount"},
      {0x8002B, "SignalBarHistogram"},
      {0x80032, "SignalBarFluctuationHistogram"},
      {0x80042, "WendmireCellBroadcastConfig"},
      {0x8004B, "WendmireStart"},
      {0x8004E, "WendmireLTESwitch"},
      {0x8004F, "WendmireIPAddressChange"},
      {0x80061, "Wendmire3GSwitch"},
      {0x80072, "WendmireAPSleepState"},
      {0x80093, "WendmirePDPContextStateChangeV4"},
      {0x80094, "WendmirePDPContextStateChangeV6"},
      {0x80095, "WendmirePDPContextPreActivateState"},
      {0x80099, "WendmirePDPContextHandover"},
      {0x800C2, "SoundUMB_ATM_REG_Duration"},
      {0x800C3, "SoundUMB_REGUPDATE"},
      {0x800C4, "SRUMB_Attempt_Count"},
      {0x80104, "WendmireMobikeResult"},
      {0x800C6, "WendmireCallRedialOverCS"},
      {0x800C5, "ATM_process_health"},
      {0x80031, "InterfaceHistogram"},
      {0x800C1, "WendmireDebugVemoEntitlementsReport"},
      {0x800CF, "SimpleIntegerMetric"},
      {0x800D0, "SimpleIntegerMetric"},
      {0x800D7, "WendmireBundle"},
      {0x800D8, "WendmireBundle"},
      {0x800D9, "WendmireBundle"},
      {0x800DA, "WendmireBundle"},
      {0x800DB, "WendmireBundleUpdateCheck"},
      {0x800DC, "WendmireBundleUpdateCheckSchedule"},
      {0x800DD, "WendmireBundleUpdateInstalled"},
      {0x800DE, "WendmireBundleUpdateFailed"},
      {0x800DF, "WendmireBundleUpdateDeclined"},
      {0x800E0, "WendmirePNRSMSSendResult"},
      {0x800E2, "WendmireEntitlementRequest"},
      {0x800E3, "WendmireEntitlementResponse"},
      {0x800E9, "SimpleIntegerMetric"},
      {0x800EA, "SimpleIntegerMetric"},
      {0x800ED, "WendmireVoLTESwitch"},
      {0x800EF, "WendmireWiFiCallingSwitch"},
      {0x800F2, "WendmireKeswoldSwitch"},
      {0x800F3, "WendmireKeswoldHomeCarrier"},
      {0x800F4, "WendmireKeswoldAccount"},
      {0x800FA, "WendmireKeswoldHandoff"},
      {0x80100, "SimpleIntegerMetric"},
      {0x160001, "AtrionScreenChange"},
      {0x160002, "AtrionLockStateChange"},
  };
  std::sort(t.begin(), t.end(), [](const MetricName& a, const MetricName& b) { return a.id < b.id; });
  return t;
}
}  // namespace

const std::vector<MetricName>& metricNames() {
  static const std::vector<MetricName> table = makeTable();
  return table;
}

std::string_view metricNameForId(uint32_t id) {
  const auto& t = metricNames();
  auto it = std::lower_bound(t.begin(), t.end(), id, [](const MetricName& m, uint32_t v) { return m.id < v; });
  return it != t.end() && it->id == id ? std::string_view(it->name) : std::string_view();
}

uint32_t metricIdForName(std::string_view name) {
  for (const auto& m : metricNames())
    if (name == m.name) return m.id;
  return 0;
}

std::vector<uint32_t> allMetricIds() {
  std::vector<uint32_t> ids;
  for (const auto& m : metricNames()) ids.push_back(m.id);
  return ids;
}

}  // namespace kmd::metrics
