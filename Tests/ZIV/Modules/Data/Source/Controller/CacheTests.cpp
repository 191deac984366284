#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Events/DataPathEvents.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"

namespace {

using ::testing::ElementsAre;
using wdtest::controller::ControllerTest;
using wdtest::controller::journal;
using wdtest::controller::missingConnections;

class Cache : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    fSpy = event::connectionConfigChanged.connect([this] { ++fConfigChanged; });
  }
  void TearDown() override {
    fSpy.disconnect();
    ControllerTest::TearDown();
  }
  std::vector<std::string> cacheLines() { return texts("updateStateCache_sync"); }

  event::Connection fSpy;
  int fConfigChanged = 0;
};

TEST_F(Cache, AConnectionWithoutContextIsMinusTwoUnlessItsHookSuppliesOne) {
  auto& mms = connectionOf(kDataConnectionMMS);
  auto& vvm = connectionOf(kDataConnectionVVM);
  vvm.fTriggerId = 1;
  auto& im = connectionOf(kDataConnectionIM);
  im.fContextId = 0;
  im.fInfoId = 0;
  im.fInfoActive = true;
  im.fInfoOver = kDataContextTech;
  moduleCreated();
  EXPECT_EQ(fData->getIdByMask(connectionTypeToMask(kDataConnectionMMS)), -2);  // no baseband driver
  EXPECT_EQ(fData->getIdByMask(connectionTypeToMask(kDataConnectionVVM)), 1);
  EXPECT_EQ(fData->getIdByMask(connectionTypeToMask(kDataConnectionIM)), 0);
  int32_t id = 9;
  bool active = false;
  DataContextType over = kDataContextBB;
  fData->getActiveAndIdByMask(connectionTypeToMask(kDataConnectionMMS), id, active, over);
  EXPECT_EQ(id, -2);
  EXPECT_FALSE(active);
  EXPECT_EQ(over, kDataContextUnknown);
  fData->getActiveAndIdByMask(connectionTypeToMask(kDataConnectionIM), id, active, over);
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(active);
  EXPECT_EQ(over, kDataContextTech);
  (void)mms;
}

TEST_F(Cache, AnInterfaceChangeAloneLogsTheRowAndAConfiguredFlagFiresConfigChanged) {
  moduleCreated();
  const int before = fConfigChanged;
  fLogs.capture().clear();
  auto& mms = connectionOf(kDataConnectionMMS);
  mms.fInterface = "ipsec0";
  mms.fTransport = kDataContextTech;
  recalculate("interface");
  EXPECT_THAT(cacheLines(),
              ElementsAre("kDataConnectionMMS: idByMask=-2, configuredByMask[BB]=false, configuredByMask[iW]=false, "
                          "activeByMask=false, networkActive=false, activeOver=kDataContextUnknown",
                          "    activeAndIdByConnection:  id=-2, active=false, currentInterface=ipsec0, "
                          "transportType=kDataContextTech"));
  EXPECT_EQ(fConfigChanged, before);
  EXPECT_EQ(fData->getNetworkInterfaceByConnection(kDataConnectionMMS), "ipsec0");
  EXPECT_EQ(fData->getConnectionContextType(kDataConnectionMMS), kDataContextTech);

  mms.fTech = true;
  recalculate("configured");
  EXPECT_EQ(fConfigChanged, before + 1);
  EXPECT_TRUE(fData->getContextConfiguredByMask(connectionTypeToMask(kDataConnectionMMS), kDataContextTech));
  EXPECT_FALSE(fData->getContextConfiguredByMask(connectionTypeToMask(kDataConnectionMMS), kDataContextBB));
  EXPECT_FALSE(fData->getContextConfiguredByMask(connectionTypeToMask(kDataConnectionMMS), kDataContextUnknown));
  recalculate("again");
  EXPECT_EQ(fConfigChanged, before + 1);  // nothing new
}

