// Data connections: names and the factory, the settings bookkeeping, the pass-through
// operations, the state queries and the dump. Every call runs on the observer's queue, as the
// controller's calls do.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <typeinfo>

#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Modules/Data/Includes/DataConnection.h"
#include "ZIV/Modules/Data/Includes/DataConnectionProvisioning.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace {

using wdtest::data::apnNamed;
using wdtest::data::ScopedCollocations;
using wdtest::data::TestConnectionObserver;
using wdtest::data::TestContext;
using wdtest::data::TestSettings;

// A plain connection whose members the test reaches, with a settable interface-name hook.
class TestConnection : public DataConnection {
 public:
  TestConnection(DataConnectionObserver& observer, const std::string& name, DataConnectionType type)
      : DataConnection(observer, name, type) {}
  bool getInterfaceNameTrigger(std::string& name) override {
    if (fTriggerName.empty()) return false;
    name = fTriggerName;
    return true;
  }
  using DataConnection::fActivateFromIdle;
  using DataConnection::fCurrentDataContextType;
  using DataConnection::fDataSettings;
  using DataConnection::fIsCellEnabled;
  using DataConnection::fIsIWLanEnabled;
  std::string fTriggerName;
};

class DataConnectionTest : public testing::Test {
 protected:
  // Runs `work` on the observer's queue.
  void run(const std::function<void()>& work) { fObserver.run(work); }
  std::vector<std::string> linesOf(const std::string& operation) {
    return fLog->textsOf("DATA:Connection:Test:" + operation);
  }

  wdtest::ScopedLogCapture fLog;
  TestConnectionObserver fObserver;
  ScopedCollocations fCollocations{2};
  TestContext fContext0{0};
  TestContext fContext1{1};
  // BB settings on context 1, Tech settings on context 0.
  std::shared_ptr<TestSettings> fBB =
      std::make_shared<TestSettings>(fContext1, "bb", 0, kDataContextBB, apnNamed("internet"));
  std::shared_ptr<TestSettings> fTech =
      std::make_shared<TestSettings>(fContext0, "tech", 0, kDataContextTech, apnNamed("ims"));
  TestConnection fConnection{fObserver, "Test", kDataConnectionInternet};
};

TEST_F(DataConnectionTest, AFreshConnectionHasNoSettingsAndNoContext) {
  run([&] {
    EXPECT_EQ(fConnection.getCurrentSettings(), nullptr);
    EXPECT_EQ(fConnection.getContextId(), -1);
    EXPECT_EQ(fConnection.getTransportType(), kDataContextUnknown);
    for (uint32_t type = 0; type <= 3; ++type)
      EXPECT_FALSE(fConnection.hasDataSettings(static_cast<DataContextType>(type))) << type;
  });
}

TEST_F(DataConnectionTest, DisabledSettingsAreHiddenButStillCurrent) {
  run([&] {
    fConnection.fDataSettings[kDataContextBB] = fBB;
    fConnection.fDataSettings[kDataContextTech] = fTech;
    fConnection.fIsCellEnabled = false;
    EXPECT_EQ(fConnection.getDataSettings(kDataContextBB), nullptr);
    EXPECT_EQ(fConnection.findDataSettings(kDataContextBB), nullptr);
    EXPECT_FALSE(fConnection.hasDataSettings(kDataContextBB));
    EXPECT_EQ(fConnection.getDataSettings(kDataContextTech), fTech);
    EXPECT_EQ(fConnection.getDataSettings(kDataContextUnknown), nullptr);
    fConnection.setCurrentDataContextType(kDataContextBB);
    EXPECT_EQ(fConnection.getCurrentSettings(), fBB);
    EXPECT_EQ(fConnection.getTransportType(), kDataContextBB);
  });
}

TEST_F(DataConnectionTest, TheContextIdComesFromCurrentThenTechThenBB) {
  run([&] {
    fConnection.fDataSettings[kDataContextBB] = fBB;
    fConnection.fDataSettings[kDataContextTech] = fTech;
    EXPECT_EQ(fConnection.getContextId(), 0);  // the Tech settings' context
    fConnection.fIsIWLanEnabled = false;
    EXPECT_EQ(fConnection.getContextId(), 1);
    fConnection.fIsIWLanEnabled = true;
    fConnection.setCurrentDataContextType(kDataContextBB);
    EXPECT_EQ(fConnection.getContextId(), 1);
  });
}

