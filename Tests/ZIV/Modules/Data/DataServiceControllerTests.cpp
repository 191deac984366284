#include "ZIV/Modules/Data/Source/DataServiceController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Source/Base/RadioStartServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/ServiceManager.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataStandIns.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

void record(const std::string& call) { recordPacketDataStandInCall(call); }

bool gVoIP = false;
const CallStateFacade kCallState{[] { return false; }, [] { return gVoIP; }};

// The policy records its refresh hook, so the record shows when the controller refreshes it.
class RecordingPolicy final : public iWLANPolicyInterface {
 public:
  void settingsRefreshed() override { recordControllerStandInCall("iWLANPolicyInterface::settingsRefreshed"); }
};

class DataServiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    iWLANPolicyInterface::install(std::make_shared<RecordingPolicy>());  // the controller takes it when made
    getProductConfiguration().fPdpContextCount = 2;
    getRadioModule();  // its first use fires "moduleCreated": before the controller exists
    bindCallStateFacade(&kCallState);
    packet_data_standins::testing::clear();
    // Every record entry also becomes a log line, so records and log lines show one order.
    packet_data_standins::testing::setObserver(
        [](const std::string& call) { HVU_LOG(makeNamedLogger("test.record"), 40, "%s", call.c_str()); });
    fSpies.push_back(event::recalculateConnectionAvailability.connect([](bool force, const std::string& reason) {
      record(std::string("fired recalculateConnectionAvailability(") + (force ? "true" : "false") + ", " + reason +
             ")");
    }));
    fSpies.push_back(event::notifyClientsOfZIVEvent.connect([](const event::ZIVEvent& e) {
      record("notifyClientsOfZIVEvent " + std::to_string(e.fType) + " params " + std::to_string(e.fParams.size()));
    }));
    // The controller makes its collocations with the test maker: real no-baseband ones that record.
    data_collocations::testing::reset(wdtest::data::ScopedCollocations::recording());
    fData = dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
  }
  void TearDown() override {
    drain();
    data_collocations::testing::reset();
    for (const auto& s : fSpies) s.disconnect();
    packet_data_standins::testing::setObserver(nullptr);
    bindCallStateFacade(nullptr);
    iWLANPolicyInterface::install(nullptr);
  }
  // Waits until what the controller's queue was given so far has run.
  void drain() { fData->getQueue()->sync([] {}); }
  std::vector<std::string> calls() { return packet_data_standins::testing::calls(); }
  std::vector<std::string> callsFrom(size_t first) {
    auto all = calls();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
  }
  std::vector<std::string> texts(const std::string& handler) {
    return fLogs.texts("DATA:ServiceController:" + handler);
  }

  wdtest::ScopedDefaultLogServer fLogs;
  std::vector<event::Connection> fSpies;
  DataServiceController* fData = nullptr;
};

TEST_F(DataServiceControllerTest, CreationLogsRegistersAndKeepsItselfAlive) {
  EXPECT_THAT(fLogs.texts("DATA:"),
              ::testing::Contains("DATA:ServiceInterface:createWithParameters: creating without transport"));
  EXPECT_EQ(fData->getName(), "DATA:ServiceController");
  EXPECT_EQ(fData->getModuleName(), "DataServiceInterface");
  EXPECT_EQ(fData->getShutdownStages(), std::vector<uint8_t>{1});
  std::weak_ptr<DataServiceController> weak = fData->weakSelf();
  EXPECT_TRUE(weak.lock());
  // The constructor returned after the set-up block: every slot and the drivers exist.
  EXPECT_EQ(fData->connectionsForTesting().size(), 22u);
  EXPECT_NE(fData->techDataDriverForTesting(), nullptr);
  EXPECT_NE(fData->getiRatController(), nullptr);
  EXPECT_NE(fData->getPolicyController(), nullptr);
  EXPECT_EQ(fData->getTechKeepAliveController(), nullptr);
}

