// The network agents of the data connections against the agents' real in-process registry:
// the classes, the Internet agent's policy and flags, registration of the others, failures by
// scripted refusals of the framework, starts through real client processes, and the dump.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Nethrel/NethrelAgentService.h"
#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Nethrel/NethrelPath.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoPolicy.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/Hostile/RawVemoClient.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/EntitlementPolicy.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAgentInterface.h"
#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgent.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgentInterfaceObserver.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionNetworkAgent.h"

namespace {

using nethrel::testing::Operation;

// Drives the data connection agents through their owner's interface and compares, step by step,
// the calls that reach the registry, the registry's dump and the log lines. The agents live on one
// serial queue in the fixture: a state report goes in there synchronously, the agent answers with
// registry calls, and the test takes and clears that list before the next report. The registry,
// the scripted refusals and the radio module are shared across the process, so each fixture clears
// what it uses. The start tests add the agent service and send it requests from real client
// processes.
std::vector<std::string> registryCalls() {
  std::vector<std::string> out;
  for (const auto& c : nethrel::testing::calls()) out.push_back(c.text());
  return out;
}

// Finds the text anywhere in a line of the dump; use the lookup by type below when the line has to
// belong to one agent.
bool registryHas(const std::string& needle) {
  for (const std::string& line : nethrel::dumpRegistry())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

// Matches from the start of the line, and the space after the type ends it, so a type that merely
// begins the same way is not taken. An empty result means that no such agent is registered.
std::string registryLineOf(const std::string& type) {
  for (const std::string& line : nethrel::dumpRegistry())
    if (line.rfind("Agent Cellular/" + type + " ", 0) == 0) return line;
  return "";
}

// Agents are created, used and destroyed on the fixture's queue. A test that touches one from its
// own thread has to go through the helpers, except for the availability report, which the tests
// call directly.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nethrel::testing::clearCalls();
    nethrel::testing::clearRefusals();
  }
  // The agents go first and on their queue, since their end still talks to the registry. A refusal
  // that nobody met is then dropped, or it would strike the next test's first call of that kind.
  void TearDown() override {
    on([&] { fAgents.clear(); });
    nethrel::testing::clearRefusals();
  }

  // Runs `f` on the connection's queue, as the owner does.
  void on(const std::function<void()>& f) { fQueue->sync([&] { f(); }); }
  // Every look of the path layer begun so far has reached the agents.
  void settle() {
    // The order follows the path of a report: the evaluation on the path queue, its delivery, and
    // the work it leaves on the agents' queue. Leaving a stage out lets a late report fall between
    // two later steps.
    nethrel::pathQueue()->sync([] {});
    nethrel::waitForDeliveries();
    on([] {});
  }

