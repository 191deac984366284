// The keep-alive controller: schedulers per context, Wake-on-Wi-Fi while keep-alives run, and
// the watch of the Wi-Fi interface's sleep support.
#include "ZIV/Modules/Data/Source/TechKeepAliveController.h"

#include <algorithm>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/DataPathEvents.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Data/Source/TechKeepAliveScheduler.h"

namespace {

constexpr const char* kStoreName = "com.vorlane.Wendmire:WakeOnWifiChange";

hvu::StaticLogger keepAliveLog(const char* method) {
  return makeLogger(std::string("DATA:") + TechKeepAliveController::kName + ":" + method);
}

const char* text(bool value) { return value ? "true" : "false"; }

// Wake-on-Wi-Fi is one switch for all contexts, so this answer, taken before or after a bit
// changes, tells when to turn it.
bool anySet(const std::vector<bool>& bits) { return std::find(bits.begin(), bits.end(), true) != bits.end(); }

std::shared_ptr<TechKeepAliveInterface> makeController(int32_t contextCount) {
  return TechKeepAliveController::create(contextCount);
}

// The real controller replaces the stand-in wherever the Wi-Fi data path is linked.
const bool kBound = [] {
  // Runs during static initialisation, so the maker is in place before ordinary code asks for a
  // controller.
  TechKeepAliveInterface::bindMaker(&makeController);
  return true;
}();

// The carrier's "PCKeepAliveMaxInterval" when it is a number.
double carrierMaxInterval(double fallback) {
  TsDictionaryRef settings = copyCarrierTechSettings();
  double value = fallback;
  TsTypeRef number = settings ? TsDictionaryGetValueForKey(settings, "PCKeepAliveMaxInterval") : nullptr;
  // Null settings, a missing key, another type and a failed conversion all end in the fallback.
  if (number && TsGetTypeID(number) == TsNumberGetTypeID()) {
    double read = 0;
    if (TsNumberGetDouble(static_cast<TsNumberRef>(number), &read)) value = read;
  }
  // Released last, because number is borrowed from this dictionary.
  TsRelease(settings);
  return value;
}

}  // namespace

std::shared_ptr<TechKeepAliveController> TechKeepAliveController::create(int32_t contextCount) {
  return make_shared_ptr(new TechKeepAliveController(contextCount));
}

// A negative count becomes 0, which leaves both vectors empty and makes every context ID out of
// range. The vectors are sized from fContextCount, so that member has to be declared before them
// in the class. The carrier's interval is read once here, and all schedulers created later share
// it.
TechKeepAliveController::TechKeepAliveController(int32_t contextCount)
    : TechKeepAliveInterface(std::string("DATA:") + kName),
      fContextCount(std::max(contextCount, 0)),
      fSchedulers(static_cast<size_t>(fContextCount)),
      fKeepAliveContexts(static_cast<size_t>(fContextCount), false) {
  fMaxInterval = carrierMaxInterval(kDefaultMaxInterval);
  HVU_LOG(keepAliveLog("TechKeepAliveController"), 40, "with %d contexts", contextCount);
}

TechKeepAliveController::~TechKeepAliveController() {
  // Runs on the queue: the schedulers' managers and the store session go where they deliver.
  for (auto& scheduler : fSchedulers) scheduler.reset();
  // The session was created with this object as its raw callback argument, so it has to go before
  // the object does.
  if (fDynamicStore) {
    QcxDynamicStoreRelease(fDynamicStore);
    fDynamicStore = nullptr;
  }
  if (fWifiClient) {
    // Waits for an attachment callback running on the main run loop; it only posts, and a post
    // to a controller being destroyed is dropped.
    SkeinwaveManagerClientRegisterDeviceAttachmentCallback(fWifiClient, nullptr, nullptr);
    SkeinwaveManagerClientUnscheduleFromRunLoop(fWifiClient, ts::RunLoop::main());
    SkeinwaveManagerClientRelease(fWifiClient);
    fWifiClient = nullptr;
  }
  TsRelease(fWoWServiceKey);
}

