/*
 * Holds the process-wide slots through which lower code calls subsystems above it, and the answers
 * given while a slot is empty. Plain objects and functions sit in atomic pointers read at each
 * call, so a later binding is seen by the next call. The phone services and entitlements
 * controllers are shared pointers instead, guarded by one mutex, so a caller's copy outlives a
 * rebind. The IMS configuration overloads all end in one bound look-up and pass its owned
 * reference to the caller. Handoff metrics are also kept in a short record under a separate lock.
 */
#include "Source/Base/UpwardFacades.h"

#include <atomic>
#include <mutex>

namespace {

// Retains the default before returning it, because the caller releases the result whether or not a
// value was found.
class CarrierSettingsStandIn final : public CarrierSettingsLookup {
 public:
  TsTypeRef copyValue(TsStringRef, TsStringRef, TsTypeRef defaultValue, bool) override { return TsRetain(defaultValue); }
  TsTypeRef copyValueFromDomain(TsStringRef, TsStringRef, TsTypeRef defaultValue, bool) override {
    return TsRetain(defaultValue);
  }
};

class ImsConfigStandIn final : public ImsConfigLookup {
 public:
  TsTypeRef copyValue(TsStringRef, TsStringRef, TsTypeRef defaultValue, bool) override { return TsRetain(defaultValue); }
};

// Overrides just the pure virtual methods; the remaining calls fall through to the base class
// bodies further down.
class PhoneServicesStandIn final : public PhoneServicesInterface {
 public:
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
};

// Constant-initialised, so a binding made by another unit's static initialiser is never lost.
std::atomic<CarrierSettingsLookup*> gCarrierSettings{nullptr};
std::atomic<ImsConfigLookup*> gImsConfig{nullptr};
std::atomic<RestEndpointSource> gRestEndpoint{nullptr};
std::atomic<ServerNotificationQueue> gServerNotifications{nullptr};
// Consulted only when a cellular controller is bound and the caller does not force it. The maker
// is not told of this flag; it receives forceCell alone.
std::atomic<bool> gRelaySecondary{false};
std::atomic<CarrierEntitlementsInterface::Maker> gEntitlementsMaker{nullptr};
std::atomic<const SubscriberMccFacade*> gSubscriberMcc{nullptr};

// Guards both the phone services pointer and the entitlements pair. It is not recursive, so code
// running under it must not call getInstance or bind of either class.
std::mutex& phoneServicesLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: used from any thread at exit
  return *m;
}
std::shared_ptr<PhoneServicesInterface>& boundPhoneServices() {
  static auto* bound = new std::shared_ptr<PhoneServicesInterface>;
  return *bound;
}

// Replaced as a pair under the lock, so a reader cannot see a new cell beside an old relay. A
// relay without a cell is not used.
struct BoundEntitlements {
  std::shared_ptr<CarrierEntitlementsInterface> cell;
  std::shared_ptr<CarrierEntitlementsInterface> relay;
};
BoundEntitlements& boundEntitlements() {
  static auto* bound = new BoundEntitlements;  // never destroyed, like the phone services'
  return *bound;
}

}  // namespace

// Returns a bare reference without ownership, so a bound look-up must stay alive for as long as
// callers may still use it, even after another one is bound.
CarrierSettingsLookup& carrierSettings() {
  if (CarrierSettingsLookup* l = gCarrierSettings.load()) return *l;
  static CarrierSettingsStandIn* standIn = new CarrierSettingsStandIn;
  return *standIn;
}

void bindCarrierSettings(CarrierSettingsLookup* lookup) { gCarrierSettings.store(lookup); }

void bindImsConfigLookup(ImsConfigLookup* lookup) { gImsConfig.store(lookup); }

namespace {

ImsConfigLookup& imsConfig() {
  if (ImsConfigLookup* l = gImsConfig.load()) return *l;
  static ImsConfigStandIn* standIn = new ImsConfigStandIn;  // never destroyed
  return *standIn;
}

// A null reference becomes an empty string, so a path built from it keeps its number of sections.
std::string plainText(TsStringRef text) { return text ? std::string(TsStringGetView(text)) : std::string(); }

}  // namespace

