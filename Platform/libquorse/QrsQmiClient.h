#pragma once
// A client of one QMI service: one Unix seqpacket socket per service type under the platform
// root ("/var/run/quorse/qmi/<type>"), requests matched to their responses by transaction id,
// indications and client events handed to the client's queue. Nothing restarts a client whose
// service went away; its owner makes a new one.
//
//   auto client = QrsQmiClient::create("CallModule: Audio Service", 225, queue, "voice");
//   client->setIndicationHandler(46, [](const qmi::Message& m) { ... });
//   client->setEventHandler(QrsQmiClient::kEventStarted, [] { ... });
//   client->start();                                 // kEventStopped when there is no service
//   client->send(request, [](const qmi::Message& response, int error) { ... }, 25000);
//
// One record on the socket: kind (0 request, 1 response, 2 indication, 3 server error), a 16-bit
// little-endian transaction id, a 16-bit little-endian message id, then the TLVs. A response's
// TLV 0x02 holds the 16-bit result and the 16-bit error.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libgarnet/QmiMessage.h"

class QrsQmiClient {
 public:
  enum Event : int { kEventStopped = 1, kEventStarted = 2, kEventServerError = 5 };
  enum Kind : uint8_t { kKindRequest = 0, kKindResponse = 1, kKindIndication = 2, kKindServerError = 3 };
  // Service errors (the response's TLV 0x02) and the client's own.
  enum Error : int {
    kErrorNone = 0,
    kErrorMalformedMessage = 1,
    kErrorNoMemory = 2,
    kErrorInternal = 3,
    kErrorAborted = 4,
    kErrorInvalidArgument = 48,
    kErrorNotSupported = 94,
    kErrorTimeout = 0x1000,       // no response in time
    kErrorNotConnected = 0x1001,  // not started, or the service went away
  };
  static constexpr uint32_t kDefaultTimeoutMs = 25000;
  static constexpr uint8_t kResultTlv = 0x02;

  using IndicationHandler = std::function<void(const qmi::Message&)>;
  using EventHandler = std::function<void()>;
  using ResponseHandler = std::function<void(const qmi::Message& response, int error)>;

  // Null without a queue. The client is not connected until `start`.
  static std::shared_ptr<QrsQmiClient> create(std::string label, uint32_t serviceType, dispatch::QueueRef queue,
                                              std::string clientName);
  ~QrsQmiClient();

  // Before `start`. `wakesDevice` marks indications that may wake the device from sleep.
  void setIndicationHandler(uint16_t msgId, IndicationHandler handler, bool wakesDevice = false);
  void setEventHandler(Event event, EventHandler handler);
  // Connects to the service; kEventStarted or kEventStopped follows on the queue.
  void start();
  // Sends `request`; `handler` runs on the queue with the response and its error (a response of
  // its own, without TLVs, for the client's errors).
  void send(const qmi::Message& request, ResponseHandler handler, uint32_t timeoutMs = kDefaultTimeoutMs);

  const std::string& label() const;
  const std::string& clientName() const;
  uint32_t serviceType() const;

  // The printable name of an error ("kQmiErrorUnknown" for one not listed).
  static const char* errorName(int error);
  // The socket's device path for `serviceType`.
  static std::string socketDevicePath(uint32_t serviceType);
  // One framed record (also what a test's service writes).
  static std::vector<uint8_t> frame(Kind kind, uint16_t txnId, const qmi::Message& message);

  struct State;

 private:
  explicit QrsQmiClient(std::shared_ptr<State> state);
  std::shared_ptr<State> fState;
};
