/*
 * Builds the client notifications for the IMS connection and for call capabilities, logs them and
 * passes them to the client event sink, keeping no state between calls.
 */
#include "ims/SDClientEvents.h"

#include <string>

#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Handlers/Halvessa.h"

void SDSendImsConnectionChanged(bool up, bool onIWLan, DataContextType transport) {
  vemo::dict d;
  d.set_value(kHvIMSIsConnectionUp, vemo::makeBool(up));
  d.set_value(kHvIMSConnectionType,
              vemo::makeString(onIWLan ? kHvIMSConnectionTypeWifi : kHvIMSConnectionTypeCellular));
  // A down event has no transport type at all, only the up flag and the connection type; with
  // onIWLan false that type still reads cellular.
  if (up) {
    d.set_value(kHvIMSTransportType, vemo::makeString(transport == kDataContextBB ? kHvIMSTransportTypeCellular
                                                                                  : kHvIMSTransportTypeWiFi));
  }
  HVU_LOG(makeNamedLogger("5wi"), 50, "Sending notification %s with notification dictionary of%s",
          HvEventToString(kHvEventIMSConnectionChanged), vemo::toJson(d).c_str());
  clientEventSink().sendEventToClients(kHvEventIMSConnectionChanged, d, {});
}

void SDSendCallCapabilitiesChanged(bool voLTE) {
  vemo::dict agent;
  agent.set_value(kHvCapabilityStatus, vemo::makeBool(voLTE));
  vemo::dict d;
  // The VoLTE flag sits one level down: clients look up the agent entry first, then the status in
  // it.
  d.set_value(kHvCapabilityAgent, agent);
  HVU_LOG(makeNamedLogger("5wi"), 50, "Sending Hv Call Capabilities Changed Notification as feature state changed");
  clientEventSink().sendEventToClients(kHvEventCallCapabilitiesChanged, d, {});
}
