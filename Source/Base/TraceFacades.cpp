/*
 * Gives logging code a way to reach an IMS client and an alternate call list dump without linking
 * to either. Each is reached through a process-wide atomic pointer that a bind call fills. Every
 * use reads the pointer afresh, so a binding takes effect from the next call. While a pointer is
 * null, a do-nothing client answers or the dump is skipped. Two plain helpers turn event numbers
 * into names and pick out the events too frequent to log.
 */
#include "Source/Base/TraceFacades.h"

#include <atomic>

namespace {

class NoImsClient final : public ImsClientFacade {
 public:
  bool hasIMSClient() override { return false; }
  void dumpState(const std::string&, const std::string&) override {}
};

// Constant-initialised to null before dynamic initialisers run, so a bind from another unit's
// static initialiser is not overwritten.
std::atomic<ImsClientFacade*> gImsClient{nullptr};
std::atomic<AlternateCallListDump> gAlternateCallListDump{nullptr};

}  // namespace

ImsClientFacade& imsClientFacade() {
  // One load serves both the test and the return, so a concurrent rebind cannot turn a checked
  // pointer into null.
  if (ImsClientFacade* bound = gImsClient.load()) return *bound;
  static NoImsClient* none = new NoImsClient;  // never destroyed: used from global queues at exit
  return *none;
}

void bindImsClientFacade(ImsClientFacade* facade) { gImsClient.store(facade); }

void bindAlternateCallListDump(AlternateCallListDump dump) { gAlternateCallListDump.store(dump); }

// Runs the dump on the calling thread, before returning.
void dumpAlternateCallList() {
  if (AlternateCallListDump dump = gAlternateCallListDump.load()) dump();
}

const char* IMSClientEventToString(int32_t event) {
  // Indexed directly by event number, so the order must match IMSClientEvent, and a new event
  // needs its name at the same position.
  static const char* const kNames[] = {"EventDaemonCrashed",
                                       "EventDaemonReady",
                                       "EventError",
                                       "EventClientRegistered",
                                       "EventAuthenticate",
                                       "EventCallStatusChanged",
                                       "EventCallControlError",
                                       "EventCallBurstDtmfSendComplete",
                                       "EventSMSSendSuccess",
                                       "EventSMSSendFailure",
                                       "EventSMSMessageReceived",
                                       "EventRegistrationActive",
                                       "EventRegistrationTerminated",
                                       "EventRegistrationError",
                                       "EventXResponse",
                                       "EventDumpMessage",
                                       "EventEmergencyStateExited",
                                       "EventIncomingUSSDData",
                                       "EventRegistrationModeNormal",
                                       "EventMediaStackSwitchComplete",
                                       "EventPDNResetRequested",
                                       "EventInputFrequencyLevelUpdated",
                                       "EventOutputFrequencyLevelUpdated",
                                       "EventExtCallStatusChanged",
                                       "EventVocoderInfo"};
  // The table holds 25 names, so 24 gives "EventVocoderInfo" while 25 and -1 are turned away
  // before indexing.
  if (event < 0 || event >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0])) return "EventUnknown";
  return kNames[event];
}

bool shouldSuppressLoggingOfEvent(int32_t event) {
  return event == EventInputFrequencyLevelUpdated || event == EventOutputFrequencyLevelUpdated;
}
