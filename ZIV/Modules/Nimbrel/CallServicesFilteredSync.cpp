#include "ZIV/Modules/Nimbrel/CallServicesFilteredSync.h"

#include <utility>

#include "Platform/Tessaline/TsConvert.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Nimbrel/CallServicesDualSync.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncSplitter.h"

std::unique_ptr<CallServicesSyncBase> CallServicesFilteredSync::create(std::shared_ptr<CallServicesSyncSplitter> splitter,
                                                                       const std::string& name, RecordFilter filter) {
  return std::make_unique<CallServicesFilteredSync>(std::move(splitter), name, std::move(filter));
}

CallServicesFilteredSync::CallServicesFilteredSync(std::shared_ptr<CallServicesSyncSplitter> splitter,
                                                   const std::string& name, RecordFilter filter)
    : fSplitter(std::move(splitter)), fFilter(std::move(filter)), fName(hvu::ts::makeTsStringFromStdString(name)) {}

void CallServicesFilteredSync::update(TsStringRef key, TsPropertyListRef value) { fSplitter->update(key, value); }
void CallServicesFilteredSync::updateComplete() { fSplitter->updateComplete(); }
void CallServicesFilteredSync::forceCleanUp() { fSplitter->forceCleanUp(); }
void CallServicesFilteredSync::setBootstrapInformation(TsDictionaryRef records) {
  fSplitter->setBootstrapInformation(records);
}
void CallServicesFilteredSync::sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) {
  fSplitter->sendMessageToDevice(deviceId, name, value);
}
TsStringRef CallServicesFilteredSync::copyWristelDeviceID() { return fSplitter->copyWristelDeviceID(); }
void CallServicesFilteredSync::forceCompleteReverseUpdate() { fSplitter->forceCompleteReverseUpdate(); }
void CallServicesFilteredSync::dumpState() { fSplitter->dumpState(); }

TsStringRef CallServicesFilteredSync::copyDescription() {
  std::string text = describeSync(*fSplitter) + "(filtered:" + std::string(TsStringGetView(fName.get())) + ")";
  return TsStringCreateWithCString(text.c_str());
}

void CallServicesFilteredSync::startSync(dispatch::QueueRef queue, RecordsCallback callback) {
  // Every delivery runs on `queue`, as do this view's calls and its destruction: a live token
  // means a live view.
  fSplitter->startSync(std::move(queue), [this, alive = std::weak_ptr<bool>(fAlive), callback = std::move(callback)](
                                             const hvu::ts::TsDictionarySharedRef& records,
                                             const hvu::ts::TsArraySharedRef& changedKeys) {
    if (alive.expired()) return;
    deliver(records, changedKeys, callback);
  });
}

void CallServicesFilteredSync::deliver(const hvu::ts::TsDictionarySharedRef& records,
                                       const hvu::ts::TsArraySharedRef& changedKeys, const RecordsCallback& callback) {
  auto passes = [&](TsStringRef key, TsPropertyListRef value) { return !fFilter || fFilter(key, value); };
  hvu::ts::TsMutableArraySharedRef keys;
  if (changedKeys) {
    keys = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayApply(changedKeys.get(), [&](TsTypeRef key) {
      if (TsGetTypeID(key) != kTsTypeIDString) return;
      auto name = static_cast<TsStringRef>(key);
      if (passes(name, records ? TsDictionaryGetValue(records.get(), name) : nullptr)) TsArrayAppendValue(keys.get(), key);
    });
  }
  hvu::ts::TsMutableDictionarySharedRef kept;
  if (records) {
    kept = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionaryApply(records.get(), [&](TsStringRef key, TsTypeRef value) {
      if (key && passes(key, value)) TsDictionarySetValue(kept.get(), key, value);
    });
  }
  const std::string description = describeSync(*this);
  if (TsArrayGetCount(keys.get()) == 0) {
    HVU_LOG(makeNamedLogger("nmbr"), 40, "Received 0 record(s) for %s - ignored", description.c_str());
    return;
  }
  HVU_LOG(makeNamedLogger("nmbr"), 40, "Received %d record(s) for %s", static_cast<int>(TsArrayGetCount(keys.get())),
          description.c_str());
  if (callback) callback(hvu::ts::TsDictionarySharedRef(kept.get()), hvu::ts::TsArraySharedRef(keys.get()));
}
