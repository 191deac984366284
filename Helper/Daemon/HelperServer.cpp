#include "Helper/Daemon/HelperServer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Helper/Daemon/HelperLog.h"

namespace wdhelperd {
namespace {

void serveConnection(HelperService& service, hipc::Port connection, const SessionLimits& limits);

// Waits until `fd` has a message (true) or `timeoutMs` passed (false); -1 waits without end.
bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

int maxSessionsPerUidFromEnvironment() {
  const char* v = std::getenv("WD_HELPER_MAX_SESSIONS_PER_UID");
  if (!v || !*v) return kDefaultMaxSessionsPerUid;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  const bool valid = errno == 0 && end && *end == '\0' && n > 0 && n <= INT_MAX;
  return valid ? static_cast<int>(n) : kDefaultMaxSessionsPerUid;
}

HelperServer::HelperServer(std::shared_ptr<HelperService> service, std::vector<uid_t> allowedUids,
                           SessionLimits limits)
    : fService(std::move(service)), fLimits(limits), fAllowedUids(std::move(allowedUids)) {}

HelperServer::~HelperServer() { fListener.close(); }

int HelperServer::listen() {
  int err = hipc::ServiceListener::create(fService->serviceName(), &fListener);
  if (err != 0) {
    logLine(fService->logName(), "cannot serve %s: %s", fService->serviceName(), std::strerror(err));
    return err;
  }
  fService->start();
  return 0;
}

void HelperServer::stop() {
  fStopping = true;
  fListener.shutdown();
  // The socket file goes now; the descriptor stays until the process ends, since the accepting
  // thread may still hold it.
  if (!fListener.hostPath().empty()) ::unlink(fListener.hostPath().c_str());
}

bool HelperServer::peerAllowed(uid_t uid) const {
  if (uid == 0 || uid == ::getuid()) return true;
  for (uid_t allowed : fAllowedUids) {
    if (uid == allowed) return true;
  }
  return false;
}

void HelperServer::run() {
  while (!fStopping) {
    hipc::Port conn;
    uid_t uid = 0;
    pid_t peer = -1;
    int err = fListener.accept(&conn, &uid, &peer);
    if (err != 0) {
      if (fStopping || err == EBADF) break;
      if (err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS) {
        logLine(fService->logName(), "accept failed: %s", std::strerror(err));
        // Out of descriptors: wait for a client to leave instead of spinning.
        ::poll(nullptr, 0, 10);
      }
      continue;
    }
    if (!peerAllowed(uid)) {
      logLine(fService->logName(), "refusing a client with user id %u", static_cast<unsigned>(uid));
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(fSessions->lock);
      if (fSessions->total >= fLimits.maxSessions) {
        logLine(fService->logName(), "refusing a client: %d clients are connected", fLimits.maxSessions);
        continue;
      }
      auto ofUid = fSessions->perUid.find(uid);
      if (ofUid != fSessions->perUid.end() && ofUid->second >= fLimits.maxSessionsPerUid) {
        logLine(fService->logName(), "refusing a client: user id %u has %d sessions", static_cast<unsigned>(uid),
                ofUid->second);
        continue;
      }
      auto ofPeer = fSessions->perPeer.find(peer);
      if (ofPeer != fSessions->perPeer.end() && ofPeer->second >= fLimits.maxSessionsPerPeer) {
        logLine(fService->logName(), "refusing a client: process %d has %d sessions", static_cast<int>(peer),
                ofPeer->second);
        continue;
      }
      ++fSessions->perPeer[peer];
      ++fSessions->perUid[uid];
      ++fSessions->total;
    }
    std::thread([service = fService, sessions = fSessions, limits = fLimits, peer, uid, c = std::move(conn)]() mutable {
      serveConnection(*service, std::move(c), limits);
      std::lock_guard<std::mutex> lock(sessions->lock);
      --sessions->total;
      if (--sessions->perPeer[peer] <= 0) sessions->perPeer.erase(peer);
      if (--sessions->perUid[uid] <= 0) sessions->perUid.erase(uid);
    }).detach();
  }
}

namespace {

void serveConnection(HelperService& service, hipc::Port connection, const SessionLimits& limits) {
  using namespace wdhelper;
  const char* log = service.logName();

  // The handshake on the service connection. A message is one datagram, so once one is there
  // the receive does not block.
  if (!waitReadable(connection.fd(), limits.handshakeTimeoutMs)) {
    logLine(log, "closing a connection without a connect request after %d ms", limits.handshakeTimeoutMs);
    return;
  }
  hipc::Message request;
  if (hipc::receive(connection, &request) != hipc::kSuccess) return;
  hipc::Message reply;
  if (request.id() != kHelperInitId) {
    logLine(log, "unexpected message %d before the connect request", request.id());
    answerCode(request, kMigBadId, &reply);
    hipc::sendReply(std::move(request.replyPort), reply);
    return;
  }
  InitRequest init{};
  if (!fromBytes(request.bytes, &init) || (init.head.bits & kBitsComplex) == 0 || init.descriptorCount != 1 ||
      descriptorType(init.clientPort.flags) != kDescriptorTypePort ||
      descriptorDisposition(init.clientPort) != kDispositionCopySend || request.ports.size() != 1) {
    logLine(log, "malformed connect request (%u bytes)", request.size());
    answerCode(request, kMigBadArguments, &reply);
    hipc::sendReply(std::move(request.replyPort), reply);
    return;
  }
  hipc::Port clientPort = std::move(request.ports[0]);
  hipc::Port serverSide, clientSide;
  if (hipc::makePortPair(&serverSide, &clientSide) != hipc::kSuccess) {
    answerCode(request, kHelperFailed, &reply);
    hipc::sendReply(std::move(request.replyPort), reply);
    return;
  }
  InitReply answerBody{};
  answerBody.descriptorCount = 1;
  answerBody.serverPort = makePortDescriptor(clientSide.name(), kDispositionMoveSend);
  answer(request, answerBody, &reply, true);
  reply.ports.push_back(std::move(clientSide));
  if (hipc::sendReply(std::move(request.replyPort), reply) != hipc::kSuccess) return;
  connection.reset();

  // The client's requests, until it closes its server port or its own port dies.
  for (;;) {
    pollfd fds[2] = {{serverSide.fd(), POLLIN, 0}, {clientPort.fd(), POLLRDHUP, 0}};
    int n = ::poll(fds, 2, limits.idleTimeoutMs > 0 ? limits.idleTimeoutMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) {
      logLine(log, "closing a session idle for %d ms", limits.idleTimeoutMs);
      return;
    }
    if ((fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    hipc::Message message;
    int32_t kr = hipc::receive(serverSide, &message);
    if (kr == hipc::kRcvPortDied) return;
    if (kr != hipc::kSuccess) {
      logLine(log, "dropping a malformed message (status 0x%x)", static_cast<unsigned>(kr));
      continue;
    }
    if (!message.replyPort) {
      logLine(log, "dropping message %d without a reply port", message.id());
      continue;
    }
    hipc::Message answerMessage;
    service.handle(message, &answerMessage);
    if (answerMessage.bytes.empty()) answerCode(message, kMigBadId, &answerMessage);
    hipc::sendReply(std::move(message.replyPort), answerMessage);
  }
}

}  // namespace

void answerCode(const hipc::Message& request, int32_t code, hipc::Message* reply) {
  wdhelper::ReturnCodeReply body{};
  body.ndr = wdhelper::kNdrRecord;
  body.retCode = code;
  answer(request, body, reply);
  reply->dataBlocks.clear();
  reply->ports.clear();
}

bool decodeRequest(const HelperService& service, const hipc::Message& request, size_t size, bool complex,
                   void* out, hipc::Message* reply) {
  bool isComplex = request.bytes.size() >= 4 && (request.bytes[3] & 0x80) != 0;
  if (request.bytes.size() != size || isComplex != complex) {
    logLine(service.logName(), "request %d: refused: %u bytes, %s; expected %zu bytes, %s", request.id(),
            request.size(), isComplex ? "complex" : "simple", size, complex ? "complex" : "simple");
    answerCode(request, wdhelper::kMigBadArguments, reply);
    return false;
  }
  std::memcpy(out, request.bytes.data(), size);
  return true;
}

bool checkDataBlock(const HelperService& service, const hipc::Message& request, uint32_t descriptorCount,
                    const wdhelper::OutOfLineDescriptor& descriptor, uint32_t length, hipc::Message* reply) {
  using namespace wdhelper;
  if (descriptorCount != 1 || descriptorType(descriptor.flags) != kDescriptorTypeOutOfLine ||
      request.dataBlocks.size() != 1 || request.dataBlocks[0].size() != descriptor.size || length != descriptor.size) {
    logLine(service.logName(), "request %d: refused: the data block does not match its descriptor", request.id());
    answerCode(request, kMigBadArguments, reply);
    return false;
  }
  return true;
}

void answerDataBlock(const hipc::Message& request, std::vector<uint8_t> bytes, hipc::Message* reply) {
  using namespace wdhelper;
  DataMessage out{};
  out.descriptorCount = 1;
  out.data = OutOfLineDescriptor{0, kOutOfLineFlags, static_cast<uint32_t>(bytes.size())};
  out.ndr = kNdrRecord;
  out.dataLength = static_cast<uint32_t>(bytes.size());
  answer(request, out, reply, true);
  reply->dataBlocks.push_back(std::move(bytes));
}

void refuseUnterminated(const HelperService& service, const hipc::Message& request, const char* field,
                        hipc::Message* reply) {
  logLine(service.logName(), "request %d: refused: the %s field has no terminator", request.id(), field);
  answerCode(request, wdhelper::kHelperInvalidArgument, reply);
}

}  // namespace wdhelperd
