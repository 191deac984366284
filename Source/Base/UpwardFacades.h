#pragma once
// The facades that lower subsystems call upward, before or without the subsystem behind them:
// carrier settings, the IMS configuration look-up, the phone services, the carrier entitlements
// and the REST endpoint.
// Each is an interface with a stand-in bound by default; the subsystem that implements it binds
// its object at static initialisation, and a test binds a fake.
//
//   TsTypeRef mtu = carrierSettings().copyValue(TSSTR("com.vorlane.carrier.data"), TSSTR("MTU"), nullptr, false);
//   TsRelease(mtu);
//
// Values named "copy" are owned by the caller (one reference to release).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
#include "entitlements/EntitlementEventTypes.h"

class Call;

// Carrier-bundle values by domain and key. Stand-in: every key is absent (the default comes
// back, retained; null without one).
class CarrierSettingsLookup {
 public:
  virtual ~CarrierSettingsLookup() = default;
  // The default bundle's value overridden by the domain's, else the default.
  virtual TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool flag) = 0;
  // The same look-up in the domain only.
  virtual TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool flag) = 0;
};
CarrierSettingsLookup& carrierSettings();
void bindCarrierSettings(CarrierSettingsLookup* lookup);  // not owned; null restores the stand-in

// The carrier's IMS configuration: on a device with its own voice path the carrier bundle's
// "IMSConfig" / sections / key, else the value the paired phone relays at sections / key; the
// default (retained) when absent. Stand-in: always the default. The IMS library binds the
// look-up, which also writes the value's ZIV line.
class ImsConfigLookup {
 public:
  virtual ~ImsConfigLookup() = default;
  virtual TsTypeRef copyValue(TsStringRef section, TsStringRef key, TsTypeRef defaultValue, bool operatorBundle) = 0;
  // The full form. `passThrough` is handed on to the carrier settings (their synchronise flag).
  // The base answers one section through copyValue and any other path with the default.
  virtual TsTypeRef copyValueAtPath(const std::vector<std::string>& sections, TsStringRef key, TsTypeRef defaultValue,
                                    bool operatorBundle, bool passThrough);
};
void bindImsConfigLookup(ImsConfigLookup* lookup);  // not owned; null restores the stand-in
// The value, owned by the caller, stored in `out` (null when absent without a default).
void CopyIMSConfigValue(TsTypeRef* out, const std::vector<std::string>& sections, TsStringRef key,
                        TsTypeRef defaultValue, bool operatorBundle, bool passThrough);
// The key alone, one section and the key, two sections and the key; owned by the caller.
TsTypeRef CopyIMSConfigValue(TsStringRef key, TsTypeRef defaultValue);
TsTypeRef CopyIMSConfigValue(TsStringRef section, TsStringRef key, TsTypeRef defaultValue, bool operatorBundle = false);
TsTypeRef CopyIMSConfigValue(TsStringRef section1, TsStringRef section2, TsStringRef key, TsTypeRef defaultValue,
                             bool operatorBundle = false);

// The phone services between the paired devices. Stand-in: no capability answer yet, switches
// and refreshes do nothing.
class PhoneServicesInterface {
 public:
  enum Service : uint32_t { kServiceWiFiCalling = 0, kServiceKeswold = 1 };
  struct CapabilityAnswer {
    bool flag = false;
    vemo::dict information;  // the null dictionary when absent
  };

  virtual ~PhoneServicesInterface() = default;
  // Absent while the relay has no entry for the service.
  virtual std::optional<CapabilityAnswer> getCapabilityStatus(Service service) = 0;
  virtual std::optional<CapabilityAnswer> getCapabilityCanSet(Service service) = 0;
  // Posts the switch to the phone-services queue; answers nothing.
  virtual void setCapability(Service service, bool on, const vemo::dict& information) = 0;
  virtual void forceUpdateAccountStatus(Service service, bool notify) = 0;
  // The device was restored from a backup: relayed account state goes (the base does nothing).
  virtual void handleRestoredFromBackup();

  // The devices sharing the service, and this device's entry; absent while the relay has none
  // (the base answers absent).
  virtual std::optional<vemo::dict> copyDeviceList(Service service);
  virtual std::optional<vemo::dict> copyDeviceInfo(Service service);
  // Post the change to the phone-services queue; the base does nothing.
  virtual void addDevice(Service service, const std::optional<std::string>& accountId,
                         const std::optional<std::string>& deviceId);
  virtual void removeDevice(Service service, const std::optional<std::string>& accountId,
                            const std::optional<std::string>& deviceId);
  virtual void enableDevice(Service service, const std::optional<std::string>& accountId,
                            const std::optional<std::string>& deviceId);
  virtual void disableDevice(Service service, const std::optional<std::string>& accountId,
                             const std::optional<std::string>& deviceId);
  // The carrier-bundle value the paired phone relays at the key path, else `defaultValue` (the
  // base answers the default).
  virtual vemo::object copyCBValue(const std::vector<std::string>& keyPath, const vemo::object& defaultValue);
  // The Wi-Fi calling tech settings the paired phone relays, owned by the caller; null while the
  // relay holds none (the base answers null).
  virtual TsDictionaryRef copyTechSettings();
  // Whether the paired devices let this device dial `number` over Wi-Fi (the base answers true).
  virtual bool canDialNumber(const std::string& number);
  // The APN record built from the relayed IMS settings for the connection types `typeMask` on
  // `technology` (`carrierAPN` the carrier bundle's, may be null); null when the relay holds none
  // (the base answers null).
  virtual std::shared_ptr<APNInfo> getIMSAPNSettings(uint32_t typeMask, uint32_t technology,
                                                     const std::shared_ptr<APNInfo>& carrierAPN);