template <typename Action>
void TechKeepAliveController::post(int32_t contextId, Action action) {
  // The ID is captured and not the scheduler, so the slot is looked up when the action runs on the
  // queue. A scheduler released in the meantime is then found missing and is not used after its
  // end.
  execute([this, contextId, action] { callToScheduler_sync(contextId, action); });
}

void TechKeepAliveController::createScheduler(int32_t contextId) {
  execute([this, contextId] {
    // The client is made with the first scheduler. If that fails, the scheduler is still created
    // and its keep-alives run without Wake-on-Wi-Fi, and the next createScheduler tries again.
    if (!fWifiClient) {
      fWifiClient = SkeinwaveManagerClientCreate();
      if (!fWifiClient) {
        HVU_LOG(keepAliveLog("createScheduler"), 40, "SkeinwaveManagerClientCreate failed");
      } else {
        setupWoWMonitoring_sync();
      }
    }
    createScheduler_sync(contextId);
  });
}

void TechKeepAliveController::releaseScheduler(int32_t contextId) {
  post(contextId, [this](TechKeepAliveScheduler& s) { releaseScheduler_sync(s); });
}

// Needs createScheduler for the same context first. Without a scheduler the call is logged and
// dropped, and it is not repeated once one exists.
void TechKeepAliveController::startKeepAlive(int32_t contextId) {
  post(contextId, [this](TechKeepAliveScheduler& s) { startKeepAlive_sync(s); });
}

void TechKeepAliveController::stopKeepAlive(int32_t contextId) {
  post(contextId, [this](TechKeepAliveScheduler& s) { stopKeepAlive_sync(s); });
}

// Growing and shrinking go straight to the scheduler, because they change neither the context bits
// nor Wake-on-Wi-Fi.
void TechKeepAliveController::growKeepAliveInterval(int32_t contextId) {
  post(contextId, [](TechKeepAliveScheduler& s) { s.growKeepAliveInterval(); });
}

void TechKeepAliveController::shrinkKeepAliveInterval(int32_t contextId) {
  post(contextId, [](TechKeepAliveScheduler& s) { s.shrinkKeepAliveInterval(); });
}

void TechKeepAliveController::createScheduler_sync(int32_t contextId) {
  assertSynchronized();
  const hvu::StaticLogger l = keepAliveLog("createScheduler_sync");
  // With 2 contexts, IDs 0 and 1 are valid, while 2 and -1 are logged and ignored.
  if (contextId < 0 || contextId >= fContextCount) {
    HVU_LOG(l, 40, "context ID %d is too large, not exist", contextId);
    return;
  }
  // A second create keeps the existing scheduler, so a running keep-alive is not cut off by a
  // repeated call.
  if (fSchedulers[contextId]) {
    HVU_LOG(l, 40, "scheduler on context %d has already been created", contextId);
    return;
  }
  fSchedulers[contextId] = std::make_unique<TechKeepAliveScheduler>(contextId, getQueue(), fMaxInterval);
  HVU_LOG(l, 40, "TechKeepAlive-%d: Scheduler created", contextId);
}

template <typename Action>
void TechKeepAliveController::callToScheduler_sync(int32_t contextId, Action action) {
  assertSynchronized();
  const hvu::StaticLogger l = keepAliveLog("callToScheduler_sync");
  // A negative ID is as unknown as one past the end: neither may index the slots.
  if (contextId < 0 || contextId >= fContextCount) {
    HVU_LOG(l, 40, "context ID %d is too large, not exist", contextId);
    return;
  }
  if (!fSchedulers[contextId]) {
    HVU_LOG(l, 40, "there is no scheduler on context %d", contextId);
    return;
  }
  action(*fSchedulers[contextId]);
}

void TechKeepAliveController::releaseScheduler_sync(TechKeepAliveScheduler& scheduler) {
  assertSynchronized();
  // The ID is copied now because the reference refers to the object that the reset below destroys,
  // and the last log line still needs it.
  const int32_t id = scheduler.contextID;
  scheduler.stopKeepAlive();
  // A scheduler released while its keep-alive runs (its APN went before the tunnel's tear-down
  // stopped it) would otherwise keep its bit, and Wake-on-Wi-Fi on, for the rest of the run.
  if (fKeepAliveContexts[id]) {
    fKeepAliveContexts[id] = false;
    // The bit is cleared before this test; otherwise the context's own bit would hold
    // Wake-on-Wi-Fi on. Other contexts still running keep it on.
    if (!anySet(fKeepAliveContexts) && fWifiClient) switchWakeOnWifi_sync(false);
  }
  fSchedulers[id].reset();
  HVU_LOG(keepAliveLog("releaseScheduler_sync"), 40, "TechKeepAlive-%d: Scheduler released", id);
}