  // The number is cast unchecked, so that tests can pass types outside the known range. The
  // reference stays valid while more agents are made, because the vector moves the pointers and
  // not the agents; it ends when the vector is cleared.
  DataConnectionAgent& make(int32_t type, const std::string& logName) {
    DataConnectionAgent* made = nullptr;
    on([&] {
      fAgents.push_back(std::make_unique<DataConnectionAgent>(static_cast<DataConnectionType>(type), logName, fQueue));
      made = fAgents.back().get();
    });
    return *made;
  }
  // Synchronous, so the registry calls and log lines the report causes directly are there on
  // return. Results from the path layer are not; those need a settle.
  void report(DataConnectionAgent& agent, bool active, bool available, const std::string& name) {
    on([&] { agent.updateAgentState(active, available, name); });
  }
  // Gives the same word the agent logs when it has no network agent, so expected lines can be
  // built in one way for both cases.
  std::string uuid(const DataConnectionAgent& agent) {
    auto a = agent.agent();
    return a ? a->agentUUIDString() : "Invalid";
  }
  std::string dump(const DataConnectionAgent& agent) {
    std::string out;
    on([&] { out = agent.dumpState(); });
    return out;
  }
  std::vector<std::string> texts(const std::string& logger) { return fLogs.texts(logger); }
  // Counts whole lines that are equal to the text, not lines that contain it.
  size_t count(const std::string& logger, const std::string& text) {
    auto all = texts(logger);
    return static_cast<size_t>(std::count(all.begin(), all.end(), text));
  }
  // What the registry was asked since the last call of this.
  std::vector<std::string> takeCalls() {
    // Taking also clears, so two calls in a row frame exactly what happened between them.
    auto out = registryCalls();
    nethrel::testing::clearCalls();
    return out;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("Connection:test");
  std::vector<std::unique_ptr<DataConnectionAgent>> fAgents;
};

// Compares the exact dynamic type: an object of a class derived from T does not pass, which a
// dynamic_cast would let through.
template <typename T>
bool isA(const nethrel::NetworkAgent& agent) {
  return typeid(agent) == typeid(T);
}

// ---------------------------------------------------------------------------------------------
// The classes.

TEST(DataConnectionNetworkAgents, OneClassPerTypeWithItsAgentTypeDescriptionAndServiceName) {
  // The strings cannot be derived from the class names. Type 17, for example, is the class IM with
  // the agent type 3GVistacallAudio, and the service name of type 3 is built differently from its
  // neighbours. They are compared letter for letter, so tidying one up here breaks the match.
  const struct {
    int32_t type;
    bool (*isClass)(const nethrel::NetworkAgent&);
    const char* agentType;
    const char* serviceType;
  } rows[] = {
      {0, isA<DataConnectionNetworkAgentInternet>, "Internet", "kHvDataConnectionServiceTypeInternet"},
      {1, isA<DataConnectionNetworkAgentVVM>, "VVM", "kHvDataConnectionServiceTypeVVM"},
      {2, isA<DataConnectionNetworkAgentMMS>, "MMS", "kHvDataConnectionServiceTypeMMS"},
      {3, isA<DataConnectionNetworkAgentPushEmail>, "PushEmail", "kHvDataConntectionPushEmail"},
      {4, isA<DataConnectionNetworkAgentWirelessModemTraffic>, "WirelessModemTraffic",
       "kHvDataConnectionServiceTypeWirelessModemTraffic"},
      {5, isA<DataConnectionNetworkAgentWirelessModemAuthentication>, "WirelessModemAuthentication",
       "kHvDataConnectionServiceTypeWirelessModemAuthentication"},
      {6, isA<DataConnectionNetworkAgentCellularDataPlanProvisioning>, "CellularDataPlanProvisioning",
       "kHvDataConnectionServiceTypeCellularDataPlanProvisioning"},
      {7, isA<DataConnectionNetworkAgentVorlaneKemtrel>, "VorlaneKemtrel", "kHvDataConnectionServiceTypeVorlaneKemtrel"},
      {8, isA<DataConnectionNetworkAgentDataTest>, "DataTest", "kHvDataConnectionServiceTypeDataTest"},
      {9, isA<DataConnectionNetworkAgentOTAActivation>, "OTAActivation", "kHvDataConnectionServiceTypeOTAActivation"},
      {10, isA<DataConnectionNetworkAgent3GVistacallTraffic>, "3GVistacallTraffic",
       "kHvDataConnectionServiceType3GVistacallTraffic"},
      {11, isA<DataConnectionNetworkAgent3GVistacallAuthentication>, "3GVistacallAuthentication",
       "kHvDataConnectionServiceType3GVistacallAuthentication"},
      {12, isA<DataConnectionNetworkAgentOMADM>, "OMADM", "kHvDataConnectionServiceTypeOMADM"},
      {13, isA<DataConnectionNetworkAgentOTAInternet>, "OTAInternet", "kHvDataConnectionServiceTypeOTAInternet"},
      {14, isA<DataConnectionNetworkAgentZeroRated>, "ZeroRated", "kHvDataConnectionServiceTypeZeroRated"},
      {15, isA<DataConnectionNetworkAgentEntitlementTraffic>, "EntitlementTraffic",
       "kHvDataConnectionServiceTypeEntitlementTraffic"},
      {16, isA<DataConnectionNetworkAgentInternalDataProbe>, "InternalDataProbe",
       "kHvDataConnectionServiceTypeInternalDataProbe"},
      {17, isA<DataConnectionNetworkAgentIM>, "3GVistacallAudio", "kHvDataConnectionServiceType3GVistacallAudio"},
      {18, isA<DataConnectionNetworkAgentEm>, "Em", "kHvDataConnectionServiceTypeEm"},
      {19, isA<DataConnectionNetworkAgentBootstrap>, "BootstrapProvisioning",
       "kHvDataConnectionServiceTypeBootstrapProvisioning"},
      {20, isA<DataConnectionNetworkAgentUT>, "UT", "kHvDataConnectionServiceTypeUT"},
      {21, isA<DataConnectionNetworkAgentBootstrapRoamingInternetBypass>, "BootstrapRoamingInternetBypass",
       "kHvDataConnectionServiceTypeBootstrapRoamingInternetBypass"},
  };
  // The numbers run from 0 to 21 without a gap, so a new type needs a row here and moves the first
  // invalid index checked below.
  ASSERT_EQ(std::size(rows), 22u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    MadeNetworkAgent made = makeDataConnectionNetworkAgent(row.type);
    ASSERT_TRUE(made.agent);
    EXPECT_TRUE(row.isClass(*made.agent));
    // Compares addresses: the factory hands out the very class object that the agent itself
    // reports, not an equal one.
    EXPECT_EQ(made.agentClass, &made.agent->agentClass());
    EXPECT_EQ(made.agentClass->domain(), "Cellular");
    EXPECT_EQ(made.agentClass->type(), row.agentType);
    // A description set from outside is ignored; the text is made from the agent type whatever was
    // passed.
    made.agent->setAgentDescription("anything");
    EXPECT_EQ(made.agent->agentDescription(), std::string("Wendmire: ") + row.agentType);
    EXPECT_EQ(made.agent->isPersistent(), row.type == 0);
    EXPECT_EQ(made.agent->connectionType(), row.type);
    // The agent's data is the connection type as four bytes in the machine's own order, so it is
    // copied back into an integer and not compared byte by byte.
    std::vector<uint8_t> data = made.agent->copyAgentData();
    ASSERT_EQ(data.size(), 4u);
    int32_t back = -1;
    std::memcpy(&back, data.data(), 4);
    EXPECT_EQ(back, row.type);
    EXPECT_STREQ(kHvDataConnectionServiceTypeFromIndex(static_cast<unsigned>(row.type)), row.serviceType);
  }
  // 22 is the first index past the table. Names fall back to a fixed text there, while the factory
  // gives back null for both the agent and its class.
  EXPECT_STREQ(kHvDataConnectionServiceTypeFromIndex(22), "Err");
  EXPECT_STREQ(kHvDataConnectionServiceTypeFromIndex(88), "Err");
  EXPECT_FALSE(makeDataConnectionNetworkAgent(22).agent);
  EXPECT_FALSE(makeDataConnectionNetworkAgent(-1).agentClass);
  // The base class has a type name of its own, which shows up again when an agent is rebuilt from
  // data.
  EXPECT_EQ(DataConnectionNetworkAgent::networkAgentClass().type(), "ThisShouldNotExist");
  EXPECT_EQ(DataConnectionNetworkAgent::networkAgentClass().domain(), "Cellular");
}

TEST(DataConnectionNetworkAgents, AgentFromDataTakesExactlyFourBytes) {
  // Sizes just below and above four, none at all, and a multiple of four: a longer buffer is
  // refused and not cut to its first four bytes.
  for (size_t size : {0u, 3u, 5u, 8u}) EXPECT_FALSE(DataConnectionNetworkAgent::agentFromData(std::vector<uint8_t>(size, 2)));
  int32_t type = 19;
  std::vector<uint8_t> data(4);
  std::memcpy(data.data(), &type, 4);
  // Every class makes a base-class agent from its data.
  auto agent = DataConnectionNetworkAgentMMS::networkAgentClass().agentFromData(data);
  ASSERT_TRUE(agent);
  EXPECT_TRUE(isA<DataConnectionNetworkAgent>(*agent));
  EXPECT_EQ(agent->agentClass().type(), "ThisShouldNotExist");
  EXPECT_EQ(agent->agentDescription(), "Wendmire: ThisShouldNotExist");
  // The number survives the round trip although the class does not: data for type 19, read through
  // the MMS class, gives a base-class agent that still says 19.
  EXPECT_EQ(static_cast<DataConnectionNetworkAgent&>(*agent).connectionType(), 19);
  EXPECT_EQ(agent->copyAgentData(), data);
}

TEST_F(AgentTest, NewAgentsCarryTheirFlagsAFreshUuidAndAnInterfaceObserver) {
  std::set<std::string> uuids;
  for (int32_t type = 0; type < 22; ++type) {
    SCOPED_TRACE(type);
    DataConnectionAgent& agent = make(type, "Connection:" + std::to_string(type));
    auto a = agent.agent();
    ASSERT_TRUE(a);
    // Type 0 starts with these three flags off and the others start with them on. For type 0,
    // provider and user-activated follow the connection's state later.
    const bool other = type != 0;
    EXPECT_EQ(a->isNetworkProvider(), other);
    EXPECT_EQ(a->isUserActivated(), other);
    EXPECT_EQ(a->isSpecificUseOnly(), other);
    EXPECT_TRUE(a->isVoluntary());
    EXPECT_FALSE(a->isActive());
    EXPECT_FALSE(a->isKernelActivated());
    EXPECT_EQ(a->dataAgent(), &agent);
    uuids.insert(a->agentUUIDString());
    // The observer is made together with the agent and carries the same domain, type, UUID and log
    // name, which is how its log lines can be matched to the agent.
    const DataConnectionAgentInterfaceObserver* observer = agent.interfaceObserver();
    ASSERT_TRUE(observer);
    EXPECT_EQ(observer->domain(), "Cellular");
    EXPECT_EQ(observer->agentType(), a->agentClass().type());
    EXPECT_EQ(observer->uuid(), a->agentUUIDString());
    EXPECT_EQ(observer->getName(), "Connection:" + std::to_string(type));
    // Nothing failed at construction: an agent not registered yet has nothing to publish.
    EXPECT_NE(dump(agent).find("fFailure=false"), std::string::npos);
  }
  EXPECT_EQ(uuids.size(), 22u);
  // Only the Internet agent is registered (and published) at construction.
  auto calls = registryCalls();
  // The other 21 agents stay out of the registry until a report says that their connection is
  // available or active.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("register ", 0) == 0; }),
            1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "update Internet"), 1);
}

