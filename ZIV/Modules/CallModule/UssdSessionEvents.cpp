#include "ZIV/Modules/CallModule/UssdSessionEvents.h"

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Handlers/Halvessa.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"

namespace {
void sendWithoutPayload(HvEvent event) { clientEventSink().sendEventToClients(event, vemo::dict::nullDict(), vemo::object()); }
}  // namespace

void notifyClientsOfEvent11() { sendWithoutPayload(kHvEventUSSDSessionBegin); }

void notifyClientsOfEvent12(bool isOutgoing, bool responseRequested, const std::string& text) {
  vemo::dict payload;
  payload.set_value(kHvUSSDSessionStringIsOutgoing, vemo::makeBool(isOutgoing));
  payload.set_value(kHvUSSDSessionResponseRequested, vemo::makeBool(responseRequested));
  payload.set_value(kHvUSSDSessionString, vemo::makeString(text));
  clientEventSink().sendEventToClients(kHvEventUSSDSessionString, payload, vemo::object());
}

void notifyClientsOfEvent13() { sendWithoutPayload(kHvEventUSSDSessionEnd); }

void notifyClientsOfUssdSessionError(ZIVError errorCode) {
  vemo::dict payload;
  payload.set_value(kHvUSSDSessionErrorCode, vemo::makeInt64(static_cast<int64_t>(errorCode)));
  payload.set_value(kHvUSSDSessionErrorString, vemo::makeString(zivErrorToHvErrorName(errorCode)));
  clientEventSink().sendEventToClients(kHvEventUSSDSessionError, payload, vemo::object());
}

void notifyClientsOfEvent15() { sendWithoutPayload(kHvEventUSSDSessionTerminated); }
