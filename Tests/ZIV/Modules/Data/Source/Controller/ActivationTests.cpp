#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataConnectionIM.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInternet.h"
#include "ZIV/Modules/Data/Includes/DataConnectionOTAActivation.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using wdtest::controller::ControllerTest;
using wdtest::controller::journal;
using wdtest::controller::JournalingEntitlements;

class Activation : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    fSpies.push_back(event::recalculateConnectionAvailability.connect([](bool force, const std::string& reason) {
      journal().add(std::string("fired recalculateConnectionAvailability(") + asString(force) + ", " + reason + ")");
    }));
  }
  void TearDown() override {
    for (const auto& s : fSpies) s.disconnect();
    ControllerTest::TearDown();
  }
  std::vector<event::Connection> fSpies;
};

TEST_F(Activation, AConnectionIsActivatedWithAFixedFamilyAfterEveryStatusCacheIsCleared) {
  journal().clear();
  fData->setConnectionActive(connectionTypeToMask(kDataConnectionMMS), true, static_cast<DataProtocolFamily>(9), "r");
  drain();
  EXPECT_THAT(texts("setConnectionActive_sync"),
              ElementsAre("activating kDataConnectionMMS(Unknown DataProtocolFamily) reason r",
                          "Fixing Protocol family from 0x9 to kDataProtocolFamilyAny"));
  EXPECT_THAT(fLogs.texts("DATA:Collocation_NoBB:0:zapDataStatusCache"), ElementsAre("cache cleared"));
  EXPECT_THAT(fLogs.texts("DATA:Collocation_NoBB:1:zapDataStatusCache"), ElementsAre("cache cleared"));
  EXPECT_THAT(journal().withoutRefreshes(),
              ElementsAre("Collocation0.zapDataStatusCache", "Collocation1.zapDataStatusCache",
                          "MMS.activateConnection(kDataProtocolFamilyAny, r, DATA:Connection:MMS)"));

  fLogs.capture().clear();
  journal().clear();
  fData->setConnectionActive(connectionTypeToMask(kDataConnectionVVM), false, kDataProtocolFamilyIPv6, "off");
  drain();
  EXPECT_THAT(texts("setConnectionActive_sync"), ElementsAre("deactivating kDataConnectionVVM(kDataProtocolFamilyIPv6) reason off"));
  EXPECT_EQ(journal().withoutRefreshes().back(), "VVM.deactivateConnection(kDataProtocolFamilyIPv6, off, DATA:Connection:VVM)");
}

TEST_F(Activation, AContextByIndexFailsWithTheReportAndTheErrorEvent) {
  std::vector<event::ZIVEvent> zivEvents;
  std::vector<std::string> errors;
  fSpies.push_back(event::notifyClientsOfZIVEvent.connect([&](const event::ZIVEvent& e) { zivEvents.push_back(e); }));
  fSpies.push_back(event::pdpContextActivateError.connect([&](int pdp, ZIVError error, int mask, IPFamily family) {
    errors.push_back(std::to_string(pdp) + " " + std::to_string(static_cast<int32_t>(error)) + " " +
                     std::to_string(mask) + " " + std::to_string(family));
  }));
  fData->setContextActiveById(1, true, kDataProtocolFamilyIPv4, "x");
  drain();
  EXPECT_THAT(texts("setContextActiveById_sync"),
              ElementsAre("activating pdp1 with kDataProtocolFamilyIPv4 reason x", "No DataSettings for 1, failing",
                          " activate failed ----- { fPdpId=-1, errCode=-3, connectionMask=[](0x0) }"));
  ASSERT_EQ(zivEvents.size(), 1u);
  EXPECT_EQ(zivEvents[0].fType, 213);
  EXPECT_THAT(zivEvents[0].fParams, ElementsAre(-1, 0, 0, -3, 0, 55));
  EXPECT_THAT(errors, ElementsAre("-1 -3 0 1"));
}