TEST_F(AgentTest, TheLastTypeStopsTheProcessAndLargerOnesLeaveNoAgent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the queues' threads live in the child too
  // The message goes to the log and not to standard error, so the child first adds a writer there;
  // otherwise the pattern would have nothing to match.
  EXPECT_DEATH(
      {
        fLogs.server()->addWriter(std::make_shared<wdtest::data::StderrLogWriter>());
        make(22, "Connection:Total");
      },
      "Wrong Connection type");

  // One past the fatal value: the object exists but has no network agent and no observer. Each
  // later call has to notice that, log it where shown, and leave the registry alone.
  DataConnectionAgent& none = make(23, "Connection:None");
  EXPECT_FALSE(none.agent());
  EXPECT_EQ(none.interfaceObserver(), nullptr);
  report(none, true, true, "pdp_ip0");
  on([&] { none.handleStartFailure(); });
  EXPECT_EQ(texts("Connection:None:updateAgentState"), std::vector<std::string>{"NqAgent Invalid !fRegistration\n"});
  EXPECT_EQ(texts("Connection:None:handleStartFailure"),
            std::vector<std::string>{"NqAgent Invalid !fRegistration\n"});
  EXPECT_FALSE(none.startDataAgentWithOptions({}));
  EXPECT_TRUE(registryCalls().empty());
}

// ---------------------------------------------------------------------------------------------
// The Internet agent.

TEST_F(AgentTest, TheInternetAgentsFiveSteps) {
  wdtest::FakeRadioModule& radio = wdtest::FakeRadioModule::installed();
  // Makes sure that the code under test reaches this fake through the accessor, since the
  // activation checks further down read its records.
  ASSERT_EQ(getRadioModule(), &radio);
  radio.record.clear();
  const std::string name = "Connection:Internet";
  DataConnectionAgent& agent = make(0, name);
  const std::string u = uuid(agent);
  const std::string policy =
      "add-policy HalvessaServices order=0 conditions=[] result={Result=UseNetAgent, NetAgentUUID=" + u + "}";

  // 1. Construction: registered, the on-demand policy installed, published.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"register Internet " + u, "remove-all-policies HalvessaServices",
                                                   policy, "apply-policies HalvessaServices", "update Internet"}));
  EXPECT_EQ(texts(name + ":initAgent"), std::vector<std::string>{"Registered NqAgent " + u});
  EXPECT_EQ(texts(name + ":setPolicy"),
            (std::vector<std::string>{"Creating policy for unscoped Internet for first time NqAgent " + u,
                                      "Creating policy for NqAgent " + u}));
  EXPECT_TRUE(registryHas("Policy HalvessaServices order=0 conditions=[] result={Result=UseNetAgent, NetAgentUUID=" +
                          u + "}"));

  // 2. Available on an interface while inactive.
  report(agent, false, true, "pdp_ip0");
  EXPECT_EQ(texts(name + ":updatePersistentAgentAvailability"),
            std::vector<std::string>{"NqAgent " + u + " networkProvider false->true userActivated false->true"});
  // The interface is added before the update, so the published flags already belong to an agent
  // that sits on an interface.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"add-to-interface Internet pdp_ip0", "update Internet"}));
  EXPECT_NE(registryLineOf("Internet").find("networkProvider=true"), std::string::npos);
  EXPECT_NE(registryLineOf("Internet").find("interfaces=[pdp_ip0]"), std::string::npos);
  ASSERT_TRUE(agent.interfaceObserver());
  // Read on the agent's queue, where state reports are handled.
  on([&] { EXPECT_EQ(agent.interfaceObserver()->updatedInterfaces(), std::vector<std::string>{"pdp_ip0"}); });

  // 3. Unscoped traffic asks for it, through the policy.
  nethrel::StartOptions options;
  options.pid = 4321;
  // An empty type stands for unscoped traffic, so this start succeeds only if the installed policy
  // leads to the agent's UUID.
  EXPECT_TRUE(nethrel::startAgent("", options));
  // The number is a mask with one bit per connection type: type 0 gives 1 << 0 = 1.
  EXPECT_EQ(radio.record.calls(), std::vector<std::string>{"setConnectionActive 1 active NqNetworkAgent"});
  EXPECT_EQ(radio.data.lastConnectionFamily.load(), static_cast<int>(kDataProtocolFamilyAny));
  EXPECT_EQ(texts(name + ":startDataAgentWithOptions"),
            std::vector<std::string>{"NqAgent " + u + " is being asked to come up {\"NqNetworkAgentStartOptionPID\" = 4321}"});
  takeCalls();

  // 4. Active: the policy goes; published only once the platform sees it on the interface.
  report(agent, true, true, "pdp_ip0");
  EXPECT_EQ(count(name + ":updateAgentState",
                  "NqAgent " + u + " AgentActive false->true fIsInterfaceAvailable: false willUpdate: false\n"),
            1u);
  EXPECT_EQ(count(name + ":setPolicy", "Clearing policy for NqAgent " + u), 1u);
  // No update in this list: the agent is active, but the platform has not reported it on the
  // interface, so just the policy is withdrawn.
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"remove-all-policies HalvessaServices", "apply-policies HalvessaServices"}));
  EXPECT_FALSE(registryHas("Policy HalvessaServices"));
  // Unscoped traffic no longer finds a policy while the connection is up.
  EXPECT_FALSE(nethrel::startAgent("", options));
  // The path layer's own looks at the changes above come first: one delivered late would come
  // between the two reports below.
  settle();
  takeCalls();
  // Sent twice on purpose. The first report changes the availability and publishes; the second
  // finds it unchanged and must add neither a call nor a log line.
  agent.handleInterfaceAvailabilityChanged(true);
  agent.handleInterfaceAvailabilityChanged(true);
  // The report is handed over to the agent's queue, so the empty block has to pass before the
  // calls are taken.
  on([] {});
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"update Internet"});
  EXPECT_EQ(texts(name + ":setInterfaceAvailability"),
            std::vector<std::string>{"NqAgent " + u + ": interface available 1\n"});
  EXPECT_NE(registryLineOf("Internet").find("active=true"), std::string::npos);

  // 5. Down and unavailable: flags off, published, the policy again; still registered.
  report(agent, false, false, "pdp_ip0");
  // The inactive state is published before the policy returns, so unscoped traffic is not led to
  // an agent that still looks active.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"update Internet", "remove-all-policies HalvessaServices", policy,
                                                   "apply-policies HalvessaServices"}));
  const std::string line = registryLineOf("Internet");
  EXPECT_NE(line.find("active=false"), std::string::npos) << line;
  EXPECT_NE(line.find("networkProvider=false"), std::string::npos) << line;
  EXPECT_NE(line.find("userActivated=false"), std::string::npos) << line;
  EXPECT_EQ(texts(name + ":updateAgentState").back(), "NqAgent " + u + " fAvailable true->false\n");
  // The same report again publishes nothing.
  report(agent, false, false, "pdp_ip0");
  // The state is compared with the last one reported, so repeating a report costs no registry
  // call.
  EXPECT_TRUE(takeCalls().empty());
}

