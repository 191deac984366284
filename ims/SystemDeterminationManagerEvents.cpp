// The IMS registration manager's handlers of the daemon's named events: the application id, the
// RF band, QoS reports, calls, emergency callback mode and the notification SMS a CDMA network is
// owed. All run on the manager's queue.

#include "ims/SystemDeterminationManager.h"

#include <algorithm>
#include <cctype>

#include "Platform/Tessaline/TsArray.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/PhoneNumberEvents.h"
#include "Source/Events/SimInfoEvents.h"
#include "Source/Events/SimRefreshEvents.h"
#include "Source/Events/SubscriberEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SmsEvents.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ims/IMSClient.h"
#include "ims/IMSConfig.h"

namespace {

// One bit per data connection, so a mask that names several connections still matches as long as
// the IMS connection is among them.
constexpr uint32_t kImsConnectionMask = 1u << kDataConnectionIM;

const char* callMode(callList::SignalingMode mode) { return mode == callList::IMS ? "IMS" : "CS"; }

const char* bandName(RFBandType type) {
  switch (type) {
    case RFBandType::FDD: return "FDD";
    case RFBandType::TDD: return "TDD";
    default: return "Unknown";
  }
}

const char* signallingName(sms::NCNStatusSignalingType type) {
  switch (type) {
    case sms::kNCNStatusSignalingCS: return "CS";
    case sms::kNCNStatusSignalingPS: return "PS";
    case sms::kNCNStatusSignalingCSPS: return "CS-PS";
  }
  return "Unknown";
}

const char* callTypeName(sms::NCNStatusCallType type) {
  switch (type) {
    case sms::kNCNStatusCallE911Start: return "e911 Call Start";
    case sms::kNCNStatusCallE911End: return "e911 Call End";
    default: return "None";
  }
}

// Asked twice for the notification SMS: when it becomes pending, to decide whether the hysteresis
// timer may start, and again when that timer expires, because the data mode can have changed in
// between.
bool isNotificationSmsDataMode(DataMode mode) {
  return mode == kCDMA1x || mode == kCDMAEVDORev0 || mode == kCDMAEVDORevA || mode == kCDMAEVDORevB;
}

// Typed dictionary lookup that answers null for a null or non-dictionary `d`, for an absent key
// and for a value of another type. A lookup result can therefore be passed straight in as the next
// `d`, and callers may cast a non-null result to the type they asked for. The result is borrowed,
// so callers don't release it.
TsTypeRef valueOf(TsTypeRef d, const char* key, TsTypeID type) {
  if (!d || TsGetTypeID(d) != TsDictionaryGetTypeID()) return nullptr;
  TsTypeRef v = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(d), key);
  return v && TsGetTypeID(v) == type ? v : nullptr;
}

}  // namespace

// Connects the named events to the handlers below. Each slot is made for the manager's queue,
// which is what lets the handlers touch the manager's fields without a lock, and holds the manager
// only weakly.
void SystemDeterminationManager::subscribeToEvents_sync() {
  assertSynchronized();
  auto subscribe = [this](auto& event, auto handler) {
    std::weak_ptr<SystemDeterminationManager> weak = weak_from_this();
    event.connect(hvu::makeDispatchSlot(getQueue(),
                                        [weak, handler](auto&... args) {
                                          // The strong reference lasts for the whole handler call.
                                          // A delivery that is still queued when the manager goes
                                          // away finds the weak pointer empty and does nothing.
                                          if (std::shared_ptr<SystemDeterminationManager> self = weak.lock()) {
                                            hvu::LogTag tag;
                                            handler(*self, args...);
                                          }
                                        }),
                  std::weak_ptr<void>(shared_from_this()));
  };
  subscribe(event::ApplicationIDUpdate, [](SystemDeterminationManager& m, int id, int mask) {
    m.handleAppIDChanged_sync(id, mask);
  });
  subscribe(event::RFBandTypeChanged, [](SystemDeterminationManager& m, RFBandType type) {
    m.handleRFBandTypeChanged_sync(type);
  });
  subscribe(event::QoSEventReport, [](SystemDeterminationManager& m, const hvu::ts::TsSharedRef<TsDictionaryRef>& r) {
    m.handleQualityOfServiceEstablished_sync(r.get());
  });
  subscribe(event::active, [](SystemDeterminationManager& m) { m.handleCallActive_sync(); });
  subscribe(event::inactive, [](SystemDeterminationManager& m) { m.handleCallInactive_sync(); });
  subscribe(event::call::start, [](SystemDeterminationManager& m, callList::SignalingMode mode, PhoneNumberType type) {
    m.handleCallStarted_sync(mode, type);
  });
  subscribe(event::call::end, [](SystemDeterminationManager& m, callList::SignalingMode mode, PhoneNumberType type) {
    m.handleCallEnded_sync(mode, type);
  });
  subscribe(event::emergencyCallbackModeChanged,
            [](SystemDeterminationManager& m, bool on) { m.handleEmergencyCallbackModeChanged_sync(on); });
  subscribe(event::subscriber_mcc_mnc_computed, [](SystemDeterminationManager& m, const std::string& mcc,
                                                  const std::string& mnc) { m.subscriberMccMncComputed_sync(mcc, mnc); });
  // This event and CDMAPhoneNumberAvailable below are both connected, and useMDNFromCSIM picks one
  // of them: false takes the number from here, true from the other. The setting is read at each
  // delivery, so a changed setting applies from the next event on. The source not in use is logged
  // and dropped.
  subscribe(event::setting_phone_number_fetched,
            [](SystemDeterminationManager& m, const std::shared_ptr<ZIVPhoneNumber>& number) {
              if (!getProductConfiguration().supportsVoiceCall()) {
                HVU_LOG(m.fLogger, 50, "GSM MSISDN update: ignoring for secondary device");
                return;
              }
              HVU_LOG(m.fLogger, 50, "GSM MSISDN update");
              if (!imsconfig::useMDNFromCSIM()) m.handlePhoneNumberAvailable_sync(number);
            });
  subscribe(event::CDMAPhoneNumberAvailable,
            [](SystemDeterminationManager& m, const std::shared_ptr<ZIVPhoneNumber>& number) {
              if (!getProductConfiguration().supportsVoiceCall()) {
                HVU_LOG(m.fLogger, 50, "C2K MDN update: ignoring for secondary device");
                return;
              }
              HVU_LOG(m.fLogger, 50, "C2K MDN update");
              if (imsconfig::useMDNFromCSIM()) m.handlePhoneNumberAvailable_sync(number);
            });
  subscribe(event::sim_refresh, [](SystemDeterminationManager& m, subscriber::SimCard card) {
    m.handleSimRefresh_sync(card);
  });
  subscribe(event::xsim_info_ready, [](SystemDeterminationManager& m) { m.handleIsimInfoAvailable_sync(); });
  subscribe(event::DCNDeliveryStatus,
            [](SystemDeterminationManager& m, bool delivered) { m.handleDCNDeliveryStatus_sync(delivered); });
}