TEST_F(DataServiceControllerTest, BuildsItsPartsInOrder) {
  std::vector<std::string> expected = {"fRadioSimModeSink:kUnknown"};
  for (uint32_t t = 0; t < 22; ++t) {
    expected.push_back(std::string("created service ") + asString(static_cast<DataConnectionType>(t)));
  }
  expected.insert(expected.end(), {"TechDataDriver::create", "DataiRatControllerInterface::create",
                                   "CallState::isActive(false)"});
  std::vector<std::string> seen;
  for (const auto& line : fLogs.capture().linesOf("test.record")) seen.push_back(line.text);
  // Records and the constructor's lines, in the one order the capture saw them.
  std::vector<std::string> ordered;
  for (const auto& line : fLogs.capture().texts()) {
    if (std::find(expected.begin(), expected.end(), line) != expected.end() || line.find("> created") != std::string::npos)
      ordered.push_back(line);
  }
  ASSERT_EQ(ordered.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(ordered.begin(), ordered.end() - 1), expected);
  EXPECT_THAT(ordered.back(), ::testing::MatchesRegex("<0x[0-9a-f]+> created"));
  EXPECT_THAT(texts("DataServiceController").back(), ::testing::MatchesRegex("<0x[0-9a-f]+> created"));
  const auto& slots = fData->connectionsForTesting();
  for (uint32_t t = 0; t < slots.size(); ++t) {
    ASSERT_NE(slots[t], nullptr) << t;
    EXPECT_EQ(slots[t]->getConnectionType(), t);
  }
  // Before its connections, the controller made one collocation per PDP context.
  EXPECT_EQ(fLogs.texts("DATA:Collocation_NoBB:1:NoBBDataCollocation"), std::vector<std::string>{""});
  ASSERT_NE(getDataCollocation(1), nullptr);
  EXPECT_EQ(getDataCollocation(2), nullptr);
  const auto availability = fData->getDataServiceAvailability();
  ASSERT_EQ(availability.size(), 22u);
  for (const auto& a : availability) {
    EXPECT_TRUE(a.fAvailable);
    EXPECT_EQ(a.fCode, 0);
  }
}

struct HandlerCase {
  const char* name;
  std::function<void(DataServiceController&)> act;
  const char* logger;                  // handler's logger (after "DATA:ServiceController:")
  std::vector<std::string> lines;      // its lines
  std::vector<std::string> recorded;   // the record after the action, in order
};

class Handlers : public DataServiceControllerTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(Handlers, LogRecordAndVotes) {
  const HandlerCase& c = GetParam();
  wdtest::data::ScopedPDPManagers managers;
  auto& collocation = dynamic_cast<wdtest::data::RecordingCollocation&>(*getDataCollocation(0));
  collocation.fOnCall = [](const std::string& call) { recordControllerStandInCall("Collocation0::" + call); };
  fData->getQueue()->sync([this] { fData->registerForGlobalEvents_sync(); });
  packet_data_standins::testing::clear();
  fLogs.capture().clear();
  c.act(*fData);
  drain();
  drain();
  EXPECT_EQ(texts(c.logger), c.lines);
  EXPECT_EQ(calls(), c.recorded);
}

const std::vector<std::string> kVotes = {
    "PDPManager0::setInterfaceAvailability(false, kDataEnabled)",
    "PDPManager0::setInterfaceAvailability(true, kDataDisabledButton)",
    "PDPManager1::setInterfaceAvailability(false, kDataEnabled)",
    "PDPManager1::setInterfaceAvailability(true, kDataDisabledButton)",
};
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// A recalculation tells each of the 22 network agents: not in use, available.
// No connection has settings yet, so none is available.
// Every agent refreshed in type order; the two bootstrap connections name collocation 0's interface.
const std::vector<std::string> kEveryAgentRefreshed = [] {
  std::vector<std::string> agents(22, "updateAgentState(false, false, )");
  agents[kDataConnectionBootstrap] = agents[kDataConnectionBootstrapRoamingInternetBypass] =
      "updateAgentState(false, false, ipsec0)";
  return agents;
}();