// ---------------------------------------------------------------------------------------------
// The other agents.

TEST_F(AgentTest, OtherAgentsRegisterWhileUpAndPublishOnlyChanges) {
  const std::string name = "Connection:MMS";
  DataConnectionAgent& agent = make(2, name);
  const std::string u = uuid(agent);
  // Unlike the Internet agent, this one makes no registry call at construction.
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(registryLineOf("MMS"), "");
  // The rows build on one another: each starts from the registration, interface and flags the
  // previous one left. An empty list of calls is an expectation as well, namely that the report
  // changed nothing worth telling the registry.
  const struct {
    bool active, available;
    const char* interfaceName;
    std::vector<std::string> calls;
    // The placeholder is filled with the agent's UUID, which is fresh in each run.
    const char* log;  // a line of updateAgentState, "" for none in particular
  } steps[] = {
      {false, true, "pdp_ip1", {"register MMS " + u, "add-to-interface MMS pdp_ip1"}, "Registering NqAgent %s, interface [pdp_ip1]"},
      {false, true, "pdp_ip1", {}, ""},
      {false, true, "pdp_ip2", {"remove-from-interface MMS pdp_ip1", "add-to-interface MMS pdp_ip2"},
       "NqAgent %s has to be registered; Already registered but interface changed [pdp_ip1]->[pdp_ip2]"},
      {false, true, "", {"remove-from-interface MMS pdp_ip2"}, "Removing NqAgent %s from old interface [pdp_ip2]"},
      {false, true, "pdp_ip3", {"add-to-interface MMS pdp_ip3"}, "Adding NqAgent %s to interface [pdp_ip3]"},
      // Active while the platform does not see it on the interface: nothing published.
      {true, true, "pdp_ip3", {}, "NqAgent %s AgentActive false->true fIsInterfaceAvailable: false willUpdate: false\n"},
      {true, true, "pdp_ip3", {}, ""},
      {false, false, "pdp_ip3", {"unregister MMS"}, "Unregistering NqAgent %s"},
      {false, false, "pdp_ip3", {}, ""},
      // Registered again at the first active report.
      {true, false, "pdp_ip4", {"register MMS " + u, "add-to-interface MMS pdp_ip4"}, "Registering NqAgent %s, interface [pdp_ip4]"},
  };
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(i++);
    report(agent, s.active, s.available, s.interfaceName);
    EXPECT_EQ(takeCalls(), s.calls);
    if (*s.log) {
      // A local copy is needed because the placeholder is replaced in place. Expecting a count of
      // exactly 1 also shows that later repeats of a report did not log the line again.
      std::string expected = s.log;
      expected.replace(expected.find("%s"), 2, u);
      EXPECT_EQ(count(name + ":updateAgentState", expected), 1u) << expected;
    }
  }
  on([&] {
    // Ten reports give five entries: a name is passed on when it differs from the one before, the
    // empty name included, while changes of the flags alone pass nothing on.
    EXPECT_EQ(agent.interfaceObserver()->updatedInterfaces(),
              (std::vector<std::string>{"pdp_ip1", "pdp_ip2", "", "pdp_ip3", "pdp_ip4"}));
  });
  // The on-demand policy belongs to the Internet agent; no step here may create one.
  EXPECT_TRUE(texts(name + ":setPolicy").empty());
  EXPECT_NE(dump(agent).find("fFailure=false"), std::string::npos);
}

