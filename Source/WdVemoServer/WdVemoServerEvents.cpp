// Pushed client events, event registration and the server's own requests.

#include <algorithm>
#include <cstring>

#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementChecker.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementsTracker.h"

namespace {

constexpr size_t kShortTextSize = 256;
constexpr size_t kLongTextSize = 1024;

void setText(vemo::dict& message, const char* dataKey, const char* stringKey, const std::string& text,
             bool asData, size_t size) {
  if (asData) {
    std::vector<uint8_t> buffer(size, 0);
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), size));
    message.set_value(dataKey, vemo::makeData(buffer));
  } else if (!text.empty()) {
    // Up to the first NUL and within the buffer, never inside a character: a cut character
    // would make the text invalid and the value null.
    std::string_view cut = vemo::utf8Prefix(std::string_view(text.c_str(), strnlen(text.c_str(), text.size())), size);
    message.set_value(stringKey, vemo::makeString(cut));
  }
}

}  // namespace

vemo::dict WdVemoServer::makeEventMessage(HvEvent event, const vemo::dict& data,
                                          const vemo::object& additional) {
  vemo::dict m;
  m.set_value("kNotificationEvent", vemo::makeInt64(toWire(event)));
  if (!data.isNull()) m.set_value("kNotificationDict", data);
  if (!additional.isNull()) m.set_value("kNotificationAdditional", additional);
  return m;
}

vemo::dict WdVemoServer::makeLegacyEventMessage(uint32_t argCount, const int32_t* args,
                                                const uint8_t uuid[16], const std::string& str1,
                                                const std::string& str2, const std::string& longStr,
                                                bool str1AsData, bool str2AsData, bool longStrAsData) {
  vemo::dict m;
  m.set_value("kNotificationFlag", vemo::makeBool(true));
  m.set_value("kUuid", vemo::makeData(uuid, 16));
  if (argCount > 0 && args) {
    vemo::array a;
    for (uint32_t i = 0; i < argCount; ++i) a.append(vemo::makeInt64(args[i]));
    m.set_value("kArgs", a);
  }
  setText(m, "kStr1Data", "kStr1", str1, str1AsData, kShortTextSize);
  setText(m, "kStr2Data", "kStr2", str2, str2AsData, kShortTextSize);
  setText(m, "kLStrData", "kLStr", longStr, longStrAsData, kLongTextSize);
  return m;
}

bool WdVemoServer::isClientRegisteredFor(int32_t event, const ClientInfo& client) const {
  bool explicitly = std::binary_search(client.fEvents.begin(), client.fEvents.end(), event);
  if (event >= toWire(kHvEventPublicCallStatus) && event <= toWire(kHvEventPublicAlternateCallStatus)) {
    return explicitly && !isRestrictedInBackground(client.fProcInfo->fAppState);
  }
  if (event == 18 || event == 148 || event == 151 || event == 152) return explicitly;
  return explicitly ||
         std::binary_search(client.fEvents.begin(), client.fEvents.end(), int32_t(kHvEventAll));
}

void WdVemoServer::deliverEvent_sync(int32_t event, const vemo::dict& message, bool logWhenEmpty,
                                     const std::function<bool(const ClientInfo&)>& filter) {
  assertSynchronized();
  size_t count = 0;
  for (auto& [key, client] : fClients) {
    if (filter && !filter(client)) continue;
    if (!isClientRegisteredFor(event, client)) continue;
    client.fConnection.send(message);
    ++count;
  }
  if (count == 0 && !logWhenEmpty) return;
  if (eventLoggingSuppressed(hvEventOfWireNumber(event))) return;
  if (!fEventLogger) return;
  HVU_LOG(*fEventLogger, 40, "  --------------> %s(%d) sent to %zu (of %zu) clients.%s",
          HvEventToString(event), event, count, fClients.size(),
          fFullDumps ? (" Full Event: " + redactedDescription(message)).c_str() : "");
}

