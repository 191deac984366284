#include "Platform/libquorse/QrsQmiClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/libhvutil/Logger.h"

namespace {
constexpr size_t kHeaderSize = 5;
constexpr size_t kMaxRecord = 65536 + kHeaderSize;
}  // namespace

struct QrsQmiClient::State : std::enable_shared_from_this<QrsQmiClient::State> {
  std::string label;
  uint32_t serviceType = 0;
  dispatch::QueueRef queue;
  std::string clientName;
  hvu::TrackedLogger logger{"qrs.client.QMI", "qrs"};

  std::mutex lock;
  int fd = -1;
  bool started = false;
  bool closing = false;
  uint16_t nextTxn = 1;
  std::map<uint16_t, ResponseHandler> pending;
  std::map<uint16_t, IndicationHandler> indications;
  std::map<int, EventHandler> events;
  std::thread reader;

  void postEvent(Event event) {
    queue->async([self = shared_from_this(), event] {
      EventHandler handler;
      {
        std::lock_guard<std::mutex> g(self->lock);
        auto it = self->events.find(event);
        if (it != self->events.end()) handler = it->second;
      }
      if (handler) handler();
    });
  }

  void complete(uint16_t txn, qmi::Message response, int error) {
    ResponseHandler handler;
    {
      std::lock_guard<std::mutex> g(lock);
      auto it = pending.find(txn);
      if (it == pending.end()) return;  // timed out or answered already
      handler = std::move(it->second);
      pending.erase(it);
    }
    if (handler) handler(response, error);
  }

  void handleRecord(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) {
      HVU_LOG(logger, 80, "%s: dropped a QMI record of %zu bytes", label.c_str(), size);
      return;
    }
    const uint8_t kind = data[0];
    const auto txn = static_cast<uint16_t>(data[1] | (data[2] << 8));
    qmi::Message message(static_cast<uint16_t>(data[3] | (data[4] << 8)));
    if (!message.parseTlvs(data + kHeaderSize, size - kHeaderSize)) {
      HVU_LOG(logger, 80, "%s: dropped QMI message %u with broken TLV framing", label.c_str(), message.msgId());
      return;
    }
    auto self = shared_from_this();
    switch (kind) {
      case kKindResponse: {
        int error = kErrorNone;
        if (const qmi::Tlv* result = message.find(kResultTlv)) {
          auto code = result->u16(0);
          auto err = result->u16(2);
          if (!code || !err) {
            error = kErrorMalformedMessage;
          } else if (*code != 0) {
            error = *err ? static_cast<int>(*err) : static_cast<int>(kErrorInternal);
          }
        }
        queue->async([self, txn, message = std::move(message), error]() mutable {
          self->complete(txn, std::move(message), error);
        });
        break;
      }
      case kKindIndication:
        queue->async([self, message = std::move(message)] {
          IndicationHandler handler;
          {
            std::lock_guard<std::mutex> g(self->lock);
            auto it = self->indications.find(message.msgId());
            if (it != self->indications.end()) handler = it->second;
          }
          if (handler) handler(message);
        });
        break;
      case kKindServerError:
        postEvent(kEventServerError);
        break;
      default:
        HVU_LOG(logger, 80, "%s: dropped a QMI record of kind %u", label.c_str(), kind);
        break;
    }
  }

  void readLoop(int socket) {
    std::vector<uint8_t> buffer(kMaxRecord);
    for (;;) {
      ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      handleRecord(buffer.data(), static_cast<size_t>(n));
    }
    std::map<uint16_t, ResponseHandler> orphaned;
    bool announce;
    {
      std::lock_guard<std::mutex> g(lock);
      orphaned.swap(pending);
      announce = !closing;
      started = false;
    }
    for (auto& [txn, handler] : orphaned) {
      queue->async([handler = std::move(handler)] { handler(qmi::Message(), kErrorNotConnected); });
    }
    if (announce) postEvent(kEventStopped);
  }
};

std::shared_ptr<QrsQmiClient> QrsQmiClient::create(std::string label, uint32_t serviceType, dispatch::QueueRef queue,
                                                   std::string clientName) {
  if (!queue) return nullptr;
  auto state = std::make_shared<State>();
  state->label = std::move(label);
  state->serviceType = serviceType;
  state->queue = std::move(queue);
  state->clientName = std::move(clientName);
  return std::shared_ptr<QrsQmiClient>(new QrsQmiClient(std::move(state)));
}

QrsQmiClient::QrsQmiClient(std::shared_ptr<State> state) : fState(std::move(state)) {}