TEST_F(AgentTest, AnActiveAgentIsPublishedOnceThePlatformSeesItOnItsInterface) {
  DataConnectionAgent& agent = make(1, "Connection:VVM");
  report(agent, false, true, "pdp_ip1");
  report(agent, true, true, "pdp_ip1");
  // Drops the registration and the move to the interface, which the previous test covers.
  takeCalls();
  agent.handleInterfaceAvailabilityChanged(true);
  on([] {});
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"update VVM"});
  EXPECT_NE(registryLineOf("VVM").find("active=true"), std::string::npos);
  // Seen on the interface, a later change is published at once.
  report(agent, false, true, "pdp_ip1");
  // No wait is needed here: once the platform has reported the interface, the state change
  // publishes within the report itself.
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"update VVM"});
  // Each publication makes the path layer look at "pdp_ip1" again, which this machine lacks: its
  // "not available" may come at any moment. Let it come, then the platform sees it once more.
  settle();
  agent.handleInterfaceAvailabilityChanged(true);
  on([] {});
  report(agent, true, true, "pdp_ip1");
  // The first activation logged the same line with both values false, so this exact text can come
  // only from the second one.
  EXPECT_EQ(count("Connection:VVM:updateAgentState",
                  "NqAgent " + uuid(agent) + " AgentActive false->true fIsInterfaceAvailable: true willUpdate: true\n"),
            1u);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"update VVM"});
  // A new interface is not seen yet.
  report(agent, true, true, "pdp_ip2");
  // Moving to another interface makes the earlier sighting worthless, so the active agent is moved
  // without being published. The explicit report of unavailability must not publish it either.
  agent.handleInterfaceAvailabilityChanged(false);
  on([] {});
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"remove-from-interface VVM pdp_ip1", "add-to-interface VVM pdp_ip2"}));
}

// ---------------------------------------------------------------------------------------------
// Failures.

TEST_F(AgentTest, ARefusedUpdateRebuildsTheAgentKeepingThePersistentFlags) {
  // The expected line about open sockets needs a radio module, and it is written once in a
  // process. The test therefore relies on no earlier failure with a radio module having run in the
  // same process.
  wdtest::FakeRadioModule::installed();
  const std::string name = "Connection:Internet";
  DataConnectionAgent& agent = make(0, name);
  const std::string old = uuid(agent);
  takeCalls();
  // Scripts a refusal for the next update alone; later updates go through again.
  nethrel::testing::refuseNext(Operation::kUpdate);
  report(agent, false, true, "pdp_ip0");
  const std::string u = uuid(agent);
  // Recovery replaces the network agent and does not retry the old one, so UUIDs or agent pointers
  // kept from before the failure are stale.
  EXPECT_NE(u, old);
  EXPECT_EQ(texts(name + ":updateAgent").back(), "Failed to update NqAgent " + old);
  EXPECT_EQ(texts(name + ":handleFailure"),
            (std::vector<std::string>{"NqAgent " + old + " failure. Dumping open sockets",
                                      "NqAgent " + old + ", Failure detected, trying to recover"}));
  const std::string policy =
      "add-policy HalvessaServices order=0 conditions=[] result={Result=UseNetAgent, NetAgentUUID=" + u + "}";
  // After the refusal the new agent is registered with its flags already set, so no separate
  // update follows. The interface and the policy are then restored, because the old policy named
  // the old UUID.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"add-to-interface Internet pdp_ip0", "update Internet refused",
                                                   "register Internet " + u, "add-to-interface Internet pdp_ip0",
                                                   "remove-all-policies HalvessaServices", policy,
                                                   "apply-policies HalvessaServices"}));
  // The rebuilt agent is published with what the platform knew of the connection.
  const std::string line = registryLineOf("Internet");
  EXPECT_NE(line.find("uuid=" + u), std::string::npos) << line;
  EXPECT_NE(line.find("networkProvider=true"), std::string::npos) << line;
  EXPECT_NE(line.find("userActivated=true"), std::string::npos) << line;
  EXPECT_NE(line.find("interfaces=[pdp_ip0]"), std::string::npos) << line;
  EXPECT_FALSE(registryHas("NetAgentUUID=" + old));
  auto a = agent.agent();
  EXPECT_EQ(a->dataAgent(), &agent);
  EXPECT_TRUE(a->isNetworkProvider());
  EXPECT_TRUE(a->isUserActivated());
  const std::string state = dump(agent);
  // The failure mark remains after a successful recovery; it says that a failure has happened, not
  // that the agent is unusable.
  EXPECT_NE(state.find("fFailure=true"), std::string::npos) << state;
  EXPECT_NE(state.find("fInterface=pdp_ip0"), std::string::npos) << state;
  // The interface observer is kept, with what it was made with.
  on([&] { EXPECT_EQ(agent.interfaceObserver()->uuid(), old); });

  // A second failure only recovers: the sockets were dumped once in this process.
  nethrel::testing::refuseNext(Operation::kUpdate);
  // Turning availability off forces another publication, which is the one that meets the refusal.
  report(agent, false, false, "pdp_ip0");
  EXPECT_EQ(fLogs.capture().count("failure. Dumping open sockets"), 1u);
  EXPECT_EQ(fLogs.capture().count("Failure detected, trying to recover"), 2u);
}

TEST_F(AgentTest, ARefusalDuringTheRecoveryGivesUp) {
  const std::string name = "Connection:MMS";
  DataConnectionAgent& agent = make(2, name);
  report(agent, false, true, "pdp_ip1");
  const std::string old = uuid(agent);
  takeCalls();
  // Two refusals of different kinds are queued. The failed removal starts the recovery, and the
  // failed registration then strikes the rebuilt agent, where no second recovery is tried.
  nethrel::testing::refuseNext(Operation::kRemoveFromInterface);
  nethrel::testing::refuseNext(Operation::kRegister);
  report(agent, false, true, "pdp_ip2");
  const std::string u = uuid(agent);
  // The agent was replaced although its registration failed, so the connection is left with a new
  // UUID that the registry does not know.
  EXPECT_NE(u, old);
  // The rebuilt agent is first registered for the old interface, because the failure came before
  // the new name was taken over.
  EXPECT_EQ(texts(name + ":updateAgentState"),
            (std::vector<std::string>{
                "NqAgent " + old + " fAvailable false->true\n", "Registering NqAgent " + old + ", interface [pdp_ip1]",
                "Adding NqAgent " + old + " to interface [pdp_ip1]",
                "NqAgent " + old + " has to be registered; Already registered but interface changed [pdp_ip1]->[pdp_ip2]",
                "Removing NqAgent " + old + " from old interface [pdp_ip1]",
                "Failed to remove NqAgent " + old + " from network Interface [pdp_ip1]",
                "Registering NqAgent " + u + ", interface [pdp_ip1]", "Failed to register NqAgent " + u}));
  EXPECT_EQ(texts(name + ":handleFailure"),
            (std::vector<std::string>{"NqAgent " + old + ", Failure detected, trying to recover",
                                      "NqAgent " + u + ", Failed to recover, just giving up"}));
  EXPECT_EQ(registryLineOf("MMS"), "");
  EXPECT_NE(dump(agent).find("fFailure=true"), std::string::npos);
  // The next report registers it again, on the new interface.
  takeCalls();
  report(agent, false, true, "pdp_ip2");
  // The UUID is the one from the failed recovery: giving up keeps the rebuilt agent, and the next
  // report simply registers it.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"register MMS " + u, "add-to-interface MMS pdp_ip2"}));
}