void WdVemoServer::sendEventToClients_sync(int32_t event, vemo::dict message, bool logWhenEmpty) {
  assertSynchronized();
  message.set_value("kEvent", vemo::makeInt64(event));
  deliverEvent_sync(event, message, logWhenEmpty, nullptr);
}

void WdVemoServer::sendEventToClients(HvEvent event, const vemo::dict& data, const vemo::object& additional) {
  auto s = getInstance();
  if (!s) return;
  vemo::dict message = makeEventMessage(event, data, additional);
  s->execute([s = s.get(), event, message] { s->sendEventToClients_sync(toWire(event), message, true); });
}

void WdVemoServer::sendLegacyEventToClients(HvEvent event, uint32_t argCount, const int32_t* args,
                                            const uint8_t uuid[16], const std::string& str1,
                                            const std::string& str2, const std::string& longStr,
                                            bool str1AsData, bool str2AsData, bool longStrAsData) {
  auto s = getInstance();
  if (!s) return;
  vemo::dict message = makeLegacyEventMessage(argCount, args, uuid, str1, str2, longStr, str1AsData,
                                              str2AsData, longStrAsData);
  s->execute([s = s.get(), event, message] { s->sendEventToClients_sync(toWire(event), message, true); });
}

void WdVemoServer::sendEventWithPublicVariant(HvEvent event, const vemo::dict& data,
                                              const vemo::object& fullAdditional,
                                              const vemo::object& reducedAdditional) {
  auto s = getInstance();
  if (!s) return;
  vemo::dict full = makeEventMessage(event, data, fullAdditional);
  vemo::dict reduced = makeEventMessage(event, data, reducedAdditional);
  s->execute([s = s.get(), event, full, reduced] {
    s->sendEventToClients_sync(toWire(event), full, true);
    HvEvent alternate = alternateEventFor(event);
    if (alternate == kHvEventNone) return;
    vemo::dict m = reduced;
    m.set_value("kEvent", vemo::makeInt64(toWire(event)));  // under the number the client asked for
    s->deliverEvent_sync(toWire(alternate), m, false, nullptr);
  });
}

void WdVemoServer::sendEventToConnection(const vemo::connection& connection, HvEvent event,
                                         const vemo::dict& data, const vemo::object& additional) {
  auto s = getInstance();
  if (!s) return;
  vemo::dict message = makeEventMessage(event, data, additional);
  s->execute([s = s.get(), connection, event, message] {
    vemo::dict m = message;
    m.set_value("kEvent", vemo::makeInt64(toWire(event)));
    if (!s->findClient(connection)) return;
    connection.send(m);
    if (s->fEventLogger) {
      HVU_LOG(*s->fEventLogger, 40, "  --------------> %s(%d) sent to %p", HvEventToString(event),
              toWire(event), connection.identity());
    }
  });
}

void WdVemoServer::sendEventToProcess_sync(const std::shared_ptr<ProcInfo>& proc, int32_t event,
                                           vemo::dict message) {
  assertSynchronized();
  message.set_value("kEvent", vemo::makeInt64(event));
  deliverEvent_sync(event, message, false,
                    [&](const ClientInfo& client) { return client.fProcInfo == proc; });
}