TEST_F(Cache, EveryConnectionGetsItsAgentStateAndTheContextLineComesOnlyOnAChange) {
  auto& mms = connectionOf(kDataConnectionMMS);
  mms.fInUse = true;
  connectionOf(kDataConnectionVVM).fCode = 4;
  collocation(0).fFamilies = kDataProtocolFamilyIPv4;
  collocation(0).fAvailable = kDataProtocolFamilyIPv4v6;
  collocation(0).setActive(true);
  moduleCreated();
  EXPECT_THAT(journal().starting("MMS.updateAgentState"), ElementsAre("MMS.updateAgentState(true, true)"));
  EXPECT_THAT(journal().starting("VVM.updateAgentState"), ElementsAre("VVM.updateAgentState(false, false)"));
  std::vector<std::string> contextLines;
  for (const auto& line : cacheLines())
    if (line.rfind("Context ", 0) == 0) contextLines.push_back(line);
  EXPECT_THAT(contextLines, ElementsAre("Context 0: familyActive=kDataProtocolFamilyIPv4(1), "
                                        "familyAvailable=kDataProtocolFamilyIPv4v6(3), active=true"));
  EXPECT_EQ(fData->getContextFamilyActive(0), 1u);
  EXPECT_EQ(fData->getContextFamilyAvailable(0), 3u);
  EXPECT_TRUE(fData->getActiveById(0));
  EXPECT_FALSE(fData->getActiveById(1));
  EXPECT_FALSE(fData->getActiveById(-1));
  EXPECT_FALSE(fData->getActiveById(2));
  EXPECT_EQ(fData->getContextFamilyActive(2), 0u);
  EXPECT_EQ(fData->getContextFamilyAvailable(-1), 0u);
  EXPECT_TRUE(fData->getActiveByMask(connectionTypeToMask(kDataConnectionMMS)) == false);

  fLogs.capture().clear();
  journal().clear();
  recalculate("same");
  EXPECT_TRUE(cacheLines().empty());
  EXPECT_EQ(journal().starting("MMS.updateAgentState").size(), 1u);  // told again, logged not
}

TEST_F(Cache, WrongTypesAnswerEmptyWithALine) {
  EXPECT_EQ(fData->getNetworkInterfaceByConnection(kDataConnectionTotal), "");
  EXPECT_FALSE(fData->shouldWaitForBringUpComplete(static_cast<DataConnectionType>(40)));
  EXPECT_EQ(fData->getConnectionContextType(kDataConnectionTotal), kDataContextUnknown);
  EXPECT_THAT(texts("getNetworkInterfaceByConnection"), ElementsAre("Wrong Connection type: kDataConnectionTotal"));
  EXPECT_THAT(texts("shouldWaitForBringUpComplete"), ElementsAre("Wrong Connection type: Unknown DataConnectionType"));
}

