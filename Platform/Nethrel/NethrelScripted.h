#pragma once
// The scripted tunnel backend, for tests of what runs on the tunnel services: it records every
// call, refuses the next call of a kind on request, and delivers the notifications and
// completions a test scripts (through the layer, so on the session's queue and never before it
// has one).
//
//   auto fake = nethrel::testing::useScriptedBackend();
//   fake->setStartScript({nethrel::testing::status(0, nethrel::kNthNotifyStatusConnected),
//                         nethrel::testing::ikeConfiguration({{"AssignedIPv4Address", "10.0.0.2"},
//                                                             {"AssignedPCSCFIPv4", "10.9.9.9"}})});
//   fake->refuseNext(nethrel::testing::TunnelOp::kSetMTU);
//   ... the code under test ...
//   fake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusDisconnected, 2001));
//   fake->completeMobike(false, nethrel::kNthReasonMigrationFailed);
//   EXPECT_EQ(fake->callTexts(), (std::vector<std::string>{"create-interface ipsec0", ...}));

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelExtension.h"
#include "Platform/Nethrel/NethrelExtensionBackend.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace nethrel::testing {

enum class TunnelOp {
  kCreateInterface,
  kSetMTU,
  kSetDelegateInterface,
  kAddAddress,
  kSetDNSServers,
  kSetRankNever,
  kSetTrafficClass,
  kRemoveAllAddresses,
  kUpdateAdHocService,
  kRelease,
  kCreateSession,
  kStartConnection,
  kInvalidateSession,
  kIsMobile,
  kInitiateMOBIKE,
  kSendDPD,
  kApplyPolicies,
};
const char* tunnelOpName(TunnelOp op);

struct TunnelCall {
  TunnelOp op;
  std::string subject;  // the interface's name, the session's name, the policy session's name
  std::string detail;
  bool refused = false;
  std::string text() const;  // "<operation> <subject>[ <detail>][ refused]"
};

// One notification to deliver.
struct Notification {
  uint32_t childId = 0;
  uint32_t type = 0;
  hvu::ts::TsSharedRef<TsTypeRef> data;
};
// A status change or service end with {"ReasonCode" = reason} (no data when `reason` is absent).
Notification status(uint32_t childId, uint32_t type);
Notification status(uint32_t childId, uint32_t type, int32_t reason);
// The IKE SA's configuration (child 0, 0x1200): one item per {Name, Address[, Netmask]}; an empty
// address gives an item with an empty "Address".
struct ConfigItem {
  std::string name;
  std::string address;
  std::string netmask;
};
Notification ikeConfiguration(const std::vector<ConfigItem>& items);
// A child SA's configuration (0x1200) with selectors {"TSType", "TSStartAddress", "TSEndAddress",
// "TSProtocol"} from "IPv4 10.0.0.0 10.0.0.255"-like texts.
Notification childConfiguration(uint32_t childId, const std::vector<std::string>& local,
                                const std::vector<std::string>& remote);

class ScriptedBackend : public ExtensionBackend, public std::enable_shared_from_this<ScriptedBackend> {
 public:
  std::vector<TunnelCall> calls() const;
  std::vector<std::string> callTexts() const;
  void clearCalls();
  // The next call of this kind is refused (answers false, 0 or an error; changes nothing).
  void refuseNext(TunnelOp op);

  // What StartConnection answers (default 1) and delivers right after.
  void setChildId(uint32_t childId);
  void setStartScript(std::vector<Notification> script);
  void setMobile(bool mobile);
  // Delivers to the latest session that is not invalidated; false when there is none.
  bool notify(const Notification& n);
  // Completes the oldest pending MOBIKE or DPD request; false when none waits.
  bool completeMobike(bool success, int32_t reasonCode = 0);
  bool completeDpd(bool success);
  size_t pendingMobike() const;
  size_t pendingDpd() const;
  // The IKE and first child SA dictionaries each session was made with (copies), oldest first.
  std::vector<std::pair<hvu::ts::TsSharedRef<TsDictionaryRef>, hvu::ts::TsSharedRef<TsDictionaryRef>>>
  sessionConfigurations() const;
  // The policies each policy session applied last, by its name.
  std::vector<Policy> appliedPolicies(const std::string& sessionName) const;

  // ExtensionBackend.
  std::unique_ptr<InterfaceBackend> createInterface(int type) override;
  std::unique_ptr<SessionBackend> createSession(const std::string& name, TsDictionaryRef ike,
                                                TsDictionaryRef firstChild, InterfaceBackend& vif,
                                                std::shared_ptr<SessionSink> sink) override;
  bool applyPolicies(uint64_t sessionId, const std::string& name, const std::vector<Policy>& policies) override;

  // For its interfaces and sessions: records the call; true when it is refused.
  bool record(TunnelOp op, std::string subject, std::string detail);

  struct State;
  ScriptedBackend();
  ~ScriptedBackend() override;

 private:
  std::shared_ptr<State> fState;
};

// Binds a fresh scripted backend and answers it.
std::shared_ptr<ScriptedBackend> useScriptedBackend();

}  // namespace nethrel::testing
