#include "ims/SystemDeterminationManager.h"

#include "ims/IMSClient.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/TraceFacades.h"
#include "Source/ServiceManager.h"
#include "ZIV/Modules/CallModule/ContextSwitchSeam.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"

namespace {

std::mutex gClientLock;
AgentClientSharedRef gClient;

// The client library's functions on the manager's current client; callbacks run on the caller's
// queue given to IMSClientCreate.
class Facade final : public ImsClientFacade {
 public:
  bool hasIMSClient() override { return SystemDeterminationManager::copyIMSClient() != nullptr; }
  void dumpState(const std::string& reason, const std::string& path) override {
    IMSClientDumpState(SystemDeterminationManager::copyIMSClient(), reason, path);
  }
  bool registerForNotification(int32_t event, bool enable, ImsClientEventCallback callback, void* context) override {
    return IMSClientRegisterForNotification(SystemDeterminationManager::copyIMSClient(),
                                            static_cast<IMSClientEvent>(event), enable, callback, context);
  }
  void resetEmergencyState() override { IMSClientResetEmergencyState(SystemDeterminationManager::copyIMSClient()); }
};

class RegistrationFacade final : public ImsRegistrationFacade {
 public:
  bool isVoLTEFeatureOn() override { return SystemDeterminationManager::instance().isVoLTEFeatureOn(); }
  ::ImsRegistrationState isAPRegistered() override { return SystemDeterminationManager::instance().isAPRegistered(); }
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

AgentClientRef SystemDeterminationManager::getIMSClient() {
  (void)kBound;
  std::lock_guard<std::mutex> held(gClientLock);
  return gClient.get();
}

AgentClientSharedRef SystemDeterminationManager::copyIMSClient() {
  (void)kBound;
  std::lock_guard<std::mutex> held(gClientLock);
  return gClient;
}

void SystemDeterminationManager::setIMSClientForTesting(AgentClientRef client) {
  AgentClientSharedRef old;
  {
    std::lock_guard<std::mutex> held(gClientLock);
    old = std::move(gClient);
    gClient.reset(client);
  }
  // The old one may be the last reference: its finaliser waits for the client's queue, so it runs
  // out of the lock.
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

::ImsRegistrationState SystemDeterminationManager::isAPRegistered() const {
  ::ImsRegistrationState state;
  {
    std::lock_guard<std::mutex> held(fLock);
    state = fLastNotified;
  }
  HVU_LOG(makeNamedLogger("SystemDeterminationManager"), 40,
          "isAPRegistered Last Notified State = registered %d, services 0x%llx, over Wi-Fi %d, transport %u",
          state.fRegistered, static_cast<unsigned long long>(state.fServiceMask), state.fOverWiFi, state.fTransport);
  return state;
}

void SystemDeterminationManager::isAPRegistered(bool& registered, uint64_t& serviceMask, bool& onIWLan,
                                                uint32_t& transport, bool current) const {
  {
    std::lock_guard<std::mutex> held(fLock);
    registered = current ? fCurrentRegistered : fLastNotified.fRegistered;
    serviceMask = current ? fCurrentServiceMask : fLastNotified.fServiceMask;
    onIWLan = fLastNotified.fOverWiFi;
    transport = fLastNotified.fTransport;
  }
  HVU_LOG(makeNamedLogger("5wi"), 40, "%s = %d", current ? "isAPRegistered Current State" : "isAPRegistered Last Notified State",
          registered);
}

void SystemDeterminationManager::setLastNotifiedStateForTesting(const ::ImsRegistrationState& state) {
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
