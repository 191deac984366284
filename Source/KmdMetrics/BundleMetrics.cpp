#include "Source/KmdMetrics/BundleMetrics.h"

#include <cmath>
#include <utility>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"

using namespace kmd::metrics;

namespace {

constexpr uint32_t kCheckId = 0x800DB;
constexpr uint32_t kScheduleId = 0x800DC;
constexpr uint32_t kInstalledId = 0x800DD;
constexpr uint32_t kFailedId = 0x800DE;
constexpr uint32_t kDeclinedId = 0x800DF;

// The state metric of a bundle type, 0 for a type without one.
uint32_t stateMetricId(BundleType type) {
  switch (type) {
    case BundleType::kCarrier: return 0x800D7;
    case BundleType::kOperator: return 0x800D8;
    case BundleType::kDefault: return 0x800D9;
    case BundleType::kBootstrap: return 0x800DA;
    default: return 0;
  }
}

std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

bool stringValue(TsDictionaryRef dict, const char* key, std::string* out) {
  TsTypeRef v = TsDictionaryGetValueForKey(dict, key);
  if (TsGetTypeID(v) != kTsTypeIDString) return false;
  *out = std::string(TsStringGetView(static_cast<TsStringRef>(v)));
  return true;
}

// Connection and container, or none (the common steps 1 and 2).
struct Target {
  std::shared_ptr<kmd::KmdServerConnection> connection;
  kmd::MetricContainerPtr container;
  explicit operator bool() const { return connection && container; }
};
Target targetFor(uint32_t id) {
  Target t;
  t.connection = connectionIfAny();
  if (t.connection) t.container = kmd::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(id);
  return t;
}
template <typename Message>
void submitTo(Target& t, Message& m) {
  storeWithTimestamp(m, *t.container);
  t.connection->SubmitMetric(std::move(t.container));
}

void fillUpdateInfo(const hvu::LoggerBase& logger, WendmireBundleUpdateInfo* info, BundleType type,
                    const std::string& name, const std::string& a, const std::string& b) {
  HVU_LOG(logger, 40, "Filling metric details on bundle update info %s, %s, %s, %s", asString(type), name.c_str(),
          a.c_str(), b.c_str());
  info->set_bundle_type(bundleTypeToMetric(type));
  info->set_bundle_name(name);
  info->set_a(a);
  info->set_b(b);
}

}  // namespace

int bundleTypeToMetric(BundleType type) {
  switch (type) {
    case BundleType::kOperator: return 2;
    case BundleType::kBootstrap: return 4;
    case BundleType::kDefault: return 3;
    default: return 1;
  }
}

int bundleUpdateTriggerToMetric(BundleUpdateCheckTrigger trigger) {
  const auto v = static_cast<uint32_t>(trigger);
  return v <= 5 ? static_cast<int>(v) + 1 : 1;
}

int bundleUpdateFailureToMetric(BundleUpdateResult result) {
  switch (result) {
    case BundleUpdateResult::kFailedToReachServer: return 2;
    case BundleUpdateResult::kMalformedXML: return 3;
    case BundleUpdateResult::kDownloadFailed: return 5;
    case BundleUpdateResult::kNewUpdateFailed: return 4;
    default: return 1;
  }
}

void registerBundleMetrics(const std::shared_ptr<CarrierBundleHandler>& handler) {
  std::shared_ptr<kmd::KmdServerConnection> connection = connectionIfAny();
  if (!connection) return;
  std::weak_ptr<CarrierBundleHandler> weak = handler;
  for (BundleType type : {BundleType::kCarrier, BundleType::kOperator, BundleType::kDefault, BundleType::kBootstrap}) {
    connection->RegisterQueriableMetricCallbackForIdentifier(
        [weak, type](uint32_t) {
          if (auto h = weak.lock()) h->execute([h = h.get(), type] { submitBundleState(*h, type); });
        },
        stateMetricId(type));
  }
  connection->RegisterQueriableMetricCallbackForIdentifier(
      [weak](uint32_t) {
        if (auto h = weak.lock()) h->execute([h = h.get()] { submitUpdateCheckSchedule(*h); });
      },
      kScheduleId);
}

