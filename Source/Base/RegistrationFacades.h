#pragma once
// What the registration requests of the client servers ask the IMS and SMS subsystems above
// them: the VoLTE switch, the IMS registration's last notified state and whether SMS over IMS is
// available. The IMS and SMS libraries bind theirs at static initialisation; without them the
// stand-ins answer VoLTE off, not registered, and no SMS over IMS.
#include <cstdint>

struct ImsRegistrationState {
  bool fRegistered = false;
  uint64_t fServiceMask = 0;  // bit 0 and bit 1: the two registered services
  bool fOverWiFi = false;
  uint32_t fTransport = 0;  // 1 Wi-Fi, else cellular
};

class ImsRegistrationFacade {
 public:
  virtual ~ImsRegistrationFacade() = default;
  virtual bool isVoLTEFeatureOn() = 0;
  // The last state the IMS daemon notified.
  virtual ImsRegistrationState isAPRegistered() = 0;
};
ImsRegistrationFacade& imsRegistrationFacade();
void bindImsRegistrationFacade(ImsRegistrationFacade* facade);  // not owned; null restores the stand-in

// The IMS connection's hand-over cannot happen: IMS is brought down through its registration
// (the system determination manager binds it). Unbound: nothing happens.
using ImsBringDown = void (*)();
void bindImsBringDown(ImsBringDown bringDown);  // null unbinds
void bringDownIms();

using SmsOverImsQuery = bool (*)();
void bindSmsOverImsQuery(SmsOverImsQuery query);  // null restores the stand-in
bool isSmsOverImsAvailable();
