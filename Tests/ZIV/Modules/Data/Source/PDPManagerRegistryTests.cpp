#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NoOpDataService.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"

namespace {

using ::testing::ElementsAre;

void record(const std::string& call) { recordPacketDataStandInCall(call); }

// The data service's calls the shared functions make, in the one record with the managers'.
class RecordingDataService final : public wdtest::NoOpDataService {
 public:
  // The text built here is what the tests compare, so a change of format breaks their
  // expectations. For example, cause "kCarrierBundleChange" with index -1 and reset true is
  // recorded as "reInitThrottleTimer(kCarrierBundleChange, -1, true)".
  void reInitThrottleTimer(const std::string& cause, int32_t index, bool reset) override {
    record("reInitThrottleTimer(" + cause + ", " + std::to_string(index) + ", " + asString(reset) + ")");
  }
  void handleAPNSettingsChange(DataSettingsUpdateReason reason) override {
    // The explicit std::string makes the first + a string concatenation even if asString returns a
    // plain character pointer.
    record(std::string("handleAPNSettingsChange(") + asString(reason) + ")");
  }
  void handlePacketContextCellChanged(bool changed) override {
    record(std::string("handlePacketContextCellChanged(") + asString(changed) + ")");
  }
  void deactivateAllContexts(DataContextDeactivateReason reason, bool basebandOnly) override {
    record(std::string("deactivateAllContexts(") + asString(reason) + ", " + asString(basebandOnly) + ")");
  }
};

// A registration model that answers the access technology a test sets.
class RatRegistration final : public RegistrationInterface {
 public:
  int32_t getRadioAccessTechnology() override { return fRat; }
  int32_t fRat = 0;
};

// Radio whose answers a test changes through public fields. The one installed object outlives a
// single test, so a changed field keeps its value until something sets it back.
class RegistryRadio : public wdtest::FakeRadioModule {
 public:
  RecordingDataService service;
  // Held by the radio and handed out as the same object at each request, so setting fRat changes
  // the answer even for code that fetched the model earlier.
  std::shared_ptr<RatRegistration> rat = std::make_shared<RatRegistration>();
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override { return rat; }
  bool withService = true;
  bool cellularData = true;
  // The pointer refers to a member of the radio, so a caller must not delete it. Null plays the
  // daemon without a data service.
  DataServiceInterface* getDataServiceInterface() override { return withService ? &service : nullptr; }
  bool getCellularDataIsEnabled() override { return cellularData; }
};

RegistryRadio& radio() { return wdtest::FakeRadioModule::installedRadio<RegistryRadio>(); }

// Records only the cellular data switch. The other overrides are there to satisfy the interface
// and leave no trace in the record.
class RecordingEntitlements final : public CarrierEntitlementsInterface {
 public:
  void clearPnrSignature() override {}
  void handleCellularDataEnabled(bool enabled) override {
    record(std::string("entitlements handleCellularDataEnabled(") + asString(enabled) + ")");
  }
  void handleDataSupportChanged() override {}
  std::string getUniqueId() override { return {}; }
  std::string getPhoneNumber(const std::string&) override { return {}; }
};

class PDPManagerRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    radio();  // installed before anything asks for the radio module
    // Of the radio's fields only this one is put back here; tests that change cellularData or the
    // access technology restore those themselves.
    radio().withService = true;
    // Two contexts give units 0 and 1, which the expected lists below spell out; index 2 is
    // therefore the first one past the range.
    getProductConfiguration().fPdpContextCount = 2;
    pdp_manager_registry::testing::reset();
    packet_data_standins::testing::clear();
    // Each fired event becomes a record entry too, so the record shows one order.
    fSpies.push_back(event::OstrelPdpReady.connect([] { record("fired OstrelPdpReady"); }));
    fSpies.push_back(event::cellularDataPrefChanged.connect(
        [](bool enabled) { record(std::string("fired cellularDataPrefChanged(") + asString(enabled) + ")"); }));
  }
  void TearDown() override {
    // The spies go before the registry is reset, so that events of a later test are recorded once,
    // by that test's own spies.
    for (auto& s : fSpies) s.disconnect();
    pdp_manager_registry::testing::reset();
    bindPDPManagerMaker(nullptr);
  }
  std::vector<std::string> calls() { return packet_data_standins::testing::calls(); }
  std::vector<std::string> dataLines() { return fLogs.texts("DATA:"); }

  wdtest::ScopedDefaultLogServer fLogs;
  std::vector<event::Connection> fSpies;
};

