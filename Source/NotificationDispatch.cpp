#include "Source/NotificationDispatch.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/Assertions/DataAssertions.h"
#include "Source/Assertions/VVMAssertion.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierDataGlue.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/LocalizationHandler.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/SystemInit.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "entitlements/EntitlementServerAddress.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/DialStringPending.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Source/Common/EventSenderAdapter.h"
#include "Source/Confluxa/QcxSettings.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"

namespace {

constexpr uint32_t kMaxArguments = 16;
constexpr uint32_t kMaskEventSender = 0x1020;
constexpr uint32_t kMaskTimeZone = 0x2000;
constexpr uint32_t kMaskTems = 0x4020;
constexpr const char* kLocalTimeLink = "/etc/localtime";

// --- the queue of server notifications ------------------------------------------------------

struct ServerNotification {
  uint32_t event = 0;
  uint32_t count = 0;
  int32_t args[kMaxArguments] = {};
  uint8_t uuid[16] = {};
  char text1[256] = {};
  char text2[256] = {};
  char text3[1024] = {};
};

std::mutex gQueueLock;
std::deque<std::unique_ptr<ServerNotification>> gQueue;
ts::RunLoopSourceRef gNotificationSource;  // under gQueueLock

void copyText(char* to, size_t size, const char* from) {
  if (!from) return;
  std::strncpy(to, from, size - 1);
  to[size - 1] = 0;
}

// Delivers the records queued when it starts, oldest first (no lock held meanwhile); later ones
// signal the source again, so queuing threads that never pause cannot hold off a stop.
void deliverQueuedNotifications() {
  std::deque<std::unique_ptr<ServerNotification>> batch;
  {
    std::lock_guard<std::mutex> lock(gQueueLock);
    batch.swap(gQueue);
  }
  for (const std::unique_ptr<ServerNotification>& record : batch) {
    clientEventSink().sendLegacyEventToClients(hvEventOfWireNumber(static_cast<int32_t>(record->event)),
                                               record->count, record->args, record->uuid, record->text1,
                                               record->text2, record->text3, false, false, false);
  }
}

// --- the thread ------------------------------------------------------------------------------

// The thread's last step takes the lock, clears the stopper and signals the condition; the start
// hand-off is a semaphore the thread signals once its stopper exists.
std::mutex gDispatchLock;
std::condition_variable gDispatchEnded;
RunLoopStopper* gDispatchStopper = nullptr;
dispatch::Semaphore gDispatchStart(1);

void (*gAssertionRegistrar)(const std::shared_ptr<WdVemoAssertionBase>&) = nullptr;

void registerAssertion(const std::shared_ptr<WdVemoAssertionBase>& assertion) {
  if (gAssertionRegistrar) {
    gAssertionRegistrar(assertion);
  } else {
    WdVemoServer::registerAssertion(assertion);
  }
}

void significantTimeChangeCallback(TsNotificationCenterRef, void*, TsStringRef, const void*, TsDictionaryRef) {
  handleSignificantTimeChange();
}

int gObserver = 0;  // the observers' identity on the platform center

void* notificationDispatchThread(void*) {
  pthread_setname_np(pthread_self(), "NotifDispatch");
  ts::RunLoop* loop = ts::RunLoop::current();
  RunLoopStopper* stopper = RunLoopStopper::create();
  {
    std::lock_guard<std::mutex> lock(gDispatchLock);
    gDispatchStopper = stopper;
  }
  gDispatchStart.signal();

  std::shared_ptr<QcxSettings> settings = QcxSettings::instance();
  if (settings) settings->start(loop);
  TsNotificationCenterRef center = TsNotificationCenterGetPlatformCenter();
  TsNotificationCenterAddObserver(center, &gObserver, significantTimeChangeCallback,
                                  TSSTR("SignificantTimeChangeNotification"), nullptr,
                                  kTsNotificationSuspensionBehaviorDeliverImmediately);
  TsNotificationCenterAddObserver(center, &gObserver, languageChangedCallback, TSSTR("com.vorlane.language.changed"),
                                  nullptr, kTsNotificationSuspensionBehaviorDeliverImmediately);

  // The slot shares the sender: an event already inside the adapter on another thread when it
  // is disconnected still finds a live (shut down) sender.
  auto sender = std::make_shared<TsRunLoopEventSender>(translateZivEventForClients);
  auto connection = event::notifyClientsOfZIVEvent.connect(EventSenderAdapter(sender));
  HVU_LOG(makeNamedLogger("evt"), 40, "Connecting");

  ts::RunLoopSourceRef source;
  {
    std::lock_guard<std::mutex> lock(gQueueLock);
    source = gNotificationSource;
  }
  if (source) {
    loop->addSource(source);
    source->signal();  // what was queued before this thread ran
  }
  ZIVRadioModule* radio = modelMaskContains(kMaskEventSender) ? getRadioModule() : nullptr;
  if (radio) radio->setEventSender(sender.get());

  while (!stopper->isStopRequested()) loop->runInMode(dispatch::Nanos::max(), true);

  if (radio) radio->setEventSender(nullptr);
  if (settings) settings->stop();
  if (source) {
    loop->removeSource(source);
    std::lock_guard<std::mutex> lock(gQueueLock);
    source->invalidate();
    if (gNotificationSource == source) gNotificationSource = nullptr;
  }
  TsNotificationCenterRemoveEveryObserver(center, &gObserver);
  connection.disconnect();
  sender->shutdown();  // pending events are dropped; later ones are no-ops
  {
    std::lock_guard<std::mutex> lock(gDispatchLock);
    RunLoopStopper::destroy(stopper);
    gDispatchStopper = nullptr;
  }
  gDispatchEnded.notify_all();
  return nullptr;
}

// --- translation helpers ---------------------------------------------------------------------

const uint8_t kNoUuid[16] = {};

void sendLegacy(int32_t event, uint32_t count, const int32_t* args, const std::string& text1 = {}) {
  clientEventSink().sendLegacyEventToClients(hvEventOfWireNumber(event), std::min(count, kMaxArguments), args,
                                             kNoUuid, text1, "", "", false, false, false);
}

// The event with one argument; a pending service-centre request is answered with 13 after it.
void sendWithPendingFlag(int32_t event, const int32_t* args, const std::string& text1 = {}) {
  const bool pending = (getDialStringPendingFlags() & kDialStringServiceCenterPending) != 0;
  if (pending) clearDialStringPendingFlags(kDialStringServiceCenterPending);
  sendLegacy(event, 1, args, text1);
  if (pending) sendLegacy(13, 0, nullptr);
}

// --- the call-service connection table -------------------------------------------------------

struct CallServiceEntry {
  std::vector<uint8_t> key;
  vemo::connection connection;
};
std::mutex gCallServiceLock;
std::vector<CallServiceEntry>& callServices() {
  static auto* table = new std::vector<CallServiceEntry>;
  return *table;
}

// The client servers' handlers queue their legacy events here too.
const bool kServerNotificationsBound = (bindServerNotificationQueue(&queueServerNotification), true);

}  // namespace

