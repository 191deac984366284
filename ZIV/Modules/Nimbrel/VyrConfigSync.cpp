#include "ZIV/Modules/Nimbrel/VyrConfigSync.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsKeyedArchive.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/PreferenceHelpers.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr int kSendPriority = 200;
constexpr const char* kDeleteKey = "DeleteKey";

hvu::StaticLogger vyrLogger() { return makeNamedLogger("vyr"); }

std::string textOf(TsTypeRef s) {
  return TsGetTypeID(s) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(s)))
                                           : std::string("(null)");
}

std::string deviceLine(const vyr::Device& d) {
  char handle[32];
  std::snprintf(handle, sizeof handle, "%p", static_cast<const void*>(&d));
  return std::string("     (") + handle + ") - " + d.uniqueId + " " + d.destination + " " + d.name + " (" + d.model +
         ")";
}

void logDevices(const vyr::DeviceList& devices) {
  if (!devices) {
    HVU_LOG(vyrLogger(), 40, "     (no devices)");
    return;
  }
  for (const vyr::Device& d : *devices) HVU_LOG(vyrLogger(), 40, "%s", deviceLine(d).c_str());
}

size_t countOf(const vyr::DeviceList& devices) { return devices ? devices->size() : 0; }

}  // namespace

std::vector<std::string> sCreateDestinationSet(const vyr::Service& service, const std::vector<vyr::Device>& devices) {
  std::vector<std::string> out;
  for (const vyr::Device& d : devices) {
    std::string destination = service.destinationForDevice(d);
    if (destination.empty()) {
      HVU_LOG(vyrLogger(), 40, " VyrCopyForDevice returned nil in sCreateDestinationSet");
      continue;
    }
    if (std::find(out.begin(), out.end(), destination) == out.end()) out.push_back(std::move(destination));
  }
  return out;
}

TsStringRef copyLocalVyrDeviceID() {
  std::string id = vyr::localDeviceId();
  HVU_LOG(vyrLogger(), 40, "local Vyr device ID is '%s'", id.empty() ? "(null)" : id.c_str());
  if (id.empty()) return nullptr;
  return hvu::ts::makeTsStringFromStdString(id).release();
}

// The running channel: the service's delegate, on the consumer's queue.
class VyrClientDelegate final : public vyr::ServiceDelegate, public std::enable_shared_from_this<VyrClientDelegate> {
 public:
  static std::shared_ptr<VyrClientDelegate> initWithServiceName(const std::string& serviceName,
                                                                const std::string& codeName, RecordFilter validate,
                                                                RecordsCallback callback, dispatch::QueueRef queue) {
    std::shared_ptr<VyrClientDelegate> d(new VyrClientDelegate(codeName, std::move(validate), std::move(callback), queue));
    d->fVyrService = vyr::Service::create(serviceName);
    d->fVyrService->addDelegate(d, queue);
    d->fPersistedDeviceListKey = serviceName + ".devices";
    d->setupBootstrappedDevices();
    std::weak_ptr<VyrClientDelegate> weak = d;
    dispatch::globalQueue()->async([weak, service = d->fVyrService, queue] {
      vyr::DeviceList devices = service->devices();
      queue->async([weak, devices] {
        auto self = weak.lock();
        if (!self || !self->fVyrService) return;
        self->log(40, " Initial set of devices: " + std::to_string(countOf(devices)) + " devices");
        logDevices(devices);
        self->fConnectedDevices = devices;
        self->checkForBootstrapDevices();
      });
    });
    return d;
  }

  // The channel goes: leave the service and forget everything.
  void dispose() {
    if (fVyrService) fVyrService->removeDelegate(this);
    fVyrService.reset();
    fBootstrapInfo = nullptr;
    fBootstrappedDeviceUuids = nullptr;
    fConnectedDevices.reset();
    fSentMsgs.clear();
  }

