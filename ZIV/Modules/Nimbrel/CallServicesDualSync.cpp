#include "ZIV/Modules/Nimbrel/CallServicesDualSync.h"

#include <string>
#include <utility>
#include <vector>

#include "Source/Base/ModuleLoggers.h"

namespace {

hvu::StaticLogger syncLogger() { return makeNamedLogger("nmbr"); }

// The consumer's callback for deliveries of `from`, forwarding into `to`. Both are held weakly:
// each transport keeps this callback, and a delivery after the pair is gone is dropped.
RecordsCallback forwarding(const std::shared_ptr<CallServicesSyncBase>& from,
                           const std::shared_ptr<CallServicesSyncBase>& to, RecordFilter filter,
                           RecordsCallback callback) {
  return [weakFrom = std::weak_ptr<CallServicesSyncBase>(from), weakTo = std::weak_ptr<CallServicesSyncBase>(to),
          filter = std::move(filter), callback = std::move(callback)](const hvu::ts::TsDictionarySharedRef& records,
                                                                      const hvu::ts::TsArraySharedRef& changedKeys) {
    std::shared_ptr<CallServicesSyncBase> source = weakFrom.lock();
    std::shared_ptr<CallServicesSyncBase> target = weakTo.lock();
    if (!source || !target) return;
    HVU_LOG(syncLogger(), 40, "Received update on transport %s", describeSync(*source).c_str());
    forwardRecords(*target, records.get(), changedKeys.get(), filter);
    if (callback) callback(records, changedKeys);
  };
}

}  // namespace

std::string describeSync(CallServicesSyncBase& sync) {
  auto description = hvu::ts::TsStringSharedRef::adopt(sync.copyDescription());
  return TsGetTypeID(description.get()) == kTsTypeIDString ? std::string(TsStringGetView(description.get()))
                                                           : std::string("(null)");
}

void forwardRecords(CallServicesSyncBase& target, TsDictionaryRef records, TsArrayRef changedKeys,
                    const RecordFilter& filter) {
  std::vector<std::pair<TsStringRef, TsPropertyListRef>> pairs;
  if (changedKeys) {
    for (TsIndex i = 0, n = TsArrayGetCount(changedKeys); i < n; ++i) {
      TsTypeRef key = TsArrayGetValueAtIndex(changedKeys, i);
      if (TsGetTypeID(key) != kTsTypeIDString) continue;
      auto name = static_cast<TsStringRef>(key);
      pairs.emplace_back(name, records ? TsDictionaryGetValue(records, name) : nullptr);
    }
  } else if (records) {
    TsDictionaryApply(records, [&](TsStringRef key, TsTypeRef value) { pairs.emplace_back(key, value); });
  }
  int written = 0;
  for (const auto& [key, value] : pairs) {
    if (filter && !filter(key, value)) continue;
    target.update(key, value);
    ++written;
  }
  if (written > 0) target.updateComplete();
  HVU_LOG(syncLogger(), 40, "Forwarded %d record(s) to %s", written, describeSync(target).c_str());
}

std::unique_ptr<CallServicesSyncBase> CallServicesDualSync::create(std::unique_ptr<CallServicesSyncBase> first,
                                                                   std::unique_ptr<CallServicesSyncBase> second,
                                                                   RecordFilter forwardFilter) {
  return std::make_unique<CallServicesDualSync>(std::move(first), std::move(second), std::move(forwardFilter));
}

CallServicesDualSync::CallServicesDualSync(std::unique_ptr<CallServicesSyncBase> first,
                                           std::unique_ptr<CallServicesSyncBase> second, RecordFilter forwardFilter)
    : fFirst(std::move(first)), fSecond(std::move(second)), fForwardFilter(std::move(forwardFilter)) {}

void CallServicesDualSync::update(TsStringRef key, TsPropertyListRef value) {
  fFirst->update(key, value);
  fSecond->update(key, value);
}

void CallServicesDualSync::updateComplete() {
  fFirst->updateComplete();
  fSecond->updateComplete();
}

void CallServicesDualSync::forceCleanUp() {
  fFirst->forceCleanUp();
  fSecond->forceCleanUp();
}

void CallServicesDualSync::setBootstrapInformation(TsDictionaryRef records) {
  fFirst->setBootstrapInformation(records);
  fSecond->setBootstrapInformation(records);
}

void CallServicesDualSync::sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) {
  fFirst->sendMessageToDevice(deviceId, name, value);
  fSecond->sendMessageToDevice(deviceId, name, value);
}

TsStringRef CallServicesDualSync::copyWristelDeviceID() {
  if (TsStringRef id = fFirst->copyWristelDeviceID()) return id;
  return fSecond->copyWristelDeviceID();
}

void CallServicesDualSync::startSync(dispatch::QueueRef queue, RecordsCallback callback) {
  fFirst->startSync(queue, forwarding(fFirst, fSecond, fForwardFilter, callback));
  fSecond->startSync(queue, forwarding(fSecond, fFirst, fForwardFilter, callback));
}

void CallServicesDualSync::forceCompleteReverseUpdate() {
  fFirst->forceCompleteReverseUpdate();
  fSecond->forceCompleteReverseUpdate();
}

void CallServicesDualSync::dumpState() {
  fFirst->dumpState();
  fSecond->dumpState();
}

TsStringRef CallServicesDualSync::copyDescription() {
  std::string text = "Dual(" + describeSync(*fFirst) + "+" + describeSync(*fSecond) + ")";
  return TsStringCreateWithCString(text.c_str());
}
