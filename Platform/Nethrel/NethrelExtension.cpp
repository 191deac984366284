#include "Platform/Nethrel/NethrelExtension.h"

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "Platform/Nethrel/NethrelExtensionBackend.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace nethrel {

struct NthVirtualInterface {
  std::mutex lock;
  std::unique_ptr<InterfaceBackend> backend;  // null once released
  std::shared_ptr<ExtensionBackend> owner;
};

struct NthIPSecIKESession : std::enable_shared_from_this<NthIPSecIKESession> {
  struct Pending {
    uint32_t childId;
    uint32_t type;
    hvu::ts::TsSharedRef<TsTypeRef> data;
  };

  std::mutex lock;  // guards the queue, the pending notifications and the backend pointer
  dispatch::QueueRef queue;
  std::vector<Pending> pending;
  std::atomic<bool> invalidated{false};
  NthIPSecIKENotificationCallback callback = nullptr;
  void* context = nullptr;
  std::unique_ptr<SessionBackend> backend;
  bool started = false;

  // Under `lock`.
  void post(uint32_t childId, uint32_t type, hvu::ts::TsSharedRef<TsTypeRef> data) {
    std::weak_ptr<NthIPSecIKESession> weak = weak_from_this();
    queue->async([weak, childId, type, data = std::move(data)] {
      auto self = weak.lock();
      if (!self || self->invalidated.load() || !self->callback) return;
      self->callback(self.get(), childId, type, data.get(), self->context);
    });
  }
};

namespace {

std::mutex& backendLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::shared_ptr<ExtensionBackend>& boundBackend() {
  static auto* backend = new std::shared_ptr<ExtensionBackend>;
  return *backend;
}

class LayerSink : public SessionSink {
 public:
  explicit LayerSink(std::weak_ptr<NthIPSecIKESession> session) : fSession(std::move(session)) {}
  void notify(uint32_t childId, uint32_t type, TsTypeRef data) override {
    auto session = fSession.lock();
    if (!session || session->invalidated.load()) return;
    hvu::ts::TsSharedRef<TsTypeRef> held(data);
    std::lock_guard<std::mutex> guard(session->lock);
    if (!session->queue) {
      session->pending.push_back({childId, type, std::move(held)});
      return;
    }
    session->post(childId, type, std::move(held));
  }

 private:
  std::weak_ptr<NthIPSecIKESession> fSession;
};

// The prefix length of `mask` for `address`'s family; false for a bad address or a mask that is
// not contiguous ones.
bool prefixLength(const std::string& address, const std::string& mask, uint32_t* out) {
  unsigned char bytes[16];
  int family = AF_INET;
  size_t size = 4;
  if (inet_pton(AF_INET, address.c_str(), bytes) != 1) {
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
    family = AF_INET6;
    size = 16;
  }
  if (mask.empty()) {
    *out = static_cast<uint32_t>(size * 8);
    return true;
  }
  unsigned char m[16];
  if (inet_pton(family, mask.c_str(), m) != 1) return false;
  uint32_t length = 0;
  bool ended = false;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool one = (m[i] >> bit) & 1;
      if (one && ended) return false;
      if (one) ++length;
      else ended = true;
    }
  }
  *out = length;
  return true;
}

// The interface's backend under its lock, or refused.
template <typename F>
bool withInterface(const NthVirtualInterfaceRef& vif, const char* operation, F&& f) {
  if (!vif) return false;
  std::lock_guard<std::mutex> guard(vif->lock);
  if (!vif->backend) {
    ts::logf(ts::kLogNotice, "Nethrel: %s on a released virtual interface", operation);
    return false;
  }
  return f(*vif->backend);
}

std::unique_ptr<SessionBackend>* liveBackend(const NthIPSecIKESessionRef& session) {
  if (!session || session->invalidated.load() || !session->backend) return nullptr;
  return &session->backend;
}

}  // namespace

// ---- Virtual interface ---------------------------------------------------------------------------

