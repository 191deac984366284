#pragma once
// The subscriber requests: SIM state and tray status, mobile-equipment information, identities,
// retry counts, PIN and PUK entry, and SIM authentication (EAP-SIM and UICC) for a client, whose
// results arrive as the pushed events 72, 73 and 149. Most answers need model-mask bits 0x8000
// (a SIM model) or 0x1000 (subscriber information), neither of which this device has. Lines go
// to the module logger "subscr"; none holds a PIN, a PUK or an authentication value.

class RequestHandlerRegistry;

void installSubscriberHandlers(RequestHandlerRegistry& registry);
