#pragma once
// The daemon-side owner of one data connection's network agent: it makes and registers the
// framework agent (Platform/Nethrel), follows the connection's state, attaches the agent to the
// connection's interface, keeps the Internet connection's "UseNetAgent" policy while it is down,
// and rebuilds the agent once after a refusal of the framework. Log lines go to the logger
// "<log name>:<method>" at level 40.
//
//   auto agent = DataConnectionAgentInterface::create(kDataConnectionInternet, "Connection:Internet", queue);
//   agent->updateAgentState(false, true, "pdp_ip0");   // on `queue`, as every operation
//
// A start comes on the framework's queue ("nethrel.agents") through the agent object, and asks the
// data service to activate the connection; it reads the agent under a small lock, which a
// recovery takes to swap it. The registry delivers a start under its registration's lock, and
// releasing a registration waits for that start, so the agent object never points at a
// destroyed owner.

#include <memory>
#include <mutex>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Nethrel/NethrelAgents.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAgentInterface.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgentInterfaceAvailabilityObserver.h"

class DataConnectionAgentInterfaceObserver;
class DataConnectionNetworkAgent;

class DataConnectionAgent final : public DataConnectionAgentInterface,
                                  public DataConnectionAgentInterfaceAvailabilityObserver {
 public:
  // Type 22 (`kDataConnectionTotal`) stops the process ("Wrong Connection type"); a larger value
  // leaves the agent without registration and agent object.
  DataConnectionAgent(DataConnectionType type, std::string logName, dispatch::QueueRef queue);
  ~DataConnectionAgent() override;
  DataConnectionAgent(const DataConnectionAgent&) = delete;
  DataConnectionAgent& operator=(const DataConnectionAgent&) = delete;

  void updateAgentState(bool active, bool available, const std::string& interfaceName) override;
  void handleStartFailure() override;
  // "isAgentActive()=false, fAvailable=false, persistentAgent=true, fAgent=0x…, …, uuid=<uuid>,
  // description=Wendmire: Internet"
  std::string dumpState() const override;
  // Posted onto the agent's queue.
  void handleInterfaceAvailabilityChanged(bool available) override;

  // From the agent object, on the framework's queue: asks the data service to activate the
  // connection; false without an agent or a data service.
  bool startDataAgentWithOptions(const nethrel::StartOptions& options);

  const std::string& logName() const { return fLogName; }
  // The agent object (null without one); any thread.
  std::shared_ptr<DataConnectionNetworkAgent> agent() const;
  // On the agent's queue.
  const DataConnectionAgentInterfaceObserver* interfaceObserver() const { return fInterfaceObserver.get(); }

 private:
  struct PersistentFlags {
    bool networkProvider = false;
    bool userActivated = false;
  };
  // `restore`: the flags a rebuilt persistent agent keeps.
  void initAgent(const PersistentFlags* restore = nullptr);
  void releaseAgent();
  void updateAgentState(bool active, bool available, const std::string& interfaceName, bool noRecovery);
  bool updatePersistentAgentAvailability(bool available);
  // Adds the agent to `fInterface` (none: nothing to do); a refusal is handled, and answers false.
  bool addToInterface(bool noRecovery);
  void setIntefaceName(const std::string& name);
  void updateAgent(bool noRecovery);
  void setInterfaceAvailability(bool available);
  void handleFailure(bool noRecovery);
  void recoverAgent();
  void setPolicy(bool inactive);
  // False, logged on "<log name>:<method>", without a registration or an agent object.
  bool hasAgent(const char* method) const;
  // The agent's UUID text, or "Invalid".
  std::string uuidText() const;

  std::unique_ptr<nethrel::AgentRegistration> fRegistration;
  std::shared_ptr<DataConnectionNetworkAgent> fAgent;  // written on the queue under fAgentLock
  bool fAvailable = false;
  bool fFailure = false;
  bool fIsInterfaceAvailable = false;
  std::string fInterface;
  std::unique_ptr<nethrel::PolicySession> fPolicySession;
  bool fPolicyApplied = false;
  std::string fLogName;
  DataConnectionType fConnectionType;
  std::unique_ptr<DataConnectionAgentInterfaceObserver> fInterfaceObserver;
  dispatch::QueueRef fQueue;
  mutable std::mutex fAgentLock;
  // Blocks posted onto the queue hold it weakly: one that runs after the agent's end does nothing.
  std::shared_ptr<DataConnectionAgent*> fSelf;
};
