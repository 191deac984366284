#pragma once
// Wi-Fi calling (VoWiFi) on the primary device (the phone): whether the service is active follows
// the user's switch, the carrier's VoWiFi entitlement (type 7) and the phone-services account
// status; each change is told to the IMS registration policy and followed by the switch metric
// (0x800EF). It answers the Wi-Fi calling capability's status and can-set questions and starts the
// carrier's on-demand provisioning.
//
//   auto wfc = WiFiCallingControl::create(owner);   // on the owner's queue, the owner outlives it
//   wfc->execute([w = wfc.get()] { w->init_sync(); });
//   std::optional<bool> on = WiFiCallingControl::readSwitchPreference();   // any thread
//
// The owner drives it: it forwards the entitlement events, bundle and subscriber changes and the
// interface calls; the control subscribes to nothing itself. Everything but readSwitchPreference
// runs on the owner's queue.

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "entitlements/EntitlementEventTypes.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesRecords.h"

class WiFiCallingControl : public hvu::SharedLoggable<WiFiCallingControl> {
 public:
  static constexpr uint32_t kSwitchMetricId = 0x800EF;
  static constexpr const char* kSwitchStatusKey = "switch.status";
  static constexpr const char* kEnableByDefaultKey = "EnableWiFiCallingByDefault";
  static constexpr const char* kProvisionWithSetEntitlementKey = "ProvisionWiFiCallingWithSetEntitlement";
  // The switch metric's value while the carrier does not allow the service.
  static constexpr uint32_t kSwitchMetricNotAllowed = 2;

  struct ServiceInfo {
    bool canSet = false;
    bool supported = false;
    bool allowed = false;
    hvu::ts::TsDictionarySharedRef info;  // null when not canSet
  };

  // On the owner's queue; `owner` is not owned and outlives the control.
  static std::shared_ptr<WiFiCallingControl> create(PhoneServicesControl* owner);

  // ---- on the owner's queue
  // The stored switch and the controller's cached VoWiFi result; registers the switch metric's
  // query. No refresh: the owner's start-up asks for one.
  void init_sync();
  void serviceRefresh(bool userAction, bool reprovisioning);
  void handleEntitlementUpdate(entitlements::EntitlementResult result);
  void handleSetEntitlementResponse(entitlements::EventCause cause,
                                    const std::shared_ptr<const entitlements::SetEntitlementResults>& results);
  void handleRestoredFromBackup();
  void handleSubscriberChange();
  void handleBundleChange();
  // A switch-on the carrier does not support is refused with a forced capability event.
  void setEnabled(bool on);
  // {active or activating, null}.
  PhoneServicesControl::ServiceAnswer isEnabled();
  ServiceInfo copyServiceInfo();
  // True when a set-entitlement request was started or is still outstanding.
  bool checkOnDemandProvisioningIfNeeded();
  void dumpState();
  bool isServiceAllowed() const;
  bool isServiceSupported() const;
  bool isSwitchOn(PSDeviceStatus status) const;
  void submitSwitchMetric();

  // Any thread: the stored switch as read from the preferences domain; absent unless a number,
  // else whether it is Enabled.
  static std::optional<bool> readSwitchPreference();

  // ---- read-only views, on the queue
  PSDeviceStatus deviceStatus_sync() const {
    assertSynchronized();
    return fDeviceStatus;
  }
  PSServiceStatus serviceStatus_sync() const {
    assertSynchronized();
    return fServiceStatus;
  }
  entitlements::EntitlementResult entitlementResult_sync() const {
    assertSynchronized();
    return fEntitlementResultForWiFiCalling;
  }
  bool awaitingSetEntitlement_sync() const {
    assertSynchronized();
    return fAwaitingSetEntitlement;
  }

 protected:
  explicit WiFiCallingControl(PhoneServicesControl* owner);

  PhoneServicesControl* fOwner;
  PSDeviceStatus fDeviceStatus = kDeviceStatusDefault;
  PSServiceStatus fServiceStatus = kServiceStatusDisabled;
  entitlements::EntitlementResult fEntitlementResultForWiFiCalling = entitlements::kEntitlementResultUnknown;
  bool fAwaitingSetEntitlement = false;
};