// No radio module is installed here, and the test depends on that: with one, the line about the
// sockets would come before the recovery.
TEST_F(AgentTest, WithoutARadioModuleAFailureDumpsNoSockets) {
  DataConnectionAgent& agent = make(2, "Connection:MMS");
  const std::string u = uuid(agent);
  nethrel::testing::refuseNext(Operation::kRegister);
  report(agent, false, true, "pdp_ip1");
  EXPECT_EQ(texts("Connection:MMS:handleFailure"),
            std::vector<std::string>{"NqAgent " + u + ", Failure detected, trying to recover"});
  EXPECT_TRUE(texts("cmd").empty());
}

TEST_F(AgentTest, OnAnInternalBuildTheFirstFailureAsksTheRootHelperForBothSocketDumps) {
  // The folders have to exist under the temporary root before the helper and the build settings
  // are used.
  for (const char* folder : {"/var/wireless/Library/Logs", "/var/mobile/Library/Preferences", "/tmp"})
    std::filesystem::create_directories(fRoot(folder));
  wdtest::setBuildKind(fRoot, wdtest::BuildKind::kInternal);
  wdtest::FakeRadioModule::installed();
  // A real helper process, whose log file is the evidence that the requests left this process.
  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--log-file", fRoot("/helper.log")});
  ASSERT_TRUE(helper.ready());
  DataConnectionAgent& mms = make(2, "Connection:MMS");
  DataConnectionAgent& vvm = make(1, "Connection:VVM");
  // A refusal strikes the next registration by any agent, so each is scripted directly before the
  // report it is meant for.
  nethrel::testing::refuseNext(Operation::kRegister);
  report(mms, false, true, "pdp_ip1");
  nethrel::testing::refuseNext(Operation::kRegister);
  report(vvm, false, true, "pdp_ip2");
  const std::string pid = std::to_string(::getpid());
  const std::string log = wdtest::readFile(fRoot("/helper.log"));
  // The helper answers that the commands are not supported, but its line still proves that the
  // request arrived, with the number of the command and the pid of this process.
  const size_t first = log.find("execute command 0 for " + pid + ": not supported on this system");
  const size_t second = log.find("execute command 1 for " + pid + ": not supported on this system");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  // Both dumps belong to the first failure. The second agent's failure must not cause a third
  // request, even though it is a different object.
  EXPECT_EQ(log.find("execute command", second + 1), std::string::npos) << log;
  auto cmd = texts("cmd");
  ASSERT_EQ(cmd.size(), 2u);
  // Both lines bear the name of the agent that failed first.
  for (const std::string& line : cmd) EXPECT_EQ(line.rfind("Connection:MMS: Failed to execute cmd. error: ", 0), 0u) << line;
  EXPECT_EQ(fLogs.capture().count("failure. Dumping open sockets"), 1u);
  EXPECT_EQ(texts("Connection:VVM:handleFailure").size(), 1u);  // only the recovery
}

TEST_F(AgentTest, AFailedStartIsPostedOnlyForARegisteredInactiveAgent) {
  const std::string name = "Connection:MMS";
  DataConnectionAgent& agent = make(2, name);
  const std::string u = uuid(agent);
  // The cases run in order on one agent and keep its state: not registered, then registered and
  // inactive, then active.
  const struct {
    std::function<void()> before;
    const char* log;
    std::vector<std::string> calls;
  } cases[] = {
      {[] {}, "NqAgent %s is not registered already, don't post failure", {}},
      {[&] { agent.updateAgentState(false, true, "pdp_ip1"); }, "Updating NqAgent %s to notify failure to start",
       {"update MMS"}},
      {[&] { agent.updateAgentState(true, true, "pdp_ip1"); }, "NqAgent %s, we don't post failures in active state",
       {}},
  };
  for (const auto& c : cases) {
    on(c.before);
    // Forgets what the preparation caused, such as the registration in the second case, so the
    // comparison covers the failure notice alone.
    takeCalls();
    on([&] { agent.handleStartFailure(); });
    std::string expected = c.log;
    expected.replace(expected.find("%s"), 2, u);
    EXPECT_EQ(texts(name + ":handleStartFailure").back(), expected);
    EXPECT_EQ(takeCalls(), c.calls) << expected;
  }
  // A refused publication rebuilds the agent.
  on([&] { agent.updateAgentState(false, true, "pdp_ip1"); });
  // Scripted after the agent is inactive again, so that the refusal meets the failure notice and
  // not a call belonging to the state change.
  nethrel::testing::refuseNext(Operation::kUpdate);
  on([&] { agent.handleStartFailure(); });
  EXPECT_EQ(texts(name + ":handleStartFailure").back(), "Failed to update NqAgent " + u);
  EXPECT_NE(uuid(agent), u);
  EXPECT_EQ(texts(name + ":handleFailure").back(), "NqAgent " + u + ", Failure detected, trying to recover");
}

// ---------------------------------------------------------------------------------------------
// Starts.

constexpr const char* kEntitlement = "com.vorlane.quillond.allow_bootstrap_cellular_service_request";