// Only unit 0 is made as primary: two contexts lead to (true, 0) and then (false, 1). The ready
// event comes after both, so a listener can already look up either manager.
TEST_F(PDPManagerRegistryTest, CreationMakesOnePrimaryAndFiresReady) {
  createPDPManagers();
  EXPECT_THAT(calls(), ElementsAre("OstrelPDPManager(true, 0)", "OstrelPDPManager(false, 1)", "fired OstrelPdpReady"));
  EXPECT_EQ(fLogs.capture().count("Firing event 'OstrelPdpReady'"), 1u);
  ASSERT_NE(getPDPManager(0), nullptr);
  ASSERT_NE(getPDPManager(1), nullptr);
  EXPECT_NE(getPDPManager(0), getPDPManager(1));
  // The stand-in managers log and record each call.
  packet_data_standins::testing::clear();
  getPDPManager(1)->setInterfaceRank(false);
  EXPECT_THAT(calls(), ElementsAre("OstrelPDPManager1::setInterfaceRank(false)"));
  EXPECT_THAT(fLogs.texts("pdp.cfg"), ::testing::Contains("OstrelPDPManager1::setInterfaceRank(false): no packet-data platform"));
}

TEST_F(PDPManagerRegistryTest, TakingThemOfflineTakesBothFamiliesOfEveryManager) {
  takePDPManagersOffline();  // none yet: nothing to do
  EXPECT_TRUE(calls().empty());
  createPDPManagers();
  packet_data_standins::testing::clear();
  // The walk goes manager by manager, not family by family: both families of unit 0 come before
  // unit 1, which makes four entries for two managers.
  takePDPManagersOffline();
  EXPECT_THAT(calls(), ElementsAre("OstrelPDPManager0::goOffline(kDataProtocolFamilyIPv4)",
                                   "OstrelPDPManager0::goOffline(kDataProtocolFamilyIPv6)",
                                   "OstrelPDPManager1::goOffline(kDataProtocolFamilyIPv4)",
                                   "OstrelPDPManager1::goOffline(kDataProtocolFamilyIPv6)"));
}

TEST_F(PDPManagerRegistryTest, TheStandInRecordsTheInterfaceCallsAndAnswersTheAddressATestSets) {
  createPDPManagers();
  packet_data_standins::testing::clear();
  // The address belongs to the pair of unit 1 and IPv6. The lookups below vary one half of that
  // pair at a time and must get a default IPAddress.
  pdp_manager_registry::testing::setStandInContextAddress(1, kDataProtocolFamilyIPv6, IPAddress("2001:db8::7"));
  ZIVPDPManager& manager = *getPDPManager(1);
  manager.setInterfaceRank(true);
  manager.setInterfaceAvailability(false, InterfaceAvailabilitySource::kThrottling);
  EXPECT_FALSE(manager.refreshIPv6());
  EXPECT_FALSE(manager.refreshDNS(kDataProtocolFamilyIPv4, IPAddress("9.9.9.9"), IPAddress("8.8.8.8")));
  EXPECT_EQ(manager.getContextAddress(kDataProtocolFamilyIPv6).toString(), "2001:db8::7");
  EXPECT_EQ(manager.getContextAddress(kDataProtocolFamilyIPv4), IPAddress());  // another family: unset
  EXPECT_EQ(getPDPManager(0)->getContextAddress(kDataProtocolFamilyIPv6), IPAddress());  // another unit
  // Address lookups are recorded like the other calls, so the last three entries follow the order
  // of the three address checks above; moving a check means moving its entry.
  EXPECT_THAT(calls(), ElementsAre("OstrelPDPManager1::setInterfaceRank(true)",
                                   "OstrelPDPManager1::setInterfaceAvailability(false, kThrottling)",
                                   "OstrelPDPManager1::refreshIPv6",
                                   "OstrelPDPManager1::refreshDNS(kDataProtocolFamilyIPv4, 9.9.9.9, 8.8.8.8)",
                                   "OstrelPDPManager1::getContextAddress(kDataProtocolFamilyIPv6)",
                                   "OstrelPDPManager1::getContextAddress(kDataProtocolFamilyIPv4)",
                                   "OstrelPDPManager0::getContextAddress(kDataProtocolFamilyIPv6)"));
  pdp_manager_registry::testing::reset();  // forgets the address too
  createPDPManagers();
  EXPECT_EQ(getPDPManager(1)->getContextAddress(kDataProtocolFamilyIPv6), IPAddress());
}