  void update(TsStringRef key, TsPropertyListRef value) {
    if (fValidate && !fValidate(key, nullptr)) return;
    log(40, " Updating record: " + textOf(key));
    auto message = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValue(message.get(), key, value ? value : TSSTR(kDeleteKey));
    std::vector<std::string> destinations =
        fConnectedDevices ? sCreateDestinationSet(*fVyrService, validateDevices(*fConnectedDevices))
                          : std::vector<std::string>{};
    if (fBootstrapInfo) {
      if (value) {
        TsDictionarySetValue(fBootstrapInfo.get(), key, value);
      } else {
        TsDictionaryRemoveValue(fBootstrapInfo.get(), key);
      }
      updateBootstrappedDevices(nullptr);
    }
    std::string identifier;
    if (updateDeviceSet(destinations, message.get(), identifier) && fBootstrapInfo && fConnectedDevices) {
      for (const vyr::Device& d : *fConnectedDevices) fSentMsgs[d.uniqueId] = identifier;
    }
  }

  void sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) {
    const std::string wanted = textOf(deviceId);
    std::vector<std::string> destinations;
    if (fConnectedDevices) {
      for (const vyr::Device& d : *fConnectedDevices) {
        if (deviceId && d.uniqueId != wanted) continue;
        if (!validateDevice(d)) continue;
        std::string destination = fVyrService->destinationForDevice(d);
        if (!destination.empty()) destinations.push_back(destination);
      }
    }
    if (destinations.empty()) {
      log(40, " No destination found for message '" + textOf(name) + "' to device: " + wanted);
      return;
    }
    log(40, " Sending message '" + textOf(name) + "' to device: " + wanted);
    auto message = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValue(message.get(), name, value);
    std::string identifier;
    updateDeviceSet(destinations, message.get(), identifier);
  }

  void setBootstrapInformation(TsDictionaryRef records) {
    log(40, " Bootstrap info set (" + std::to_string(TsDictionaryGetCount(records)) + " record(s))");
    fBootstrapInfo = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionaryApply(records, [&](TsStringRef key, TsTypeRef value) {
      if (!fValidate || fValidate(key, nullptr)) TsDictionarySetValue(fBootstrapInfo.get(), key, value);
    });
    checkForBootstrapDevices();
  }

  TsStringRef copyWristelDeviceID() {
    if (!fConnectedDevices) return nullptr;
    for (const vyr::Device& d : *fConnectedDevices) {
      if (!d.defaultPaired) continue;
      return validateDevice(d) ? hvu::ts::makeTsStringFromStdString(d.uniqueId).release() : nullptr;
    }
    return nullptr;
  }

  void dumpState() {
    log(40, " Connected Devices: " + std::to_string(countOf(fConnectedDevices)));
    logDevices(fConnectedDevices);
    log(40, " Bootstrapped Device Uuids: " + std::to_string(TsArrayGetCount(fBootstrappedDeviceUuids.get())));
    logUuids();
    log(40, " Bootstrap info: " + std::to_string(TsDictionaryGetCount(fBootstrapInfo.get())) + " record(s)");
  }

  // ---- the service's notifications (on fQueue)

  void incomingMessage(const TsDictionarySharedRef& message, const std::string& fromId) override {
    log(40, "  <= Incoming message: " + std::to_string(TsDictionaryGetCount(message.get())) + " keys; from device '" +
                fromId + "'");
    auto keys = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsDictionaryApply(message.get(), [&](TsStringRef key, TsTypeRef) {
      HVU_LOG(vyrLogger(), 40, "          '%s'", textOf(key).c_str());
      TsArrayAppendValue(keys.get(), key);
    });
    log(20, " Full received message: " + describeRelayValue(message.get()));
    invokeCallbackWithDict(message, TsArraySharedRef(keys.get()));
  }

  void incomingData(const std::vector<uint8_t>& data, const std::string&) override {
    log(40, "  -- incomingData: " + std::to_string(data.size()) + " bytes");
    auto decoded = TsTypeSharedRef::adopt(TsKeyedArchiveCopyRootObject(data.data(), data.size()));
    if (TsGetTypeID(decoded.get()) != kTsTypeIDDictionary) {
      log(80, "  -- data could not be decoded! Dropping!");
      return;
    }
    TsDictionarySharedRef message(static_cast<TsDictionaryRef>(decoded.get()));
    log(40, "  -- got " + std::to_string(TsDictionaryGetCount(message.get())) + " keys as update");
    log(20, " Full received message: " + describeRelayValue(message.get()));
    auto keys = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsDictionaryApply(message.get(), [&](TsStringRef key, TsTypeRef) { TsArrayAppendValue(keys.get(), key); });
    invokeCallbackWithDict(message, TsArraySharedRef(keys.get()));
  }

  void incomingUnhandledProtobuf(size_t length, const std::string&) override {
    log(40, "  -- incomingUnhandledProtobuf: " + std::to_string(length) + " bytes");
  }

  void activeAccountsChanged(size_t count) override {
    log(40, "  -- activeAccountsChanged: " + std::to_string(count) + " accounts");
  }

  void devicesChanged(const vyr::DeviceList& devices) override {
    fQueue->async([self = shared_from_this(), devices] {
      if (!self->fVyrService) return;
      self->log(40, " Set of devices changed: " + std::to_string(countOf(devices)) + " devices");
      logDevices(devices);
      self->fConnectedDevices = devices;
      self->checkForBootstrapDevices();
    });
  }

  void nearbyDevicesChanged(const vyr::DeviceList&) override {}

  void didSendWithSuccess(const std::string& identifier, bool success, const std::string& error) override {
    const std::string line = "  -- didSendWithSuccess: " + std::to_string(success ? 1 : 0) +
                             " identifier: " + identifier + (error.empty() ? "" : " error: " + error);
    if (identifier.empty()) {
      log(40, line);
      log(40, "  -- didSendWithSuccess: without valid identifier");
      return;
    }
    fQueue->async([self = shared_from_this(), identifier, success] {
      for (auto it = self->fSentMsgs.begin(); it != self->fSentMsgs.end();) {
        if (it->second != identifier) {
          ++it;
          continue;
        }
        std::string device = it->first;
        it = self->fSentMsgs.erase(it);
        if (success) self->addBootstrappedDevice(device);
      }
    });
    // Written once the result is queued: whoever reads the line and then waits for the queue
    // finds the device's bootstrap recorded.
    log(40, line);
  }

 private:
  VyrClientDelegate(std::string codeName, RecordFilter validate, RecordsCallback callback, dispatch::QueueRef queue)
      : fCallback(std::move(callback)), fQueue(std::move(queue)), fValidate(std::move(validate)),
        fCodeName(std::move(codeName)) {}

  void log(hvu::LogLevel level, const std::string& text) const {
    HVU_LOG(vyrLogger(), level, "%s%s", fCodeName.c_str(), text.c_str());
  }

  void logUuids() const {
    if (TsArrayGetCount(fBootstrappedDeviceUuids.get()) == 0) {
      HVU_LOG(vyrLogger(), 40, "     (no device uuids)");
      return;
    }
    TsArrayApply(fBootstrappedDeviceUuids.get(),
                 [&](TsTypeRef id) { HVU_LOG(vyrLogger(), 40, "     %s", textOf(id).c_str()); });
  }

  bool validateDevice(const vyr::Device&) const { return true; }
  std::vector<vyr::Device> validateDevices(const std::vector<vyr::Device>& devices) const { return devices; }

  bool isBootstrapped(const std::string& uniqueId) const {
    bool found = false;
    TsArrayApply(fBootstrappedDeviceUuids.get(), [&](TsTypeRef id) { found = found || textOf(id) == uniqueId; });
    return found;
  }

  void setupBootstrappedDevices() {
    auto key = hvu::ts::makeTsStringFromStdString(fPersistedDeviceListKey);
    auto stored = TsTypeSharedRef::adopt(copyDeviceSpecificPreference(key.get(), nullptr));
    fBootstrappedDeviceUuids = TsGetTypeID(stored.get()) == kTsTypeIDArray
                                   ? TsArraySharedRef(static_cast<TsArrayRef>(stored.get()))
                                   : TsArraySharedRef();
    log(40, " Initial set of bootstrapped uuids:" + std::to_string(TsArrayGetCount(fBootstrappedDeviceUuids.get())) +
                " devices");
    logUuids();
  }

  void updateBootstrappedDevices(const TsArraySharedRef& list) {
    fBootstrappedDeviceUuids = list;
    auto key = hvu::ts::makeTsStringFromStdString(fPersistedDeviceListKey);
    setDeviceSpecificPreference(key.get(), list.get());
  }

  void addBootstrappedDevice(const std::string& uniqueId) {
    auto list = hvu::ts::TsMutableArraySharedRef::adopt(
        fBootstrappedDeviceUuids ? TsArrayCreateMutableCopy(fBootstrappedDeviceUuids.get()) : TsArrayCreateMutable());
    if (!isBootstrapped(uniqueId)) TsArrayAppendValue(list.get(), hvu::ts::makeTsStringFromStdString(uniqueId).get());
    updateBootstrappedDevices(TsArraySharedRef(list.get()));
  }

  void checkForBootstrapDevices() {
    if (!fBootstrapInfo) {
      log(40, " No bootstrap info, no need to update remote devices");
      return;
    }
    if (countOf(fConnectedDevices) == 0) {
      log(40, " No connected devices; no need to send any updates.");
      return;
    }
    const bool nothingToSend = TsDictionaryGetCount(fBootstrapInfo.get()) == 0;
    if (nothingToSend) log(40, " Bootstrap info still empty, no need to update remote devices");
    const vyr::DeviceList devices = fConnectedDevices;
    for (const vyr::Device& d : *devices) {
      const std::string who = " uuid=" + d.uniqueId + " name=" + d.name + " model=" + d.model;
      if (isBootstrapped(d.uniqueId)) {
        log(20, " Skipping device, will not send bootstrap info; " + who);
        continue;
      }
      log(40, " New bootstrapped device detected!" + who);
      if (nothingToSend) {
        addBootstrappedDevice(d.uniqueId);
      } else {
        updateDevice(d, fBootstrapInfo.get());
      }
    }
  }

  void updateDevice(const vyr::Device& device, TsDictionaryRef message) {
    if (!validateDevice(device)) return;
    std::vector<std::string> destinations;
    std::string destination = fVyrService->destinationForDevice(device);
    if (destination.empty()) {
      log(40, " VyrCopyForDevice returned nil in withMessage");
    } else {
      destinations.push_back(destination);
    }
    std::string identifier;
    if (updateDeviceSet(destinations, message, identifier) && fBootstrapInfo) fSentMsgs[device.uniqueId] = identifier;
  }

  bool updateDeviceSet(const std::vector<std::string>& destinations, TsDictionaryRef message, std::string& identifier) {
    if (destinations.empty()) {
      log(70, " Skipping update because no devices were specified.");
      return false;
    }
    log(40, " Updating " + std::to_string(destinations.size()) + " devices with message (" +
                std::to_string(TsDictionaryGetCount(message)) + " record(s))");
    for (const std::string& d : destinations) HVU_LOG(vyrLogger(), 40, "     %s", d.c_str());
    std::vector<std::string> accounts = fVyrService->accounts();
    vyr::SendResult result =
        fVyrService->send(message, accounts.empty() ? std::string() : accounts.front(),
                          std::set<std::string>(destinations.begin(), destinations.end()), kSendPriority, nullptr);
    if (result.accepted) {
      log(40, "  => Sending message to " + std::to_string(destinations.size()) +
                  " destinations Identifier: " + result.identifier + "; callback will follow with result");
      TsDictionaryApply(message, [&](TsStringRef key, TsTypeRef) {
        HVU_LOG(vyrLogger(), 40, "          %s", textOf(key).c_str());
      });
      identifier = result.identifier;
    } else {
      log(80, " Error sending: " + result.error);
    }
    log(20, " Full sent message: " + describeRelayValue(message));
    return result.accepted;
  }

  void invokeCallbackWithDict(const TsDictionarySharedRef& records, const TsArraySharedRef& changedKeys) {
    TsDictionarySharedRef kept;
    if (records) {
      // A string is the delete marker (or nothing a record can be): the key stays changed, without a value.
      auto copy = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      TsDictionaryApply(records.get(), [&](TsStringRef key, TsTypeRef value) {
        if (TsGetTypeID(value) != kTsTypeIDString) TsDictionarySetValue(copy.get(), key, value);
      });
      kept = TsDictionarySharedRef(copy.get());
    }
    fQueue->async([self = shared_from_this(), kept, changedKeys] {
      if (self->fCallback) self->fCallback(kept, changedKeys);
    });
  }

  RecordsCallback fCallback;
  dispatch::QueueRef fQueue;
  RecordFilter fValidate;
  std::shared_ptr<vyr::Service> fVyrService;
  hvu::ts::TsMutableDictionarySharedRef fBootstrapInfo;
  TsArraySharedRef fBootstrappedDeviceUuids;
  vyr::DeviceList fConnectedDevices;
  std::string fPersistedDeviceListKey;
  std::string fCodeName;
  std::map<std::string, std::string> fSentMsgs;
};