void submitBundleState(CarrierBundleHandler& handler, BundleType type) {
  const hvu::LoggerBase& logger = handler.logger();
  HVU_LOG(logger, 40, "Received a call back for state of %s", asString(type));
  const uint32_t id = stateMetricId(type);
  if (!id) return;
  const auto& linked = handler.linkedBundles_sync();
  const auto found = linked.find(type);
  const LinkedBundleEntry record = found == linked.end() ? LinkedBundleEntry() : found->second;  // absent: empty
  Target t = targetFor(id);
  if (!t) return;
  HVU_LOG(logger, 40, "Submitting the state of %s", asString(type));
  WendmireBundle m;
  WendmireBundleDetails* d = m.add_details();
  if (!record.fBundle.fName.empty()) {
    d->set_bundle_type(bundleTypeToMetric(type));
    d->set_matched(lastPathComponent(record.fBundle.fMatchedPath));
    d->set_resolved(lastPathComponent(record.fBundle.fResolvedPath));
    d->set_carrier_file(lastPathComponent(record.fBundle.fCarrierFile));
    d->set_version(record.fBundle.fVersion);
    d->set_system_bundle(record.fBundle.fResolvedPath.rfind("/System/Library/Carrier Bundles/", 0) == 0);
  } else {
    HVU_LOG(logger, 40, "State of %s is not valid", asString(type));
  }
  if (TsDictionaryRef info = record.fMatchCriteria.get()) {
    std::string text;
    if (stringValue(info, "kHvPostponementInfoCarrierID", &text)) d->set_carrier_id(text);
    if (stringValue(info, "InternationalMobileSubscriberIdentity", &text)) d->set_imsi_prefix(text.substr(0, 7));
  }
  submitTo(t, m);
}

void submitUpdateCheckSchedule(CarrierBundleHandler& handler) {
  std::optional<TsAbsoluteTime> next = handler.nextUpdateCheck_sync();
  if (!next) return;
  auto date = hvu::ts::TsTypeSharedRef::adopt(TsDateCreate(*next));
  HVU_LOG(handler.logger(), 40, "Received a call back for update schedule set to %s", TsDescription(date.get()).c_str());
  const auto seconds = static_cast<int64_t>(std::trunc(*next - TsAbsoluteTimeGetCurrent()));
  const int64_t hours = seconds / 3600;
  const int64_t days = hours / 24;
  Target t = targetFor(kScheduleId);
  if (!t) return;
  WendmireBundleUpdateCheckSchedule m;
  m.set_days(static_cast<int32_t>(days));
  submitTo(t, m);
}

void submitUpdateCheckMetric(const hvu::LoggerBase& logger, BundleType type, const std::string& bundleName,
                             BundleUpdateCheckTrigger trigger) {
  Target t = targetFor(kCheckId);
  if (!t) {
    HVU_LOG(logger, 40, "Not submitting metric on update check");
    return;
  }
  HVU_LOG(logger, 40, "Submitting metric on update check with %s, %s, %s", asString(type), bundleName.c_str(),
          asString(trigger));
  WendmireBundleUpdateCheck m;
  m.set_trigger(bundleUpdateTriggerToMetric(trigger));
  WendmireBundleUpdateCheckInfo* info = m.add_info();
  info->set_bundle_type(bundleTypeToMetric(type));
  info->set_bundle_name(bundleName);
  submitTo(t, m);
}

namespace {

// One update-result metric: `what` names it in the log lines ("Submitting metric on " + what, else
// "Not submitting metric on " + notWhat); `fill` sets what follows the update-info entry.
template <typename Message, typename Fill>
void submitUpdateResult(const hvu::LoggerBase& logger, uint32_t id, const char* notWhat, const std::string& what,
                        BundleType type, const std::string& bundleName, const std::string& a, const std::string& b,
                        Fill&& fill) {
  Target t = targetFor(id);
  if (!t) {
    HVU_LOG(logger, 40, "Not submitting metric on %s", notWhat);
    return;
  }
  HVU_LOG(logger, 40, "Submitting metric on %s", what.c_str());
  Message m;
  fillUpdateInfo(logger, m.add_info(), type, bundleName, a, b);
  fill(m);
  submitTo(t, m);
}

}  // namespace

void submitUpdateResultMetric(const hvu::LoggerBase& logger, BundleUpdateResult result, BundleType type,
                              const std::string& bundleName, const std::string& a, const std::string& b,
                              bool updated) {
  switch (result) {
    case BundleUpdateResult::kFailedToReachServer:
    case BundleUpdateResult::kMalformedXML:
    case BundleUpdateResult::kDownloadFailed:
    case BundleUpdateResult::kNewUpdateFailed:
      submitUpdateResult<WendmireBundleUpdateFailed>(
          logger, kFailedId, "update failure", std::string("update failure with failure reason: ") + asString(result),
          type, bundleName, a, b, [&](WendmireBundleUpdateFailed& m) {
            m.set_failure(bundleUpdateFailureToMetric(result));
            m.set_updated(updated);
          });
      return;
    case BundleUpdateResult::kNewUpdate:
      submitUpdateResult<WendmireBundleUpdateInstalled>(logger, kInstalledId, "successful update installation",
                                                        "successful update installation", type, bundleName, a, b,
                                                        [&](WendmireBundleUpdateInstalled& m) { m.set_updated(updated); });
      return;
    case BundleUpdateResult::kNewUpdateRefused:
      submitUpdateResult<WendmireBundleUpdateDeclined>(logger, kDeclinedId, "successful update declined",
                                                       "successful update declined", type, bundleName, a, b,
                                                       [](WendmireBundleUpdateDeclined&) {});
      return;
    default:
      return;
  }
}
