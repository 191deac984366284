/*
 * Turns a mask of registration conditions into PDN activation, IMS registration requests and
 * bring-down, all carried out through Actions. Callers change bits and then ask for an evaluation
 * with onRegMaskUp or onRegMaskDown. A sent request fills fAttempted; the daemon's answer returns
 * through handleRegistrationActive or handleRegistrationTerminated, which move fCurrent, and
 * fLastRegistered and fNotified follow from there. Unforced bring-down of a live registration
 * takes two passes: the first sends the de-registration and sets fDeregistering, and the
 * termination event then runs the forced pass that takes the PDN down.
 */
#include "ims/SDRegistrationPolicy.h"

#include <algorithm>

#include "Source/Base/ModuleLoggers.h"
#include "ims/SDRegistrationMessages.h"

namespace {

void logLine(int level, const std::string& text) {
  // The text goes in as an argument, so a percent sign in it is not read as a format.
  HVU_LOG(makeNamedLogger("5wi"), level, "%s", text.c_str());
}
void logLine(const std::string& text) { logLine(50, text); }

// onRegMaskUp refreshes the baseband only for these modes; in any other mode the records keep the
// old one.
bool isImsDataMode(DataMode mode) {
  switch (mode) {
    case kGPRS: case kEDGE: case kWCDMA: case kHSDPA: case kHSUPA: case keHRPD: case kLTE: case kLTEiTech:
      return true;
    default:
      return false;
  }
}

}  // namespace

TsMutableDictionaryRef SDRegistrationPolicy::Actions::createRegistrationParams(Request request, uint64_t services,
                                                                            bool onIWLan) {
  // Initial and updated requests get the same dictionary here; limited access carries no service
  // mask.
  return request == Request::kLimitedAccess ? SDCreateLimitedAccessParams(onIWLan)
                                            : SDCreateRegistrationParams(services, onIWLan);
}

void SDRegistrationPolicy::setBit(SDRegMaskBit bit, bool on) {
  if (on) {
    fMask |= regMaskBit(bit);
  } else {
    fMask &= ~regMaskBit(bit);
  }
  logLine(regMaskLine(fMask, bit));
}

// With zero services and keepPrefBit set, the Pref bit stays as it was, so the mask can still
// qualify while fImsPref is 0.
void SDRegistrationPolicy::setImsPref(uint64_t services, bool keepPrefBit) {
  fImsPref = services;
  if (services != 0) {
    setBit(kRegMaskPref, true);
  } else if (!keepPrefBit) {
    setBit(kRegMaskPref, false);
  }
}

void SDRegistrationPolicy::onRegMaskUp() {
  if (fDeregistering) {
    logLine("OnRegMaskUp: We are in the process of deregistering and bringing down the PDN. Don't do anything here");
    return;
  }
  const bool pdn = qualifiedToBringupPDN();
  const bool reg = qualifiedToRegister();
  logLine("OnRegMaskUp: IMSRegistered[" + std::to_string(fCurrent.fRegistered) + "] qualifiedToBringupPDN[" +
          std::to_string(pdn) + "] qualifiedToRegister[" + std::to_string(reg) + "]");
  if (!fCurrent.fRegistered) {
    // The PDN rule needs the DataContext bit clear and the registration rule needs it set, so both
    // are never true together: mask 0x7F activates the PDN, 0x1FFF registers.
    if (pdn) {
      fActions.activatePDN();
    } else if (reg) {
      sendRegistration();
    }
    return;
  }
  if (!reg) return;
  // sendDeRegistration clears fAttempted but leaves fCurrent registered until the daemon answers,
  // so this combination marks a de-registration in flight.
  if (!fAttempted.fRegistered) {
    logLine("Ignore trigger to register since de-registration is in-flight and Sipvale hasn't responded yet");
  } else if (fAttempted.fServiceMask != fImsPref) {
    sendReRegistration();
  } else if (fAttempted.fRegistered == fLastRegistered.fRegistered &&
             fAttempted.fServiceMask == fLastRegistered.fServiceMask) {
    if (isImsDataMode(fCurrentDataMode)) {
      fAttempted.fDataMode = fCurrentDataMode;
      // recordCurrent rather than setCurrentState, as the services are unchanged and need no new
      // announcement. It also copies the mode into fLastRegistered, which the next line reads.
      recordCurrent(fCurrentDataMode, true, fAttempted.fServiceMask);
      updateBasebandStatus(fLastRegistered.fDataMode, fLastRegistered.fServiceMask);
    }
  } else {
    logLine("No baseband update needed here as we are in the process of registration refresh");
    logLine(fAttempted.snapshot());
    logLine(fLastRegistered.snapshot());
  }
}

