#include "ims/SystemDeterminationManager.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/TraceFacades.h"
#include "Source/ServiceManager.h"
#include "ZIV/Modules/CallModule/ContextSwitchSeam.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"

namespace {

std::mutex gClientLock;
IMSClientRef gClient;

class Facade final : public ImsClientFacade {
 public:
  bool hasIMSClient() override { return SystemDeterminationManager::getIMSClient() != nullptr; }
  void dumpState(const std::string& reason, const std::string& path) override {
    IMSClientDumpState(SystemDeterminationManager::getIMSClient(), reason, path);
  }
  bool registerForNotification(int32_t event, bool enable, ImsClientEventCallback callback, void* context) override {
    return IMSClientRegisterForNotification(SystemDeterminationManager::getIMSClient(), event, enable, callback,
                                            context);
  }
  void resetEmergencyState() override { IMSClientResetEmergencyState(SystemDeterminationManager::getIMSClient()); }
};

class RegistrationFacade final : public ImsRegistrationFacade {
 public:
  bool isVoLTEFeatureOn() override { return SystemDeterminationManager::instance().isVoLTEFeatureOn(); }
  ImsRegistrationState isAPRegistered() override { return SystemDeterminationManager::instance().isAPRegistered(); }
};

const bool kBound = [] {
  static Facade* facade = new Facade;  // never destroyed
  bindImsClientFacade(facade);
  static RegistrationFacade* registration = new RegistrationFacade;
  bindImsRegistrationFacade(registration);
  bindImsBringDown([] { SystemDeterminationManager::instance().bringDownIms(); });
  bindRadioStartService(RadioStartService::kSystemDetermination, [] { SystemDeterminationManager::create(); });
  bindSwitchContextType([](bool toIWLan, bool force) {
    SystemDeterminationManager::instance().switchContextType(toIWLan, force);
  });
  return true;
}();

}  // namespace

IMSClientRef SystemDeterminationManager::getIMSClient() {
  (void)kBound;
  std::lock_guard<std::mutex> held(gClientLock);
  return gClient;
}

void SystemDeterminationManager::setIMSClientForTesting(IMSClientRef client) {
  std::lock_guard<std::mutex> held(gClientLock);
  gClient = std::move(client);
}

void IMSClientDumpState(const IMSClientRef& client, const std::string& reason, const std::string& path) {
  if (!client) return;
  HVU_LOG(makeNamedLogger("SystemDeterminationManager"), 40, "kDumpState: reason '%s', path %s", reason.c_str(),
          path.c_str());
  std::lock_guard<std::mutex> held(client->lock);
  client->dumpStateRequests.push_back({reason, path});
}

bool IMSClientRegisterForNotification(const IMSClientRef& client, int32_t event, bool enable,
                                      void (*callback)(int32_t, const void*, void*), void* context) {
  if (!client) return false;
  std::lock_guard<std::mutex> held(client->lock);
  client->registrations.push_back({event, enable, callback, context});
  return true;
}

void IMSClientResetEmergencyState(const IMSClientRef& client) {
  if (!client) return;
  std::lock_guard<std::mutex> held(client->lock);
  client->requests.emplace_back("kResetEmergencyState");
}

namespace {

// Never destroyed: used from any thread at exit.
const std::shared_ptr<SystemDeterminationManager>& theManager() {
  static auto* manager = new std::shared_ptr<SystemDeterminationManager>(new SystemDeterminationManager);
  return *manager;
}

}  // namespace

SystemDeterminationManager& SystemDeterminationManager::instance() {
  (void)kBound;
  return *theManager();
}

std::shared_ptr<SystemDeterminationManager> SystemDeterminationManager::create() {
  (void)kBound;
  e911::EmergencyCallManager::instance();
  static std::once_flag registered;
  std::call_once(registered, [] {
    ServiceManager::instance()->registerService(
        std::make_unique<ServiceManager::ShutdownService<SystemDeterminationManager>>(theManager()));
  });
  return theManager();
}

ImsRegistrationState SystemDeterminationManager::isAPRegistered() const {
  ImsRegistrationState state;
  {
    std::lock_guard<std::mutex> held(fLock);
    state = fLastNotified;
  }
  HVU_LOG(makeNamedLogger("SystemDeterminationManager"), 40,
          "isAPRegistered Last Notified State = registered %d, services 0x%llx, over Wi-Fi %d, transport %u",
          state.fRegistered, static_cast<unsigned long long>(state.fServiceMask), state.fOverWiFi, state.fTransport);
  return state;
}

void SystemDeterminationManager::setLastNotifiedStateForTesting(const ImsRegistrationState& state) {
  std::lock_guard<std::mutex> held(fLock);
  fLastNotified = state;
}

void SystemDeterminationManager::switchContextType(bool toIWLan, bool force) {
  (void)force;
  HVU_LOG(makeNamedLogger("SystemDeterminationManager"), 40, "SystemDeterminationManager::switchContextType to %s", toIWLan ? "iWLAN" : "BB");
}

void SystemDeterminationManager::bringDownIms() {
  HVU_LOG(makeNamedLogger("SystemDeterminationManager"), 40, "bringDownIms requested");
  std::lock_guard<std::mutex> held(fLock);
  ++fBringDownImsCount;
}

uint32_t SystemDeterminationManager::bringDownImsCount() const {
  std::lock_guard<std::mutex> held(fLock);
  return fBringDownImsCount;
}

void SystemDeterminationManager::setEmergencyAddressReference(const std::string& refId, const std::string& expiry) {
  std::lock_guard<std::mutex> held(fLock);
  fEmergencyAddressRefId = refId;
  fEmergencyAddressRefIdExpiry = expiry;
}

std::string SystemDeterminationManager::getEmergencyAddressRefId() const {
  std::lock_guard<std::mutex> held(fLock);
  return fEmergencyAddressRefId;
}

std::string SystemDeterminationManager::getEmergencyAddressRefIdExpiry() const {
  std::lock_guard<std::mutex> held(fLock);
  return fEmergencyAddressRefIdExpiry;
}