// The event is raised for other connections too. Without the mask test the id of another
// connection would overwrite the one kept for IMS.
void SystemDeterminationManager::handleAppIDChanged_sync(int applicationId, int connectionMask) {
  assertSynchronized();
  if (!(static_cast<uint32_t>(connectionMask) & kImsConnectionMask)) return;
  HVU_LOG(fLogger, 50, "handleAppIDChanged_sync: AppID = %d", applicationId);
  fApplicationId = static_cast<uint32_t>(applicationId);
}

void SystemDeterminationManager::handleRFBandTypeChanged_sync(RFBandType type) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleRFBandTypeChanged_sync: Type = %s", bandName(type));
  fRfBandType = static_cast<int32_t>(type);
}

// Walks the report as Flows[i] / RxFlowGranted / LTEQoSClassIdentifier / LTEQCI, and tells the IMS
// client once if at least one flow was granted QCI 1, the LTE class for conversational voice.
// Example: flows with QCI 5 and QCI 1, the latter with one filter for UDP port 50000 and one
// without a port, give a single call whose port list is [50000].
void SystemDeterminationManager::handleQualityOfServiceEstablished_sync(TsDictionaryRef report) {
  assertSynchronized();
  constexpr const char* kWhere = "handleQualityOfServiceEstablished: ";
  // The text goes in as an argument of "%s", not as the format itself, since the printed report
  // may contain percent signs.
  auto line = [this](const std::string& text) { HVU_LOG(fLogger, 10, "%s", text.c_str()); };
  if (!report) {
    HVU_LOG(fLogger, 80, "handleQualityOfServiceEstablished: got NULL report");
    return;
  }
  line(std::string(kWhere) + "report: " + TsDescription(report));
  TsTypeRef mask = valueOf(report, "ConnectionMask", TsNumberGetTypeID());
  if (!mask) {
    line(std::string(kWhere) + "no connectionMask, 5wi:1");
    return;
  }
  line(std::string(kWhere) + "ConnectionMask: " + TsDescription(mask) + " 5wi:1");
  // Checked before the flows are parsed: without a client there is nobody to report to. The
  // pointer is borrowed from the link and must not be released here.
  AgentClientRef client = fLink.client();
  if (!client) return;
  auto flows = static_cast<TsArrayRef>(valueOf(report, "Flows", TsArrayGetTypeID()));
  if (!flows) {
    line(std::string(kWhere) + "no Flows Array");
    return;
  }
  if (TsArrayGetCount(flows) == 0) {
    line(std::string(kWhere) + "no Flows in the array");
    return;
  }
  // `due` and `ports` are separate results. `due` alone decides whether the client is told; the
  // ports only add detail to what it is told.
  bool due = false;
  TsMutableArrayRef ports = TsArrayCreateMutable();
  for (TsIndex i = 0; i < TsArrayGetCount(flows); ++i) {
    const std::string at = " at index " + std::to_string(i);
    TsTypeRef flow = TsArrayGetValueAtIndex(flows, i);
    if (!flow || TsGetTypeID(flow) != TsDictionaryGetTypeID()) {
      line(std::string(kWhere) + "no Flows dictionary" + at);
      // A malformed flow ends the scan, while a well-formed flow of another class is merely
      // skipped. What earlier flows contributed is kept: if flow 0 has QCI 1 and flow 1 is no
      // dictionary, the client is still told about flow 0.
      break;
    }
    TsTypeRef granted = valueOf(flow, "RxFlowGranted", TsDictionaryGetTypeID());
    if (!granted) {
      line(std::string(kWhere) + "no RxFlowGranted dictionary" + at);
      break;
    }
    TsTypeRef classId = valueOf(granted, "LTEQoSClassIdentifier", TsDictionaryGetTypeID());
    if (!classId) {
      line(std::string(kWhere) + "no LTEQoSClassIdentifier dictionary" + at);
      break;
    }
    TsTypeRef qciValue = valueOf(classId, "LTEQCI", TsNumberGetTypeID());
    int64_t qci = 0;
    if (!qciValue || !TsNumberGetInt64(static_cast<TsNumberRef>(qciValue), &qci)) {
      line(std::string(kWhere) + "no LTEQCI number" + at);
      break;
    }
    if (qci != 1) {
      line(std::string(kWhere) + "LTEQCI number is " + std::to_string(qci) + " we need it to be QCI 1 for guaranteed QoS");
      continue;
    }
    // Set before the filters are looked at, so a QCI 1 flow with missing or empty filters still
    // counts as established QoS.
    due = true;
    auto filters = static_cast<TsArrayRef>(valueOf(granted, "RxFilter", TsArrayGetTypeID()));
    if (!filters) {
      line(std::string(kWhere) + "no RxFilter(s) in the dictionary" + at);
      continue;
    }
    if (TsArrayGetCount(filters) == 0) {
      line(std::string(kWhere) + "no RxFilter(s) in the array");
      continue;
    }
    // Unlike a malformed flow, a malformed filter costs only itself: the loop goes on to the next
    // one and collects whatever ports it can.
    for (TsIndex j = 0; j < TsArrayGetCount(filters); ++j) {
      const std::string filterAt = " for RxFilter at index " + std::to_string(j);
      TsTypeRef filter = TsArrayGetValueAtIndex(filters, j);
      if (!filter || TsGetTypeID(filter) != TsDictionaryGetTypeID()) {
        line(std::string(kWhere) + "no RxFilter(s) at index " + std::to_string(j));
        continue;
      }
      TsTypeRef port = valueOf(filter, "IpFilterUdpDestinationPort", TsDictionaryGetTypeID());
      if (!port) {
        line(std::string(kWhere) + "no IpFilterUdpDestinationPort dict" + filterAt);
        continue;
      }
      TsTypeRef number = valueOf(port, "Port", TsNumberGetTypeID());
      if (!number) {
        line(std::string(kWhere) + "no Port in IpFilterUdpDestinationPort" + filterAt);
        continue;
      }
      TsArrayAppendValue(ports, number);
    }
  }
  if (due) {
    auto info = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    // The key is left out when no port was found, so the client gets an empty dictionary and not
    // an empty list.
    if (TsArrayGetCount(ports) > 0) TsDictionarySetValueForKey(info.get(), "kQOSInfoPortList", ports);
    HVU_LOG(fLogger, 20, "handleQualityOfServiceEstablished: reporting QoS to Telephony");
    IMSClientQualityOfServiceEstablished(client, info.get());
  }
  // Balances the TsArrayCreateMutable above. The returns of this method all come before that
  // creation and the loops leave by break or continue, so this line is reached on each path that
  // made the array. A new return after the creation would leak it.
  TsRelease(ports);
}


