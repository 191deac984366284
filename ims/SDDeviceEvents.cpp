// The IMS registration manager's handlers of the device's own events: TTY, low power, the radio
// going down, service failures, the serving network, subscription changes and the emergency
// state's exit. All run on the manager's queue.

#include "ims/SystemDeterminationManager.h"

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/LoggingEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "ims/IMSClient.h"
#include "ims/IMSConfig.h"

namespace {

const char* enabledName(bool on) { return on ? "Enabled" : "Disabled"; }

}  // namespace

// Connects the device events to handlers on the manager's queue. The manager must already be owned
// by a shared_ptr, since weak_from_this and shared_from_this are used here, so this can't run from
// its constructor.
void SystemDeterminationManager::subscribeToDeviceEvents_sync() {
  assertSynchronized();
  auto subscribe = [this](auto& event, auto handler) {
    std::weak_ptr<SystemDeterminationManager> weak = weak_from_this();
    event.connect(hvu::makeDispatchSlot(getQueue(),
                                        [weak, handler](auto&... args) {
                                          // An event waiting on the queue doesn't keep the manager
                                          // alive. If the manager is gone by the time the slot
                                          // runs, the event is dropped; otherwise the locked
                                          // pointer holds it until the handler returns.
                                          if (std::shared_ptr<SystemDeterminationManager> self = weak.lock()) {
                                            hvu::LogTag tag;
                                            handler(*self, args...);
                                          }
                                        }),
                  std::weak_ptr<void>(shared_from_this()));
  };
  subscribe(event::TTYModeChanged, [](SystemDeterminationManager& m, bool on) { m.handleTTYModeChanged_sync(on); });
  subscribe(event::controlServiceOnLowPowerModeTransistion,
            [](SystemDeterminationManager& m, bool lowPower) { m.handleDataLowPowerModeTransition_sync(lowPower); });
  subscribe(event::disabling, [](SystemDeterminationManager& m) { m.handleRadioDisabled_sync(); });
  // Only a true value counts as the radio going down; false is ignored and restores nothing.
  subscribe(event::WiFiOffInAirplaneMode, [](SystemDeterminationManager& m, bool off) {
    if (off) m.handleRadioDisabled_sync();
  });
  subscribe(event::serviceFailure, [](SystemDeterminationManager& m) { m.handleAPServiceFailure_sync(); });
  // The network's details are not used: each new serving network is simply an occasion for the
  // helper to retry.
  subscribe(event::newServingNetwork, [](SystemDeterminationManager& m, const MCCAndMNC&, RadioAccessTechnology, bool) {
    m.helperRetry_sync();
  });
  subscribe(event::subscriptionChanged, [](SystemDeterminationManager& m) { m.handleSubscriptionChanged_sync(); });
  auto bundle = [](SystemDeterminationManager& m, BundleChangeType type, const WirelessTechnologyList&,
                   BundleTechnologyType) { m.handleCarrierBundleChange_sync(type); };
  // A secondary device follows its own bundle event and gets no operator bundle subscription; the
  // handler for the carrier bundle is the same in both cases.
  if (getProductConfiguration().fIsSecondaryDevice) {
    subscribe(event::keswold_carrier_bundle_setup, bundle);
  } else {
    subscribe(event::carrier_bundle_setup, bundle);
    // The operator's bundle only changes what the feature offers.
    subscribe(event::operator_bundle_setup, [](SystemDeterminationManager& m, BundleChangeType type,
                                               const WirelessTechnologyList&, BundleTechnologyType) {
      if (type != kBundleChangeTypeNoChange) m.applyFeatureState_sync();
    });
  }
  subscribe(event::global_logging_enabled,
            [](SystemDeterminationManager& m, bool enabled) { m.applyGlobalLogging_sync(enabled); });
  subscribe(event::ziv_logging_enabled,
            [](SystemDeterminationManager& m, bool enabled) { m.applyLoggingState_sync(enabled); });
  subscribe(event::attemptedE911ExitOnImsDisabling,
            [](SystemDeterminationManager& m) { m.handleAttemptedE911Exit_sync(); });
}

// ---- TTY.

void SystemDeterminationManager::handleTTYModeChanged_sync(bool enabled) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "SystemDeterminationManager::handleTTYModeChanged_sync, TTY %s", enabledName(enabled));
  evaluateTTYMode_sync(enabled);
  // The client hears of the setting even when the evaluation above returned early because of a
  // call, so the mask and the client can differ until the next evaluation.
  setTTYModeForSipvale_sync(enabled);
}

void SystemDeterminationManager::evaluateTTYMode_sync() {
  assertSynchronized();
  evaluateTTYMode_sync(isTTYEnabled());
}

