#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"

std::shared_ptr<CallNotificationsHandler> CallNotificationsHandler::create() {
  return std::make_shared<CallNotificationsHandler>();
}

void CallNotificationsHandler::sendCallNotification(HvEvent, const CallInfo&, int64_t) {}
void CallNotificationsHandler::sendEvent(HvEvent) {}
void CallNotificationsHandler::sendCallControlErrorNotification(const CallInfo&, ZIVError) {}
void CallNotificationsHandler::sendEmergencyCallStatusChanged(bool) {}
void CallNotificationsHandler::sendVoicePrivacyStatusChanged(bool) {}
void CallNotificationsHandler::sendCallManagementStateChanged(const CallManagementState&) {}
void CallNotificationsHandler::sendUSSDSessionEnd() {}
void CallNotificationsHandler::sendUSSDSessionBegin() {}
void CallNotificationsHandler::sendUSSDSessionError(ZIVError) {}
void CallNotificationsHandler::sendUSSDSessionString(bool, bool, const std::string&) {}
void CallNotificationsHandler::sendCallHandoverEnded(bool) {}
void CallNotificationsHandler::sendCallServiceRequestDial(const std::string&, const std::string&, CallType,
                                                          CallServiceProvider, const CallServiceReply&) {}
void CallNotificationsHandler::sendAlternateCallNotification(const vemo::object&, HvEvent, const AlternateCallRecord&,
                                                             int64_t, const vemo::Uuid&) {}
void CallNotificationsHandler::sendCallFrequencyLevelUpdate(bool, const CallInfo&, TsTypeRef) {}
void CallNotificationsHandler::sendPullCallIsPossible(bool) {}
void CallNotificationsHandler::sendCallAudioToneRelay(const CallInfo&, const std::string&) {}
void CallNotificationsHandler::sendSetupAudioInterruptionsChanged(bool, const CallInfo&) {}
vemo::dict CallNotificationsHandler::makeCallDictionary(const CallInfo&, int64_t, uint64_t) { return vemo::dict::nullDict(); }
vemo::dict CallNotificationsHandler::makePublicVariant(const vemo::dict& additional) { return additional; }