// --- TsRunLoopEventSender --------------------------------------------------------------------

TsRunLoopEventSender::TsRunLoopEventSender(Handler handler) : fHandler(std::move(handler)) {
  fSource = ts::RunLoopSource::create([this] { drain(); });
  ts::RunLoop::current()->addSource(fSource);
}

TsRunLoopEventSender::~TsRunLoopEventSender() { shutdown(); }

void TsRunLoopEventSender::sendEvent(int32_t code, int32_t count, const int32_t* arguments) {
  ts::RunLoopSourceRef source;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fHandler) return;  // shut down
    Event e{code, {}};
    if (arguments && count > 0) e.arguments.assign(arguments, arguments + count);
    fPending.push_back(std::move(e));
    source = fSource;
  }
  source->signal();
}

void TsRunLoopEventSender::shutdown() {
  ts::RunLoopSourceRef source;
  {
    std::lock_guard<std::mutex> lock(fLock);
    fHandler = nullptr;
    fPending.clear();
    source = std::move(fSource);
  }
  if (source) source->invalidate();
}

// Handles the events waiting when it starts: senders that never pause cannot keep the thread
// from seeing its stop request (later events signal the source again).
void TsRunLoopEventSender::drain() {
  std::vector<Event> batch;
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fHandler) return;
    batch.swap(fPending);
    handler = fHandler;
  }
  for (const Event& e : batch) handler(e.code, e.arguments);
}

// --- start and stop --------------------------------------------------------------------------