struct ReactivationCase {
  const char* name;
  // Per connection: required, context id, priority, prepare answer.
  struct Want {
    DataConnectionType type;
    bool required;
    int32_t contextId;
    int32_t priority;
    bool prepare;
  };
  std::vector<Want> wants;
  std::vector<std::string> reactivated;  // short names, in list order
};

class Reactivation : public Activation, public ::testing::WithParamInterface<ReactivationCase> {};

TEST_P(Reactivation, TheHighestPriorityPerContextIsReactivated) {
  for (const auto& w : GetParam().wants) {
    auto& c = connectionOf(w.type);
    c.fReactivate = w.required;
    c.fReactivateId = w.contextId;
    c.fPriority = w.priority;
    c.fPrepare = w.prepare;
  }
  journal().clear();
  fData->reactivateAsserted("test", false);
  drain();
  std::vector<std::string> lines = {" due to test force=false"};
  std::vector<std::string> calls;
  for (const auto& name : GetParam().reactivated) {
    lines.push_back("trying to reactivate Connection:" + name);
    calls.push_back(name + ".activateConnection(kDataProtocolFamilyAny, reactivate asserted, Wendmire)");
  }
  EXPECT_EQ(texts("reactivateAsserted_sync"), lines);
  EXPECT_EQ(journal().withoutRefreshes(), calls);
}

INSTANTIATE_TEST_SUITE_P(
    DataServiceController, Reactivation,
    ::testing::Values(
        ReactivationCase{"higherPriorityWins",
                         {{kDataConnectionVVM, true, 1, 2, true}, {kDataConnectionMMS, true, 1, 5, true}},
                         {"MMS"}},
        ReactivationCase{"minusOneIsTheHighestUnsigned",
                         {{kDataConnectionVVM, true, 1, -1, true}, {kDataConnectionMMS, true, 1, 5, true}},
                         {"VVM"}},
        ReactivationCase{"otherContextsDoNotCompete",
                         {{kDataConnectionVVM, true, 0, 2, true}, {kDataConnectionMMS, true, 1, 5, true}},
                         {"VVM", "MMS"}},
        ReactivationCase{"equalPrioritiesBothGo",
                         {{kDataConnectionVVM, true, 1, 5, true}, {kDataConnectionMMS, true, 1, 5, true}},
                         {"VVM", "MMS"}},
        ReactivationCase{"aNotRequiredOneDoesNotOutrank",
                         {{kDataConnectionVVM, true, 1, 2, true}, {kDataConnectionMMS, false, 1, 5, true}},
                         {"VVM"}},
        ReactivationCase{"aFailedPreparationDrops",
                         {{kDataConnectionVVM, true, 0, 2, false}, {kDataConnectionMMS, true, 1, 5, true}},
                         {"MMS"}}),
    [](const ::testing::TestParamInfo<ReactivationCase>& info) { return std::string(info.param.name); });

TEST_F(Activation, OnlyTheControllersDriversMaySetSettings) {
  DataDriverInterface* own = fData->techDataDriverForTesting().get();
  auto foreign = TechDataDriver::create(*fData, *fData, own->getMonitor());
  bool changed = false;
  journal().clear();
  bool now = true;
  onQueue([&] { now = fData->setDataSettingsForConnection(foreign.get(), kDataConnectionMMS, nullptr, changed); });
  EXPECT_FALSE(now);
  EXPECT_THAT(texts("setDataSettingsForConnection"), ElementsAre("\n**********\n   ASSERT\n Wrong DataDirver\n**********"));
  onQueue([&] { fData->dataServiceConfigStateDidChange(nullptr, kDataConnectionMMS); });
  EXPECT_THAT(texts("dataServiceConfigStateDidChange"), ElementsAre("\n**********\n   ASSERT\n Wrong DataDirver\n**********"));
  EXPECT_TRUE(journal().starting("MMS.").empty());
  // The daemon goes on; its own driver reaches the connection.
  onQueue([&] { now = fData->setDataSettingsForConnection(own, kDataConnectionMMS, nullptr, changed); });
  EXPECT_TRUE(now);
  EXPECT_TRUE(changed);
  onQueue([&] { fData->dataServiceConfigStateDidChange(own, kDataConnectionMMS); });
  EXPECT_THAT(journal().starting("MMS."),
              ElementsAre("MMS.setDataSettings(kDataContextTech)", "MMS.dataServiceConfigStateDidChange(true)"));
}