// The client is reset first, so fCurrent is already unregistered when the PDN is asked for again.
// Losing only the DataContext bit leads to a new activation; losing any of bits 0 to 6 leads to a
// report of no services.
void SDRegistrationPolicy::onRegMaskDown() {
  logLine("OnRegMaskDown");
  resetClient();
  if (qualifiedToBringupPDN()) {
    fActions.activatePDN();
  } else {
    reportNotRegistered();
  }
}

void SDRegistrationPolicy::sendRegistration() {
  // Clearing the record first means a failed send leaves nothing outstanding, and the failure
  // report carries the present data mode.
  fAttempted = {"ATTEMPTED", fCurrentDataMode, false, 0};
  // Ends the silence applyFeatureState imposes during a bring-down. It has to come before the
  // failure paths, whose reports would otherwise be dropped.
  fBasebandUpdates = true;
  // registerNow gets here without the mask's evaluation, so the Daemon bit is checked again.
  if (!fActions.hasClient() || !hasBit(kRegMaskDaemon)) {
    logLine("Client not valid");
    reportNotRegistered();
    return;
  }
  if (!fActions.sendRegistration(fImsPref)) {
    logLine("Failed to send Registration request");
    reportNotRegistered();
    return;
  }
  fResetNeeded = true;
  logLine("Sent Registration request");
  fActions.startThresholdTimer();
  // Stays true after the daemon confirms, too; handleRegistrationActive and the refresh check in
  // onRegMaskUp both depend on that.
  fAttempted.fRegistered = true;
  fAttempted.fServiceMask = fImsPref;
  logLine(fAttempted.snapshot());
}

// Unlike sendRegistration, this keeps the earlier flag and service mask in fAttempted until the
// new request has gone out.
void SDRegistrationPolicy::sendReRegistration() {
  fAttempted.fDataMode = fCurrentDataMode;
  fBasebandUpdates = true;
  if (!fActions.hasClient()) {
    logLine("Client not valid");
    reportNotRegistered();
    return;
  }
  if (!fActions.sendReRegistration(fImsPref)) {
    logLine("Failed to send Re-Registration request for Services = " + servicesString(fImsPref));
    reportNotRegistered();
    return;
  }
  logLine("Send Re-Registration request");
  fActions.startThresholdTimer();
  fAttempted.fRegistered = true;
  fAttempted.fServiceMask = fImsPref;
  logLine(fAttempted.snapshot());
  // Only the services kept across the refresh stay announced.
  notifyServicesOfRegistrationState(true, fAttempted.fServiceMask & fNotified.fServiceMask);
}

// Follows termination reason 2, after fCurrent was cleared; setting fAttempted again lets the
// later active event be accepted.
void SDRegistrationPolicy::sendLimitedAccessRegistration() {
  fAttempted.fDataMode = fCurrentDataMode;
  if (!fActions.hasClient()) {
    logLine("Client not valid");
    reportNotRegistered();
    return;
  }
  if (!fActions.sendLimitedAccessRegistration(fImsPref)) {
    logLine("Failed to send Registration request for LimitedAccess Services");
    reportNotRegistered();
    return;
  }
  logLine("Sent LimitedAccess Registration request");
  fActions.startThresholdTimer();
  fAttempted.fRegistered = true;
  fAttempted.fServiceMask = fImsPref;
  logLine(fAttempted.snapshot());
}

void SDRegistrationPolicy::sendDeRegistration() {
  // Services hear of the loss before the request leaves. The termination's own notification is
  // then dropped as a repeat.
  notifyServicesOfRegistrationState(false, 0);
  fAttempted.fRegistered = false;
  fAttempted.fServiceMask = 0;
  if (fActions.hasClient()) {
    fActions.sendDeRegistration();
    logLine("Sent Deregistration request");
    logLine(fAttempted.snapshot());
  }
}

void SDRegistrationPolicy::resetClient() {
  if (!fResetNeeded) {
    logLine("client already reset");
    return;
  }
  // The reset waits for the daemon's answer; the forced bring-down clears fDeregistering and then
  // calls here again.
  if (fDeregistering) {
    logLine("Deregistration in progress. Don't reset yet");
    return;
  }
  logLine("Resetting client");
  // Cleared before the actions run, so a nested call would stop at the first check.
  fResetNeeded = false;
  fProxyDeferredByCall = false;
  fProxyDeferredByContext = false;
  logLine("Reset call based pending proxy update flag since updated proxy list will be used in an initial register after reset");
  logLine("Reset context based pending proxy update flag since updated proxy list will be used in an initial register after reset");
  setCurrentState(fAttempted.fDataMode, false, 0);
  if (fActions.hasClient() && hasBit(kRegMaskDaemon)) fActions.resetClientState();
  fAttempted.fRegistered = false;
  fAttempted.fServiceMask = 0;
  logLine(fAttempted.snapshot());
}