NthVirtualInterfaceRef NthVirtualInterfaceCreate(int type, dispatch::QueueRef, TsDictionaryRef) {
  if (type != kNthVirtualInterfaceTypeIPSec) {
    ts::logf(ts::kLogNotice, "Nethrel: no virtual interface of type %d", type);
    return nullptr;
  }
  std::shared_ptr<ExtensionBackend> backend = extensionBackend();
  if (!backend) {
    ts::logf(ts::kLogNotice, "Nethrel: no tunnel backend to create a virtual interface");
    return nullptr;
  }
  std::unique_ptr<InterfaceBackend> made = backend->createInterface(type);
  if (!made) return nullptr;
  auto vif = std::make_shared<NthVirtualInterface>();
  vif->backend = std::move(made);
  vif->owner = std::move(backend);
  return vif;
}

bool NthVirtualInterfaceSetMTU(const NthVirtualInterfaceRef& vif, uint32_t mtu) {
  return withInterface(vif, "SetMTU", [&](InterfaceBackend& b) { return b.setMtu(mtu); });
}

std::string NthVirtualInterfaceCopyName(const NthVirtualInterfaceRef& vif) {
  std::string name;
  withInterface(vif, "CopyName", [&](InterfaceBackend& b) {
    name = b.name();
    return true;
  });
  return name;
}

bool NthVirtualInterfaceSetDelegateInterface(const NthVirtualInterfaceRef& vif, const std::string& name) {
  return withInterface(vif, "SetDelegateInterface", [&](InterfaceBackend& b) { return b.setDelegate(name); });
}

bool NthVirtualInterfaceAddAddress(const NthVirtualInterfaceRef& vif, const std::string& address,
                                   const std::string& mask) {
  uint32_t length = 0;
  if (!prefixLength(address, mask, &length)) {
    ts::logf(ts::kLogNotice, "Nethrel: AddAddress refused for (%s, %s)", address.c_str(), mask.c_str());
    return false;
  }
  return withInterface(vif, "AddAddress", [&](InterfaceBackend& b) { return b.addAddress(address, length); });
}

bool NthVirtualInterfaceSetDNSServers(const NthVirtualInterfaceRef& vif, const std::vector<std::string>& servers) {
  unsigned char bytes[16];
  for (const std::string& s : servers) {
    if (inet_pton(AF_INET, s.c_str(), bytes) != 1 && inet_pton(AF_INET6, s.c_str(), bytes) != 1) {
      ts::logf(ts::kLogNotice, "Nethrel: SetDNSServers refused for %s", s.c_str());
      return false;
    }
  }
  return withInterface(vif, "SetDNSServers", [&](InterfaceBackend& b) { return b.setDnsServers(servers); });
}

bool NthVirtualInterfaceSetRankNever(const NthVirtualInterfaceRef& vif) {
  return withInterface(vif, "SetRankNever", [&](InterfaceBackend& b) { return b.setRankNever(); });
}

bool NthVirtualInterfaceSetTrafficClass(const NthVirtualInterfaceRef& vif, uint32_t trafficClass) {
  return withInterface(vif, "SetTrafficClass", [&](InterfaceBackend& b) { return b.setTrafficClass(trafficClass); });
}

bool NthVirtualInterfaceRemoveAllAddresses(const NthVirtualInterfaceRef& vif) {
  return withInterface(vif, "RemoveAllAddresses", [&](InterfaceBackend& b) { return b.removeAllAddresses(); });
}

bool NthVirtualInterfaceUpdateAdHocService(const NthVirtualInterfaceRef& vif) {
  return withInterface(vif, "UpdateAdHocService", [&](InterfaceBackend& b) { return b.updateAdHocService(); });
}

void NthVirtualInterfaceRelease(const NthVirtualInterfaceRef& vif) {
  if (!vif) return;
  std::unique_ptr<InterfaceBackend> backend;
  {
    std::lock_guard<std::mutex> guard(vif->lock);
    backend = std::move(vif->backend);
  }
  if (backend) backend->release();
}

// ---- IKE session -------------------------------------------------------------------------------