// Runs the agent service in this process on top of the agents, with a fake radio module that
// records the activations.
class AgentStartTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    fRadio.record.clear();
    fRadio.withDataService = true;
    // Started once the registry and the radio records have been cleared, so no request can arrive
    // before that.
    ASSERT_TRUE(nethrel::startAgentService());
  }
  // The service stops first, so that no client's request can reach an agent while the agents are
  // being destroyed. The data service flag is put back because the fake radio module is shared
  // between tests.
  void TearDown() override {
    nethrel::stopAgentService();
    fRadio.withDataService = true;
    AgentTest::TearDown();
  }
  static std::string bin(const std::string& name) { return std::string(WD_BINARY_DIR) + "/bin/" + name; }
  // Sends the request from a separate process, so the service sees a foreign pid and executable.
  // An empty type asks for unscoped traffic. Trailing line ends are removed, so replies can be
  // compared as whole strings.
  std::string ask(const std::string& type) {
    wdtest::ChildProcess c({bin("vemoctl"), "send", nethrel::kAgentServiceName, R"({"kStartAgent":")" + type + "\"}"});
    EXPECT_EQ(c.wait(std::chrono::seconds(60)), 0);
    std::string out = c.output();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The entitlement is granted to an executable, not to a process, so it holds for clients that
  // are started later from the same path.
  void grant(const std::string& executable) { ASSERT_TRUE(wdtest::grantEntitlement(fRoot, executable, kEntitlement)); }
  // The mask is 1 shifted by the connection type: 4 for type 2, and 1 for type 0.
  size_t activations(uint32_t mask) { return fRadio.record.count("setConnectionActive " + std::to_string(mask) + " active NqNetworkAgent"); }

  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
};

TEST_F(AgentStartTest, AStartActivatesTheConnectionUnlessThereIsNoDataService) {
  DataConnectionAgent& mms = make(2, "Connection:MMS");
  report(mms, false, true, "pdp_ip1");
  EXPECT_EQ(ask("MMS"), R"({"kStarted":true})");
  EXPECT_EQ(activations(4), 1u);
  // Without a data service the start is answered with false, and the count of activations must
  // stay where it was.
  fRadio.withDataService = false;
  EXPECT_EQ(ask("MMS"), R"({"kStarted":false})");
  EXPECT_EQ(activations(4), 1u);
  // The log names the requester.
  auto lines = texts("Connection:MMS:startDataAgentWithOptions");
  // Two lines for two requests: the refused start is logged as well, since the line is written
  // whatever the outcome.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("is being asked to come up {\"NqNetworkAgentStartOptionPID\" = "), std::string::npos);
  // A requester whose pid was not passed on would show as -1.
  EXPECT_EQ(lines[0].find("= -1}"), std::string::npos) << lines[0];
}

TEST_F(AgentStartTest, UnscopedTrafficStartsTheInternetAgentOnlyWhileItIsDown) {
  DataConnectionAgent& internet = make(0, "Connection:Internet");
  report(internet, false, true, "pdp_ip0");
  EXPECT_EQ(ask(""), R"({"kStarted":true})");
  EXPECT_EQ(activations(1), 1u);
  report(internet, true, true, "pdp_ip0");
  // Going active withdrew the policy, so unscoped traffic no longer leads to the agent, while the
  // registration that the next request uses by type is still there.
  EXPECT_EQ(ask(""), R"({"kStarted":false})");
  EXPECT_EQ(ask("Internet"), R"({"kStarted":true})");  // asked by its type, it still answers
  report(internet, false, true, "pdp_ip0");
  EXPECT_EQ(ask(""), R"({"kStarted":true})");
  // Three of the four requests count: the two unscoped ones while the connection was down, and the
  // one by type while it was up.
  EXPECT_EQ(activations(1), 3u);
}

TEST_F(AgentStartTest, ABootstrapStartNeedsTheVouchedForRequestersEntitlement) {
  // The entitlement policy is honoured when root owns it, which a test running as another user
  // cannot arrange.
  if (::geteuid() != 0) GTEST_SKIP() << "the policy must be owned by root";
  DataConnectionAgent& bootstrap = make(19, "Connection:Bootstrap");
  DataConnectionAgent& bypass = make(21, "Connection:BootstrapRoamingInternetBypass");
  report(bootstrap, false, true, "pdp_ip5");
  report(bypass, false, true, "pdp_ip6");
  const struct {
    const char* type;
    const char* logger;
    uint32_t mask;
  } rows[] = {{"BootstrapProvisioning", "Connection:Bootstrap", 1u << 19},
              {"BootstrapRoamingInternetBypass", "Connection:BootstrapRoamingInternetBypass", 1u << 21}};
  // The first round runs before anything is granted, so the same client is refused for both types
  // and the radio stays untouched.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(ask(row.type), R"({"kStarted":false})");
    EXPECT_EQ(count(std::string(row.logger) + ":allowBootstrapStartForOptions",
                    "NqAgent Bootstrap start forbidden as originating process is not entitled."),
              1u);
    EXPECT_EQ(activations(row.mask), 0u);
  }
  // Granted while the service is running: the second round succeeds without a restart, so the
  // entitlement is looked up for the request.
  grant(bin("vemoctl"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(ask(row.type), R"({"kStarted":true})");
    EXPECT_EQ(activations(row.mask), 1u);
  }

  // This process holds the entitlement and makes the connection; another process sends on it.
  grant("/proc/self/exe");
  int fd = rawvemo::connectTo(fRoot(std::string(vemo::kServiceFolder) + "/" + nethrel::kAgentServiceName));
  ASSERT_GE(fd, 0);
  {
    wdtest::ChildOptions options;
    // The child receives the open connection as its descriptor 3, the number it is given on its
    // command line.
    options.inherit = {{3, fd}};
    wdtest::ChildProcess handed({bin("hostile_client"), "start-agent-on-fd", "3", "BootstrapProvisioning"}, options);
    EXPECT_EQ(handed.wait(std::chrono::seconds(60)), 0);
    // The connection was made by an entitled process, yet the request is refused: what counts is
    // the process that sends the message, not the one that connected.
    EXPECT_EQ(handed.output(), "not started\n");
  }
  EXPECT_EQ(activations(1u << 19), 1u);
  // The same descriptor used by this process works, which rules out that the refusal above came
  // from a broken connection.
  EXPECT_EQ(rawvemo::askStartAgent(fd, "BootstrapProvisioning", 10), "started");
  // One start by the client after the grant and one by this process; the handed-over request added
  // none.
  EXPECT_EQ(activations(1u << 19), 2u);
  ::close(fd);
}

