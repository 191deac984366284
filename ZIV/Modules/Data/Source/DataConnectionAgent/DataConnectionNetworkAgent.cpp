/*
 * Implements the agent objects that the agents' framework holds for the data connections, and the
 * factory that picks one by connection type. A macro stamps out each class's identity, persistence
 * and start rule, so the classes differ only in its arguments. A start must first pass
 * allowStartAgentForOptions, then goes to the DataConnectionAgent set with setDataAgent, whose
 * answer is returned. The connection type is an agent's entire serialised form, and agentFromData
 * turns it back into a base-class agent, not into one of the per-connection classes.
 */
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionNetworkAgent.h"

#include <cstring>
#include <utility>

#include "Platform/libhvutil/Logger.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgent.h"

namespace {

// A bootstrap start needs the entitlement of the requester the kernel vouched for; the pid in
// the options may belong to another process by now, so it only goes to the log.
bool allowBootstrapStartForOptions(const DataConnectionNetworkAgent& agent, const nethrel::StartOptions& options) {
  // An entitled requester passes without a log line. The rest only logs the refusal, under a fixed
  // name when no owner is set.
  if (options.requesterHolds(kBootstrapStartEntitlement)) return true;
  DataConnectionAgent* owner = agent.dataAgent();
  hvu::StaticLogger logger =
      makeLogger((owner ? owner->logName() : std::string("DataConnectionNetworkAgent")) + ":allowBootstrapStartForOptions");
  HVU_LOG(logger, 40, "NqAgent Bootstrap start forbidden as originating process is not entitled.");
  HVU_LOG(logger, 40, "NqAgent Bootstrap start was asked by %s", options.description().c_str());
  return false;
}

}  // namespace

// The class object is made on first use, which the language makes thread-safe, and is never
// deleted, so its address holds through process exit.
const nethrel::AgentClass& DataConnectionNetworkAgent::networkAgentClass() {
  static const nethrel::AgentClass* c =
      new nethrel::AgentClass(kDataConnectionAgentDomain, "ThisShouldNotExist", &DataConnectionNetworkAgent::agentFromData);
  return *c;
}

// The size check must precede the copy, which reads four bytes. Bytes from an MMS agent (type 2)
// give an agent whose connectionType() is 2 but whose description is "Wendmire:
// ThisShouldNotExist", because the object is of the base class.
std::shared_ptr<nethrel::NetworkAgent> DataConnectionNetworkAgent::agentFromData(const std::vector<uint8_t>& data) {
  if (data.size() != sizeof(int32_t)) return nullptr;
  int32_t type = 0;
  std::memcpy(&type, data.data(), sizeof type);
  return std::make_shared<DataConnectionNetworkAgent>(type);
}

std::string DataConnectionNetworkAgent::agentDescription() const { return "Wendmire: " + agentClass().type(); }

void DataConnectionNetworkAgent::setAgentDescription(std::string description) {
  fStoredDescription = std::move(description);
}

// Counterpart of agentFromData, which accepts no other length: type 2 becomes 02 00 00 00 on a
// little-endian machine.
std::vector<uint8_t> DataConnectionNetworkAgent::copyAgentData() const {
  std::vector<uint8_t> data(sizeof fConnectionType);
  std::memcpy(data.data(), &fConnectionType, sizeof fConnectionType);
  return data;
}

// Permission is settled first, so a refused start never reaches the owner. The owner is loaded
// once into a local, so the null check and the call use the same pointer even if setDataAgent runs
// meanwhile. Without an owner the answer is false.
bool DataConnectionNetworkAgent::startAgentWithOptions(const nethrel::StartOptions& options) {
  if (!allowStartAgentForOptions(options)) return false;
  DataConnectionAgent* owner = dataAgent();
  return owner && owner->startDataAgentWithOptions(options);
}

// name, agent type, persistent, restricted start
#define WD_DATA_CONNECTION_NETWORK_AGENT(Name, Type, Persistent, Restricted)                                 \
  const nethrel::AgentClass& DataConnectionNetworkAgent##Name::networkAgentClass() {                         \
    static const nethrel::AgentClass* c =                                                                     \
        new nethrel::AgentClass(kDataConnectionAgentDomain, Type, &DataConnectionNetworkAgent::agentFromData); \
    return *c;                                                                                                \
  }                                                                                                           \
  bool DataConnectionNetworkAgent##Name::isPersistent() const { return Persistent; }                         \
  bool DataConnectionNetworkAgent##Name::allowStartAgentForOptions(const nethrel::StartOptions& options) {   \
    return !(Restricted) || allowBootstrapStartForOptions(*this, options);                                    \
  }