// Also clears fDeregistering when no shutdown is held, which the forced bring-down relies on.
void SDRegistrationPolicy::letShutdownContinue() {
  fDeregistering = false;
  if (fShutdownHeld) {
    fShutdownHeld = false;
    logLine("Letting ShutDown continue");
    fActions.releaseShutdown();
  }
}

// Unforced, a live or outstanding registration is first de-registered and the method returns
// early, leaving the PDN and any waiting subscription change to the forced pass. Forced,
// everything comes down at once.
void SDRegistrationPolicy::initiateImsBringDown(bool force, bool withShutdown) {
  logLine("Initiating IMS bring down procedure: Force ? " + std::to_string(force));
  if (force) {
    // Must come before resetClient, which refuses to work while fDeregistering is set.
    letShutdownContinue();
    resetClient();
    if (hasBit(kRegMaskDataContext)) fActions.deactivatePDN();
  } else {
    if (fDeregistering) {
      logLine("De-registration is in progress. Wait for it to complete before bringing down the PDN");
      return;
    }
    if (fAttempted.fRegistered || fCurrent.fRegistered) {
      // Set before the request goes out, so that the termination finds it and finishes the
      // bring-down.
      fDeregistering = true;
      if (withShutdown) {
        logLine("Holding off ShutDown for deregistration");
        // A group held before stays held: the stage waits for both.
        if (!fShutdownHeld) {
          fShutdownHeld = true;
          fActions.holdShutdown();
        }
      }
      sendDeRegistration();
      return;
    }
    // With the PDN up, a waiting feature change stays pending for announceWaitingFeatureChange;
    // without one, it is announced here.
    if (hasBit(kRegMaskDataContext)) {
      fActions.deactivatePDN();
    } else if (fFeatureChangeWaiting) {
      fFeatureChangeWaiting = false;
      announceFeatureChange();
    }
  }
  if (fSubscriptionChangeWaiting) {
    fSubscriptionChangeWaiting = false;
    fActions.proceedWithSubscriptionChange();
  }
}

void SDRegistrationPolicy::handleRegistrationActive(bool hasServices, uint64_t daemonServices) {
  const uint64_t reported = swapDaemonServiceMask(hasServices ? daemonServices : 0);
  logLine("handleRegistrationActive: Service Masks - " + servicesString(reported));
  // The daemon may grant fewer services than requested but no others: attempted 3 accepts 1, while
  // attempted 1 rejects 3 because 3 & ~1 is 2. An event that arrives after a de-registration was
  // sent also stops here.
  if (!fAttempted.fRegistered || (reported & ~fAttempted.fServiceMask) != 0) {
    logLine("handleRegistrationActive: Ignoring event due to mismatch with attempted - " + servicesString(reported));
    logLine(fAttempted.snapshot());
    logLine(registrationSnapshotLine("REPORTED", true, reported));
    return;
  }
  // Uses the data mode stored with the attempt, which may differ from fCurrentDataMode by now.
  // This call also fills fLastRegistered for the baseband update that follows.
  setCurrentState(fAttempted.fDataMode, true, reported);
  updateBasebandStatus(fLastRegistered.fDataMode, fLastRegistered.fServiceMask);
}