NthIPSecIKESessionRef NthIPSecIKECreateSession(const std::string& name, TsDictionaryRef ike, TsDictionaryRef firstChild,
                                               const NthVirtualInterfaceRef& vif,
                                               NthIPSecIKENotificationCallback callback, void* context) {
  if (!vif || TsGetTypeID(ike) != kTsTypeIDDictionary || TsGetTypeID(firstChild) != kTsTypeIDDictionary) {
    ts::logf(ts::kLogNotice, "Nethrel: CreateSession %s without an interface or its configuration", name.c_str());
    return nullptr;
  }
  auto session = std::make_shared<NthIPSecIKESession>();
  session->callback = callback;
  session->context = context;
  auto sink = std::make_shared<LayerSink>(session);
  std::lock_guard<std::mutex> guard(vif->lock);
  if (!vif->backend) return nullptr;
  // The interface's own backend makes its sessions, even when another was bound since.
  session->backend = vif->owner->createSession(name, ike, firstChild, *vif->backend, sink);
  if (!session->backend) return nullptr;
  return session;
}

bool NthIPSecIKESetDispatchQueue(const NthIPSecIKESessionRef& session, dispatch::QueueRef queue) {
  if (!session || !queue || session->invalidated.load()) return false;
  std::lock_guard<std::mutex> guard(session->lock);
  session->queue = std::move(queue);
  std::vector<NthIPSecIKESession::Pending> pending = std::move(session->pending);
  session->pending.clear();
  for (auto& p : pending) session->post(p.childId, p.type, std::move(p.data));
  return true;
}

uint32_t NthIPSecIKEStartConnection(const NthIPSecIKESessionRef& session) {
  auto* backend = liveBackend(session);
  if (!backend) return 0;
  {
    std::lock_guard<std::mutex> guard(session->lock);
    if (session->started) return 0;
    session->started = true;
  }
  return (*backend)->start();
}

void NthIPSecIKEInvalidateSession(const NthIPSecIKESessionRef& session) {
  if (!session || session->invalidated.exchange(true)) return;
  {
    std::lock_guard<std::mutex> guard(session->lock);
    session->pending.clear();
  }
  if (session->backend) session->backend->invalidate();
}

bool NthIPSecIKEIsMobile(const NthIPSecIKESessionRef& session) {
  auto* backend = liveBackend(session);
  return backend && (*backend)->isMobile();
}

int32_t NthIPSecIKEInitiateMOBIKE(const NthIPSecIKESessionRef& session, const std::string& interfaceName, int32_t,
                                  uint32_t retries, uint32_t retryTimeoutMs, uint32_t, dispatch::QueueRef queue,
                                  NthIPSecIKEMOBIKECompletion completion) {
  auto* backend = liveBackend(session);
  if (!backend || !queue || interfaceName.empty()) return kNthReasonSessionMissing;
  std::weak_ptr<NthIPSecIKESession> weak = session;
  return (*backend)->initiateMobike(
      interfaceName, retries, retryTimeoutMs,
      [weak, queue, completion = std::move(completion)](bool success, int32_t reason) {
        queue->async([weak, completion, success, reason] {
          auto self = weak.lock();
          if (!self || self->invalidated.load() || !completion) return;
          if (success) {
            completion(true, nullptr);
            return;
          }
          auto code = hvu::ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(reason));
          auto data = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
          TsDictionarySetValueForKey(data, "ReasonCode", code);
          completion(false, data);
        });
      });
}

bool NthIPSecIKESendDPD(const NthIPSecIKESessionRef& session, uint32_t retries, uint32_t retryTimeoutMs, uint32_t,
                        dispatch::QueueRef queue, NthIPSecIKEDPDCompletion completion) {
  auto* backend = liveBackend(session);
  if (!backend || !queue) return false;
  std::weak_ptr<NthIPSecIKESession> weak = session;
  return (*backend)->sendDpd(retries, retryTimeoutMs,
                             [weak, queue, completion = std::move(completion)](bool success) {
                               queue->async([weak, completion, success] {
                                 auto self = weak.lock();
                                 if (!self || self->invalidated.load() || !completion) return;
                                 completion(success);
                               });
                             });
}

// ---- Backends ----------------------------------------------------------------------------------

void setExtensionBackend(std::shared_ptr<ExtensionBackend> backend) {
  std::lock_guard<std::mutex> guard(backendLock());
  boundBackend() = std::move(backend);
}

std::shared_ptr<ExtensionBackend> extensionBackend() {
  std::lock_guard<std::mutex> guard(backendLock());
  return boundBackend();
}

}  // namespace nethrel