// Name and agent type are separate arguments because they can differ: IM has the type
// "3GVistacallAudio", Bootstrap "BootstrapProvisioning". With Restricted false the start check
// answers true without looking at the options; with true it depends on the entitlement. Names
// beginning with a digit work because they are pasted onto the DataConnectionNetworkAgent prefix.
WD_DATA_CONNECTION_NETWORK_AGENT(Internet, "Internet", true, false)
WD_DATA_CONNECTION_NETWORK_AGENT(VVM, "VVM", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(MMS, "MMS", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(PushEmail, "PushEmail", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(WirelessModemTraffic, "WirelessModemTraffic", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(WirelessModemAuthentication, "WirelessModemAuthentication", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(CellularDataPlanProvisioning, "CellularDataPlanProvisioning", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(VorlaneKemtrel, "VorlaneKemtrel", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(DataTest, "DataTest", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(OTAActivation, "OTAActivation", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(3GVistacallTraffic, "3GVistacallTraffic", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(3GVistacallAuthentication, "3GVistacallAuthentication", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(OMADM, "OMADM", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(OTAInternet, "OTAInternet", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(ZeroRated, "ZeroRated", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(EntitlementTraffic, "EntitlementTraffic", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(InternalDataProbe, "InternalDataProbe", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(IM, "3GVistacallAudio", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(Em, "Em", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(Bootstrap, "BootstrapProvisioning", false, true)
WD_DATA_CONNECTION_NETWORK_AGENT(UT, "UT", false, false)
WD_DATA_CONNECTION_NETWORK_AGENT(BootstrapRoamingInternetBypass, "BootstrapRoamingInternetBypass", false, true)
#undef WD_DATA_CONNECTION_NETWORK_AGENT

namespace {

// Class and object come from the same template argument, so the returned pair always matches.
template <typename Agent>
MadeNetworkAgent make(int32_t type) {
  return {&Agent::networkAgentClass(), std::make_shared<Agent>(type)};
}

}  // namespace

// The case numbers must stay in step with the connection types, as the same number is stored in
// the agent and returned by copyAgentData. Type 19, for example, gives a Bootstrap agent holding
// 19, whose starts need the entitlement.
MadeNetworkAgent makeDataConnectionNetworkAgent(int32_t type) {
  switch (type) {
    case 0: return make<DataConnectionNetworkAgentInternet>(type);
    case 1: return make<DataConnectionNetworkAgentVVM>(type);
    case 2: return make<DataConnectionNetworkAgentMMS>(type);
    case 3: return make<DataConnectionNetworkAgentPushEmail>(type);
    case 4: return make<DataConnectionNetworkAgentWirelessModemTraffic>(type);
    case 5: return make<DataConnectionNetworkAgentWirelessModemAuthentication>(type);
    case 6: return make<DataConnectionNetworkAgentCellularDataPlanProvisioning>(type);
    case 7: return make<DataConnectionNetworkAgentVorlaneKemtrel>(type);
    case 8: return make<DataConnectionNetworkAgentDataTest>(type);
    case 9: return make<DataConnectionNetworkAgentOTAActivation>(type);
    case 10: return make<DataConnectionNetworkAgent3GVistacallTraffic>(type);
    case 11: return make<DataConnectionNetworkAgent3GVistacallAuthentication>(type);
    case 12: return make<DataConnectionNetworkAgentOMADM>(type);
    case 13: return make<DataConnectionNetworkAgentOTAInternet>(type);
    case 14: return make<DataConnectionNetworkAgentZeroRated>(type);
    case 15: return make<DataConnectionNetworkAgentEntitlementTraffic>(type);
    case 16: return make<DataConnectionNetworkAgentInternalDataProbe>(type);
    case 17: return make<DataConnectionNetworkAgentIM>(type);
    case 18: return make<DataConnectionNetworkAgentEm>(type);
    case 19: return make<DataConnectionNetworkAgentBootstrap>(type);
    case 20: return make<DataConnectionNetworkAgentUT>(type);
    case 21: return make<DataConnectionNetworkAgentBootstrapRoamingInternetBypass>(type);
    default: return {};
  }
}