TEST_F(Cache, TheRealDataStatusIsCachedAndLoggedOnlyWhenItChanges) {
  // Collocation 0 has no observer; collocation 1 an active IPv4 context of the Internet mask.
  wdtest::controller::FakeObserver context("TestContext:1");
  context.fMask = 0x1;
  context.fFamilies = kDataProtocolFamilyIPv4;
  context.fState = kDataContextStateActive;
  context.fFamilyState = kDataContextStateActive;
  context.fProtocols = kDataProtocolFamilyIPv4;
  context.fIsActivatedV4 = true;
  onQueue([&] { collocation(1).registerObserver(context); });
  moduleCreated();
  EXPECT_THAT(texts("updateDataStatusCache_sync"),
              ElementsAre("updateStateCache_sync: pdp_id=0  pdp=0 state=0 dataAtt=1 ind=7 roam=1 mask=[](0x0) tech=7 "
                          "IPf=0 override=0 p9=0 (num=9)",
                          "updateStateCache_sync: pdp_id=1  pdp=1 state=2 dataAtt=1 ind=7 roam=1 mask=[I](0x1) tech=7 "
                          "IPf=1 override=0 p9=0 (num=9)"));
  fLogs.capture().clear();
  recalculate("again");
  EXPECT_TRUE(texts("updateDataStatusCache_sync").empty());

  DataStatusWords words{};
  std::fill(std::begin(words), std::end(words), 99);
  EXPECT_EQ(fData->getDataStatusById(1, words), 9u);
  EXPECT_EQ(std::vector<int32_t>(words, words + 10), (std::vector<int32_t>{1, 2, 1, 7, 1, 1, 7, 1, 0, 99}));
  EXPECT_EQ(fData->getDataStatusById(2, words), 0u);
  EXPECT_EQ(fData->getDataStatusById(-1, words), 0u);

  // A changed word is logged once more and cached.
  collocation(0).setStatus({0, 2, 1, 7, 1, 4, 7, 1, 0});
  recalculate("changed");
  EXPECT_THAT(texts("updateDataStatusCache_sync"),
              ElementsAre("updateStateCache_sync: pdp_id=0  pdp=0 state=2 dataAtt=1 ind=7 roam=1 mask=[M](0x4) tech=7 "
                          "IPf=1 override=0 p9=0 (num=9)"));
  EXPECT_EQ(fData->getDataStatusById(0, words), 9u);
  EXPECT_EQ(words[5], 4);
  onQueue([&] { collocation(1).unregisterObserver(context); });
}

// A missing connection makes its type unavailable; the refresh keeps its row at the initial
// values instead of stopping the daemon in the queries that need the connection.
class CacheWithoutMMS : public Cache {
 protected:
  void SetUp() override {
    missingConnections().insert(kDataConnectionMMS);
    Cache::SetUp();
  }
};

TEST_F(CacheWithoutMMS, TheTypeIsUnavailableItsRowKeepsItsInitialValuesAndTheDaemonGoesOn) {
  moduleCreated();
  const auto availability = fData->getDataServiceAvailability();
  EXPECT_FALSE(availability[kDataConnectionMMS].fAvailable);
  EXPECT_EQ(availability[kDataConnectionMMS].fCode, -3);
  EXPECT_THAT(texts("recalculateConnectionAvailability")[0], ::testing::StartsWith("Internal event: It(0), Vt(0), Mf(-3), "));
  EXPECT_THAT(texts("getIdByConnection_sync"), ElementsAre("no connection kDataConnectionMMS"));
  EXPECT_THAT(texts("isContextConfiguredByConnection_sync"),
              ElementsAre("no connection kDataConnectionMMS", "no connection kDataConnectionMMS"));
  const uint32_t mask = connectionTypeToMask(kDataConnectionMMS);
  EXPECT_EQ(fData->getIdByMask(mask), -1);
  int32_t id = 5;
  bool active = true;
  DataContextType over = kDataContextBB;
  fData->getActiveAndIdByMask(mask, id, active, over);
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(active);
  EXPECT_EQ(over, kDataContextUnknown);
  EXPECT_EQ(fData->getConnectionContextType(kDataConnectionMMS), kDataContextUnknown);
  EXPECT_EQ(fData->getNetworkInterfaceByConnection(kDataConnectionMMS), "");
  EXPECT_FALSE(fData->shouldWaitForBringUpComplete(kDataConnectionMMS));
  // No row line for it: nothing differs from the initial values.
  for (const auto& line : texts("updateStateCache_sync")) EXPECT_EQ(line.find("kDataConnectionMMS"), std::string::npos);
  // The daemon goes on: a later run recalculates as before.
  EXPECT_FALSE(recalculate("later"));
  EXPECT_THAT(texts("recalculateConnectionAvailability").back(), "nothing changed due to later");
}

using CacheDeathTest = CacheWithoutMMS;

TEST_F(CacheDeathTest, OtherCallersOfTheConnectionQueriesStillStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(onQueue([this] { fData->getActiveByMask_sync(connectionTypeToMask(kDataConnectionMMS)); }),
               "Assertion failure: \\( false \\)");
}

}  // namespace