void SDRegistrationPolicy::handleRegistrationTerminated(const Termination& t) {
  logLine("handleRegistrationTerminated: Reason - " + std::string(registrationTerminationReasonName(t.fReason)) +
          ", retryAfter = " + std::to_string(t.fRetryAfter) + ", networkAware = " + std::to_string(t.fNetworkAware) +
          ", flushPackets = " + std::to_string(t.fFlushPackets));
  if (t.fFlushPackets) fActions.dropImsPackets();
  fActions.registrationTerminated(t.fNetworkAware);
  // Every reason ends the current registration, but fLastRegistered keeps its values.
  setCurrentState(fAttempted.fDataMode, false, 0);
  switch (t.fReason) {
    case 0:
    case 1:
      reportNotRegistered();
      break;
    case 2:
      logLine("initiate LimitedAccess mode registration");
      sendLimitedAccessRegistration();
      break;
    case 3:
      if (hasBit(kRegMaskAllowed)) {
        setBit(kRegMaskAllowed, false);
        // With Allowed cleared the PDN can't qualify, so onRegMaskDown afterwards only reports no
        // services.
        initiateImsBringDown(true, false);
        onRegMaskDown();
      }
      break;
    case 4:
      reportNotRegistered();
      fActions.resetBaseband("Resetting baseband due to Media QMI requests timing out");
      break;
    case 5:
      logLine("No WiFi support in country of origination");
      fActions.disableCountry();
      break;
    default:
      break;
  }
  // Announced here because the forced bring-down below doesn't look at this flag.
  if (fFeatureChangeWaiting) {
    fFeatureChangeWaiting = false;
    announceFeatureChange();
  }
  // Second pass of an unforced bring-down; reason 3 may already have run it and cleared the flag.
  if (fDeregistering) initiateImsBringDown(true, false);
}

void SDRegistrationPolicy::recordCurrent(DataMode mode, bool registered, uint64_t services) {
  fCurrent.fDataMode = mode;
  fCurrent.fRegistered = registered;
  fCurrent.fServiceMask = services;
  logLine(fCurrent.snapshot());
  fActions.currentStateRecorded(fCurrent);
  fActions.setDeactivateDelay(registered);
  // Only success updates fLastRegistered and stops the threshold timer; after a failure the timer
  // runs on.
  if (registered) {
    logLine("UE is Registered for " + servicesString(services) + " on " +
            (fOnIWLan ? std::string("iWLAN") : std::string(asString(mode))));
    fLastRegistered.fDataMode = mode;
    fLastRegistered.fRegistered = true;
    fLastRegistered.fServiceMask = services;
    logLine(fLastRegistered.snapshot());
    fActions.cancelThresholdTimer();
  } else {
    logLine("UE is not Registered");
  }
}

void SDRegistrationPolicy::setCurrentState(DataMode mode, bool registered, uint64_t services) {
  // Saved before recordCurrent overwrites them, for the comparison at the end.
  const bool wasRegistered = fCurrent.fRegistered;
  const uint64_t oldServices = fCurrent.fServiceMask;
  recordCurrent(mode, registered, services);
  notifyServicesOfRegistrationState(fCurrent.fRegistered, fCurrent.fServiceMask);
  if (wasRegistered != registered || (registered && oldServices != services)) fActions.currentStateChanged(registered);
}

void SDRegistrationPolicy::announceWaitingFeatureChange() {
  if (!fFeatureChangeWaiting) return;
  fFeatureChangeWaiting = false;
  announceFeatureChange();
}

void SDRegistrationPolicy::notifyServicesOfRegistrationState(bool registered, uint64_t services) {
  // While unregistered the service mask is ignored, so (false, 3) after (false, 0) counts as a
  // repeat.
  if (registered == fNotified.fRegistered && (!registered || services == fNotified.fServiceMask)) {
    logLine("SystemDeterminationManager::notifyServicesOfRegistrationState previous state same as current, isWifi: " +
            std::to_string(fOnIWLan));
    return;
  }
  fActions.publishRegistrationState(registered, services, fOnIWLan);
  fNotified.fDataMode = fCurrent.fDataMode;
  fNotified.fRegistered = registered;
  fNotified.fServiceMask = services;
  logLine(fNotified.snapshot());
}

void SDRegistrationPolicy::updateBasebandStatus(DataMode mode, uint64_t services) {
  if (!fBasebandUpdates) return;
  if (fOnIWLan) {
    logLine("iWLAN mode. No baseband status update required");
    return;
  }
  logLine("Informing baseband of status - DataMode:" + std::string(asString(mode)) +
          ", Services: " + servicesString(services));
  fActions.updateImsStatus(mode, services);
}

void SDRegistrationPolicy::announceFeatureChange() {
  // Both masks start at -1, which can't equal a computed mask, so the first applyFeatureState
  // always announces; the clamp keeps -1 from getting out.
  fActions.imsFeatureChanged(std::max<int64_t>(fCellularFeatureMask, 0), std::max<int64_t>(fWifiFeatureMask, 0));
}

// Clearing the preference also drops the Pref bit, so neither the PDN nor registration qualifies
// until services are set again.
void SDRegistrationPolicy::resetServiceMasks() {
  setImsPref(0, false);
  fActions.resetHelperServiceMasks();
}