INSTANTIATE_TEST_SUITE_P(
    DataServiceController, Handlers,
    ::testing::Values(
        HandlerCase{"iRatChange", [](DataServiceController&) { event::iRatChange(1, 1, 7); }, "iRatChanged",
                    {"Got iRat Change event with appType 1 and linkType kDataContextTech with reasonCode 7"},
                    {"fired recalculateConnectionAvailability(false, iRat Changed)",
                     "TechDataDriver::iRatChanged(1, kDataContextTech, 7)"}},
        HandlerCase{"TechPolicyChanged", [](DataServiceController&) { event::TechPolicyChanged(5, true); },
                    "iWLanPolicyChanged", {"Got Tech Policy Change event with typeMask 5 and true"},
                    {"TechDataDriver::iWLanPolicyChanged(5, true)",
                     "fired recalculateConnectionAvailability(false, Tech Policy Changed)"}},
        HandlerCase{"activeVoIP",
                    [](DataServiceController&) {
                      gVoIP = true;
                      event::active();
                    },
                    "handleCallActive",
                    {" VoIP"},
                    {"DataiRatController::reportServiceStatus(1, 1)", "TechDataDriver::handleCallActive"}},
        HandlerCase{"activeCS",
                    [](DataServiceController&) {
                      gVoIP = false;
                      event::active();
                    },
                    "handleCallActive", {" CS"}, {"TechDataDriver::handleCallActive"}},
        HandlerCase{"inactive", [](DataServiceController&) { event::inactive(); }, "handleCallInactive", {""},
                    {"DataiRatController::reportServiceStatus(1, 0)", "TechDataDriver::handleCallInactive"}},
        HandlerCase{"moduleCreated", [](DataServiceController&) { event::moduleCreated(); },
                    "handleRadioModuleCreated_sync", {"setting fRadioModuleCreated to true"},
                    plus({"fired recalculateConnectionAvailability(true, fRadioModuleCreated is true)"},
                         plus(kVotes, kEveryAgentRefreshed))},
        HandlerCase{"OstrelPdpReady", [](DataServiceController&) { event::OstrelPdpReady(); },
                    "handleOstrelPdpReady_sync", {"pdpManager is created"}, kVotes},
        HandlerCase{"newServingNetwork",
                    [](DataServiceController&) { event::newServingNetwork(MCCAndMNC(), kRatLTE, true); },
                    "handleNewServingNetwork", {},
                    {"Collocation0::postPdpContextStateChangeNotification(kNewServingNetwork, true, false)",
                     "PDPManager0::setInterfaceAvailability(true, kRoaming)",
                     "Collocation0::postPdpContextStateChangeNotification(cell changed, false, false)",
                     "fired recalculateConnectionAvailability(false, Packet context change)",
                     "notifyClientsOfZIVEvent 152 params 0"}},
        HandlerCase{"cellular_data_bundle_updated",
                    [](DataServiceController&) {
                      event::cellular_data_bundle_updated();
                      event::cellular_data_bundle_updated();
                    },
                    "handleCellularDataBundleUpdated", {},
                    // Each reset rebuilds the APN list and rewrites every manager's service entry.
                    {"OstrelPDPConfig::refresh(0)", "OstrelPDPConfig::reconfigure(0, true)",
                     "PDPManager0::updateServiceEntry(false, false, -1)",
                     "PDPManager1::updateServiceEntry(false, false, -1)",
                     "OstrelPDPConfig::refresh(0)", "OstrelPDPConfig::reconfigure(0, true)",
                     "PDPManager0::updateServiceEntry(false, false, -1)",
                     "PDPManager1::updateServiceEntry(false, false, -1)"}},
        HandlerCase{"handleAPNSettingsChange",
                    [](DataServiceController& d) { d.handleAPNSettingsChange(DataSettingsUpdateReason::kCarrierBundleChange); },
                    "handleAPNSettingsChange_sync", {" kCarrierBundleChange"},
                    {"TechDataDriver::refreshAllDataSettings(kCarrierBundleChange)",
                     "iWLANPolicyInterface::settingsRefreshed"}},
        HandlerCase{"activateController", [](DataServiceController& d) { d.activateController(nullptr); },
                    "activateController_sync",
                    {"ERRR: Forcing fRadioModuleCreated to be true. Looks like we missed it somehow"},
                    plus({"TechDataDriver::refreshAllDataSettings(kInitializeController)",
                     "iWLANPolicyInterface::settingsRefreshed",
                     "fired recalculateConnectionAvailability(true, DataServiceController activation)"},
                         kEveryAgentRefreshed)}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name) == "cellular_data_bundle_updated" ? std::string("bundleUpdatedTwice") : std::string(info.param.name); });