bool startNotificationDispatch() {
  auto make = [](const std::string& name, auto factory) -> std::shared_ptr<WdVemoAssertionBase> {
    if (standInStepFails("assertion:" + name)) return nullptr;
    std::shared_ptr<WdVemoAssertionBase> assertion = factory();
    if (assertion) registerAssertion(assertion);
    return assertion;
  };
  const ProductConfiguration& config = getProductConfiguration();
  for (uint32_t i = 0; i < config.pdpContextCount(); ++i) {
    const auto index = static_cast<int32_t>(i);
    make(PDPAssertion::getName(index), [index] { return PDPAssertion::create(index); });
  }
  make("popup-suppression", [] { return DataActivationPopupAssertion::create(); });
  auto suspendDormancy = make("suspend dormancy", [] { return SuspendDormancyAssertion::create(); });
  auto tethering = make("tethering", [] { return TetheringAssertion::create(); });
  auto otaActivation = make("ota activation", [] { return OTAActivationAssertion::create(); });
  auto regNotification = make("reg", [] { return RegNotificationAssertion::create(); });
  make("high speed cellular data", [] { return HighSpeedCellularDataAssertion::create(); });
  make("high priority cellular data", [] { return HighPriorityCellularDataAssertion::create(); });
  // Registered only where the radio switches SIM modes (the product switch decides, not the
  // voicemail flag).
  if (config.radioSimModeSwitching()) make("VVMAssertion", [] { return VVMAssertion::getInstance(); });

  ts::RunLoopSourceRef source = ts::RunLoopSource::create(deliverQueuedNotifications);
  {
    std::lock_guard<std::mutex> lock(gQueueLock);
    gNotificationSource = source;
  }
  if (!source || !suspendDormancy || !tethering || !otaActivation || !regNotification) return false;

  gDispatchStart.wait();  // given back by the thread once its stopper exists
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool created = pthread_create(&thread, &attributes, notificationDispatchThread, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) {
    gDispatchStart.signal();
    return false;
  }
  // Test hook: a failed system init with this thread running.
  return !standInStepFails("systemInit");
}

void stopNotificationDispatch() {
  gDispatchStart.wait();
  gDispatchStart.signal();
  std::unique_lock<std::mutex> lock(gDispatchLock);
  hvu::StaticLogger log = makeModuleLogger(kZivModuleMisc);
  HVU_LOG(log, 40, "Notification dispatch shutting down");
  if (gDispatchStopper) {
    gDispatchStopper->requestStop();
    gDispatchEnded.wait(lock, [] { return gDispatchStopper == nullptr; });
  }
  systemlog::syslog(LOG_NOTICE, "Notification dispatch shutdown");
  HVU_LOG(log, 40, "Notification dispatch shutdown");
}

void queueServerNotification(uint32_t event, uint32_t argCount, const int32_t* args, const uint8_t* uuid,
                             const char* text1, const char* text2, const char* text3) {
  auto record = std::make_unique<ServerNotification>();
  record->event = event;
  record->count = std::min(argCount, kMaxArguments);  // never past the record or the caller's array
  if (args) std::memcpy(record->args, args, record->count * sizeof(int32_t));
  if (uuid) std::memcpy(record->uuid, uuid, sizeof record->uuid);
  copyText(record->text1, sizeof record->text1, text1);
  copyText(record->text2, sizeof record->text2, text2);
  copyText(record->text3, sizeof record->text3, text3);
  ts::RunLoopSourceRef source;
  {
    std::lock_guard<std::mutex> lock(gQueueLock);
    gQueue.push_back(std::move(record));
    source = gNotificationSource;
  }
  if (source) source->signal();
}

// --- translation -----------------------------------------------------------------------------

void translateZivEventForClients(int32_t code, const std::vector<int32_t>& arguments) {
  if (code == 0) return;
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(arguments.size(), kMaxArguments));
  // Arguments beyond those received read as 0.
  int32_t args[kMaxArguments] = {};
  std::copy(arguments.begin(), arguments.begin() + count, args);
  DataServiceInterface* data = nullptr;
  switch (code) {
    case 9: {  // kCallControlError
      data = getDataServiceInterface();
      if (!data) return;
      TsUUIDBytes bytes;
      std::memcpy(bytes.byte, args, sizeof bytes.byte);  // the UUID of the first four arguments
      ZIVRadioModule* radio = getRadioModule();
      std::shared_ptr<CallController> calls = radio ? radio->getCallModel() : nullptr;
      const bool callExists = args[0] != -1 && calls && calls->hasCallWithUUID(uuidFromBytes(bytes));
      data->reactivateAsserted(callExists ? "kCallControlError 2" : "kCallControlError 1", false);
      return;
    }
    case 38:
      sendLegacy(39, count, args);
      return;
    case 75: {
      args[0] = 12;
      std::string text1;
      ZIVRadioModule* radio = getRadioModule();
      std::shared_ptr<ZIVSettingsModel> settings = radio ? radio->getSettingsModel() : nullptr;
      ZIVPhoneNumber address;
      if (settings && settings->getServiceCenterAddress(&address)) text1 = address.getDialString();
      sendWithPendingFlag(57, args, text1);
      return;
    }
    case 76:
    case 77:
    case 78:
      args[0] = 12;
      sendWithPendingFlag(58 + (code - 76), args);
      return;
    case 152: {
      data = getDataServiceInterface();
      if (!data) return;
      DataStatusWords status = {};
      const uint32_t n = data->getDataStatusById(0, status);
      int32_t values[kMaxArguments] = {};
      std::memcpy(values, status, std::min(sizeof values, sizeof status));
      sendLegacy(43, n, values);
      return;
    }
    case 157:
    case 158:
      args[1] = code == 157 ? 3 : 2;
      sendLegacy(109, std::min(count + 1, kMaxArguments), args);
      return;
    case 178:
      if ((data = getDataServiceInterface())) {
        data->setConnectionActive(64, false, kDataProtocolFamilyAny, "Data provisioning context deactivate");
      }
      return;
    case 179:
      HVU_LOG(makeNamedLogger("cdp"), 40, "Cellular Data Plan is telling the internet context to go: %s",
              args[0] == 1 ? "active" : "inactive");
      if ((data = getDataServiceInterface())) {
        if (args[1] != 1) data->resetThrottlingByConnection(1);
        data->setConnectionActive(1, args[0] == 1, kDataProtocolFamilyAny, "Due to Cellular Data Plan");
      }
      return;
    case 180:
      if (ZIVRadioModule* radio = getRadioModule()) radio->reset("Data account migration", false);
      return;
    case 186:
      sendLegacy(108, count, args);
      return;
    case 194:
      sendLegacy(135, count, args);
      return;
    case 208:
      sendLegacy(142, count, args);
      return;
    case 212:
      sendLegacy(148, 5, args);
      return;
    case 213:  // kPassThroughThisEvent: the last argument names the event
      if (count >= 1 && args[count - 1] != 0) sendLegacy(args[count - 1], count - 1, args);
      return;
    default:
      return;
  }
}