  // A client asked to reset the relayed phone-services account (the base does nothing).
  virtual void handleNimbrelAccountReset();

  // The IMS configuration value the paired phone relays at the key path (sections, then the
  // key), else `defaultValue`; owned by the caller (the base answers the default, retained).
  virtual TsTypeRef copyIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef defaultValue);
  // The relayed IMS configuration dictionary, owned by the caller (the base answers null).
  virtual TsDictionaryRef copyIMSConfig();
  // The IMS identity the paired phone relays for this device.
  struct IMSInfo {
    std::string imsi;
    std::string impi;
    std::vector<std::string> impus;
    std::string mdn;
    std::string realm;
    std::string apn;
    uint32_t ipVersion = 0;  // the allowed PDP type bits: 1 IPv4, 2 IPv6
    std::string password;
    bool allowNoDns = false;
    std::string mcc;
    std::string mnc;
    bool operator==(const IMSInfo&) const = default;
  };
  // True when the relay holds IMS information, stored in `out` (the base answers false).
  virtual bool copyIMSInfo(IMSInfo& out);
  // The user's switch of the service; absent while the relay does not know it (the base).
  virtual std::optional<bool> getUserSwitchState(Service service);

  // The bound phone services, or the stand-in.
  static std::shared_ptr<PhoneServicesInterface> getInstance();
  // Null restores the stand-in.
  static void bind(std::shared_ptr<PhoneServicesInterface> services);
};

// Whether the default-paired phone is near: the number of default-paired devices nearby, told
// on the caller's queue, first with the initial count and then at each change. The relay library
// binds its maker (relay/VyrProximityMonitor.h); unbound, a stand-in that counts none and never
// calls back.
//
//   auto monitor = VyrProximityMonitor::create(queue, [](uint32_t count) { near = count != 0; });
//   monitor->isNearby();   // false until the first count arrives
class VyrProximityMonitor {
 public:
  using Callback = std::function<void(uint32_t devicesCount)>;
  using Maker = std::shared_ptr<VyrProximityMonitor> (*)(dispatch::QueueRef queue, Callback callback);

  // The bound maker's monitor, else the stand-in; `callback` runs on `queue`.
  static std::shared_ptr<VyrProximityMonitor> create(dispatch::QueueRef queue, Callback callback);
  // Null restores the stand-in.
  static void bindMaker(Maker maker);

  virtual bool isNearby() = 0;
  virtual uint32_t devicesCount() = 0;
  virtual ~VyrProximityMonitor() = default;
};

// The carrier entitlements controller, as the subsystems below it reach it: the cellular one (or,
// on a relay secondary, the relayed one). The entitlements library binds its maker at static
// initialisation; a program without it gets null.
class CarrierEntitlementsInterface {
 public:
  virtual ~CarrierEntitlementsInterface() = default;
  // The carrier bundle changed: the stored phone-number signature goes.
  virtual void clearPnrSignature() = 0;
  virtual void handleCellularDataEnabled(bool enabled) = 0;
  virtual void handleDataSupportChanged() = 0;
  // The device identity used with the entitlement server; empty until fetched (an empty answer
  // starts one fetch).
  virtual std::string getUniqueId() = 0;
  // The phone number the entitlement server gives for `token`; empty when none.
  virtual std::string getPhoneNumber(const std::string& token) = 0;
  // The command driver, when there is one, starts again without failures or back-off (queued on
  // the controller's queue). A controller without a driver has nothing to reset.
  virtual void resetDriverFailures() {}

  // The bound controller (the cellular one when `forceCell`), else the maker's; null with neither.
  static std::shared_ptr<CarrierEntitlementsInterface> getInstance(bool forceCell = true);
  // `cell` and `relay` win over the maker; a null `cell` goes back to the maker.
  static void bind(std::shared_ptr<CarrierEntitlementsInterface> cell,
                   std::shared_ptr<CarrierEntitlementsInterface> relay = nullptr);
  // Set by the product configuration's owner: a relay secondary answers the relayed controller
  // unless the cellular one is forced.
  static void setRelaySecondary(bool relaySecondary);
  // Called at static initialisation by the library that owns the controllers.
  using Maker = std::shared_ptr<CarrierEntitlementsInterface> (*)(bool forceCell);
  static void bindMaker(Maker maker);
};