TEST_F(DataServiceControllerTest, ActivateAfterModuleCreatedDoesNotForce) {
  event::moduleCreated();
  drain();
  fLogs.capture().clear();
  fData->activateController(nullptr);
  drain();
  EXPECT_TRUE(texts("activateController_sync").empty());
  EXPECT_TRUE(fData->radioModuleCreatedForTesting());
}

// A connection maker that leaves the MMS slot empty.
std::shared_ptr<DataConnectionInterface> everyConnectionButMMS(DataConnectionObserver& observer, DataConnectionType type) {
  return type == kDataConnectionMMS ? nullptr : makeDataConnection(observer, type);
}

class DataServiceControllerWithoutMMS : public DataServiceControllerTest {
 protected:
  void SetUp() override {
    bindDataConnectionFactory(&everyConnectionButMMS);
    DataServiceControllerTest::SetUp();
  }
  void TearDown() override {
    DataServiceControllerTest::TearDown();
    bindDataConnectionFactory(nullptr);
  }
};

TEST_F(DataServiceControllerWithoutMMS, AnEmptySlotAnswersMinusThreeAndDumpsAsNull) {
  EXPECT_EQ(fData->getConnectionAvailabilityCode(kDataConnectionMMS, false), -3);
  EXPECT_EQ(fData->getConnectionAvailabilityCode(kDataConnectionMMS, true), -3);
  // A connection without settings has no context id to come up on: -3 as well.
  EXPECT_EQ(fData->getConnectionAvailabilityCode(kDataConnectionInternet, true), -3);
  fLogs.capture().clear();
  fData->getQueue()->sync([this] { fData->dump(); });
  std::vector<std::string> heads;
  for (const auto& text : fLogs.texts("DATA:"))
    if (text.rfind("Connection:", 0) == 0 || text == "**Null DataConnection**") heads.push_back(text);
  ASSERT_EQ(heads.size(), 22u);
  EXPECT_EQ(heads[1], "Connection:VVM:");
  EXPECT_EQ(heads[2], "**Null DataConnection**");
  EXPECT_EQ(heads[3], "Connection:PushEmail:");
}

TEST_F(DataServiceControllerTest, TheStateDumpWritesEveryConnectionInTypeOrder) {
  fData->start();
  drain();  // the start subscribes on the queue
  fLogs.capture().clear();
  event::dumpState();
  drain();
  std::vector<std::string> heads;
  std::vector<std::string> settingsLines;
  for (const auto& text : fLogs.texts("DATA:")) {
    if (text.rfind("Connection:", 0) == 0) heads.push_back(text);
    if (text.rfind("\tfDataSettings (", 0) == 0) settingsLines.push_back(text);
  }
  std::vector<std::string> expected;
  for (const auto& slot : fData->connectionsForTesting()) expected.push_back(slot->getName() + ":");
  ASSERT_EQ(heads, expected);
  EXPECT_EQ(heads.front(), "Connection:Internet:");
  EXPECT_EQ(heads.back(), "Connection:BootstrapRoamingInternetBypass:");
  EXPECT_EQ(settingsLines, std::vector<std::string>(22, "\tfDataSettings (kDataContextBB : NULL, kDataContextTech : NULL)"));
}

