#pragma once
// The USSD-session events to clients (11 begin, 12 string, 13 end, 14 error, 15 terminated),
// each through the client-event sink; from any queue.

#include <string>

#include "ZIV/Source/Common/ZIVError.h"

void notifyClientsOfEvent11();
// "kHvUSSDSessionStringIsOutgoing", "kHvUSSDSessionResponseRequested", "kHvUSSDSessionString".
void notifyClientsOfEvent12(bool isOutgoing, bool responseRequested, const std::string& text);
void notifyClientsOfEvent13();
// The error's number and its client name.
void notifyClientsOfUssdSessionError(ZIVError errorCode);
void notifyClientsOfEvent15();