void WdVemoServer::registerForEvent_sync(const vemo::connection& connection, int32_t event,
                                         bool fromConnectingProcess) {
  assertSynchronized();
  ClientInfo* client = findClient(connection);
  if (!client) return;
  ProcInfo& proc = *client->fProcInfo;
  // A sender other than the process that connected holds only the public permissions.
  auto permits = [&](HvEvent e) { return senderMayUse(*proc.fChecker, eventPermission(e), fromConnectingProcess); };
  int32_t registered = event;
  bool asAlternate = false;
  if (!permits(hvEventOfWireNumber(event))) {
    HvEvent alternate = alternateEventFor(hvEventOfWireNumber(event));
    if (alternate == kHvEventNone || !permits(alternate)) {
      HVU_LOG(fLogger, 70, "Client %d (%s) not permitted to register for event %s(%d); ignored registration",
              static_cast<int>(proc.fPid), client->fName.c_str(), HvEventToString(event), event);
      if (fTracker) fTracker->addFailedNotification(event, proc.fPid, proc.fProcName);
      return;
    }
    registered = toWire(alternate);
    asAlternate = true;
  }
  // One entry per event: registering again changes nothing (delivery is the same), so a client
  // repeating it cannot grow the list; one unregistration removes it.
  auto at = std::lower_bound(client->fEvents.begin(), client->fEvents.end(), registered);
  if (at == client->fEvents.end() || *at != registered) client->fEvents.insert(at, registered);
  if (asAlternate) {
    HVU_LOG(fLogger, 40, "  ==== client %d (%s) registered for event %s(%d) as alternate to %s(%d) (now total %zd)",
            static_cast<int>(proc.fPid), client->fName.c_str(), HvEventToString(registered), registered,
            HvEventToString(event), event, static_cast<ssize_t>(client->fEvents.size()));
  } else {
    HVU_LOG(fLogger, 40, "  ==== client %d (%s) registered for event %s(%d) (now total %zd)",
            static_cast<int>(proc.fPid), client->fName.c_str(), HvEventToString(event), event,
            static_cast<ssize_t>(client->fEvents.size()));
  }
}

void WdVemoServer::unregisterForEvent_sync(const vemo::connection& connection, int32_t event) {
  assertSynchronized();
  ClientInfo* client = findClient(connection);
  if (!client) return;
  auto& ev = client->fEvents;
  size_t before = ev.size();
  ev.erase(std::remove(ev.begin(), ev.end(), event), ev.end());
  if (ev.size() == before) return;
  HVU_LOG(fLogger, 40, "  ==== client %d (%s) UNREGISTERED for event %s(%d) (now total %zd)",
          static_cast<int>(client->fProcInfo->fPid), client->fName.c_str(), HvEventToString(event),
          event, static_cast<ssize_t>(ev.size()));
}

// ---------------------------------------------------------------------------------------------
// The server's own requests. Handlers run on the callback queue and hop to the server queue.

namespace {

int32_t eventArgument(const vemo::dict& request) {
  return static_cast<int32_t>(request.getInt64("kEvent", 0));
}

void handleWhois(const vemo::dict& request) {
  if (!request.isDictionary()) return;
  WdVemoServer::executeOnServer([request] {
    if (auto s = WdVemoServer::getInstance()) s->handleWhois_sync(request);
  });
}

// The request travels with the job: the connection's inbound bound counts it until the server
// queue has done the work, so a client repeating these requests waits for its own backlog.
void handleRegisterNotification(const vemo::dict& request) {
  int32_t event = eventArgument(request);
  WdVemoServer::executeOnServer([request, event] {
    if (auto s = WdVemoServer::getInstance()) {
      s->registerForEvent_sync(request.remoteConnection(), event, vemo::isFromConnectingProcess(request));
    }
  });
}

void handleUnregisterNotification(const vemo::dict& request) {
  int32_t event = eventArgument(request);
  WdVemoServer::executeOnServer([request, event] {
    if (auto s = WdVemoServer::getInstance()) s->unregisterForEvent_sync(request.remoteConnection(), event);
  });
}

void handlePing(const vemo::dict&, vemo::dict&) {}

void installWhoisHandler(RequestHandlerRegistry& registry) {
  registry.addHandler("kWhois", &handleWhois, kPermissionNone);
}

const bool kWhoisRegistered = WdVemoServer::registerInstaller(&installWhoisHandler);
const bool kEventsRegistered = WdVemoServer::registerInstaller(&installEventRegistrationHandlers);

}  // namespace

void installEventRegistrationHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kRegisterNotification", &handleRegisterNotification, kPermissionNone);
  registry.addHandler("kUnregisterNotification", &handleUnregisterNotification, kPermissionNone);
  registry.addReplyHandler("kPing", &handlePing, kPermissionNone);
}