void SDRegistrationPolicy::applyFeatureState(const FeatureInputs& in) {
  const bool voLTE = in.fVoLTEUserPref && in.fVoLTENetworkSupport;
  if (voLTE != fVoLTEFeature) {
    logLine(std::string("VoLTE feature is turned ") + (voLTE ? "ON" : "OFF"));
    fVoLTEFeature = voLTE;
    fActions.voLTEFeatureChanged(voLTE);
  }
  const SDFeatureInputs rules{voLTE, in.fVoWiFiSupport, in.fDisabledCountry, in.fSmsOverImsNonVoLTE, in.fHasHelper};
  // The leading colons pick the free function, which the member of the same name would otherwise
  // hide.
  const bool on = ::imsFeatureOn(rules);
  const auto [cellular, wifi] = featureServiceMasks(rules);
  const std::string featureLine = std::string("IMS Feature: ") + (on ? "ON" : "OFF") +
                                  ", VoLTE User pref: " + std::to_string(in.fVoLTEUserPref) +
                                  ", VoLTE Network support: " + std::to_string(in.fVoLTENetworkSupport) +
                                  ", VoWiFi Feature support: " + std::to_string(in.fVoWiFiSupport) +
                                  ", VoWiFi Supported in country of origination: " +
                                  std::to_string(!in.fDisabledCountry) + ", SMS: " + std::to_string(in.fSmsOverImsNonVoLTE);
  if (on == fImsFeatureOn) {
    logLine(std::string("IMS Feature is already ") + (on ? "ON" : "OFF"));
    logLine(featureLine);
    if (cellular == fCellularFeatureMask && wifi == fWifiFeatureMask) return;
    // Only the mask of the access in use forces a bring-down: on iWLAN, cellular going from 3 to 2
    // is merely announced.
    const bool inUseChanged = fOnIWLan ? wifi != fWifiFeatureMask : cellular != fCellularFeatureMask;
    // Stored first, so that a bring-down that completes at once announces the new masks.
    fCellularFeatureMask = cellular;
    fWifiFeatureMask = wifi;
    if (inUseChanged) {
      resetServiceMasks();
      // Set before the bring-down, which announces at once and clears it when there is neither a
      // registration nor a PDN.
      fFeatureChangeWaiting = true;
      fBasebandUpdates = false;
      initiateImsBringDown(false, false);
    } else {
      announceFeatureChange();
    }
    return;
  }
  fCellularFeatureMask = cellular;
  fWifiFeatureMask = wifi;
  logLine(std::string("IMS Feature is turned ") + (on ? "ON" : "OFF"));
  logLine(featureLine);
  fImsFeatureOn = on;
  // Kept apart from fFeatureChangeWaiting, which may already be cleared if the bring-down
  // completes inside the call; testing the member would then announce twice.
  bool waiting = false;
  if (on) {
    if (!fActions.hasClient()) fActions.createClient();
    setBit(kRegMaskEnabled, true);
    resetServiceMasks();
  } else {
    setBit(kRegMaskEnabled, false);
    if (fAttempted.fRegistered || fCurrent.fRegistered) {
      fFeatureChangeWaiting = waiting = true;
      fBasebandUpdates = false;
      initiateImsBringDown(false, false);
    } else {
      // Nothing needs to come down, so the announcement below replaces any earlier waiting one.
      fFeatureChangeWaiting = false;
    }
  }
  if (!waiting) announceFeatureChange();
  fActions.imsFeatureSwitched(on, fVoLTEFeature);
}

bool SDRegistrationPolicy::updateTransportType(std::optional<DataContextType> fromHelper) {
  const DataContextType old = fTransport;
  if (fromHelper) {
    fTransport = *fromHelper;
    // Published on each helper report, even when the transport is the same; transportChanged fires
    // only on a difference.
    fActions.publishRegistrationMode(fOnIWLan, fTransport);
  }
  if (fTransport == kDataContextUnknown) {
    logLine(std::string("In ") + (fOnIWLan ? "IWLAN" : "VoLTE") + " mode with unknown transport type");
  }
  if (fTransport == old) return false;
  logLine(std::string("IMS transport type change ") + asString(old) + " -> " + asString(fTransport));
  fActions.transportChanged(fOnIWLan, fTransport);
  return true;
}

// Only the baseband is told. fAttempted stays outstanding, so a late active event is still
// accepted.
void SDRegistrationPolicy::handleRegistrationThresholdExpired(uint32_t seconds) {
  logLine(70, "Registration didn't succeed in " + std::to_string(seconds) + " seconds. Inform Baseband");
  reportNotRegistered();
}