TEST_F(AgentStartTest, StartsDuringRecoveriesEachSeeAWholeAgent) {
  const std::string name = "Connection:Internet";
  DataConnectionAgent& agent = make(0, name);
  std::atomic<bool> done{false};
  std::atomic<int> started{0}, attempts{0};
  // Asks by type and directly in this process, so that starts follow closely enough to fall into
  // the moments when the agent is being replaced.
  std::thread starter([&] {
    while (!done.load()) {
      started += nethrel::startAgent("Internet", {}) ? 1 : 0;
      ++attempts;
    }
  });
  constexpr int kRecoveries = 200;
  for (int i = 0; i < kRecoveries; ++i) {
    nethrel::testing::refuseNext(Operation::kUpdate);
    // Availability flips in each round, beginning with true at round 0, so every report has
    // something to publish and runs into its refusal.
    report(agent, false, i % 2 == 0, "pdp_ip0");
    // Now and then a start between recoveries, so both go on together throughout.
    const int before = attempts.load();
    while (i % 20 == 0 && attempts.load() == before) std::this_thread::yield();
  }
  // The starter has to be joined before the counters are compared, as a start still under way
  // would be recorded on one side and not yet on the other.
  done = true;
  starter.join();
  EXPECT_GT(started.load(), 0);
  // Every start named an agent the connection had.
  std::set<std::string> uuids;
  const std::string registered = "Registered NqAgent ";
  for (const std::string& line : texts(name + ":initAgent"))
    if (line.rfind(registered, 0) == 0) uuids.insert(line.substr(registered.size()));
  // The agent made at the beginning plus one for each of the 200 recoveries; a smaller number
  // would mean that a refusal was not met or a UUID was used twice.
  EXPECT_EQ(uuids.size(), static_cast<size_t>(kRecoveries + 1));
  const std::string prefix = "NqAgent ";
  // The UUID follows the prefix and is 36 characters long. A start that saw a half-replaced agent
  // would log a UUID that was never registered.
  for (const std::string& line : texts(name + ":startDataAgentWithOptions"))
    EXPECT_TRUE(uuids.count(line.substr(prefix.size(), 36))) << line;
  // Activations and successful starts must agree exactly: none lost in a replacement and none
  // delivered twice.
  EXPECT_EQ(fRadio.record.count("setConnectionActive 1 active NqNetworkAgent"), static_cast<size_t>(started.load()));
}

TEST_F(AgentStartTest, AnAgentGoesOnlyAfterTheStartBeingDeliveredToIt) {
  // Starts from another thread while agents are made and destroyed: a start is either not
  // delivered or finishes before its owner's end.
  std::atomic<bool> done{false};
  std::thread starter([&] {
    while (!done.load()) nethrel::startAgent("MMS", {});
  });
  // Each round registers an agent and destroys it at once, while the other thread keeps asking for
  // that type.
  for (int i = 0; i < 100; ++i) {
    DataConnectionAgent& agent = make(2, "Connection:MMS");
    report(agent, false, true, "pdp_ip1");
    // Destroyed on the queue its owner uses. A start already being delivered has to finish first,
    // or it would run on an agent that no longer exists.
    on([&] { fAgents.clear(); });
  }
  done = true;
  starter.join();
  // The loop always ends with a destroyed agent, so an entry left here would point to an owner
  // that is gone.
  EXPECT_EQ(registryLineOf("MMS"), "");
}

// ---------------------------------------------------------------------------------------------
// The dump and the seam.

TEST_F(AgentTest, TheDumpSaysEveryFieldInOrder) {
  DataConnectionAgent& internet = make(0, "Connection:Internet");
  char address[32];
  // The dump contains the network agent's address, so the expected text is built at run time in
  // the same lower-case hexadecimal form.
  std::snprintf(address, sizeof address, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(internet.agent().get())));
  EXPECT_EQ(dump(internet), std::string("isAgentActive()=false, fAvailable=false, persistentAgent=true, fAgent=") +
                                address +
                                ", networkProvider=false, userActivated=false, fFailure=false, fInterface=, uuid=" +
                                uuid(internet) + ", description=Wendmire: Internet");
  report(internet, true, true, "pdp_ip0");
  // The address is unchanged: an ordinary report updates the agent in place, and only a recovery
  // replaces it. Both flags have followed the report to true.
  EXPECT_EQ(dump(internet), std::string("isAgentActive()=true, fAvailable=true, persistentAgent=true, fAgent=") +
                                address +
                                ", networkProvider=true, userActivated=true, fFailure=false, fInterface=pdp_ip0, uuid=" +
                                uuid(internet) + ", description=Wendmire: Internet");
  DataConnectionAgent& none = make(30, "Connection:None");
  // With no network agent the pointer is printed as 0x0 and the line ends after the UUID, without
  // a description.
  EXPECT_EQ(dump(none),
            "isAgentActive()=false, fAvailable=false, persistentAgent=false, fAgent=0x0, networkProvider=false, "
            "userActivated=false, fFailure=false, fInterface=, uuid=Invalid");
}

TEST_F(AgentTest, CreateMakesTheRealAgentWhereThePlatformIsLinked) {
  // Held through the interface, as an owner would hold it, so the calls below go through the
  // virtual functions.
  std::unique_ptr<DataConnectionAgentInterface> made;
  on([&] { made = DataConnectionAgentInterface::create(kDataConnectionIM, "Connection:IM", fQueue); });
  // The cast proves which implementation was created, and gives access to the members that the
  // interface does not have.
  auto* agent = dynamic_cast<DataConnectionAgent*>(made.get());
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->logName(), "Connection:IM");
  EXPECT_EQ(agent->agent()->agentDescription(), "Wendmire: 3GVistacallAudio");
  on([&] {
    made->updateAgentState(false, true, "pdp_ip7");
    EXPECT_NE(made->dumpState().find("description=Wendmire: 3GVistacallAudio"), std::string::npos);
    // Destroyed on its queue while still registered, which leaves the removal from the registry to
    // the destructor.
    made.reset();
  });
  // Its end unregisters it.
  EXPECT_EQ(registryLineOf("3GVistacallAudio"), "");
}

}  // namespace