TEST_F(Activation, AFailedActivationFallsBackOnlyToARealContextType) {
  struct Case {
    DataContextType fallback;
    std::vector<std::string> calls;
  } cases[] = {
      {kDataContextUnknown, {}},
      {kDataContextBB, {"MMS.fallbackActivate(kDataContextBB)"}},
      {kDataContextTech, {"MMS.fallbackActivate(kDataContextTech)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(asString(c.fallback));
    journal().clear();
    fLogs.capture().clear();
    onQueue([&] { fData->handleActivateConnectionFailed(kDataConnectionMMS, kNetworkFailure, c.fallback); });
    drain();
    EXPECT_THAT(texts("handleActivateConnectionFailed"),
                ElementsAre(std::string(" kDataConnectionMMS with ") + ZIVErrorString(kNetworkFailure) + ", fallbackType " +
                            asString(c.fallback)));
    EXPECT_EQ(journal().starting("MMS."), c.calls);
  }
}

class CellChange : public Activation {
 protected:
  void SetUp() override {
    Activation::SetUp();
    fPDPManagers.emplace();
    drain();  // the managers' "OstrelPdpReady" has reached the controller
    CarrierEntitlementsInterface::bind(std::make_shared<JournalingEntitlements>());
    connectionOf(kDataConnectionInternet).fJournalReactivationQuestion = true;
  }
  void TearDown() override {
    CarrierEntitlementsInterface::bind(nullptr);
    Activation::TearDown();
    fPDPManagers.reset();
  }
  std::optional<wdtest::data::ScopedPDPManagers> fPDPManagers;
};

TEST_F(CellChange, ACellChangeTellsRoamingEntitlementsAndEachCollocationInOrder) {
  journal().clear();
  onQueue([this] { fData->handlePacketContextCellChanged_sync(true); });
  EXPECT_THAT(texts("handlePacketContextCellChanged_sync"),
              ElementsAre("isInHomeCountry = true isDataRoamingAllowed = true dataMode = kDataModeUnknown"));
  EXPECT_THAT(journal().withoutRefreshes(),
              ElementsAre("PDPManager0::setInterfaceAvailability(true, kRoaming)", "Entitlements.handleDataSupportChanged",
                          "Internet.reactivationRequired(true)",
                          "Collocation0.postPdpContextStateChangeNotification(cell changed, false, false)",
                          "Internet.reactivationRequired(true)",
                          "Collocation1.postPdpContextStateChangeNotification(cell changed, false, false)",
                          "fired recalculateConnectionAvailability(false, Packet context change)"));
  EXPECT_THAT(texts("reactivateAsserted_sync"),
              ElementsAre(" due to DataServiceController::handlePacketContextCellChanged force=true",
                          " due to DataServiceController::handlePacketContextCellChanged force=true"));
}

TEST_F(CellChange, WithoutACellChangeTheDataSwitchesArePublishedInstead) {
  journal().clear();
  onQueue([this] { fData->handlePacketContextCellChanged_sync(false); });
  EXPECT_TRUE(texts("handlePacketContextCellChanged_sync").empty());
  EXPECT_THAT(journal().withoutRefreshes(),
              ElementsAre("PDPManager0::setInterfaceAvailability(false, kDataEnabled)",
                          "PDPManager0::setInterfaceAvailability(true, kDataDisabledButton)",
                          "PDPManager1::setInterfaceAvailability(false, kDataEnabled)",
                          "PDPManager1::setInterfaceAvailability(true, kDataDisabledButton)",
                          "Internet.reactivationRequired(true)",
                          "Collocation0.postPdpContextStateChangeNotification(cell changed, false, false)",
                          "Internet.reactivationRequired(true)",
                          "Collocation1.postPdpContextStateChangeNotification(cell changed, false, false)",
                          "fired recalculateConnectionAvailability(false, Packet context change)"));
}

TEST_F(Activation, APreferenceChangeRecalculatesOnlyWhenSomethingChanged) {
  for (bool changes : {false, true}) {
    SCOPED_TRACE(changes);
    connectionOf(kDataConnectionIM).fEnableChanges = changes;
    journal().clear();
    onQueue([this] { fData->handleImsFeatureChanged_sync(1, 0); });
    std::vector<std::string> expected = {"IM.enableBBContext(true)", "IM.enableiWLanContext(false)"};
    if (changes) expected.push_back("fired recalculateConnectionAvailability(false, Connection Context Preference Changed.)");
    EXPECT_EQ(journal().withoutRefreshes(), expected);
  }
  // The event "ImsFeatureChanged" reaches the same work through the queue.
  journal().clear();
  event::ImsFeatureChanged(0, 1);
  drain();
  drain();
  EXPECT_THAT(journal().starting("IM."), ElementsAre("IM.enableBBContext(false)", "IM.enableiWLanContext(true)"));
}

TEST_F(Activation, ResetUnsubscribeAsksEveryConnectionAndLogsWhetherOneChanged) {
  journal().clear();
  fData->resetUnsubscribe();
  drain();
  EXPECT_THAT(texts("resetUnsubscribe"), ElementsAre("changed: 0"));
  const auto asked = journal().starting("");
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [](const std::string& e) { return e.find(".resetUnsubscribe") != std::string::npos; }),
            22);
}

