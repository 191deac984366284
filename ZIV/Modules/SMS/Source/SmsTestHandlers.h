#pragma once
// The test clients' requests that inject an SMS or a deferred message through the test utility
// library; the messaging requests register them (SmsHandlers.h).

#include "Platform/Vemo/VemoObject.h"

void handleSimulateSmsReceived(const vemo::dict& request, vemo::dict& reply);
void handleSimulateDeferredMessage(const vemo::dict& request, vemo::dict& reply);