void SystemDeterminationManager::handleCallActive_sync() {
  assertSynchronized();
  fOnVoiceCall = true;
  HVU_LOG(fLogger, 50, "UE is on a voice call");
}

// Runs the work that had to wait for the end of the calls: the TTY setting, a deferred proxy
// update, the registration block of a CS call, and the withdrawal of a voice registration that
// lost its connection. The two call flags are cleared first so that these steps no longer see a
// call.
void SystemDeterminationManager::handleCallInactive_sync() {
  assertSynchronized();
  fOnVoiceCall = false;
  fOnCSCall = false;
  HVU_LOG(fLogger, 50, "UE is not on a voice call");
  evaluateTTYMode_sync();
  // A proxy update can be held back for two independent reasons, a call or the context. The end of
  // the call removes only its own reason; the update runs now only if the context doesn't hold it
  // back as well.
  if (fPolicy.proxyDeferredByCall()) {
    fPolicy.setProxyDeferredByCall(false);
    if (!fPolicy.proxyDeferredByContext()) handleProxyUpdate_sync();
  }
  // handleCallStarted_sync clears this bit when a CS call starts on iWLAN. bit_sync changes the
  // bit and onRegMaskUp then has the policy act on it, so the bit has to be set first. When the
  // bit was never cleared the policy isn't bothered.
  if (!fPolicy.hasBit(kRegMaskAllowedWhileOnCSCall)) {
    HVU_LOG(fLogger, 50, "All calls ended. Hence, set the Mask");
    bit_sync(kRegMaskAllowedWhileOnCSCall, true);
    fPolicy.onRegMaskUp();
  }
  // Voice is still recorded as registered although the connectivity bit is down. Publishing "not
  // registered" with a service mask of 0 moves the services to CS now that no call is in the way.
  if (fPolicy.current().fRegistered && (fPolicy.current().fServiceMask & kServiceVoice) &&
      !fPolicy.hasBit(kRegMaskConnectivity)) {
    HVU_LOG(fLogger, 50, "handleCallInactive_sync: Switching transports to CS immediately as connection is unavailable ");
    fPolicy.notifyServicesOfRegistrationState(false, 0);
  }
}