TEST_F(DataServiceControllerTest, TheBasebandlessAnswers) {
  EXPECT_EQ(fData->handleOTAAPNSettingsChange(5), 0);
  EXPECT_THAT(texts("handleOTAAPNSettingsChange"), ElementsAre("5"));
  // Without the Wi-Fi data path the keep-alive controller is the recording stand-in, made once.
  packet_data_standins::testing::clear();
  fData->createTechKeepAliveController(4);
  auto first = fData->getTechKeepAliveController();
  ASSERT_NE(first, nullptr);
  fData->createTechKeepAliveController(9);
  EXPECT_EQ(fData->getTechKeepAliveController(), first);
  first->startKeepAlive(2);
  std::vector<std::string> keepAlive;
  for (const auto& c : packet_data_standins::testing::calls())
    if (c.rfind("TechKeepAliveController", 0) == 0) keepAlive.push_back(c);
  EXPECT_THAT(keepAlive, ElementsAre("TechKeepAliveController(4) [off queue]",
                                     "TechKeepAliveController::startKeepAlive(2) [off queue]"));
}

TEST_F(DataServiceControllerTest, TheHandoverMetricsQueriesAnswerTheDriversAndTheCallState) {
  EXPECT_EQ(static_cast<int32_t>(fData->getBasebandDriverValue()), -1);  // no baseband data driver
  EXPECT_FALSE(fData->isCallActive());
  event::active();
  drain();
  EXPECT_TRUE(fData->isCallActive());
  event::inactive();
  drain();
  EXPECT_FALSE(fData->isCallActive());

  TechDataDriver::testing::setHOPreferredMode(3);
  packet_data_standins::testing::clear();
  int32_t mode = -1;
  fData->getQueue()->sync([&] { mode = fData->getHOPreferredMode_sync(); });
  TechDataDriver::testing::setHOPreferredMode(0);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(calls(), std::vector<std::string>{"TechDataDriver::getHOPreferredMode"});
}

TEST_F(DataServiceControllerTest, EveryStandInCallRanOnTheControllersQueue) {
  fData->getQueue()->sync([this] { fData->registerForGlobalEvents_sync(); });
  event::iRatChange(0, 0, 1);
  event::active();
  event::inactive();
  event::moduleCreated();
  fData->activateController(nullptr);
  fData->handleAPNSettingsChange(DataSettingsUpdateReason::kInitializeController);
  drain();
  drain();
  const auto all = calls();
  EXPECT_GT(all.size(), 10u);
  for (const auto& c : all) EXPECT_EQ(c.find("[off queue]"), std::string::npos) << c;
  // The driver's monitor is a child of the controller's: its blocks run on the controller's queue.
  bool current = false;
  fData->techDataDriverForTesting()->getMonitor().executeBlockAndWait(
      [&] { current = fData->getQueue()->isCurrent(); });
  EXPECT_TRUE(current);
  recordControllerStandInCall("from the test thread");
  EXPECT_EQ(calls().back(), "from the test thread [off queue]");
}

using DataServiceControllerDeathTest = DataServiceControllerTest;

TEST_F(DataServiceControllerDeathTest, SyncMethodsOffTheQueueAndAMissingIRatControllerStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fData->activateController_sync(), "not on queue 'DataServiceInterface'");
  EXPECT_DEATH(
      {
        fData->cleariRatControllerForTesting();
        fData->getiRatController();
      },
      "Assertion failure: \\( fiRatController \\)");
  EXPECT_DEATH(
      {
        wdtest::data::logToStderr();
        fData->getQueue()->sync([this] {
          fData->clearTechDataDriverForTesting();
          fData->getHOPreferredMode_sync();
        });
      },
      "No TechDataDriver");
}

}  // namespace