// Real connections of three types among the recording ones; their protected members open.
template <typename Connection>
class Real : public Connection {
 public:
  using Connection::Connection;
  using Connection::fCurrentDataContextType;
  static Real*& made() {
    static Real* made = nullptr;
    return made;
  }
};
using RealIms = Real<DataConnectionIM>;
using RealInternet = Real<DataConnectionInternet>;
using RealOTA = Real<DataConnectionOTAActivation>;

template <typename Connection>
std::shared_ptr<DataConnectionInterface> makeReal(DataConnectionObserver& observer) {
  auto made = std::make_shared<Real<Connection>>(observer);
  Real<Connection>::made() = made.get();
  return made;
}
std::shared_ptr<DataConnectionInterface> makeWithRealTypes(DataConnectionObserver& observer, DataConnectionType type) {
  switch (type) {
    case kDataConnectionIM: return makeReal<DataConnectionIM>(observer);
    case kDataConnectionInternet: return makeReal<DataConnectionInternet>(observer);
    case kDataConnectionOTAActivation: return makeReal<DataConnectionOTAActivation>(observer);
    default: return wdtest::controller::makeRecordingConnection(observer, type);
  }
}

class ImsActivation : public Activation {
 protected:
  DataConnectionFactory connectionFactory() override { return &makeWithRealTypes; }
};

TEST_F(ImsActivation, ResetUnsubscribeClearsTheImsFlagOnceAndRecalculates) {
  RealIms& ims = *RealIms::made();
  onQueue([&] { ims.activateFailedTrigger(kGprsServiceOptionNotSubscribed, 4); });
  int32_t refused = 0;
  onQueue([&] { refused = ims.canActivate(true); });
  EXPECT_EQ(refused, 61);
  fData->resetUnsubscribe();
  fData->resetUnsubscribe();
  drain();
  EXPECT_THAT(fLogs.texts("DATA:Connection:iw5:resetUnsubscribe"), ElementsAre("change unsubscribed flag: 1 -> 0"));
  EXPECT_THAT(texts("resetUnsubscribe"), ElementsAre("changed: 1", "changed: 0"));
  EXPECT_THAT(texts("recalculateConnectionAvailability"),
              ElementsAre("fRadioModuleCreated is false, bailing for now (resetUnsubscribe)"));
}

