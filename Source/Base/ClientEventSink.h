#pragma once
// Where code of any subsystem pushes events to clients. The request server is the default
// binding (it binds itself at static initialisation); a test binds a fake to see the events.
//
//   clientEventSink().sendEventToClients(kHvEventPhoneNumberRegistrationState, payload, {});
//
// With nothing bound (a program without the request server) events are dropped.
#include <cstdint>
#include <string>

#include "Source/WdVemoServer/HvEvent.h"

namespace vemo {
class dict;
class object;
}  // namespace vemo

class ClientEventSink {
 public:
  virtual ~ClientEventSink() = default;
  // From any thread; the message is built on the caller's thread and delivered in order per
  // sender.
  virtual void sendEventToClients(HvEvent event, const vemo::dict& data, const vemo::object& additional) = 0;
  // The older form: numbers, a UUID and three texts (each as a string, or as its whole
  // zero-padded buffer of 256, 256 and 1024 bytes when asked).
  virtual void sendLegacyEventToClients(HvEvent event, uint32_t argCount, const int32_t* args,
                                        const uint8_t uuid[16], const std::string& str1,
                                        const std::string& str2, const std::string& longStr,
                                        bool str1AsData, bool str2AsData, bool longStrAsData) = 0;
  // `event` with the full detail to clients allowed it, and its public alternate with the
  // reduced detail to the others.
  virtual void sendEventWithPublicVariant(HvEvent event, const vemo::dict& data,
                                          const vemo::object& fullAdditional,
                                          const vemo::object& reducedAdditional) = 0;
  // `event` to the one client connection `connection` (a vemo::connection).
  virtual void sendEventToConnection(const vemo::object& connection, HvEvent event, const vemo::dict& data,
                                     const vemo::object& additional) = 0;
};

// The bound sink, or one that drops every event.
ClientEventSink& clientEventSink();
// Binds `sink` (not owned; it must outlive its binding); null restores the dropping one.
void bindClientEventSink(ClientEventSink* sink);
