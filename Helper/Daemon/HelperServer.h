#pragma once
// The serving side shared by the helper programs: one listening service, the connect handshake
// (a per-client server port handed back for the client's port), and one thread per client that
// answers its requests one at a time until the client lets go of either port. A client that
// does not complete the handshake in time, or stays silent for the idle time-out, is let go; one
// client process, and one user, holds at most a few sessions, so a crowd of silent connections
// cannot lock out the others (the daemon among them).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/HelperIPC/HelperTransport.h"

namespace wdhelperd {

class HelperService {
 public:
  virtual ~HelperService() = default;
  virtual const char* serviceName() const = 0;
  // The name in log lines ("root-helper").
  virtual const char* logName() const = 0;
  // Answers one request of a connected client. Runs on that client's thread; requests of
  // several clients may run at once.
  virtual void handle(hipc::Message& request, hipc::Message* reply) = 0;
  // Runs once the service is bound, before any client is served: no request of this process is
  // in progress, so what a killed predecessor left half done may be cleared.
  virtual void start() {}
  // Runs once when the program stops, after the listener closed: what the service started
  // outside this process ends with it.
  virtual void stop() {}
};

// Sessions one user may hold: "WD_HELPER_MAX_SESSIONS_PER_UID" in the environment (a positive
// number), or this; a quarter of all, so no one allowed user can take every place.
inline constexpr int kDefaultMaxSessionsPerUid = 64;
int maxSessionsPerUidFromEnvironment();

struct SessionLimits {
  int handshakeTimeoutMs = 3000;  // connect request after the connection is accepted
  int idleTimeoutMs = 300000;     // between two requests of a session; 0: no limit
  int maxSessions = 256;          // in all
  int maxSessionsPerPeer = 16;    // of one client process
  int maxSessionsPerUid = maxSessionsPerUidFromEnvironment();  // of one user, its processes together
};

class HelperServer {
 public:
  HelperServer(std::shared_ptr<HelperService> service, std::vector<uid_t> allowedUids, SessionLimits limits = {});
  ~HelperServer();

  // Binds the service; 0 or an errno value.
  int listen();
  // Accepts clients until `stop`.
  void run();
  void stop();
  HelperService& service() { return *fService; }

 private:
  bool peerAllowed(uid_t uid) const;

  // Sessions in all, per client process and per user.
  struct Sessions {
    std::mutex lock;
    int total = 0;
    std::map<pid_t, int> perPeer;
    std::map<uid_t, int> perUid;
  };

  // Client threads share the service and the counts, so they may outlive the server object.
  std::shared_ptr<HelperService> fService;
  std::shared_ptr<Sessions> fSessions = std::make_shared<Sessions>();
  SessionLimits fLimits;
  std::vector<uid_t> fAllowedUids;
  hipc::ServiceListener fListener;
  std::atomic<bool> fStopping{false};
};

// Building answers. Every reply carries the request's identifier + 100.
void answerCode(const hipc::Message& request, int32_t code, hipc::Message* reply);

template <typename T>
void answer(const hipc::Message& request, T& body, hipc::Message* reply, bool complex = false) {
  body.head.bits = wdhelper::kBitsReply | (complex ? wdhelper::kBitsComplex : 0);
  body.head.size = sizeof(T);
  body.head.remotePort = 0;
  body.head.localPort = 0;
  body.head.voucherPort = 0;
  body.head.id = request.id() + wdhelper::kReplyIdOffset;
  reply->bytes = wdhelper::toBytes(body);
}

// Reads a request of exactly the layout T (and the complex bit it must carry); otherwise answers
// the bad-arguments code, logs, and returns false.
bool decodeRequest(const HelperService& service, const hipc::Message& request, size_t size, bool complex,
                   void* out, hipc::Message* reply);
template <typename T>
bool decode(const HelperService& service, const hipc::Message& request, T* out, hipc::Message* reply,
            bool complex = false) {
  return decodeRequest(service, request, sizeof(T), complex, out, reply);
}

// The request's one out-of-line data block, checked against its descriptor and its length word;
// otherwise answers the bad-arguments code, logs, and returns false.
bool checkDataBlock(const HelperService& service, const hipc::Message& request, uint32_t descriptorCount,
                    const wdhelper::OutOfLineDescriptor& descriptor, uint32_t length, hipc::Message* reply);
// A complex reply carrying one data block.
void answerDataBlock(const hipc::Message& request, std::vector<uint8_t> bytes, hipc::Message* reply);

// Answers the refusal of a field without its terminator, with a log line naming the field.
void refuseUnterminated(const HelperService& service, const hipc::Message& request, const char* field,
                        hipc::Message* reply);

}  // namespace wdhelperd