QrsQmiClient::~QrsQmiClient() {
  int fd;
  {
    std::lock_guard<std::mutex> g(fState->lock);
    fState->closing = true;
    fd = fState->fd;
  }
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (fState->reader.joinable()) fState->reader.join();
  if (fd >= 0) ::close(fd);
}

void QrsQmiClient::setIndicationHandler(uint16_t msgId, IndicationHandler handler, bool /*wakesDevice*/) {
  std::lock_guard<std::mutex> g(fState->lock);
  fState->indications[msgId] = std::move(handler);
}

void QrsQmiClient::setEventHandler(Event event, EventHandler handler) {
  std::lock_guard<std::mutex> g(fState->lock);
  fState->events[event] = std::move(handler);
}

void QrsQmiClient::start() {
  {
    std::lock_guard<std::mutex> g(fState->lock);
    if (fState->started || fState->reader.joinable()) return;
  }
  const std::string hostPath = plat::path(socketDevicePath(fState->serviceType));
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  plat::sockets::UnixAddress address;
  bool connected = s >= 0 && plat::sockets::UnixAddress::make(hostPath, &address) == 0 &&
                   ::connect(s, address.get(), address.length()) == 0;
  if (!connected) {
    if (s >= 0) ::close(s);
    HVU_LOG(fState->logger, 50, "%s: no QMI service %u at %s", fState->label.c_str(), fState->serviceType,
            hostPath.c_str());
    fState->postEvent(kEventStopped);
    return;
  }
  {
    std::lock_guard<std::mutex> g(fState->lock);
    fState->fd = s;
    fState->started = true;
  }
  fState->postEvent(kEventStarted);
  fState->reader = std::thread([state = fState, s] { state->readLoop(s); });
}

void QrsQmiClient::send(const qmi::Message& request, ResponseHandler handler, uint32_t timeoutMs) {
  uint16_t txn;
  int fd;
  {
    std::lock_guard<std::mutex> g(fState->lock);
    fd = fState->started ? fState->fd : -1;
    txn = fState->nextTxn++;
    if (fState->nextTxn == 0) fState->nextTxn = 1;
    if (fd >= 0) fState->pending[txn] = std::move(handler);
  }
  if (fd < 0) {
    fState->queue->async([handler = std::move(handler)] {
      if (handler) handler(qmi::Message(), kErrorNotConnected);
    });
    return;
  }
  std::vector<uint8_t> record = frame(kKindRequest, txn, request);
  if (::send(fd, record.data(), record.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(record.size())) {
    fState->queue->async([state = fState, txn] { state->complete(txn, qmi::Message(), kErrorNotConnected); });
    return;
  }
  fState->queue->after(std::chrono::milliseconds(timeoutMs),
                       [state = fState, txn] { state->complete(txn, qmi::Message(), kErrorTimeout); });
}

const std::string& QrsQmiClient::label() const { return fState->label; }
const std::string& QrsQmiClient::clientName() const { return fState->clientName; }
uint32_t QrsQmiClient::serviceType() const { return fState->serviceType; }

const char* QrsQmiClient::errorName(int error) {
  switch (error) {
    case kErrorNone: return "kQmiErrorNone";
    case kErrorMalformedMessage: return "kQmiErrorMalformedMessage";
    case kErrorNoMemory: return "kQmiErrorNoMemory";
    case kErrorInternal: return "kQmiErrorInternal";
    case kErrorAborted: return "kQmiErrorAborted";
    case kErrorInvalidArgument: return "kQmiErrorInvalidArgument";
    case kErrorNotSupported: return "kQmiErrorNotSupported";
    case kErrorTimeout: return "kQmiErrorTimeout";
    case kErrorNotConnected: return "kQmiErrorNotConnected";
    default: return "kQmiErrorUnknown";
  }
}

std::string QrsQmiClient::socketDevicePath(uint32_t serviceType) {
  return "/var/run/quorse/qmi/" + std::to_string(serviceType);
}

std::vector<uint8_t> QrsQmiClient::frame(Kind kind, uint16_t txnId, const qmi::Message& message) {
  std::vector<uint8_t> out{kind,
                           static_cast<uint8_t>(txnId & 0xFF),
                           static_cast<uint8_t>(txnId >> 8),
                           static_cast<uint8_t>(message.msgId() & 0xFF),
                           static_cast<uint8_t>(message.msgId() >> 8)};
  std::vector<uint8_t> tlvs = message.tlvBytes();
  out.insert(out.end(), tlvs.begin(), tlvs.end());
  return out;
}