TEST_F(ImsActivation, TheDeactivationDelayIsSetThroughTheController) {
  RealIms& ims = *RealIms::made();
  fData->setConnectionDeactivateDelay(kDataConnectionIM, true);
  drain();
  int32_t delay = 0;
  onQueue([&] { EXPECT_TRUE(ims.getDeactivateDelay(delay)); });
  EXPECT_EQ(delay, 2000);
  fData->setConnectionDeactivateDelay(kDataConnectionIM, false);
  drain();
  onQueue([&] { EXPECT_FALSE(ims.getDeactivateDelay(delay)); });
  EXPECT_EQ(delay, 0);
}

TEST_F(ImsActivation, TheControllerRefusesTheOtaApnSwitch) {
  RealOTA& ota = *RealOTA::made();
  bool handled = true;
  onQueue([&] { handled = ota.activateFailedTrigger(kGprsServiceOptionNotSubscribed, 0); });
  EXPECT_FALSE(handled);
  EXPECT_THAT(texts("handleOTAAPNSettingsChange"), ElementsAre("1"));
  EXPECT_THAT(fLogs.texts("DATA:Connection:OTAActivation:activateFailedTrigger"),
              ElementsAre("Trying OTA APN for activation", "Failed to switch to OTA APN settings, giving up"));
}

TEST_F(ImsActivation, TheInternetActivationErrorIsKeptByTheControllerThroughALaterSuccess) {
  RealInternet& internet = *RealInternet::made();
  wdtest::data::TestContext context{0};
  auto settings = std::make_shared<wdtest::data::TestSettings>(context, "Internet", 0, kDataContextBB,
                                                              wdtest::data::apnNamed("internet"));
  onQueue([&] {
    internet.activateFailedTrigger(static_cast<ZIVError>(33), 0);
    internet.activateFailedTrigger(static_cast<ZIVError>(33), 0);
    bool changed = false;
    internet.setDataSettings(kDataContextBB, settings, changed);
    internet.fCurrentDataContextType = kDataContextBB;
    internet.handleDataSettingsActivated(settings);
  });
  EXPECT_THAT(texts("setLastInternetActivateError_sync"), ElementsAre("changing fLastInternetActivationError from 0 to 33"));
  EXPECT_EQ(fData->getLastInternetActivateError(), static_cast<ZIVError>(33));
  onQueue([&] {
    bool changed = false;
    internet.fCurrentDataContextType = kDataContextUnknown;
    internet.setDataSettings(kDataContextBB, nullptr, changed);
  });
}