// Only CS calls have an effect, and only outside emergency callback mode. If a notification SMS is
// owed, the number type sets its timing: WPS sends at once, Normal marks it pending and starts the
// hysteresis timer, and an emergency number sends the start message at once and leaves an end
// message owed.
void SystemDeterminationManager::handleCallStarted_sync(callList::SignalingMode mode, PhoneNumberType type) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "Voice Call started. Mode: %s, Type: %s", callMode(mode), asString(type));
  if (fInEcbm) return;
  if (mode == callList::CS) {
    fOnCSCall = true;
    // Asked before the de-registration further down, because the answer depends on the current
    // registration still carrying voice.
    if (shouldSendNotificationSms_sync()) {
      if (type == PhoneNumberType::WPS) {
        sendNotificationSms_sync(sms::kNCNStatusSignalingCS, sms::kNCNStatusCallNone);
      } else if (type == PhoneNumberType::Normal) {
        fNotificationSmsPending = true;
        // Started without looking at the data mode: fOnCSCall is already true, and the expiry
        // handler accepts a CS call in place of a CDMA data mode.
        startHysteresisTimer_sync();
      } else if (type == PhoneNumberType::Emergency || type == PhoneNumberType::Emergency_Test) {
        // Paid back in handleEmergencyCallbackModeChanged_sync, which sends the matching end
        // message when callback mode goes off.
        fEmergencyNotificationOwed = true;
        sendNotificationSms_sync(sms::kNCNStatusSignalingCS, sms::kNCNStatusCallE911Start);
      }
    }
    // De-registers if a registration is current or merely attempted, then blocks new ones by
    // clearing the bit. handleCallInactive_sync sets it again once the calls are over.
    if (fPolicy.onIWLan()) {
      if (fPolicy.attempted().fRegistered || fPolicy.current().fRegistered) fPolicy.deregister();
      bit_sync(kRegMaskAllowedWhileOnCSCall, false);
    }
  }
}

// Only logs. The state a call leaves behind is cleared by handleCallInactive_sync, which the
// separate `inactive` event drives.
void SystemDeterminationManager::handleCallEnded_sync(callList::SignalingMode mode, PhoneNumberType type) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "Voice Call ended. Mode: %s, Type: %s", callMode(mode), asString(type));
}

void SystemDeterminationManager::handleEmergencyCallbackModeChanged_sync(bool on) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "ECBM - %s", on ? "Enabled" : "Disabled");
  fInEcbm = on;
  // The flag is cleared before sending, so one emergency call yields one end message. Further
  // calls started during callback mode add nothing, since handleCallStarted_sync returns early
  // then.
  if (!on && fEmergencyNotificationOwed) {
    fEmergencyNotificationOwed = false;
    sendNotificationSms_sync(sms::kNCNStatusSignalingCS, sms::kNCNStatusCallE911End);
  }
}

// True only while the current registration carries voice and the core type is 3 or 4. Missing
// capabilities count as type 4, so in doubt the SMS is owed.
bool SystemDeterminationManager::shouldSendNotificationSms_sync() {
  assertSynchronized();
  if (!fPolicy.current().fRegistered || !(fPolicy.current().fServiceMask & kServiceVoice)) return false;
  std::shared_ptr<CapabilitiesHandler> capabilities = CapabilitiesHandler::instance();
  const int32_t core = capabilities ? capabilities->getCoreType() : 4;
  return core == 3 || core == 4;
}

void SystemDeterminationManager::startHysteresisTimer_sync() {
  assertSynchronized();
  // A running timer is left alone, so the delay counts from the first event. Restarting it on each
  // one could push the SMS back again and again.
  if (fHysteresisTimer.isRunning()) return;
  const uint32_t seconds = imsconfig::hysteresisTimeout();
  HVU_LOG(fLogger, 50, "Starting notification sms hysteresis timer [%u seconds] upon deregistration", seconds);
  fHysteresisTimer.start(seconds);
}

// Must be called while the current registration still shows voice, because
// shouldSendNotificationSms_sync reads it; afterwards the SMS would not count as owed. `line` is
// only the log text and may be null.
void SystemDeterminationManager::markNotificationSmsPending_sync(const char* line) {
  assertSynchronized();
  if (fInEcbm || !shouldSendNotificationSms_sync()) return;
  if (line) HVU_LOG(fLogger, 50, "%s", line);
  fNotificationSmsPending = true;
  // Outside a CDMA data mode the timer waits for one.
  if (isNotificationSmsDataMode(fPolicy.currentDataMode())) startHysteresisTimer_sync();
}