void TechKeepAliveController::startKeepAlive_sync(TechKeepAliveScheduler& scheduler) {
  assertSynchronized();
  // Tested before the bit is set, so just the first context switches it on. With contexts 0 and 1,
  // starting 0 switches on and starting 1 changes nothing; stopping 0 leaves bit 1 set, and
  // stopping 1 switches off.
  if (!anySet(fKeepAliveContexts) && fWifiClient) switchWakeOnWifi_sync(true);
  fKeepAliveContexts[scheduler.contextID] = true;
  scheduler.startKeepAlive();
}

void TechKeepAliveController::stopKeepAlive_sync(TechKeepAliveScheduler& scheduler) {
  assertSynchronized();
  fKeepAliveContexts[scheduler.contextID] = false;
  // A stop while no context is running sends the off switch again, which releaseScheduler_sync
  // avoids by looking at the bit first.
  if (!anySet(fKeepAliveContexts) && fWifiClient) switchWakeOnWifi_sync(false);
  scheduler.stopKeepAlive();
}

// The callers check fWifiClient before they come here; a new caller has to do the same.
void TechKeepAliveController::switchWakeOnWifi_sync(bool enabled) {
  assertSynchronized();
  // The answer is the platform's to log: keep-alives run whether or not the device can wake.
  (void)SkeinwaveManagerClientSetWoWState(fWifiClient, enabled);
  HVU_LOG(keepAliveLog(enabled ? "startKeepAlive_sync" : "stopKeepAlive_sync"), 40, "%s",
          enabled ? "Wake on Wifi enabled" : "Wake on Wifi disabled");
}

// --- Wake-on-Wi-Fi monitoring ------------------------------------------------------------------

void TechKeepAliveController::setupWoWMonitoring_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = keepAliveLog("setupWoWMonitoring_sync");
  SkeinwaveManagerClientScheduleWithRunLoop(fWifiClient, ts::RunLoop::main());
  // Registered before the devices are listed, so an interface that attaches in between is not
  // missed. If it is then seen by both routes, the second one stops at the fDynamicStore test in
  // continueSetupWoWMonitoring_sync.
  SkeinwaveManagerClientRegisterDeviceAttachmentCallback(fWifiClient, &TechKeepAliveController::wifiDeviceAttached,
                                                         this);
  std::optional<std::vector<SkeinwaveDeviceRef>> devices = SkeinwaveManagerClientCopyDevices(fWifiClient);
  // This and the following early returns are not final: the attachment callback stays registered
  // and can finish the setup when a device appears.
  if (!devices) {
    HVU_LOG(l, 40, "SkeinwaveManagerClientCopyDevices failed");
    return;
  }
  if (devices->empty()) {
    HVU_LOG(l, 40, "no WiFi devices found");
    return;
  }
  // One interface is watched, the first in the list.
  const SkeinwaveDeviceRef& device = devices->front();
  if (!device) {
    HVU_LOG(l, 40, "could not get wifi device");
    return;
  }
  const std::string name = SkeinwaveDeviceGetInterfaceName(device);
  if (name.empty()) {
    HVU_LOG(l, 40, "wifi device returned no interface name");
    return;
  }
  continueSetupWoWMonitoring_sync(name);
}