TEST_F(Activation, ThrottlingIsClearedPerContextWithoutItsCounterOrForAll) {
  // Each clear ends as the throttle timer does: availability is recalculated.
  const std::string kCleared = "fired recalculateConnectionAvailability(false, Throttling cleared)";
  struct Case {
    int32_t index;
    bool reset;
    std::string line;
    std::vector<std::string> calls;
  } cases[] = {
      {0, true, "which=0 t resetThrottleCounter=true", {"Collocation0.clearThrottling(false)", kCleared}},
      {1, false, "which=1 t resetThrottleCounter=false", {"Collocation1.clearThrottling(false)", kCleared}},
      {5, true, "which=5 t resetThrottleCounter=true", {}},
      {-1, true, "which=-1 t resetThrottleCounter=true",
       {"Collocation0.clearThrottling(true)", kCleared, "Collocation1.clearThrottling(true)", kCleared}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    journal().clear();
    fLogs.capture().clear();
    fData->reInitThrottleTimer("t", c.index, c.reset);
    drain();
    EXPECT_THAT(texts("reInitThrottleTimer_sync"), ElementsAre(c.line));
    EXPECT_EQ(journal().withoutRefreshes(), c.calls);
  }
  journal().clear();
  connectionOf(kDataConnectionMMS).fContextId = 1;
  fData->resetThrottlingByConnection(connectionTypeToMask(kDataConnectionMMS));
  fData->resetThrottlingByConnection(connectionTypeToMask(kDataConnectionVVM));  // no context: nothing
  drain();
  EXPECT_THAT(journal().withoutRefreshes(), ElementsAre("Collocation1.clearThrottling(false)", kCleared));
}

TEST_F(Activation, AnInactivityTimeoutReachesTheInternetConnectionOnlyForContextZero) {
  journal().clear();
  fData->setContextInactivityTimeout(1, 30);
  fData->setContextInactivityTimeout(0, 40);
  drain();
  EXPECT_THAT(journal().withoutRefreshes(),
              ElementsAre("Collocation1.setInactivityTimeout(30)", "Internet.updateInactivityTimeout(40)",
                          "Collocation0.setInactivityTimeout(40)"));
}

TEST_F(Activation, DeactivatingAllContextsSparesTheWiFiDriverOnlyForBasebandOnly) {
  journal().clear();
  fData->deactivateAllContexts(DataContextDeactivateReason::kDataContextDeactivateCellularDataOff, true);
  drain();
  EXPECT_THAT(texts("deactivateAllContexts"), ElementsAre("kDataContextDeactivateCellularDataOff"));
  EXPECT_TRUE(journal().starting("TechDataDriver::deactivateAllDataContexts").empty());
  fData->deactivateAllContexts(DataContextDeactivateReason::kDataContextDeactivateCellularDataOff, false);
  drain();
  EXPECT_THAT(journal().starting("TechDataDriver::deactivateAllDataContexts"),
              ElementsAre("TechDataDriver::deactivateAllDataContexts(kDataContextDeactivateCellularDataOff)"));
}

TEST_F(Activation, SmallPassThroughsReachTheirConnection) {
  connectionOf(kDataConnectionMMS).fContextId = 0;
  journal().clear();
  fData->setAsserted(kDataConnectionMMS, true);
  fData->assertionUpdate(connectionTypeToMask(kDataConnectionVVM), false);
  fData->setConnectionForceContextType(kDataConnectionMMS, true, kDataContextTech, false);
  fData->setConnectionDeactivateDelay(kDataConnectionMMS, true);
  fData->processDataTransferFailure(kDataConnectionMMS);
  fData->postDataStatusByConnection(kDataConnectionMMS, "p");
  fData->postDataStatusByConnection(kDataConnectionVVM, "none");  // no context (-2): nothing
  fData->postDataStatusById("q", 1);
  fData->reactivateAssertedAndPostDataStatus("s", true);
  onQueue([this] { fData->reactivateConnection(kDataConnectionMMS); });
  EXPECT_THAT(journal().withoutRefreshes(),
              ElementsAre("MMS.setConnectionAsserted(true)", "VVM.updateAssertionState(false)",
                          "MMS.setForceContextType(true, kDataContextTech, false)", "MMS.setDeactivateDelay(true)",
                          "MMS.processDataTransferFailure",
                          "Collocation0.postPdpContextStateChangeNotification(p, true, false)",
                          "Collocation1.postPdpContextStateChangeNotification(q, true, false)",
                          "Collocation0.postPdpContextStateChangeNotification(s, false, false)",
                          "Collocation1.postPdpContextStateChangeNotification(s, false, false)",
                          "MMS.reactivateConnection"));
  EXPECT_THAT(texts("setAsserted_sync"), ElementsAre(" kDataConnectionMMS asserted to true"));
  EXPECT_THAT(texts("processDataTransferFailure"), ElementsAre("Connection check initiated by kDataConnectionMMS"));
}

TEST_F(Activation, AShuttingDownControllerDropsPostedRequests) {
  fData->setShuttingDownForTesting();
  journal().clear();
  fData->setConnectionActive(connectionTypeToMask(kDataConnectionMMS), true, kDataProtocolFamilyAny, "late");
  fData->setAsserted(kDataConnectionMMS, true);
  fData->reInitThrottleTimer("late", -1, true);
  drain();
  EXPECT_TRUE(journal().withoutRefreshes().empty());
  EXPECT_TRUE(texts("setConnectionActive_sync").empty());
}

using ActivationDeathTest = Activation;

TEST_F(ActivationDeathTest, AWrongTypeFromADriverStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(onQueue([this] { fData->reactivateConnection(kDataConnectionTotal); }),
               "Assertion failure: \\( connectionType < kDataConnectionTotal \\)");
}

}  // namespace