// Drops the flag and the timer together. A timer left running would keep startHysteresisTimer_sync
// from starting a full delay for the next pending SMS.
void SystemDeterminationManager::clearPendingNotificationSms_sync() {
  assertSynchronized();
  if (fNotificationSmsPending) HVU_LOG(fLogger, 50, "Clear pending notification sms flag");
  fNotificationSmsPending = false;
  if (fHysteresisTimer.isRunning()) {
    HVU_LOG(fLogger, 50, "Aborting pending notification sms. Cancelling hysteresis timer");
    fHysteresisTimer.cancel();
  }
}

// Clears what is pending first, so an SMS sent at once also replaces the delayed one and the timer
// can't send a second. It then triggers the SMS and takes registration down until
// handleDCNDeliveryStatus_sync reports back.
void SystemDeterminationManager::sendNotificationSms_sync(sms::NCNStatusSignalingType signalling,
                                                          sms::NCNStatusCallType call) {
  assertSynchronized();
  clearPendingNotificationSms_sync();
  HVU_LOG(fLogger, 50, "Sending Notification SMS[%s:%s]", signallingName(signalling), callTypeName(call));
  event::triggerDCN(signalling, call);
  // Registration waits for the delivery report.
  bit_sync(kRegMaskDCN, false);
  // Comes after the bit is cleared, so the policy already sees registration blocked when the
  // client is reset.
  fPolicy.resetClient();
  submitNotificationSmsMetric_sync(1, false);
}

// The country and network codes go into each sample, `rat` only into kind 0 and `delivered` only
// into kind 2. Callers may therefore pass placeholders for the others, as the kind 1 call does
// with false. Without a metrics connection the sample is dropped.
void SystemDeterminationManager::submitNotificationSmsMetric_sync(uint32_t kind, bool delivered, int32_t rat) {
  assertSynchronized();
  if (!kmd::metrics::connectionIfAny()) {
    HVU_LOG(fLogger, 20, "Sending getServerConnection failed ");
    return;
  }
  // A code that is not all digits counts as 0.
  auto number = [](const std::string& text) -> uint32_t {
    // Empty or non-digit text would make std::stoul throw or stop early, and the limit of three
    // characters keeps the value below 1000. "310" gives 310, "012" gives 12, and "31a" or an
    // empty code gives 0.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 0;
    return static_cast<uint32_t>(std::stoul(text));
  };
  const uint32_t mcc = number(fUsim.mcc);
  const uint32_t mnc = number(fUsim.mnc);
  kmd::metrics::submitWith<kmd::metrics::SoundUMB_REGUPDATE>(
      kNotificationSmsMetricId, [&](kmd::metrics::SoundUMB_REGUPDATE& m) {
        m.set_kind(kind);
        if (kind == 0) m.set_rat(rat);
        if (kind == 2) m.set_delivered(delivered);
        m.set_mcc(mcc);
        m.set_mnc(mnc);
      });
  HVU_LOG(fLogger, 20, "Kmd_NotificationSms submission ");
}

// Checks everything again, because the timer may have been started under conditions that no longer
// hold. If neither a CDMA data mode nor a CS call is present, nothing is sent and the pending flag
// stays set.
void SystemDeterminationManager::handleHysteresisExpired_sync() {
  assertSynchronized();
  if (!fNotificationSmsPending) {
    HVU_LOG(fLogger, 50, "No need to send notification sms. Not pending anymore.");
    return;
  }
  if (isNotificationSmsDataMode(fPolicy.currentDataMode()) || fOnCSCall) {
    sendNotificationSms_sync(sms::kNCNStatusSignalingCS, sms::kNCNStatusCallNone);
    return;
  }
  HVU_LOG(fLogger, 50,
          "Notification sms Hysteresis timed out but current DataMode [%s] is not a notification sms Data Mode AND we "
          "are not on a CS Call",
          asString(fPolicy.currentDataMode()));
}

void SystemDeterminationManager::handleDCNDeliveryStatus_sync(bool delivered) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleDCNDeliveryStatus_sync: DCN delivered successfully ? %d", delivered);
  submitNotificationSmsMetric_sync(2, delivered);
  // The block is lifted whether or not the SMS was delivered; waiting for a success would keep IMS
  // unregistered after a failed delivery. A report that arrives with the bit already set goes only
  // into the metric.
  if (!fPolicy.hasBit(kRegMaskDCN)) {
    bit_sync(kRegMaskDCN, true);
    fPolicy.onRegMaskUp();
  }
}

// An ISIM that is present but not readable gives false: its identities may still arrive, so the
// USIM doesn't take over yet. Absent gives true, readable without usable identities gives true,
// and usable gives false.
bool SystemDeterminationManager::usimStandsIn_sync() const {
  assertSynchronized();
  return !fIsim.present || (fIsim.readable && !ims::isUsable(fIsim));
}

