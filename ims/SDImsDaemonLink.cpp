/*
 * Connects the registration policy with the telephony daemon in both directions. Daemon callbacks
 * arrive through a static function, are checked to be on the queue and become calls on the policy,
 * while authentication challenges go to the actions object. The policy's requests go out through
 * the send methods. The client has to be created before the daemon reports ready, because
 * subscribing needs it. Ready sets the daemon bit in the registration mask, and a crash clears it
 * but keeps the client.
 */
#include "ims/SDImsDaemonLink.h"

#include "Source/Base/ModuleLoggers.h"
#include "ims/IMSClient.h"
#include "ims/SDRegistrationMessages.h"

namespace {

void logLine(int level, const std::string& text) { HVU_LOG(makeNamedLogger("5wi"), level, "%s", text.c_str()); }
void logLine(const std::string& text) { logLine(50, text); }

// The daemon's events the policy follows, subscribed once per client.
constexpr IMSClientEvent kSubscribed[] = {EventRegistrationActive, EventRegistrationTerminated,
                                          EventRegistrationError,  EventAuthenticate,
                                          EventRegistrationModeNormal, EventPDNResetRequested};

}  // namespace

// The actions object is held by reference and the policy later by plain pointer. Neither is owned,
// so both must outlive their use here.
SDImsDaemonLink::SDImsDaemonLink(dispatch::QueueRef queue, SDRegistrationPolicy::Actions& others)
    : fQueue(std::move(queue)), fOthers(others) {}

SDImsDaemonLink::~SDImsDaemonLink() {
  // The client's finaliser waits for its own queues, never for ours.
  if (fClient) TsRelease(fClient);
}

void SDImsDaemonLink::createClient_sync() {
  fQueue->assertCurrent();
  if (fClient) {
    logLine("Client is already created, don't need to do anything");
    return;
  }
  // The link passes itself as the unowned callback context, so it has to stay alive and at the
  // same address while callbacks can arrive.
  fClient = IMSClientCreate(kTsAllocatorDefault, fQueue, &SDImsDaemonLink::eventCallback, this);
  if (!fClient) {
    logLine(80, "Did not get a successful client");
    return;
  }
  fSubscribed = false;
  logLine("Got a successful client");
  // The others learn of the client before the policy is reset, so they already have it when the
  // reset calls back into them.
  fOthers.clientCreated(fClient);
  if (fPolicy) fPolicy->resetClient();
}

void SDImsDaemonLink::eventCallback(IMSClientEvent event, TsDictionaryRef dictionary, void* context) {
  logLine(std::string("Event from Telephony: ") + IMSClientEventToString(event));
  if (!context) {
    logLine("Not call back data. Hence no instance to call the controller");
    return;
  }
  static_cast<SDImsDaemonLink*>(context)->handleEvent_sync(event, dictionary);
}

void SDImsDaemonLink::handleEvent_sync(IMSClientEvent event, TsDictionaryRef dictionary) {
  fQueue->assertCurrent();
  // Events before setPolicy are dropped, which is why the handlers below use fPolicy without
  // checking it.
  if (!fPolicy) return;
  switch (event) {
    case EventDaemonCrashed:
      handleDaemonCrashed_sync();
      break;
    case EventDaemonReady:
      handleDaemonReady_sync();
      break;
    case EventClientRegistered:
      logLine("Telephony's client is ready");
      break;
    case EventRegistrationActive: {
      const auto services = SDReadRegisteredServices(dictionary);
      // Whether services could be read is passed separately from the mask: an unreadable
      // dictionary gives false and 0, a readable but empty list gives true and 0.
      fPolicy->handleRegistrationActive(services.has_value(), services.value_or(0));
      break;
    }
    case EventRegistrationTerminated:
    case EventRegistrationError:
      fPolicy->handleRegistrationTerminated(SDReadTermination(dictionary, fPolicy->onIWLan()));
      break;
    case EventRegistrationModeNormal:
      logLine("handleRegistrationModeNormal");
      // Acts only on the change from not allowed to allowed, so a repeated event starts no second
      // registration attempt.
      if (!fPolicy->hasBit(kRegMaskAllowed)) {
        fPolicy->setBit(kRegMaskAllowed, true);
        fPolicy->onRegMaskUp();
      }
      break;
    case EventPDNResetRequested:
      logLine("handlePdnResetRequest");
      fPolicy->initiateImsBringDown(true, false);
      break;
    case EventAuthenticate:
      fOthers.authenticationChallenge(dictionary);
      break;
    default:
      break;
  }
}

void SDImsDaemonLink::handleDaemonReady_sync() {
  fQueue->assertCurrent();
  logLine("Telephony daemon is ready");
  fReady = true;
  fOthers.daemonBecameReady();
  // Subscribing comes before the daemon bit is set: raising the mask may send a registration at
  // once, and its result would be missed without the subscriptions.
  registerForTelephonyEvents_sync();
  fPolicy->setBit(kRegMaskDaemon, true);
  fPolicy->onRegMaskUp();
  fOthers.daemonReadyDone();
}

void SDImsDaemonLink::handleDaemonCrashed_sync() {
  fQueue->assertCurrent();
  logLine("Telephony daemon crashed");
  fReady = false;
  fOthers.daemonCrashed();
  // A crashed daemon can't be counted on to confirm a de-registration, so a shutdown waiting for
  // one is let go.
  fPolicy->letShutdownContinue();
  fPolicy->setBit(kRegMaskDaemon, false);
  fPolicy->onRegMaskDown();
}

void SDImsDaemonLink::registerForTelephonyEvents_sync() {
  fQueue->assertCurrent();
  // fSubscribed survives a crash, so a second ready with the same client neither resets its state
  // nor subscribes again.
  if (!fClient || fSubscribed) return;
  logLine("Registering for telephony events");
  IMSClientResetState(fClient);
  for (IMSClientEvent event : kSubscribed) {
    IMSClientRegisterForNotification(fClient, event, true, &SDImsDaemonLink::eventCallback, this);
  }
  fSubscribed = true;
}

bool SDImsDaemonLink::sendRegistration(uint64_t services) {
  TsMutableDictionaryRef params = createRegistrationParams(Request::kInitial, services, fPolicy && fPolicy->onIWLan());
  const bool sent = IMSSendRegInfo(fClient, params);
  // The parameters come from the others with a reference that belongs to this method, released
  // once the request is handed over, whether or not it was sent.
  TsRelease(params);
  return sent;
}

bool SDImsDaemonLink::sendReRegistration(uint64_t services) {
  TsMutableDictionaryRef params = createRegistrationParams(Request::kUpdated, services, fPolicy && fPolicy->onIWLan());
  const bool sent = IMSSendUpdatedReg(fClient, params);
  TsRelease(params);
  return sent;
}

bool SDImsDaemonLink::sendLimitedAccessRegistration(uint64_t services) {
  TsMutableDictionaryRef params =
      createRegistrationParams(Request::kLimitedAccess, services, fPolicy && fPolicy->onIWLan());
  const bool sent = IMSSendLimitedAccessRegInfo(fClient, params);
  TsRelease(params);
  return sent;
}

void SDImsDaemonLink::sendDeRegistration() {
  if (fClient) IMSDeRegister(fClient);
}

void SDImsDaemonLink::resetClientState() {
  if (fClient) IMSClientResetState(fClient);
}