TsTypeRef ImsConfigLookup::copyValueAtPath(const std::vector<std::string>& sections, TsStringRef key,
                                           TsTypeRef defaultValue, bool operatorBundle, bool) {
  // The two-argument form of copyValue can express exactly one section. An empty path or one such
  // as {"A", "B"} therefore yields the default, with a reference added for the caller.
  if (sections.size() != 1) return TsRetain(defaultValue);
  TsStringRef section = TsStringCreateWithCString(sections.front().c_str());
  TsTypeRef value = copyValue(section, key, defaultValue, operatorBundle);
  // Releases the temporary section string created above. The value has its own reference, which
  // passes to the caller.
  TsRelease(section);
  return value;
}

void CopyIMSConfigValue(TsTypeRef* out, const std::vector<std::string>& sections, TsStringRef key,
                        TsTypeRef defaultValue, bool operatorBundle, bool passThrough) {
  TsTypeRef value = imsConfig().copyValueAtPath(sections, key, defaultValue, operatorBundle, passThrough);
  // The look-up returns an owned reference in either case, so without a place to store it the
  // reference is given up here rather than leaked.
  if (out) {
    *out = value;
  } else {
    TsRelease(value);
  }
}

// Sends an empty section list, which the base copyValueAtPath answers with the default. A real
// value needs a look-up that overrides that method.
TsTypeRef CopyIMSConfigValue(TsStringRef key, TsTypeRef defaultValue) {
  return imsConfig().copyValueAtPath({}, key, defaultValue, false, false);
}

// Goes straight to copyValue, so an override of copyValueAtPath is not involved unless copyValue
// itself calls it.
TsTypeRef CopyIMSConfigValue(TsStringRef section, TsStringRef key, TsTypeRef defaultValue, bool operatorBundle) {
  return imsConfig().copyValue(section, key, defaultValue, operatorBundle);
}

TsTypeRef CopyIMSConfigValue(TsStringRef section1, TsStringRef section2, TsStringRef key, TsTypeRef defaultValue,
                             bool operatorBundle) {
  // The path has two entries even if a section is null, so the base look-up answers with the
  // default; a bound look-up must override copyValueAtPath to serve two sections.
  return imsConfig().copyValueAtPath({plainText(section1), plainText(section2)}, key, defaultValue, operatorBundle,
                                     false);
}

std::optional<vemo::dict> PhoneServicesInterface::copyDeviceList(Service) { return std::nullopt; }
std::optional<vemo::dict> PhoneServicesInterface::copyDeviceInfo(Service) { return std::nullopt; }
void PhoneServicesInterface::addDevice(Service, const std::optional<std::string>&, const std::optional<std::string>&) {}
void PhoneServicesInterface::removeDevice(Service, const std::optional<std::string>&, const std::optional<std::string>&) {}
void PhoneServicesInterface::enableDevice(Service, const std::optional<std::string>&, const std::optional<std::string>&) {}
void PhoneServicesInterface::disableDevice(Service, const std::optional<std::string>&, const std::optional<std::string>&) {}
TsDictionaryRef PhoneServicesInterface::copyTechSettings() { return nullptr; }
bool PhoneServicesInterface::canDialNumber(const std::string&) { return true; }
void PhoneServicesInterface::handleNimbrelAccountReset() {}
TsTypeRef PhoneServicesInterface::copyIMSConfigValue(const std::vector<std::string>&, TsTypeRef defaultValue) {
  // The added reference lets the caller release the result the same way as a relayed value; a null
  // default is passed back without a retain.
  return defaultValue ? TsRetain(defaultValue) : nullptr;
}
TsDictionaryRef PhoneServicesInterface::copyIMSConfig() { return nullptr; }
bool PhoneServicesInterface::copyIMSInfo(IMSInfo&) { return false; }
std::optional<bool> PhoneServicesInterface::getUserSwitchState(Service) { return std::nullopt; }

namespace {
std::atomic<void (*)(int32_t)> gManualVVMEventPush{nullptr};
}  // namespace

// Calls the bound function on the caller's thread. A count pushed while nothing is bound is
// dropped, not kept for a later binding.
void manualVVMEventPush(int32_t count) {
  if (auto push = gManualVVMEventPush.load()) push(count);
}
void bindManualVVMEventPush(void (*push)(int32_t count)) { gManualVVMEventPush.store(push); }
std::shared_ptr<APNInfo> PhoneServicesInterface::getIMSAPNSettings(uint32_t, uint32_t, const std::shared_ptr<APNInfo>&) {
  return nullptr;
}
vemo::object PhoneServicesInterface::copyCBValue(const std::vector<std::string>&, const vemo::object& defaultValue) {
  return defaultValue;
}
void PhoneServicesInterface::handleRestoredFromBackup() {}