// Takes the ISIM's own records when they are usable and not configured away, and otherwise the
// identities SDChooseIdentities derives. `readable` describes the ISIM in both cases, and the
// proxies stay empty in the second.
std::shared_ptr<subscriber::t_ims_info> SystemDeterminationManager::makeImsInfo_sync() {
  assertSynchronized();
  auto info = std::make_shared<subscriber::t_ims_info>();
  info->readable = fIsim.readable;
  if (ims::isUsable(fIsim) && !imsconfig::ignoreISIM()) {
    info->impi = fIsim.files.privateIdentity;
    info->impu = fIsim.files.publicIdentities;
    info->domain = fIsim.files.domain;
    info->proxies = fIsim.files.simProxies;
    return info;
  }
  SDRegistrationInputs in = registrationInputs_sync();
  // `in` is a copy, so emptying its ISIM part leaves fIsim untouched. It keeps an ignored or
  // unusable ISIM from being chosen after all.
  in.isim = {};
  const SDIdentities ids = SDChooseIdentities(in);
  info->impi = ids.privateIdentity;
  info->impu = ids.publicIdentities;
  info->domain = ids.domain;
  return info;
}

void SystemDeterminationManager::announceImsInfo_sync() {
  assertSynchronized();
  event::ims_info_ready(makeImsInfo_sync());
}

std::shared_ptr<subscriber::t_ims_info> SystemDeterminationManager::getImsInfo() {
  // Blocks the caller until the queue has built the answer. Code already on the queue uses
  // makeImsInfo_sync directly, since waiting for its own queue would deadlock.
  return executeSync([this] { return makeImsInfo_sync(); });
}

void SystemDeterminationManager::subscriberMccMncComputed_sync(const std::string& mcc, const std::string& mnc) {
  assertSynchronized();
  if (!getProductConfiguration().supportsVoiceCall()) {
    HVU_LOG(fLogger, 50, "Ignoring subscriberMccMncComputed_sync, MCC:%s, MNC:%s", mcc.c_str(), mnc.c_str());
    return;
  }
  HVU_LOG(fLogger, 50, "subscriberMccMncComputed_sync, MCC:%s, MNC:%s", mcc.c_str(), mnc.c_str());
  // Compared before the new codes are stored, and stored before the announcement, so listeners get
  // identities built from the current values. Repeated codes are not announced again, but the
  // fallback is still evaluated.
  const bool changed = fUsim.mcc != mcc || fUsim.mnc != mnc;
  fUsim.mcc = mcc;
  fUsim.mnc = mnc;
  if (changed && !fUsim.phoneNumber.getDialString().empty() && usimStandsIn_sync()) {
    HVU_LOG(fLogger, 50, "subscriberMccMncComputed_sync: sending USIM ims_info_ready.");
    announceImsInfo_sync();
  }
  evaluateUsimFallback_sync();
}

// Keeps kRegMaskSimFiles in step with the USIM when fallback is supported. The policy is told only
// when the bit really changes.
void SystemDeterminationManager::evaluateUsimFallback_sync() {
  assertSynchronized();
  if (!imsconfig::usimFallbackSupport()) return;
  if (SDUsimSufficient(fUsim)) {
    if (!fPolicy.hasBit(kRegMaskSimFiles)) {
      bit_sync(kRegMaskSimFiles, true);
      fPolicy.onRegMaskUp();
    }
    return;
  }
  // The USIM falls short, but an ISIM that is usable or not yet readable has the say over the bit,
  // so it stays as it is.
  if (fIsim.present && (!fIsim.readable || ims::isUsable(fIsim))) return;
  if (fPolicy.hasBit(kRegMaskSimFiles)) {
    bit_sync(kRegMaskSimFiles, false);
    fPolicy.onRegMaskDown();
  }
}

// A null number and one with an empty dial string are treated alike, as "no number". The
// dereference below relies on that: a non-empty `dial` can only come from a non-null `number`.
void SystemDeterminationManager::handlePhoneNumberAvailable_sync(const std::shared_ptr<ZIVPhoneNumber>& number) {
  assertSynchronized();
  const std::string dial = number ? number->getDialString() : std::string();
  bool changed = false;
  if (!dial.empty() && dial != fUsim.phoneNumber.getDialString()) {
    fUsim.phoneNumber = *number;
    HVU_LOG(fLogger, 50, "Received phone number: %s", dial.c_str());
    changed = true;
  } else if (dial.empty() && !fUsim.phoneNumber.getDialString().empty()) {
    fUsim.phoneNumber = ZIVPhoneNumber("");
    HVU_LOG(fLogger, 50, "Received no phone number: ");
    changed = true;
  }
  if (changed) {
    if (!fUsim.phoneNumber.getDialString().empty() && usimStandsIn_sync()) {
      HVU_LOG(fLogger, 50, "handlePhoneNumberAvailable_sync: sending USIM ims_info_ready.");
      announceImsInfo_sync();
    }
    // The client is reset when the number disappears as well as when it is replaced, because the
    // identities in use may have been built from the old one.
    fPolicy.resetClient();
  }
  evaluateUsimFallback_sync();
  const bool wasSet = fPolicy.hasBit(kRegMaskMSISDNPresent);
  // The bit records that the lookup has been answered, not that a number exists. A first event
  // without a number sets it and raises the mask; a second such event finds it set and nothing
  // changed, and leaves the policy alone.
  bit_sync(kRegMaskMSISDNPresent, true);
  if (!wasSet || changed) fPolicy.onRegMaskUp();
}

