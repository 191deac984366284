#pragma once
// The network agent objects of the data connections, one class per connection type, as the
// agents' framework (Platform/Nethrel) holds and calls them. Each class has the domain
// "Cellular" and its own agent type ("Internet", "MMS", ..., "3GVistacallAudio" for the IM
// connection); the base class's type is "ThisShouldNotExist". Only the Internet agent is
// persistent; only the two bootstrap agents restrict who may start them.
//
//   auto made = makeDataConnectionNetworkAgent(kDataConnectionMMS);   // class and agent
//   made.agent->setDataAgent(owner);                                   // receives its starts
//   nethrel::AgentRegistration registration(*made.agentClass);
//
// Flags may be set on any thread; a start arrives on the framework's queue and goes to the owning
// `DataConnectionAgent` (`dataAgent`), which outlives the registration it runs under.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelAgents.h"

class DataConnectionAgent;

// The agents' domain, the same for every class.
inline constexpr const char* kDataConnectionAgentDomain = "Cellular";

class DataConnectionNetworkAgent : public nethrel::NetworkAgent {
 public:
  // initWithType:
  explicit DataConnectionNetworkAgent(int32_t type) : fConnectionType(type) {}

  // The base class: type "ThisShouldNotExist"; what `agentFromData` makes.
  static const nethrel::AgentClass& networkAgentClass();
  // Exactly 4 bytes (the type, native order): a base-class agent of that type; otherwise null.
  static std::shared_ptr<nethrel::NetworkAgent> agentFromData(const std::vector<uint8_t>& data);

  const nethrel::AgentClass& agentClass() const override { return networkAgentClass(); }
  // Always "Wendmire: " + the class's agent type, whatever was stored.
  std::string agentDescription() const override;
  void setAgentDescription(std::string description);
  // The 4 bytes of the connection type.
  std::vector<uint8_t> copyAgentData() const override;
  bool startAgentWithOptions(const nethrel::StartOptions& options) override;

  int32_t connectionType() const { return fConnectionType; }
  DataConnectionAgent* dataAgent() const { return fDataAgent.load(); }
  void setDataAgent(DataConnectionAgent* owner) { fDataAgent.store(owner); }

 private:
  const int32_t fConnectionType;
  std::atomic<DataConnectionAgent*> fDataAgent{nullptr};
  std::string fStoredDescription;  // kept for the framework; never shown
};

// One class per connection type (0 to 21), in the order of the types.
#define WD_DATA_CONNECTION_NETWORK_AGENT(Name)                                                   \
  class DataConnectionNetworkAgent##Name : public DataConnectionNetworkAgent {                   \
   public:                                                                                       \
    using DataConnectionNetworkAgent::DataConnectionNetworkAgent;                                \
    static const nethrel::AgentClass& networkAgentClass();                                       \
    const nethrel::AgentClass& agentClass() const override { return networkAgentClass(); }       \
    bool isPersistent() const override;                                                          \
    bool allowStartAgentForOptions(const nethrel::StartOptions& options) override;               \
  };
WD_DATA_CONNECTION_NETWORK_AGENT(Internet)
WD_DATA_CONNECTION_NETWORK_AGENT(VVM)
WD_DATA_CONNECTION_NETWORK_AGENT(MMS)
WD_DATA_CONNECTION_NETWORK_AGENT(PushEmail)
WD_DATA_CONNECTION_NETWORK_AGENT(WirelessModemTraffic)
WD_DATA_CONNECTION_NETWORK_AGENT(WirelessModemAuthentication)
WD_DATA_CONNECTION_NETWORK_AGENT(CellularDataPlanProvisioning)
WD_DATA_CONNECTION_NETWORK_AGENT(VorlaneKemtrel)
WD_DATA_CONNECTION_NETWORK_AGENT(DataTest)
WD_DATA_CONNECTION_NETWORK_AGENT(OTAActivation)
WD_DATA_CONNECTION_NETWORK_AGENT(3GVistacallTraffic)
WD_DATA_CONNECTION_NETWORK_AGENT(3GVistacallAuthentication)
WD_DATA_CONNECTION_NETWORK_AGENT(OMADM)
WD_DATA_CONNECTION_NETWORK_AGENT(OTAInternet)
WD_DATA_CONNECTION_NETWORK_AGENT(ZeroRated)
WD_DATA_CONNECTION_NETWORK_AGENT(EntitlementTraffic)
WD_DATA_CONNECTION_NETWORK_AGENT(InternalDataProbe)
WD_DATA_CONNECTION_NETWORK_AGENT(IM)
WD_DATA_CONNECTION_NETWORK_AGENT(Em)
WD_DATA_CONNECTION_NETWORK_AGENT(Bootstrap)
WD_DATA_CONNECTION_NETWORK_AGENT(UT)
WD_DATA_CONNECTION_NETWORK_AGENT(BootstrapRoamingInternetBypass)
#undef WD_DATA_CONNECTION_NETWORK_AGENT

// The entitlement a program needs to start a bootstrap agent.
inline constexpr const char* kBootstrapStartEntitlement =
    "com.vorlane.quillond.allow_bootstrap_cellular_service_request";

// A class and a new agent of it, for a connection type 0 to 21; both null for any other value.
struct MadeNetworkAgent {
  const nethrel::AgentClass* agentClass = nullptr;
  std::shared_ptr<DataConnectionNetworkAgent> agent;
};
MadeNetworkAgent makeDataConnectionNetworkAgent(int32_t type);