void TechKeepAliveController::continueSetupWoWMonitoring_sync(const std::string& interfaceName) {
  assertSynchronized();
  const hvu::StaticLogger l = keepAliveLog("continueSetupWoWMonitoring_sync");
  if (interfaceName.empty()) {
    HVU_LOG(l, 40, "interfaceName is empty");
    return;
  }
  // A live session marks the setup as done. From then on the watched interface stays the same,
  // even if a device with another name attaches.
  if (fDynamicStore) {
    HVU_LOG(l, 40, "WoW monitoring has already been setup");
    return;
  }
  TsStringRef ifname = TsStringCreateWithCString(interfaceName.c_str());
  TsStringRef key = QcxDynamicStoreKeyCreateNetworkInterfaceEntity(kQcxDynamicStoreDomainState, ifname,
                                                                   TSSTR(kSkeinwaveActiveDuringSleepEntity));
  TsRelease(ifname);
  // A key can be left from an earlier attempt whose session failed, so it is released before the
  // new one takes its place. The destructor releases the last one.
  TsRelease(fWoWServiceKey);
  fWoWServiceKey = key;
  HVU_LOG(l, 40, "Service key for WoW is %s", std::string(TsStringGetView(fWoWServiceKey)).c_str());
  fWifiInterfaceName = interfaceName;

  fDynamicStore = QcxDynamicStoreCreate(kStoreName, &TechKeepAliveController::woWSupportChanged, this);
  if (!fDynamicStore) {
    HVU_LOG(l, 40, "QcxDynamicStoreCreate failed");
    return;
  }
  const TsTypeRef keys[] = {fWoWServiceKey};
  TsArrayRef watched = TsArrayCreate(keys, 1);
  const bool watching = QcxDynamicStoreSetNotificationKeys(fDynamicStore, watched, nullptr);
  TsRelease(watched);
  bool delivering = false;
  if (!watching) {
    HVU_LOG(l, 40, "QcxDynamicStoreSetNotificationKeys failed");
  } else if (!(delivering = QcxDynamicStoreSetDispatchQueue(fDynamicStore, getQueue()))) {
    HVU_LOG(l, 40, "QcxDynamicStoreSetDispatchQueue failed");
  }
  if (!delivering) {
    // A session that delivers nothing must not stay in fDynamicStore, or the test above would take
    // the setup as done and the next attachment could not try again.
    QcxDynamicStoreRelease(fDynamicStore);
    fDynamicStore = nullptr;
    return;
  }
  // The notifications report changes, so the state that already holds has to be read once here.
  woWSupportChanged_sync();
}

void TechKeepAliveController::woWSupportChanged(QcxDynamicStoreRef, TsArrayRef, void* info) {
  // Delivered on the controller's queue; the session goes with the controller, on that queue.
  static_cast<TechKeepAliveController*>(info)->woWSupportChanged_sync();
}

void TechKeepAliveController::woWSupportChanged_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = keepAliveLog("woWSupportChanged");
  HVU_LOG(l, 40, "Received callback for WoW QcxDynamicStore change");
  if (!fDynamicStore || !fWoWServiceKey) return;
  TsPropertyListRef value = QcxDynamicStoreCopyValue(fDynamicStore, fWoWServiceKey);
  // The presence of the key is the answer, so its removal counts as lost support.
  const bool supported = value != nullptr;  // what it holds does not matter
  TsRelease(value);
  // Setup and notifications both come through here, and a notification can leave the answer as it
  // was. The comparison keeps the event to real changes.
  if (supported == fIsWoWSupported) return;
  HVU_LOG(l, 40, "fIsWoWSupported changed from %s to %s", text(fIsWoWSupported), text(supported));
  fIsWoWSupported = supported;
  event::wakeOnWifiChanged(supported, fWifiInterfaceName);
}

// Runs on the main run loop and not on the controller's queue, so it reads the name from the
// device and leaves the controller's fields alone.
void TechKeepAliveController::wifiDeviceAttached(SkeinwaveManagerClientRef, SkeinwaveDeviceRef device, void* context) {
  const hvu::StaticLogger l = keepAliveLog("wifiDeviceAttached");
  HVU_LOG(l, 40, "Received callback for Wifi Device Attachment");
  if (!device) {
    HVU_LOG(l, 40, "Got NULL wifi device.");
    return;
  }
  std::string name = SkeinwaveDeviceGetInterfaceName(device);
  if (name.empty()) {
    HVU_LOG(l, 40, "wifi device returned no interface name");
    return;
  }
  auto* self = static_cast<TechKeepAliveController*>(context);
  // The name is moved into the block, so the device need not outlive this callback.
  self->execute([self, name = std::move(name)] { self->continueSetupWoWMonitoring_sync(name); });
}