// Does nothing without a client. Callers send it only while kRegMaskAllowed is down.
void SystemDeterminationManager::sendSimInserted_sync() {
  assertSynchronized();
  AgentClientRef client = fLink.client();
  if (!client) return;
  auto events = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(events.get(), "kDeviceEventSimInserted", kTsBooleanTrue);
  IMSClientHandleDeviceEvents(client, events.get());
}

// After a SIM change, gives the current helper another chance: if it reports that resetUnsubscribe
// had something to reset, the policy evaluates the mask again. A missing helper is tolerated.
void SystemDeterminationManager::helperRetry_sync() {
  assertSynchronized();
  IMSConnectivityHelperInterface* helper = currentHelper_sync();
  if (helper && helper->resetUnsubscribe()) fPolicy.onRegMaskUp();
}

void SystemDeterminationManager::handleSimsChanged_sync(const rest::sims& list) {
  assertSynchronized();
  if (!getProductConfiguration().supportsVoiceCall()) {
    HVU_LOG(fLogger, 50, "handleSimsChanged_sync: ignoring for secondary device");
    return;
  }
  if (list.empty()) {
    HVU_LOG(fLogger, 50, "handleSimsChanged_sync: empty sim info.");
    return;
  }
  const rest::sim_record& sim = list.front();
  const auto state = static_cast<subscriber::SimState>(sim.fState);
  // The state arrives as a plain number, so its range is checked before the cast value is relied
  // on. A value past kSimStateInsertedBlank fits neither of the first two branches and ends in the
  // last one.
  const bool known = sim.fState <= subscriber::kSimStateInsertedBlank;
  if (known && subscriber::isSimPresent(state)) {
    // A SIM that is present but not ready changes nothing yet; the list published with the ready
    // state is the one acted on.
    if (state != subscriber::kSimStateReady) return;
    if (sim.fNp.empty()) {
      HVU_LOG(fLogger, 50, "handleSimsChanged_sync: no iSIM present.");
      fIsim = {};
      fPolicy.setBasebandUpdatesEnabled(false);
      fPolicy.initiateImsBringDown(false, false);
    } else {
      HVU_LOG(fLogger, 50, "handleSimsChanged_sync: iSIM present.");
      // Marks presence only. The files are read in handleIsimInfoAvailable_sync, which ignores its
      // event until this flag is set.
      fIsim.present = true;
    }
    // The property can be published again for the same card. Stopping on an unchanged IMSI avoids
    // a needless client reset.
    const bool changed = fUsim.imsi != sim.fImsi;
    fUsim.imsi = sim.fImsi;
    if (!changed) return;
    // The exact opposite of usimStandsIn_sync: the ISIM is present and either usable or not yet
    // readable.
    const bool isimDecides = fIsim.present && (!fIsim.readable || ims::isUsable(fIsim));
    // The USIM can't supply identities. Unless the ISIM decides, no source is left, so the bit
    // goes down and the policy is told.
    if (!imsconfig::usimFallbackSupport() || !SDUsimSufficient(fUsim)) {
      if (isimDecides) return;
      if (fPolicy.hasBit(kRegMaskSimFiles)) {
        bit_sync(kRegMaskSimFiles, false);
        fPolicy.onRegMaskDown();
      }
      return;
    }
    if (usimStandsIn_sync()) {
      if (!fPolicy.hasBit(kRegMaskSimFiles)) {
        bit_sync(kRegMaskSimFiles, true);
        fPolicy.onRegMaskUp();
      }
      if (!fUsim.phoneNumber.getDialString().empty()) {
        HVU_LOG(fLogger, 50, "handleSimsChanged_sync: sending ims_info_ready.");
        announceImsInfo_sync();
      }
    }
    fPolicy.resetClient();
    // With the ISIM deciding, the SIM-inserted event and the helper retry are left to
    // handleIsimInfoAvailable_sync, which does both once usable files have been read.
    if (isimDecides) return;
    if (!fPolicy.hasBit(kRegMaskAllowed)) sendSimInserted_sync();
  } else if (known && subscriber::isSimMissing(state)) {
    HVU_LOG(fLogger, 50, "handleSimsChanged_sync: sim removed.");
    fIsim = {};
    // Clearing the IMSI makes the next card count as changed, even when the same card is put back
    // in; otherwise the early return above would skip it.
    fUsim.imsi.clear();
    bit_sync(kRegMaskSimFiles, false);
    fPolicy.setBasebandUpdatesEnabled(false);
    fPolicy.initiateImsBringDown(false, false);
    if (!fPolicy.hasBit(kRegMaskAllowed)) sendSimInserted_sync();
  } else if (!fPolicy.hasBit(kRegMaskAllowed)) {
    sendSimInserted_sync();
  }
  helperRetry_sync();
}