std::shared_ptr<PhoneServicesInterface> PhoneServicesInterface::getInstance() {
  std::lock_guard<std::mutex> lock(phoneServicesLock());
  if (!boundPhoneServices()) boundPhoneServices() = std::make_shared<PhoneServicesStandIn>();
  return boundPhoneServices();
}

void PhoneServicesInterface::bind(std::shared_ptr<PhoneServicesInterface> services) {
  std::lock_guard<std::mutex> lock(phoneServicesLock());
  boundPhoneServices() = std::move(services);
}

namespace {
class ProximityStandIn final : public VyrProximityMonitor {
 public:
  bool isNearby() override { return false; }
  uint32_t devicesCount() override { return 0; }
};
std::atomic<VyrProximityMonitor::Maker> gProximityMaker{nullptr};
}  // namespace

std::shared_ptr<VyrProximityMonitor> VyrProximityMonitor::create(dispatch::QueueRef queue, Callback callback) {
  Maker maker = gProximityMaker.load();
  if (maker == nullptr) return std::make_shared<ProximityStandIn>();
  return maker(std::move(queue), std::move(callback));
}

void VyrProximityMonitor::bindMaker(Maker maker) { gProximityMaker.store(maker); }

std::shared_ptr<CarrierEntitlementsInterface> CarrierEntitlementsInterface::getInstance(bool forceCell) {
  std::unique_lock<std::mutex> lock(phoneServicesLock());
  BoundEntitlements& bound = boundEntitlements();
  // A bound cell takes precedence over the maker. With both controllers bound and the
  // relay-secondary flag set, getInstance(false) returns the relay and getInstance(true) the cell;
  // without a relay both return the cell.
  if (bound.cell) {
    if (!forceCell && gRelaySecondary.load() && bound.relay) return bound.relay;
    return bound.cell;
  }
  Maker maker = gEntitlementsMaker.load();
  if (!maker) return nullptr;
  lock.unlock();  // the maker takes its own locks and may start the controller
  // The maker's result is not stored here, so each call without a bound cell asks the maker again.
  return maker(forceCell);
}

void CarrierEntitlementsInterface::bindMaker(Maker maker) { gEntitlementsMaker.store(maker); }

// Leaving out the relay argument clears any relay bound earlier, since both members are assigned.
void CarrierEntitlementsInterface::bind(std::shared_ptr<CarrierEntitlementsInterface> cell,
                                        std::shared_ptr<CarrierEntitlementsInterface> relay) {
  std::lock_guard<std::mutex> lock(phoneServicesLock());
  boundEntitlements() = {std::move(cell), std::move(relay)};
}

void CarrierEntitlementsInterface::setRelaySecondary(bool relaySecondary) { gRelaySecondary.store(relaySecondary); }

void bindRestEndpoint(RestEndpointSource source) { gRestEndpoint.store(source); }

// Asks the source on every call and caches nothing, so a changed endpoint shows up at the next
// call.
vemo::object restEndpoint() {
  RestEndpointSource source = gRestEndpoint.load();
  return source ? source() : vemo::object();
}

void bindServerNotificationQueue(ServerNotificationQueue queue) { gServerNotifications.store(queue); }

// Passes the pointers on unchanged and copies nothing, so the arrays and texts must stay valid at
// least until this returns.
void postServerNotification(uint32_t event, uint32_t argCount, const int32_t* args, const uint8_t* uuid,
                            const char* text1, const char* text2, const char* text3) {
  if (ServerNotificationQueue queue = gServerNotifications.load()) {
    queue(event, argCount, args, uuid, text1, text2, text3);
  }
}

namespace {
std::atomic<const CallStateFacade*> gCallState{nullptr};
}  // namespace

void bindCallStateFacade(const CallStateFacade* facade) { gCallState.store(facade); }

// Only the facade pointer is tested for null; a bound facade must have its function pointers
// filled in, as they are called unchecked.
bool callStateIsActive() {
  const CallStateFacade* f = gCallState.load();
  return f ? f->isActive() : false;
}

bool callStateIsVoIP() {
  const CallStateFacade* f = gCallState.load();
  return f ? f->isVoIP() : false;
}

void bindSubscriberMccFacade(const SubscriberMccFacade* facade) { gSubscriberMcc.store(facade); }

// Each of the three getters loads the facade separately, so an MCC and an MNC read by two calls
// can come from different bindings if one is changed in between.
std::string subscriberMcc() {
  const SubscriberMccFacade* f = gSubscriberMcc.load();
  return f ? f->getSubscriberMcc() : std::string();
}