std::unique_ptr<CallServicesSyncBase> VyrConfigSync::create(const std::string& serviceName, const std::string& codeName,
                                                            RecordFilter validate) {
  return std::make_unique<VyrConfigSync>(serviceName, codeName, std::move(validate));
}

VyrConfigSync::VyrConfigSync(const std::string& serviceName, const std::string& codeName, RecordFilter validate)
    : fServiceName(serviceName), fCodeName(codeName), fValidate(std::move(validate)) {
  HVU_LOG(vyrLogger(), 40, "%s Created a sync for service %s", fCodeName.c_str(), fServiceName.c_str());
}

VyrConfigSync::~VyrConfigSync() {
  if (fDelegate) fDelegate->dispose();
}

void VyrConfigSync::update(TsStringRef key, TsPropertyListRef value) {
  if (fDelegate) fDelegate->update(key, value);
}
void VyrConfigSync::updateComplete() {}
void VyrConfigSync::forceCleanUp() {}
void VyrConfigSync::setBootstrapInformation(TsDictionaryRef records) {
  if (fDelegate) {
    fDelegate->setBootstrapInformation(records);
  } else {
    fPendingBootstrapInfo = TsDictionarySharedRef(records);
  }
}
void VyrConfigSync::sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) {
  if (fDelegate) fDelegate->sendMessageToDevice(deviceId, name, value);
}
TsStringRef VyrConfigSync::copyWristelDeviceID() { return fDelegate ? fDelegate->copyWristelDeviceID() : nullptr; }
void VyrConfigSync::startSync(dispatch::QueueRef queue, RecordsCallback callback) {
  HVU_LOG(vyrLogger(), 40, "%s Started", fCodeName.c_str());
  fDelegate = VyrClientDelegate::initWithServiceName(fServiceName, fCodeName, fValidate, std::move(callback),
                                                     std::move(queue));
  if (fPendingBootstrapInfo) {
    fDelegate->setBootstrapInformation(fPendingBootstrapInfo.get());
    fPendingBootstrapInfo = nullptr;
  }
}
void VyrConfigSync::forceCompleteReverseUpdate() {}
void VyrConfigSync::dumpState() {
  if (fDelegate) fDelegate->dumpState();
}
TsStringRef VyrConfigSync::copyDescription() { return TsStringCreateWithCString(fCodeName.c_str()); }