// The REST server's endpoint for modules of this process (the null object without a REST
// server: a module stays unconnected).
using RestEndpointSource = vemo::object (*)();
void bindRestEndpoint(RestEndpointSource source);
vemo::object restEndpoint();

// The notification-dispatch thread's queue of legacy client events (queueServerNotification of
// the program layer, which binds it): from any thread, delivered by that thread in order. Texts
// are cut to 255, 255 and 1023 bytes. Without a binding the event is dropped.
using ServerNotificationQueue = void (*)(uint32_t event, uint32_t argCount, const int32_t* args, const uint8_t* uuid,
                                         const char* text1, const char* text2, const char* text3);
void bindServerNotificationQueue(ServerNotificationQueue queue);
void postServerNotification(uint32_t event, uint32_t argCount, const int32_t* args, const uint8_t* uuid,
                            const char* text1, const char* text2, const char* text3);

// The subscriber's MCC and MNC of the primary carrier bundle (SubscriberUtility of the radio
// library, which binds itself): each getter waits for the utility's queue. Unbound: empty.
struct SubscriberMccFacade {
  std::string (*getSubscriberMcc)();
  std::string (*getSubscriberMnc)();
  std::string (*getLastKnownSubscriberMcc)();
};
void bindSubscriberMccFacade(const SubscriberMccFacade* facade);  // not owned; null unbinds
std::string subscriberMcc();
std::string subscriberMnc();
std::string lastKnownSubscriberMcc();


// Call control as the lower subsystems ask it: whether an emergency call of the given call sub
// type is in progress (CallController of wd_call binds the radio module's call model). Unbound:
// no emergency call.
using EmergencyCallActiveQuery = bool (*)(uint32_t callSubType);
void bindEmergencyCallActiveQuery(EmergencyCallActiveQuery query);  // null unbinds
bool isEmergencyCallActiveForCallType(uint32_t callSubType);

// Whether Wi-Fi data is available now (the Wi-Fi data monitor's holder binds it; the named event
// "dataWifiAvailable" reports its changes). Unbound: false.
using DataWifiAvailability = bool (*)();
void bindDataWifiAvailability(DataWifiAvailability query);  // null unbinds
bool isDataWifiAvailable();

// Whether a call is in progress and whether it runs over IMS (the call-state model of the call
// library, which binds itself): each getter waits for the model's queue. Unbound: false.
struct CallStateFacade {
  bool (*isActive)();
  bool (*isVoIP)();
};
void bindCallStateFacade(const CallStateFacade* facade);  // not owned; null unbinds
bool callStateIsActive();
bool callStateIsVoIP();

// The relay's handoff metric of a call (by its UUID text and the call itself): 0 for a silent
// redial over CS, the call-status machine's value otherwise. Each submission is recorded as
// "<value> <uuid>" (the latest 64 are kept) and then handed to the submitter the relay
// subsystem binds (none: only the record).
using KeswoldHandoffMetricSubmitter = void (*)(int32_t value, const std::string& callUuid,
                                               const std::shared_ptr<Call>& call);
void bindKeswoldHandoffMetricSubmitter(KeswoldHandoffMetricSubmitter submitter);  // null: the stand-in
void submitKeswoldHandoffMetric(int32_t value, const std::string& callUuid, const std::shared_ptr<Call>& call);
// The record of the last 64 submissions, in order.
std::vector<std::string> copyKeswoldHandoffMetricsForTesting();

// A manual visual-voicemail push of `count` messages, for the visual-voicemail configuration
// (bound by the SMS library at static initialisation; unbound, nothing happens). Any thread.
void manualVVMEventPush(int32_t count);
void bindManualVVMEventPush(void (*push)(int32_t count));

// The mobile helper's heart-beat inactivity timer, switched through a new helper client: on for
// `seconds` (enable) or off. False when no client could be made or nothing is bound (the program
// layer binds it; tests without it switch nothing).
using HeartbeatTimerSwitch = bool (*)(bool enable, unsigned seconds);
void bindHeartbeatTimerSwitch(HeartbeatTimerSwitch heartbeat);
bool switchHeartbeatInactivityTimer(bool enable, unsigned seconds);

namespace entitlements {
// The entitlement types the carrier bundle of `source` and `bundleDomain` supports (the
// entitlements library binds its configuration accessor at static initialisation). Unbound:
// none.
using SupportedEntitlementsSource = EntitlementTypeSet (*)(int source, const std::string& bundleDomain);
void bindSupportedEntitlements(SupportedEntitlementsSource source);  // null unbinds
EntitlementTypeSet getSupportedEntitlements(int source, const std::string& bundleDomain);
}  // namespace entitlements