// Keeps kRegMaskTTY in step with the setting: the bit is set while TTY doesn't stand in the way of
// IMS. For example, if TTY goes on where IMS can't carry it, the bit is cleared and IMS brought
// down; a second such event finds the bit already clear and does nothing. Turning TTY off sets the
// bit again and lets the policy try to register.
void SystemDeterminationManager::evaluateTTYMode_sync(bool enabled) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "SystemDeterminationManager::evaluateTTYMode, TTY %s", enabledName(enabled));
  // A CS call is no IMS call: only "start" with the CS mode marks one.
  if (fOnVoiceCall && !fOnCSCall) {
    HVU_LOG(fLogger, 50, "SystemDeterminationManager::evaluateTTYMode is being ignored since we are on an active call");
    // The bit keeps its old value here, so a change made during an IMS call reaches the mask only
    // through a later evaluation.
    return;
  }
  if (!enabled || imsconfig::ttyIMSSupported()) {
    if (!fPolicy.hasBit(kRegMaskTTY)) {
      bit_sync(kRegMaskTTY, true);
      fPolicy.onRegMaskUp();
    }
    return;
  }
  if (fPolicy.hasBit(kRegMaskTTY)) {
    // The bit goes first, so that anything the bring-down checks already finds registration
    // blocked by TTY.
    bit_sync(kRegMaskTTY, false);
    fPolicy.initiateImsBringDown(false, false);
    fPolicy.onRegMaskDown();
  }
}

void SystemDeterminationManager::sendTTYMode_sync() {
  assertSynchronized();
  setTTYModeForSipvale_sync(isTTYEnabled());
}

// Without a client the setting is not stored for later; sendTTYMode_sync reads it afresh and can
// send it once a client exists.
void SystemDeterminationManager::setTTYModeForSipvale_sync(bool enabled) {
  assertSynchronized();
  AgentClientRef client = fLink.client();
  if (!client) return;
  HVU_LOG(fLogger, 50, "SystemDeterminationManager::setTTYModeForSipvale_sync %s", enabledName(enabled));
  auto info = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(info.get(), "kCallTTYEnabled", enabled ? kTsBooleanTrue : kTsBooleanFalse);
  IMSSetTTYMode(client, info.get());
}

// ---- Low power and the radio.

void SystemDeterminationManager::handleDataLowPowerModeTransition_sync(bool lowPower) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleDataLowPowerModeTransition - Low Power Mode = %d", lowPower);
  // The two directions differ: entering low power runs the bring-down even if the bit was already
  // clear, while leaving it acts only if the bit was clear, so a repeated "off" starts no further
  // registration attempt.
  if (lowPower) {
    bit_sync(kRegMaskPower, false);
    fPolicy.initiateImsBringDown(false, false);
  } else if (!fPolicy.hasBit(kRegMaskPower)) {
    bit_sync(kRegMaskPower, true);
    fPolicy.onRegMaskUp();
  }
}

void SystemDeterminationManager::handleRadioDisabled_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "Radio disabled");
  HVU_LOG(fLogger, 50, "Updating regTime  Radio disabled\n");
  // The registration time is settled before anything below can change the registration or the
  // transport.
  registrationTimeRadioDisabled_sync();
  // Only a registration carried by the baseband ends with the radio; one over another transport
  // stays up. Updates to the baseband are turned off first, so the bring-down already runs with
  // them suppressed.
  if (fPolicy.transport() == kDataContextBB) {
    fPolicy.setBasebandUpdatesEnabled(false);
    fPolicy.initiateImsBringDown(false, false);
  } else {
    HVU_LOG(fLogger, 50, "Do not de-register since we are not using Celluar as transport");
  }
  // Only the subscription is reset: with the radio going down nothing registers now.
  if (IMSConnectivityHelperInterface* helper = currentHelper_sync()) (void)helper->resetUnsubscribe();
  AgentClientRef client = fLink.client();
  // The airplane mode event goes to the client whichever transport is in use. A missing client
  // skips only this last step.
  if (!client) return;
  auto events = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(events.get(), "kDeviceEventAirplaneModeToggled", kTsBooleanTrue);
  IMSClientHandleDeviceEvents(client, events.get());
}

// ---- Service failure, subscription and the emergency state.

void SystemDeterminationManager::handleAPServiceFailure_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleAPServiceFailure_sync");
  fPolicy.resetClient();
  // Reports no services under the data mode of the last attempt, which can differ from the
  // network's present mode.
  fPolicy.updateBasebandStatus(fPolicy.attempted().fDataMode, 0);
}

// Lets a subscription change go on only when no registration stands in its way: at once if nothing
// is registered, otherwise after the bring-down.
void SystemDeterminationManager::handleSubscriptionChanged_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleSubscriptionChanged_sync: Suppress IMS status update to Baseband");
  fPolicy.setBasebandUpdatesEnabled(false);
  if (fPolicy.current().fRegistered) {
    // The bring-down tells the subscription to go on once it is past the registration.
    fPolicy.setSubscriptionChangeWaiting(true);
    fPolicy.initiateImsBringDown(false, false);
    // Returning here keeps the subscription from being told to proceed while the old registration
    // is still being taken down.
    return;
  }
  fBridge.proceedWithSubscriptionChange();
}

void SystemDeterminationManager::handleAttemptedE911Exit_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "E911 state exit has been attempted. Proceeding to disable IMS");
  // The event itself carries no state, so the feature state is worked out again, by the same route
  // as after an operator bundle change.
  applyFeatureState_sync();
}