void handleSignificantTimeChange() {
  if (modelMaskContains(kMaskTimeZone)) {
    char target[1025];
    const ssize_t n = ::readlink(plat::path(kLocalTimeLink).c_str(), target, 1024);
    if (n > 0) {
      target[n] = 0;
      ::setenv("TZ", target, 1);
      ::tzset();
    }
  }
  TsTimeZoneResetSystem();
  event::significantTimeChange();
}

// --- glue ------------------------------------------------------------------------------------

void registerCallServiceConnection(const vemo::object& object, const uint8_t* key, size_t length) {
  if (!object.isConnection()) return;
  vemo::connection connection(object);
  {
    std::lock_guard<std::mutex> lock(gCallServiceLock);
    callServices().push_back({std::vector<uint8_t>(key, key + length), connection});
  }
  WdVemoServer::addInvalidationCallback(connection, [](const vemo::connection& closed) {
    std::lock_guard<std::mutex> lock(gCallServiceLock);
    auto& table = callServices();
    table.erase(std::remove_if(table.begin(), table.end(),
                               [&](const CallServiceEntry& e) { return e.connection.identity() == closed.identity(); }),
                table.end());
  });
}

void unregisterCallService(const uint8_t* key, size_t length) {
  const std::vector<uint8_t> k(key, key + length);
  std::lock_guard<std::mutex> lock(gCallServiceLock);
  auto& table = callServices();
  table.erase(std::remove_if(table.begin(), table.end(), [&](const CallServiceEntry& e) { return e.key == k; }),
              table.end());
}

size_t callServiceConnectionCount() {
  std::lock_guard<std::mutex> lock(gCallServiceLock);
  return callServices().size();
}

void reInitThrottleTimer(const std::string& cause, int32_t contextIndex, bool resetCounter) {
  if (DataServiceInterface* data = getDataServiceInterface()) data->reInitThrottleTimer(cause, contextIndex, resetCounter);
}

std::vector<std::string> copyPdpAssertionHolders(uint32_t contextIndex) {
  return PDPAssertion::copyHolders(static_cast<int32_t>(contextIndex));
}

void forceFastDormancyAfterDelay() {
  if (ZIVRadioModule* radio = getRadioModule()) radio->forceFastDormancyAfterDelay();
}

void applyAirplaneModeToPlatform(bool) {}

TsDictionaryRef copyTemsSupportDictionary() {
  if (!modelMaskContains(kMaskTems) || !_IsInternalOrCarrierBuild()) return nullptr;
  const std::string folder = CarrierBundleInterface::getCarrierBundlePath();
  if (folder.empty() || ::access(plat::path(folder + "/com.vorlane.tems.plist").c_str(), F_OK) != 0) return nullptr;
  TsMutableDictionaryRef dict = TsDictionaryCreateMutable();
  TsDictionarySetValue(dict, TSSTR("kHvTEMSsupport"), kTsBooleanTrue);
  return dict;
}

void notificationdispatch::testing::setAssertionRegistrar(
    void (*registrar)(const std::shared_ptr<WdVemoAssertionBase>& assertion)) {
  gAssertionRegistrar = registrar;
}
