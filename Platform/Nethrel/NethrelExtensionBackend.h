#pragma once
// The seam under the tunnel services of NethrelExtension.h: a backend makes the interfaces and
// sessions and installs applied policies; the layer checks arguments, keeps the released and
// invalidated states, and delivers on the session's queue. Two bindings: the IKE engine
// (NethrelEngineBackend.h) and the scripted one of the tests (NethrelScripted.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Tessaline/TsDictionary.h"

namespace nethrel {

// Where a session backend delivers; callable from any thread, in the order of delivery.
class SessionSink {
 public:
  virtual ~SessionSink() = default;
  // `data` is retained as needed.
  virtual void notify(uint32_t childId, uint32_t type, TsTypeRef data) = 0;
};

class InterfaceBackend {
 public:
  virtual ~InterfaceBackend() = default;
  virtual std::string name() const = 0;
  virtual bool setMtu(uint32_t mtu) = 0;
  virtual bool setDelegate(const std::string& name) = 0;
  virtual bool addAddress(const std::string& address, uint32_t prefixLength) = 0;
  virtual bool setDnsServers(const std::vector<std::string>& servers) = 0;
  virtual bool setRankNever() = 0;
  virtual bool setTrafficClass(uint32_t trafficClass) = 0;
  virtual bool removeAllAddresses() = 0;
  virtual bool updateAdHocService() = 0;
  virtual void release() = 0;
};

class SessionBackend {
 public:
  using MobikeDone = std::function<void(bool success, int32_t reasonCode)>;
  using DpdDone = std::function<void(bool success)>;
  virtual ~SessionBackend() = default;
  virtual uint32_t start() = 0;
  virtual void invalidate() = 0;
  virtual bool isMobile() = 0;
  // 0 with `done` called once later (from any thread), or an error code without it.
  virtual int32_t initiateMobike(const std::string& interfaceName, uint32_t retries, uint32_t retryTimeoutMs,
                                 MobikeDone done) = 0;
  // True with `done` called once later (from any thread), false without it.
  virtual bool sendDpd(uint32_t retries, uint32_t retryTimeoutMs, DpdDone done) = 0;
};

class ExtensionBackend {
 public:
  virtual ~ExtensionBackend() = default;
  virtual std::unique_ptr<InterfaceBackend> createInterface(int type) = 0;
  // `vif` is one of this backend's interfaces, not released.
  virtual std::unique_ptr<SessionBackend> createSession(const std::string& name, TsDictionaryRef ike,
                                                        TsDictionaryRef firstChild, InterfaceBackend& vif,
                                                        std::shared_ptr<SessionSink> sink) = 0;
  // The policy session `sessionId` (`name`) applied `policies` (in the order added); an empty
  // list when it ends. False: not installed (the session keeps what it had).
  virtual bool applyPolicies(uint64_t sessionId, const std::string& name, const std::vector<Policy>& policies) = 0;
};

}  // namespace nethrel