TEST_F(DataConnectionTest, CurrentSettingsChangesAreLogged) {
  run([&] {
    fConnection.fDataSettings[kDataContextTech] = fTech;
    fConnection.setCurrentDataContextType(kDataContextTech);
    fConnection.setActivateFromIdle(true);
    fConnection.setActivateFromIdle(true);
    fConnection.setActivateFromIdle(false);
  });
  EXPECT_EQ(linesOf("setCurrentDataContextType"),
            std::vector<std::string>{"settings from nothing to Settings:0:tech:ims"});
  EXPECT_EQ(linesOf("setActivateFromIdle"),
            (std::vector<std::string>{"Changing fActivateFromIdle from false to true",
                                      "Changing fActivateFromIdle from true to false"}));
}

TEST_F(DataConnectionTest, ClearingTheCurrentTypeFallsToTheOtherBusySettings) {
  struct Case {
    const char* name;
    DataContextState bbState;    // of context 1
    DataContextState techState;  // of context 0
    DataContextType current;
    DataContextType expected;
    const char* line;  // of clearCurrentDataContextType, or ""
  } cases[] = {
      {"BB busy and not current", kDataContextStateActive, kDataContextStateActive, kDataContextTech, kDataContextBB,
       "kDataContextBB is not idle, set current setting to it"},
      {"BB idle, Tech busy", kDataContextStateIdle, kDataContextStateActivating, kDataContextUnknown, kDataContextTech,
       "kDataContextTech is not idle, set current setting to it"},
      {"BB current, Tech idle", kDataContextStateActive, kDataContextStateIdle, kDataContextBB, kDataContextUnknown,
       ""},
      {"both idle", kDataContextStateIdle, kDataContextStateIdle, kDataContextTech, kDataContextUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fLog->clear();
    fContext1.fState = c.bbState;
    fContext0.fState = c.techState;
    run([&] {
      fConnection.fDataSettings[kDataContextBB] = fBB;
      fConnection.fDataSettings[kDataContextTech] = fTech;
      fConnection.fCurrentDataContextType = c.current;
      fConnection.clearCurrentDataContextType();
      EXPECT_EQ(fConnection.fCurrentDataContextType, c.expected);
    });
    std::vector<std::string> expected;
    if (*c.line) expected.push_back(c.line);
    EXPECT_EQ(linesOf("clearCurrentDataContextType"), expected);
    EXPECT_EQ(linesOf("setCurrentDataContextType").size(), 1u);
  }
}

TEST_F(DataConnectionTest, TheOtherSettingsAreAHandOverTargetWhileTheCurrentOnesAreActive) {
  auto stranger = std::make_shared<TestSettings>(fContext0, "tech", 0);
  run([&] {
    fConnection.fDataSettings[kDataContextBB] = fBB;
    fConnection.fDataSettings[kDataContextTech] = fTech;
    fConnection.setCurrentDataContextType(kDataContextTech);
    EXPECT_TRUE(fConnection.isCurrentSettings(fTech));
    EXPECT_FALSE(fConnection.isCurrentSettings(fBB));
    EXPECT_TRUE(fConnection.isCurrentOrHandOverSettings(fTech));
    EXPECT_FALSE(fConnection.isCurrentOrHandOverSettings(fBB));
    fTech->setDataSettingsState(kDataSettingsStateActive);
    EXPECT_TRUE(fConnection.isCurrentOrHandOverSettings(fBB));
    EXPECT_FALSE(fConnection.isCurrentOrHandOverSettings(stranger));
  });
}

TEST_F(DataConnectionTest, BrokenBookkeepingStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the queues' threads live in the child too
  EXPECT_DEATH(run([&] {
                 wdtest::data::logToStderr();
                 fConnection.fCurrentDataContextType = static_cast<DataContextType>(5);
                 fConnection.getCurrentSettings();
               }),
               "fCurrentDataContextType has garbage in it");
  EXPECT_DEATH(run([&] {
                 wdtest::data::logToStderr();
                 fConnection.isCurrentSettings(nullptr);
               }),
               "We should not be called with empty settings");
}

TEST_F(DataConnectionTest, MemberChangesOffTheObserversQueueStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the queues' threads live in the child too
  EXPECT_DEATH(fConnection.setCurrentDataContextType(kDataContextTech), "not on");
  EXPECT_DEATH(fConnection.setActivateFromIdle(true), "not on");
  EXPECT_DEATH(fConnection.clearCurrentDataContextType(), "not on");
}

TEST_F(DataConnectionTest, PacketOperationsGoToCurrentThenBBThenTech) {
  vemo::dict request;
  int32_t answer = -1;
  run([&] { answer = fConnection.requestQos(kDataProtocolFamilyIPv4, kDataQosFlowTypeAudio, request, 4); });
  EXPECT_EQ(answer, 0);  // no settings
  run([&] {
    fConnection.fDataSettings[kDataContextBB] = fBB;
    fConnection.fDataSettings[kDataContextTech] = fTech;
    answer = fConnection.requestQos(kDataProtocolFamilyIPv4, kDataQosFlowTypeAudio, request, 4);
    fConnection.setQuality(true, 3);
    fConnection.setPacketNotificationFilter(false, request);
    fConnection.dropIPPackets(vemo::array());
  });
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(fContext1.fCalls, (std::vector<std::string>{"requestQos(1, 0, 4)", "setQuality(1, 3)",
                                                        "setPacketNotificationFilter(0)", "dropIPPackets"}));
  EXPECT_TRUE(fContext0.fCalls.empty());
  EXPECT_EQ(linesOf("requestQos"),
            (std::vector<std::string>{"ipFamily=kDataProtocolFamilyIPv4, flowType=kDataQosFlowTypeAudio",
                                      "ipFamily=kDataProtocolFamilyIPv4, flowType=kDataQosFlowTypeAudio"}));
  EXPECT_EQ(linesOf("setQuality"), std::vector<std::string>{"isQualityGood=true"});
  EXPECT_EQ(linesOf("setPacketNotificationFilter"), std::vector<std::string>{"enable=false"});

  fContext1.fCalls.clear();
  run([&] {
    fConnection.fIsCellEnabled = false;
    fConnection.setQuality(false, 1);
    fConnection.setCurrentDataContextType(kDataContextBB);  // current wins, enabled or not
    fConnection.setQuality(false, 2);
  });
  EXPECT_EQ(fContext0.fCalls, std::vector<std::string>{"setQuality(0, 1)"});
  EXPECT_EQ(fContext1.fCalls, std::vector<std::string>{"setQuality(0, 2)"});
}

TEST_F(DataConnectionTest, DroppingPacketsWithoutSettingsOnlyLogs) {
  vemo::array packets;
  run([&] { fConnection.dropIPPackets(packets); });
  EXPECT_EQ(linesOf("dropIPPackets"), std::vector<std::string>{""});
  EXPECT_TRUE(fContext0.fCalls.empty());
  EXPECT_TRUE(fContext1.fCalls.empty());
}

TEST_F(DataConnectionTest, DataTransferFailuresReachOnlyTheCurrentSettings) {
  run([&] {
    fConnection.fDataSettings[kDataContextBB] = fBB;
    fConnection.processDataTransferFailure();
  });
  EXPECT_TRUE(fContext1.fCalls.empty());
  run([&] {
    fConnection.setCurrentDataContextType(kDataContextBB);
    fConnection.processDataTransferFailure();
  });
  EXPECT_EQ(fContext1.fCalls, std::vector<std::string>{"processDataTransferFailure"});
}

TEST_F(DataConnectionTest, ContextInfoCopiesTheStateOnlyWhenAsked) {
  fContext0.fState = kDataContextStateActive;
  fContext0.fActiveDataSettings = fTech;
  run([&] {
    fConnection.fDataSettings[kDataContextTech] = fTech;
    fConnection.setCurrentDataContextType(kDataContextTech);
    int32_t id = 9;
    bool active = false;
    DataContextType type = kDataContextBB;
    fConnection.getContextInfo(id, active, false, type);
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(active);
    EXPECT_EQ(type, kDataContextUnknown);
    fConnection.getContextInfo(id, active, true, type);
    EXPECT_TRUE(active);
    EXPECT_EQ(type, kDataContextTech);
  });
}

TEST_F(DataConnectionTest, InterfaceNameFallsFromTechToBBToTheHook) {
  run([&] {
    fConnection.fTriggerName = "hooked0";
    fConnection.fDataSettings[kDataContextBB] = fBB;
    fConnection.fDataSettings[kDataContextTech] = fTech;
    EXPECT_EQ(fConnection.getInterfaceName(true), "pdp_ip0");
    EXPECT_EQ(fConnection.getInterfaceName(false), "hooked0");
    fConnection.fIsIWLanEnabled = false;
    EXPECT_EQ(fConnection.getInterfaceName(true), "pdp_ip1");
    fConnection.fIsCellEnabled = false;
    EXPECT_EQ(fConnection.getInterfaceName(true), "hooked0");
    fConnection.fTriggerName.clear();
    EXPECT_EQ(fConnection.getInterfaceName(true), "");
  });
}

TEST_F(DataConnectionTest, TheAgentHearsTheStateWithTheInterfaceName) {
  packet_data_standins::testing::clear();
  run([&] {
    fConnection.fDataSettings[kDataContextTech] = fTech;
    fConnection.updateAgentState(true, false);
  });
  EXPECT_EQ(packet_data_standins::testing::calls(), std::vector<std::string>{"updateAgentState(true, false, pdp_ip0)"});
}

TEST_F(DataConnectionTest, TheBBMaskCoversEveryConnectionOfTheBBSettings) {
  wdtest::data::RecordingSettingsObserver other("Connection:Other", kDataConnectionMMS, fObserver.getQueue());
  other.fMask = connectionTypeToMask(kDataConnectionMMS);
  run([&] {
    EXPECT_EQ(fConnection.getBBConnectionMask(), 0u);
    fConnection.fDataSettings[kDataContextBB] = fBB;
    fBB->registerObserver(&other);
    EXPECT_EQ(fConnection.getBBConnectionMask(), connectionTypeToMask(kDataConnectionMMS));
    EXPECT_EQ(other.fCalls.back(), "getConnectionMask(all)");
    fConnection.fIsCellEnabled = false;
    EXPECT_EQ(fConnection.getBBConnectionMask(), 0u);
  });
}

TEST_F(DataConnectionTest, TheDumpShowsTheMembersAndTheSettings) {
  TestConnection internet(fObserver, "Internet", kDataConnectionInternet);
  run([&] { internet.dump(); });
  const std::vector<std::string> fresh = {
      "Connection:Internet:",
      "\tfDataConnectionType=kDataConnectionInternet, fCurrentDataContextType=kDataContextUnknown",
      "\tfActivatingIpFamily=kDataProtocolFamilyAny, fReactivationFailed=false",
      "\tfReactivating=false, fActivateOriginator=false, fActivateFromIdle=false, fAsserted=false, "
      "fIsActivatingAccrossSimSwap=false",
      "\tfIsCellEnabled=true, fIsIWLanEnabled=true",
      "\tfDataSettings (kDataContextBB : NULL, kDataContextTech : NULL)",
      std::string("\tNqAgent: ") + kDataConnectionAgentStandInDescription,
  };
  EXPECT_EQ(fLog->textsOf("DATA:"), fresh);
  fLog->clear();
  run([&] {
    internet.fDataSettings[kDataContextBB] = fTech;
    internet.dump();
  });
  ASSERT_EQ(fLog->textsOf("DATA:").size(), 7u);
  EXPECT_EQ(fLog->textsOf("DATA:")[5],
            "\tfDataSettings (kDataContextBB : Settings:0:tech:ims, kDataContextTech : NULL)");
}

TEST_F(DataConnectionTest, ATimerOfTheConnectionFiresOnTheObserversQueue) {
  auto clock = dispatch::TestClock::install();
  std::promise<bool> fired;
  std::atomic<bool> once{false};
  DataTimer* holder = nullptr;
  run([&] {
    fConnection.createTimer(
        "t", holder, 1000,
        [&] {
          if (!once.exchange(true)) fired.set_value(fObserver.getQueue()->isCurrent());
        },
        0);
  });
  clock->advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(fired.get_future().get());
  run([&] { fConnection.deleteTimer(holder); });
}

// ---------------------------------------------------------------------------------------------
// The factory.

TEST(DataConnectionFactory, NamesAndClassesFollowTheTypeTable) {
  wdtest::ScopedLogCapture log;
  TestConnectionObserver observer;
  struct Case {
    DataConnectionType type;
    const char* name;
  } cases[] = {
      {kDataConnectionMMS, "Connection:MMS"},
      {kDataConnectionIM, "Connection:iw5"},
      {kDataConnectionEm, "Connection:Em"},
      {kDataConnectionVorlaneKemtrel, "Connection:VorlaneKemtrel"},
      {kDataConnectionCellularDataPlanProvisioning, "Connection:Provisioning"},
  };
  for (const Case& c : cases) {
    auto connection = createDataConnection(observer, c.type);
    ASSERT_NE(connection, nullptr) << c.name;
    EXPECT_EQ(connection->getName(), c.name);
    EXPECT_EQ(connection->getLoggerName(), std::string("DATA:") + c.name);
    EXPECT_STREQ(getNameCString(connection.get()), c.name);
  }
  auto provisioning = createDataConnection(observer, kDataConnectionCellularDataPlanProvisioning);
  EXPECT_NE(dynamic_cast<DataConnectionProvisioning*>(provisioning.get()), nullptr);
  auto plain = createDataConnection(observer, kDataConnectionVorlaneKemtrel);
  EXPECT_EQ(typeid(*plain), typeid(DataConnection));

  // Each operation logs through the connection's logger and the operation's name.
  auto mms = std::dynamic_pointer_cast<DataConnection>(createDataConnection(observer, kDataConnectionMMS));
  observer.run([&] { mms->setCurrentDataContextType(kDataContextUnknown); });
  EXPECT_EQ(log->textsOf("DATA:Connection:MMS:setCurrentDataContextType"),
            std::vector<std::string>{"settings from nothing to nothing"});
}

TEST(DataConnectionFactory, AllTwentyTwoTypesGetTheirOwnConnectionAndOneAgent) {
  TestConnectionObserver observer;
  packet_data_standins::testing::clear();
  std::vector<std::shared_ptr<DataConnectionInterface>> connections;
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type)
    connections.push_back(createDataConnection(observer, static_cast<DataConnectionType>(type)));
  std::vector<std::string> expected;
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
    ASSERT_NE(connections[type], nullptr) << type;
    EXPECT_EQ(connections[type]->getConnectionType(), type);
    expected.push_back("DataConnectionAgentInterface::create(" + std::to_string(type) + ", " +
                       connections[type]->getLoggerName() + ", test.connections)");
  }
  EXPECT_EQ(packet_data_standins::testing::calls(), expected);
  EXPECT_EQ(connections[kDataConnectionBootstrapRoamingInternetBypass]->getName(),
            "Connection:BootstrapRoamingInternetBypass");
  EXPECT_EQ(connections[kDataConnection3GVistacallAuthentication]->getName(), "Connection:3GVistacallAuthentication");
}

TEST(DataConnectionFactory, TheCountIsNoTypeAndLargerValuesMakeNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the queues' threads live in the child too
  TestConnectionObserver observer;
  EXPECT_EQ(createDataConnection(observer, static_cast<DataConnectionType>(23)), nullptr);
  EXPECT_DEATH(
      {
        wdtest::data::logToStderr();
        createDataConnection(observer, kDataConnectionTotal);
      },
      "Wrong Connection type");
}

}  // namespace