std::string subscriberMnc() {
  const SubscriberMccFacade* f = gSubscriberMcc.load();
  return f ? f->getSubscriberMnc() : std::string();
}

std::string lastKnownSubscriberMcc() {
  const SubscriberMccFacade* f = gSubscriberMcc.load();
  return f ? f->getLastKnownSubscriberMcc() : std::string();
}

namespace {
std::atomic<EmergencyCallActiveQuery> gEmergencyCallActive{nullptr};
std::atomic<DataWifiAvailability> gDataWifiAvailability{nullptr};
}  // namespace

void bindEmergencyCallActiveQuery(EmergencyCallActiveQuery query) { gEmergencyCallActive.store(query); }

bool isEmergencyCallActiveForCallType(uint32_t callSubType) {
  EmergencyCallActiveQuery query = gEmergencyCallActive.load();
  // The null test comes first, so an unbound query answers false without being called.
  return query && query(callSubType);
}

void bindDataWifiAvailability(DataWifiAvailability query) { gDataWifiAvailability.store(query); }

bool isDataWifiAvailable() {
  DataWifiAvailability query = gDataWifiAvailability.load();
  return query && query();
}

namespace {
std::atomic<KeswoldHandoffMetricSubmitter> gHandoffMetricSubmitter{nullptr};
// Bounds the record's memory in a long-running process.
constexpr size_t kHandoffMetricRecordSize = 64;
std::mutex gHandoffMetricLock;
// The vector has no lock of its own, so callers hold gHandoffMetricLock while they use the
// returned reference.
std::vector<std::string>& handoffMetricRecord() {
  static auto* record = new std::vector<std::string>;  // never destroyed
  return *record;
}
}  // namespace

void bindKeswoldHandoffMetricSubmitter(KeswoldHandoffMetricSubmitter submitter) {
  gHandoffMetricSubmitter.store(submitter);
}

void submitKeswoldHandoffMetric(int32_t value, const std::string& callUuid, const std::shared_ptr<Call>& call) {
  {
    // The lock covers the record only and is gone before the submitter runs, so a submitter may
    // read the record back without deadlocking, and a slow one does not block other threads'
    // recording.
    std::lock_guard<std::mutex> held(gHandoffMetricLock);
    std::vector<std::string>& record = handoffMetricRecord();
    // The daemon records too, so only the latest are kept.
    if (record.size() >= kHandoffMetricRecordSize) record.erase(record.begin());
    // With 64 entries held, the oldest has just been erased, leaving 63, and this one makes 64
    // again. Value 3 for call "A" is stored as "3 A".
    record.push_back(std::to_string(value) + " " + callUuid);
  }
  if (KeswoldHandoffMetricSubmitter submitter = gHandoffMetricSubmitter.load()) submitter(value, callUuid, call);
}

std::vector<std::string> copyKeswoldHandoffMetricsForTesting() {
  std::lock_guard<std::mutex> held(gHandoffMetricLock);
  // The copy is made before the lock is released, so the caller's list is unaffected by later
  // submissions.
  return handoffMetricRecord();
}

namespace {
std::atomic<HeartbeatTimerSwitch> gHeartbeatTimerSwitch{nullptr};
}  // namespace

void bindHeartbeatTimerSwitch(HeartbeatTimerSwitch heartbeat) { gHeartbeatTimerSwitch.store(heartbeat); }

// False covers both an unbound switch and a bound one that reports failure; the caller cannot tell
// them apart.
bool switchHeartbeatInactivityTimer(bool enable, unsigned seconds) {
  HeartbeatTimerSwitch heartbeat = gHeartbeatTimerSwitch.load();
  return heartbeat && heartbeat(enable, seconds);
}

namespace {
std::atomic<entitlements::SupportedEntitlementsSource> gSupportedEntitlements{nullptr};
}  // namespace

void entitlements::bindSupportedEntitlements(SupportedEntitlementsSource source) {
  gSupportedEntitlements.store(source);
}

// An unbound source gives an empty set, which looks the same to the caller as a bundle that
// supports nothing.
entitlements::EntitlementTypeSet entitlements::getSupportedEntitlements(int source, const std::string& bundleDomain) {
  SupportedEntitlementsSource bound = gSupportedEntitlements.load();
  return bound ? bound(source, bundleDomain) : EntitlementTypeSet();
}