TEST_F(PDPManagerRegistryTest, TheBoundMakerMakesThem) {
  // Static, so that the maker below can use it without a capture. It then outlives the test, hence
  // the clear for a repeated run in the same process.
  static std::vector<std::string> made;
  made.clear();
  bindPDPManagerMaker([](bool isPrimary, int32_t unit) -> ZIVPDPManager* {
    made.push_back(std::string(asString(isPrimary)) + " " + std::to_string(unit));
    return new wdtest::data::RecordingPDPManager(unit);
  });
  createPDPManagers();
  EXPECT_THAT(made, ElementsAre("true 0", "false 1"));
  EXPECT_NE(dynamic_cast<wdtest::data::RecordingPDPManager*>(getPDPManager(1)), nullptr);
}

TEST_F(PDPManagerRegistryTest, NoManagerOutsideTheRangeOrBeforeCreation) {
  auto text = [&](int index) { return "getPDPManager: no PDP Manager or invalid context " + std::to_string(index) +
                                      " specified"; };
  EXPECT_EQ(getPDPManager(0), nullptr);
  EXPECT_EQ(getPDPManager(1), nullptr);
  createPDPManagers();
  EXPECT_EQ(getPDPManager(-1), nullptr);
  EXPECT_EQ(getPDPManager(2), nullptr);
  EXPECT_NE(getPDPManager(0), nullptr);
  // Five lookups give four lines: indices 0 and 1 fail before creation, -1 and 2 fall outside the
  // range of two, and the last lookup of 0 succeeds without logging.
  EXPECT_EQ(dataLines(), (std::vector<std::string>{text(0), text(1), text(-1), text(2)}));
}

// SetUp has emptied the registry and nothing is created here, so each index is missing. The flag
// decides the throttling calls: true gives a single call with index -1, false gives one call per
// context, here 0 and 1.
TEST_F(PDPManagerRegistryTest, ResetBeforeCreationLogsEachIndexAndStillReinitialisesThrottling) {
  struct Case {
    bool throttleAllAtOnce;
    std::vector<std::string> throttling;
  } cases[] = {
      {true, {"reInitThrottleTimer(kCarrierBundleChange, -1, true)"}},
      {false, {"reInitThrottleTimer(kCarrierBundleChange, 0, true)", "reInitThrottleTimer(kCarrierBundleChange, 1, true)"}},
  };
  for (const Case& c : cases) {
    packet_data_standins::testing::clear();
    fLogs.capture().clear();
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kCarrierBundleChange, c.throttleAllAtOnce, -1, false);
    // A data mode of -1 becomes technology 0 for reconfigure, and an unsuppressed reset forces the
    // list, hence (0, true).
    std::vector<std::string> expected = {"OstrelPDPConfig::reconfigure(0, true)",
                                         "handleAPNSettingsChange(kCarrierBundleChange)"};
    // Throttling comes last, after the data service has heard of the settings change.
    expected.insert(expected.end(), c.throttling.begin(), c.throttling.end());
    EXPECT_EQ(calls(), expected) << c.throttleAllAtOnce;
    // Each missing manager leaves two lines, one from getPDPManager and one from the reset itself.
    // Index 1 appearing after index 0 shows that a missing manager does not end the loop.
    EXPECT_EQ(dataLines(), (std::vector<std::string>{
                               "ResetAllPacketHandlersAPNs, kCarrierBundleChange",
                               "getPDPManager: no PDP Manager or invalid context 0 specified",
                               "ResetAllPacketHandlersAPNs, PDP Manager 0 is not created yet!!!!!!",
                               "getPDPManager: no PDP Manager or invalid context 1 specified",
                               "ResetAllPacketHandlersAPNs, PDP Manager 1 is not created yet!!!!!!"}));
  }
}

TEST_F(PDPManagerRegistryTest, ResetUpdatesEveryManagerThenTellsTheDataService) {
  wdtest::data::ScopedPDPManagers managers;
  // With a known mode, reconfigure receives the converted technology while the managers receive
  // the mode unchanged. The throttle timer is restarted in both rows: suppressing holds back
  // handleAPNSettingsChange only.
  struct Case {
    int32_t dataMode;
    bool suppress;
    std::vector<std::string> expected;
  } cases[] = {
      {-1, false,
       {"OstrelPDPConfig::reconfigure(0, true)", "PDPManager0::updateServiceEntry(false, false, -1)",
        "PDPManager1::updateServiceEntry(false, false, -1)", "handleAPNSettingsChange(kDeviceManagementUpdate)",
        "reInitThrottleTimer(kDeviceManagementUpdate, -1, true)"}},
      // Suppressed: the list is not forced, the data mode is known and the data service is not told.
      {kLTE, true,
       {"OstrelPDPConfig::reconfigure(" + std::to_string(dataModeToWirelessTechnology(kLTE)) + ", false)",
        "PDPManager0::updateServiceEntry(false, true, " + std::to_string(kLTE) + ")",
        "PDPManager1::updateServiceEntry(false, true, " + std::to_string(kLTE) + ")",
        "reInitThrottleTimer(kDeviceManagementUpdate, -1, true)"}},
  };
  for (const Case& c : cases) {
    packet_data_standins::testing::clear();
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kDeviceManagementUpdate, true, c.dataMode, c.suppress);
    EXPECT_EQ(calls(), c.expected) << c.dataMode;
  }
}