void SystemDeterminationManager::handleSimRefresh_sync(subscriber::SimCard card) {
  assertSynchronized();
  if (!getProductConfiguration().supportsVoiceCall()) {
    HVU_LOG(fLogger, 50, "handleSimRefresh_sync: ignoring for secondary device");
    return;
  }
  HVU_LOG(fLogger, 50, "handleSimRefresh_sync: SIM refresh for card %s", asString(card));
  if (card != subscriber::kSimCardNp) return;
  fPolicy.setBasebandUpdatesEnabled(false);
  fPolicy.initiateImsBringDown(false, false);
  if (!fPolicy.hasBit(kRegMaskAllowed)) sendSimInserted_sync();
  helperRetry_sync();
}

void SystemDeterminationManager::handleIsimInfoAvailable_sync() {
  assertSynchronized();
  constexpr const char* kWhere = "handleIsimInfoAvailable_sync";
  HVU_LOG(fLogger, 50, "%s", kWhere);
  if (!getProductConfiguration().supportsVoiceCall()) {
    HVU_LOG(fLogger, 50, "%s: ignoring for secondary device", kWhere);
    return;
  }
  if (imsconfig::ignoreISIM()) {
    HVU_LOG(fLogger, 50, "%s: UE configured to ignore ISIM update", kWhere);
    return;
  }
  if (!fIsim.present) {
    HVU_LOG(fLogger, 50, "%s: ISIM is not present, ignore the update", kWhere);
    return;
  }
  // Taken before fIsim is replaced, because the step further down compares validity before and
  // after.
  const bool wasValid = ims::isUsable(fIsim);
  ims::IsimFilesState read;
  read.present = true;
  // The PCO proxies don't come from the subscriber's answer. Without carrying them over, the
  // comparison below would see a difference that isn't one, and storing the result would lose
  // them.
  read.files.pcoProxies = fIsim.files.pcoProxies;
  std::shared_ptr<SubscriberInterface> subscriber = getSubscriberInterface();
  // With no subscriber interface or no answer, `read` stays present but unreadable with empty
  // files, which counts as a change if files were known before.
  if (subscriber::ImsInfoRef info = subscriber ? subscriber->copyImsInfo(0, 0, 0, 0) : nullptr) {
    read.readable = info->readable;
    read.files.privateIdentity = info->impi;
    read.files.publicIdentities = info->impu;
    read.files.domain = info->domain;
    read.files.simProxies = info->proxies;
  }
  // An event without new content stops here, so an unchanged registration is not torn down.
  if (read == fIsim) {
    HVU_LOG(fLogger, 50, "%s: Received XSIM file update event but files didn't change", kWhere);
    return;
  }
  HVU_LOG(fLogger, 50, "%s: Present - %d", kWhere, read.present);
  HVU_LOG(fLogger, 50, "%s: Domain - %s", kWhere, read.files.domain.c_str());
  HVU_LOG(fLogger, 50, "%s: Private Identity - %s", kWhere, read.files.privateIdentity.c_str());
  for (const auto& id : read.files.publicIdentities) HVU_LOG(fLogger, 50, "%s: Public Identity - %s", kWhere, id.c_str());
  for (const auto& proxy : read.files.simProxies) HVU_LOG(fLogger, 50, "%s: Proxy - %s", kWhere, proxy.c_str());
  fIsim = read;
  // Proxies from the SIM satisfy the proxy condition on their own. This happens before validity is
  // judged, so it holds even if the identities turn out unusable.
  if (!read.files.simProxies.empty() && !fPolicy.hasBit(kRegMaskProxy)) {
    bit_sync(kRegMaskProxy, true);
    fPolicy.onRegMaskUp();
  }
  const bool nowValid = ims::isUsable(fIsim);
  // Only this combination leaves the registration alone. Valid to valid means different files, and
  // either change of validity changes the source of the identities, so those cases go on to the
  // bring-down.
  if (!wasValid && !nowValid) {
    HVU_LOG(fLogger, 50, "%s: XSIM files weren't and still aren't valid. Do nothing", kWhere);
    return;
  }
  // The new identities are used by a fresh registration.
  fPolicy.setBasebandUpdatesEnabled(false);
  fPolicy.initiateImsBringDown(false, false);
  if (nowValid) {
    if (!fPolicy.hasBit(kRegMaskAllowed)) sendSimInserted_sync();
    bit_sync(kRegMaskSimFiles, true);
    // Without a current helper there is no connection to retry, so the policy isn't raised here;
    // the bit is already set for a later evaluation.
    if (currentHelper_sync(false)) {
      helperRetry_sync();
      fPolicy.onRegMaskUp();
    }
    HVU_LOG(fLogger, 50, "%s: sending ims_info_ready.", kWhere);
  } else if (!fIsim.readable) {
    HVU_LOG(fLogger, 70, "%s: iSIM files not readable?", kWhere);
    return;
  } else if (!imsconfig::usimFallbackSupport() || !SDUsimSufficient(fUsim)) {
    if (fPolicy.hasBit(kRegMaskSimFiles)) {
      bit_sync(kRegMaskSimFiles, false);
      fPolicy.onRegMaskDown();
    }
    return;
  } else {
    fPolicy.onRegMaskUp();
    if (!fUsim.phoneNumber.getDialString().empty()) {
      HVU_LOG(fLogger, 50, "%s: sending USIM ims_info_ready.", kWhere);
    }
  }
  announceImsInfo_sync();
}
