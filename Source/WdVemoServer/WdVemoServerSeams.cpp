// The request server as the default binding of the client-event sink and the sender's
// permission query (Source/Base/), bound at static initialisation.
#include <memory>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/SenderPermission.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementChecker.h"

namespace {

class RequestServerEventSink final : public ClientEventSink {
 public:
  void sendEventToClients(HvEvent event, const vemo::dict& data, const vemo::object& additional) override {
    WdVemoServer::sendEventToClients(event, data, additional);
  }
  void sendLegacyEventToClients(HvEvent event, uint32_t argCount, const int32_t* args,
                                const uint8_t uuid[16], const std::string& str1,
                                const std::string& str2, const std::string& longStr,
                                bool str1AsData, bool str2AsData, bool longStrAsData) override {
    WdVemoServer::sendLegacyEventToClients(event, argCount, args, uuid, str1, str2, longStr,
                                           str1AsData, str2AsData, longStrAsData);
  }
  void sendEventWithPublicVariant(HvEvent event, const vemo::dict& data,
                                  const vemo::object& fullAdditional,
                                  const vemo::object& reducedAdditional) override {
    WdVemoServer::sendEventWithPublicVariant(event, data, fullAdditional, reducedAdditional);
  }
  void sendEventToConnection(const vemo::object& connection, HvEvent event, const vemo::dict& data,
                             const vemo::object& additional) override {
    WdVemoServer::sendEventToConnection(vemo::connection(connection), event, data, additional);
  }
};

bool senderHoldsPermission(const vemo::object& message, PermissionId permission) {
  vemo::dict dict(message);
  if (!dict) return false;
  vemo::connection peer = dict.remoteConnection();
  if (!peer.isConnection()) return false;
  // The peer's permissions are the connecting process's, not those of whoever else wrote this.
  std::unique_ptr<WdVemoServerEntitlementChecker> checker =
      WdVemoServerEntitlementChecker::createForConnection(peer);
  return checker && senderMayUse(*checker, permission, vemo::isFromConnectingProcess(dict));
}

[[maybe_unused]] const bool gBound = [] {
  static RequestServerEventSink* sink = new RequestServerEventSink;  // for the whole run
  bindClientEventSink(sink);
  bindSenderPermissionQuery(&senderHoldsPermission);
  return true;
}();

}  // namespace