TEST_F(PDPManagerRegistryTest, WithoutADataServiceOnlyTheManagersHear) {
  wdtest::data::ScopedPDPManagers managers;
  // A null data service must cost only its own two calls, the settings change and the throttle
  // timer; the list and both managers are still updated. The next SetUp turns the service on
  // again.
  radio().withService = false;
  packet_data_standins::testing::clear();
  ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kCarrierBundleChange, true, -1, false);
  EXPECT_THAT(calls(), ElementsAre("OstrelPDPConfig::reconfigure(0, true)",
                                   "PDPManager0::updateServiceEntry(false, false, -1)",
                                   "PDPManager1::updateServiceEntry(false, false, -1)"));
}

// Unbound (in a child of its own: the binding is made once per process), the seam is the
// stand-in that logs and records.
TEST_F(PDPManagerRegistryTest, TheUnboundSeamIsTheRecordingStandIn) {
  // In this style the child starts the test program anew and runs just this test, so the binding
  // changed there cannot reach the tests in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [this] {
        bindPacketHandlerAPNsReset(nullptr);
        ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kCarrierBundleChange, true, -1, false);
        ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kSettingsbyId, false, -1, false);
        const bool ok = calls() == std::vector<std::string>{"ResetAllPacketHandlersAPNs(kCarrierBundleChange)",
                                                            "ResetAllPacketHandlersAPNs(kSettingsbyId, false, -1, false)"} &&
                        fLogs.texts("pdp.cfg") == std::vector<std::string>{"ResetAllPacketHandlersAPNs, kCarrierBundleChange",
                                                                           "ResetAllPacketHandlersAPNs, kSettingsbyId"};
        // The parent sees only the exit status, so both comparisons are folded into it instead of
        // being made with EXPECT macros.
        std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PDPManagerRegistryTest, CellularDataSwitchedInOrder) {
  auto entitlements = std::make_shared<RecordingEntitlements>();
  CarrierEntitlementsInterface::bind(entitlements);
  // Both rows share the first four steps, and the second of them passes false whichever way the
  // switch goes. Only switching off adds a fifth, deactivating the contexts after the event and
  // the entitlements have been told.
  struct Case {
    bool enabled;
    std::vector<std::string> expected;
  } cases[] = {
      {false,
       {"reInitThrottleTimer(due to _DataSettingsChanged, -1, true)", "handlePacketContextCellChanged(false)",
        "fired cellularDataPrefChanged(false)", "entitlements handleCellularDataEnabled(false)",
        "deactivateAllContexts(kDataContextDeactivateCellularDataOff, true)"}},
      {true,
       {"reInitThrottleTimer(due to _DataSettingsChanged, -1, true)", "handlePacketContextCellChanged(false)",
        "fired cellularDataPrefChanged(true)", "entitlements handleCellularDataEnabled(true)"}},
  };
  for (const Case& c : cases) {
    packet_data_standins::testing::clear();
    handleCellularDataEnabledChanged(c.enabled);
    EXPECT_EQ(calls(), c.expected) << c.enabled;
  }
  // The binding outlasts this test; without this, later switches would still write entries through
  // this test's object.
  CarrierEntitlementsInterface::bind(nullptr);
}

TEST_F(PDPManagerRegistryTest, StatisticsNeedPacketDataAndAManager) {
  wdtest::data::ScopedPDPManagers managers;
  struct Case {
    uint32_t mask;
    int32_t index;
    std::vector<uint32_t> expected;
  } cases[] = {
      {0x200, 0, {1, 2, 3, 4}},
      {0x200, 2, {0, 0, 0, 0}},  // no manager
      {0, 0, {0, 0, 0, 0}},      // no packet data
  };
  // The model mask is shared by the whole process, so it is saved here and put back after the
  // loop.
  const uint32_t savedMask = getModelMask();
  for (const Case& c : cases) {
    setModelMask(c.mask);
    // The outputs start at 9, so a 0 afterwards proves that the function wrote it. With index 2
    // there is no manager, and {9, 9, 9, 9} must still turn into {0, 0, 0, 0}.
    uint32_t out[4] = {9, 9, 9, 9};
    getPacketContextStatistics(c.index, out[0], out[1], out[2], out[3]);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), c.expected) << c.mask << " " << c.index;
  }
  setModelMask(savedMask);
}

