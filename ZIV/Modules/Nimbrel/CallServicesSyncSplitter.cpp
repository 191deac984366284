#include "ZIV/Modules/Nimbrel/CallServicesSyncSplitter.h"

#include <utility>

#include "Platform/Tessaline/TsConvert.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Nimbrel/CallServicesDualSync.h"
#include "ZIV/Source/Common/ZIVAssert.h"

std::shared_ptr<CallServicesSyncSplitter> CallServicesSyncSplitter::create(std::unique_ptr<CallServicesSyncBase> source,
                                                                           const std::string& name) {
  return std::make_shared<CallServicesSyncSplitter>(std::move(source), name);
}

CallServicesSyncSplitter::CallServicesSyncSplitter(std::unique_ptr<CallServicesSyncBase> source, const std::string& name)
    : fSource(std::move(source)), fName(hvu::ts::makeTsStringFromStdString(name)) {}

void CallServicesSyncSplitter::update(TsStringRef key, TsPropertyListRef value) { fSource->update(key, value); }
void CallServicesSyncSplitter::updateComplete() { fSource->updateComplete(); }
void CallServicesSyncSplitter::forceCleanUp() { fSource->forceCleanUp(); }

void CallServicesSyncSplitter::setBootstrapInformation(TsDictionaryRef records) {
  if (!fBootstrapInfo) {
    fBootstrapInfo = hvu::ts::TsDictionarySharedRef(records);
    fSource->setBootstrapInformation(records);
    return;
  }
  if (TsDictionaryGetCount(records) == 0) return;
  auto merged = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(fBootstrapInfo.get()));
  TsDictionaryApply(records, [&](TsStringRef key, TsTypeRef value) {
    if (!TsDictionaryContainsKey(merged.get(), key)) TsDictionarySetValue(merged.get(), key, value);
  });
  fBootstrapInfo = hvu::ts::TsDictionarySharedRef(merged.get());
  fSource->setBootstrapInformation(fBootstrapInfo.get());
}

void CallServicesSyncSplitter::sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) {
  fSource->sendMessageToDevice(deviceId, name, value);
}

TsStringRef CallServicesSyncSplitter::copyWristelDeviceID() { return fSource->copyWristelDeviceID(); }

void CallServicesSyncSplitter::startSync(dispatch::QueueRef queue, RecordsCallback callback) {
  fCallbacks.push_back(std::move(callback));
  if (fQueue) {
    ZIV_ASSERT(fQueue == queue);
    return;
  }
  fQueue = queue;
  // Held weakly: the source keeps this callback, and the splitter owns the source.
  fSource->startSync(std::move(queue), [weakSelf = weak_from_this(), weakSource = std::weak_ptr(fSource)](
                                           const hvu::ts::TsDictionarySharedRef& records,
                                           const hvu::ts::TsArraySharedRef& changedKeys) {
    std::shared_ptr<CallServicesSyncSplitter> self = weakSelf.lock();
    if (!self || weakSource.expired()) return;
    self->deliver(records, changedKeys);
  });
}

void CallServicesSyncSplitter::deliver(const hvu::ts::TsDictionarySharedRef& records,
                                       const hvu::ts::TsArraySharedRef& changedKeys) {
  HVU_LOG(makeNamedLogger("nmbr"), 40, "Received %d record(s) for %s", static_cast<int>(TsArrayGetCount(changedKeys.get())),
          describeSync(*this).c_str());
  // A copy: a consumer's callback may start another consumer.
  const std::vector<RecordsCallback> callbacks = fCallbacks;
  for (const RecordsCallback& callback : callbacks) {
    if (callback) callback(records, changedKeys);
  }
}

void CallServicesSyncSplitter::forceCompleteReverseUpdate() { fSource->forceCompleteReverseUpdate(); }
void CallServicesSyncSplitter::dumpState() { fSource->dumpState(); }

TsStringRef CallServicesSyncSplitter::copyDescription() {
  std::string text = "splitter(" + std::string(TsStringGetView(fName.get())) + ")->" + describeSync(*fSource);
  return TsStringCreateWithCString(text.c_str());
}