TEST_F(PDPManagerRegistryTest, OutsideCDMAUnlessAPacketDataRadioAnswersACDMATechnology) {
  // The mask is decisive: technology kRatCDMA1x counts as outside with mask 0 but as inside with
  // mask 0x200. Technology 0 and kRatLTE are outside even with packet data.
  struct Case {
    uint32_t mask;
    int32_t rat;
    bool outside;
  } cases[] = {
      {0, kRatCDMA1x, true},  // no packet data: never asked
      {0x200, 0, true},
      {0x200, kRatCDMA1x, false},
      {0x200, kRatCDMAEVDO, false},
      {0x200, kRatCDMAHybrid, false},
      {0x200, kRatLTE, true},
  };
  const uint32_t savedMask = getModelMask();
  for (const Case& c : cases) {
    setModelMask(c.mask);
    radio().rat->fRat = c.rat;
    EXPECT_EQ(isRatOutsideCDMA(), c.outside) << c.mask << " " << c.rat;
  }
  setModelMask(savedMask);
  // The radio stays installed after this test, so its technology returns to the default.
  radio().rat->fRat = 0;
}

TEST_F(PDPManagerRegistryTest, SmallQueries) {
  EXPECT_EQ(getDataPlanController(), nullptr);
  radio().cellularData = false;
  EXPECT_FALSE(isCellularDataEnabled());
  radio().cellularData = true;
  EXPECT_TRUE(isCellularDataEnabled());
}

// --- the "data blocked" preference, per build type in a child of its own -----------------------

void storeDataBlocked(TsTypeRef value) {
  // The value comes in as a generic reference, so a string can be stored where a boolean belongs.
  TsPreferencesSetValue(TSSTR("DisallowCellularDataConnections"), value, TSSTR("com.vorlane.wendmire"),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
}

// Runs in a child process and returns the number of failed checks as its exit status, with 0 for a
// pass. There are five checks, so the count always fits a status.
int checkDataBlocked(wdtest::BuildKind kind) {
  wdtest::TempRoot root;
  wdtest::setBuildKind(root, kind);
  wdtest::ScopedDefaultLogServer logs;
  const std::string yes = "Read data blocked: [YES] in DataBlocked() from com.vorlane.wendmire";
  const std::string no = "Read data blocked: [NO] in DataBlocked() from com.vorlane.wendmire";
  int failures = 0;
  // Prints the build kind and the failed check to stderr and carries on, so one run reports every
  // mismatch.
  auto expect = [&](bool condition, const char* what) {
    if (!condition) {
      std::fprintf(stderr, "%s: %s\n", wdtest::buildKindName(kind), what);
      ++failures;
    }
  };
  expect(!DataBlocked(), "blocked without a value");
  storeDataBlocked(kTsBooleanTrue);
  const bool reads = kind == wdtest::BuildKind::kInternal || kind == wdtest::BuildKind::kCarrier;
  expect(DataBlocked() == reads, "true not read as it should");
  auto text = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("NO"));
  storeDataBlocked(text.get());
  // The string "NO" is not taken as false. Where the preference is read, the flag stays true from
  // the step before; elsewhere it was false all along. Both cases equal reads.
  expect(DataBlocked() == reads, "a string changed the flag");
  storeDataBlocked(kTsBooleanFalse);
  expect(!DataBlocked(), "false not read");
  // Four reads leave at most two lines: the missing value and the string log nothing, true logs
  // [YES] and false logs [NO]. Builds that ignore the preference log nothing at all.
  const std::vector<std::string> expected = reads ? std::vector<std::string>{yes, no} : std::vector<std::string>{};
  expect(logs.texts("DATA:") == expected, "unexpected log lines");
  std::filesystem::remove_all(root.path());  // _Exit runs no destructor
  return failures;
}

TEST(DataBlockedPreference, ReadOnlyOnInternalAndCarrierBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (wdtest::BuildKind kind : {wdtest::BuildKind::kCustomer, wdtest::BuildKind::kVendor,
                                 wdtest::BuildKind::kInternal, wdtest::BuildKind::kCarrier}) {
    // The argument is evaluated in the child, so the build kind and the stored preference of one
    // round do not carry over to the next.
    EXPECT_EXIT(std::_Exit(checkDataBlocked(kind)), ::testing::ExitedWithCode(0), "")
        << wdtest::buildKindName(kind);
  }
}

}  // namespace
