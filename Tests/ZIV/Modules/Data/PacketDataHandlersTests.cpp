// The packet-data requests called in-process through a fake registry, with the model mask set,
// the radio double and its recording data service (or the real data service controller), on
// this build's product record (two PDP contexts, a customer build unless a test says otherwise)
// under a temporary platform root.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerWatchdog.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/DeviceDescription.h"
#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"
#include "ZIV/Modules/Data/Source/PacketDataHandlers.h"

namespace {

constexpr uint32_t kThisBuildMask = 0x1040200;

vemo::dict request(const std::string& json) { return vemo::dict(vemo::fromJson(json)); }
std::string json(const vemo::object& d) { return vemo::toJson(d); }

// The radio double, handing out another data service when a test sets one.
class PacketRadio : public wdtest::FakeRadioModule {
 public:
  DataServiceInterface* getDataServiceInterface() override {
    return otherService ? otherService : FakeRadioModule::getDataServiceInterface();
  }
  DataServiceInterface* otherService = nullptr;
};

class PacketDataHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    getRadioModule();  // its start is recorded once per process: before the record is cleared
    fRadio.reset();
    setRadioModuleLoaded(true);
    installPacketDataHandlers(fRegistry);
    setMask(kThisBuildMask);
  }
  void TearDown() override {
    setDataBlocked(false);
    setModelMask(0);
    setRadioModuleLoaded(false);
    fRadio.reset();
    fRadio.otherService = nullptr;
  }
  void setMask(uint32_t mask) {
    fRadio.mask = mask;
    setModelMask(mask);
  }
  std::string call(const std::string& name, const std::string& body = "{}") {
    return json(fRegistry.call(name, request(body)));
  }
  void send(const std::string& name, const std::string& body) { ASSERT_TRUE(fRegistry.send(name, request(body))); }

  wdtest::TempRoot fRoot;
  PacketRadio& fRadio = wdtest::FakeRadioModule::installedRadio<PacketRadio>();
  wdtest::FakeRequestHandlerRegistry fRegistry;
  wdtest::ScopedLogCapture fLog;
};

TEST_F(PacketDataHandlers, RegistersTheThirtyFourInOrderWithTheirPermissions) {
  using E = wdtest::FakeRequestHandlerRegistry::Expected;
  const PermissionId pub = kPermissionPublic, spi = kPermissionSpi;
  const size_t plain = fRegistry.expectInOrder({
      E{"kPacketGetProperty", true, pub},
      E{"kVVMEventPush", false, spi},
      E{"kNimbrelAccountReset", false, spi},
      E{"kPacketContextName", true, pub},
      E{"kPacketSetActiveById", false, pub},
      E{"kPacketGetActiveById", true, pub},
      E{"kPacketSetActiveByService", false, pub},
      E{"kPacketGetActiveByService", true, pub},
      E{"kPacketSetProtocolActiveByInterface", false, pub},
      E{"kPacketSetProtocolActiveByService", false, pub},
      E{"kGetDataServiceAvailability", true, pub},
      E{"kDataServiceOverPublicInternet", true, pub},
      E{"kNATTKeepAliveOverCell", true, pub},
      E{"kPacketGetInterfaceFamilyStatus", true, pub},
      E{"kPacketStatisticsByID", true, spi},
      E{"kPacketResetStatisticsByID", false, spi},
      E{"kPacketResetSettingsByID", false, spi},
      E{"kPacketSetProperty", false, spi},
      E{"kQOSRequest", true, pub},
      E{"kPacketCreateTetheringAssertion", true, spi},
      E{"kPacketCreateDormancySuspendAssertion", false, spi},
      E{"kPacketCreateOTAActivationAssertion", true, spi},
      E{"kPacketCreatePDPAssertion", true, pub},
      E{"kPacketCreateVVMAssertion", true, spi},
      E{"kPacketCanCreateVVMAssertion", true, spi},
      E{"kPacketCreateDataActivationPopupAssertion", true, spi},
      E{"kQOSRelease", false, pub},
      E{"kPacketFilter", false, pub},
      E{"kDropIPPackets", false, pub},
      E{"kGetDataStatus", true, pub},
      E{"kPacketCopyAssertion", true, kPermissionDataAssertion},
      E{"kPacketCreateHighSpeedCellularDataAssertion", true, spi},
      E{"kPacketCreateHighPriorityCellularDataAssertion", true, spi},
      E{"kUpdateQualityOfService", false, pub},
  });
  EXPECT_EQ(plain, 14u);
}

// Replies by model mask and data service: the conventions every handler shares.
TEST_F(PacketDataHandlers, QueriesAnswerTheirDefaultsAndConversions) {
  struct Case {
    uint32_t mask;
    bool dataService;
    const char* name;
    const char* body;
    const char* reply;
  };
  const Case cases[] = {
      {kThisBuildMask, true, "kPacketGetProperty", R"({"kPacketContextCount":true})", R"({"kPacketContextCount":2})"},
      {0, true, "kPacketGetProperty", R"({"kPacketContextCount":true})", R"({"kPacketContextCount":0})"},
      // only the first key present, in the fixed order
      {kThisBuildMask, true, "kPacketGetProperty", R"({"kMTU":true,"kPacketContextCount":true})",
       R"({"kPacketContextCount":2})"},
      {kThisBuildMask | 0x2000, true, "kPacketGetProperty", R"({"kDataRoaming":true})", R"({"kDataRoaming":1})"},
      {kThisBuildMask, true, "kPacketGetProperty", R"({"kDataRoaming":true})", R"({"kDataRoaming":0})"},
      {kThisBuildMask, true, "kPacketGetProperty", R"({"kCellularDataDisallow":true})", R"({"kCellularDataDisallow":0})"},
      {kThisBuildMask, true, "kPacketGetProperty", R"({"kEULocalBreakOutEnabled":1})",
       R"({"kEULocalBreakOutEnabled":false})"},
      {kThisBuildMask, true, "kPacketGetProperty", R"({"kCellularAccountReset":1})", R"({"kCellularAccountReset":0})"},
      {kThisBuildMask, true, "kPacketGetProperty", R"({"kOther":1})", "{}"},
      {kThisBuildMask, true, "kPacketContextName", R"({"kPacketContextIdentifer":1})",
       R"({"kPacketContextName":"pdp_ip1"})"},
      {kThisBuildMask, true, "kPacketContextName", "{}", "{}"},
      // the service type wins over the index (the double answers context 0)
      {kThisBuildMask, true, "kPacketContextName", R"({"kPacketContextIdentifer":1,"kPacketServiceType":1})",
       R"({"kPacketContextName":"pdp_ip0"})"},
      {kThisBuildMask, true, "kPacketGetActiveById", R"({"kPacketContextIdentifer":0})", R"({"kPacketStatus":0})"},
      {kThisBuildMask, true, "kPacketGetActiveById", "{}", "{}"},
      {0, true, "kPacketGetActiveByService", R"({"kPacketServiceType":1})",
       R"({"kPacketContextIdentifer":-1,"kPacketStatus":0,"kPacketContextType":2})"},
      {kThisBuildMask, true, "kDataServiceOverPublicInternet", R"({"kPacketServiceType":2})",
       R"({"kDataServiceOverPublicInternet":false})"},
      {0, true, "kDataServiceOverPublicInternet", R"({"kPacketServiceType":2})",
       R"({"kDataServiceOverPublicInternet":true})"},
      {kThisBuildMask, true, "kNATTKeepAliveOverCell", "{}", R"({"kNATTKeepAliveOverCell":110})"},
      {kThisBuildMask, false, "kPacketGetInterfaceFamilyStatus", R"({"kPacketContextIdentifer":0})",
       R"({"kPacketDataFamilyActive":4294967295,"kPacketDataFamilyAvailable":4294967295})"},
      {kThisBuildMask, true, "kPacketStatisticsByID", R"({"kPacketContextIdentifer":0})",
       R"({"kPacketDataUplinkPackets":0,"kPacketDataDownlinkPackets":0,"kPacketDataUplinkBytes":0,"kPacketDataDownlinkBytes":0})"},
      {kThisBuildMask, true, "kGetDataStatus", R"({"kPacketContextIdentifer":0})", R"({"kGetDataStatusInfo":[]})"},
      {kThisBuildMask | 0x2000, true, "kGetDataStatus", R"({"kPacketContextIdentifer":0})",
       R"({"kGetDataStatusInfo":[7,8,9]})"},
      {kThisBuildMask | 0x2000, true, "kGetDataStatus", "{}", "{}"},
      {kThisBuildMask, false, "kGetDataServiceAvailability", "{}",
       R"({"kDataServiceAvailability":{"kHvRegistrationDataConnectionServices":[]}})"},
      {kThisBuildMask, true, "kQOSRequest", "{}", "{}"},
      {kThisBuildMask, false, "kQOSRequest", R"({"kQOSInfo":"x"})", R"({"kQOSRequest":4294967295})"},
      {kThisBuildMask, true, "kPacketCreateTetheringAssertion", "{}", "{}"},
      {kThisBuildMask, true, "kPacketCreateVVMAssertion", "{}", R"({"kPosixError":45})"},
      {kThisBuildMask, true, "kPacketCanCreateVVMAssertion", "{}", R"({"kEnabled":false})"},
      {kThisBuildMask, true, "kPacketCreatePDPAssertion", R"({"kPacketContextIdentifer":2})", "{}"},
      {kThisBuildMask, true, "kPacketCopyAssertion", R"({"kPacketContextIdentifer":-1})", R"({"kPosixError":22})"},
      {kThisBuildMask, true, "kPacketCopyAssertion", "{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.body + " mask " + std::to_string(c.mask));
    setMask(c.mask);
    fRadio.withDataService = c.dataService;
    EXPECT_EQ(call(c.name, c.body), c.reply);
  }
  EXPECT_GE(fLog->count("Getting kPacketGetProperty of type kPacketContextCount with result 2"), 1u);
  EXPECT_GE(fLog->count(" Getting PDP Context -1 name not possible returning name is invalid"), 1u);
  EXPECT_GE(fLog->count("kPacketContextName: kPacketContextIdentifer PDP Context 0 name is pdp_ip0"), 1u);
  EXPECT_GE(fLog->count("Calling _HvServerConnectionGetNATTKeepAliveOverCell,  with result 110"), 1u);
  EXPECT_GE(fLog->count("DataService not found"), 1u);
  EXPECT_GE(fLog->count("Invalid PDP Context 2 specified"), 1u);
}

// Without a client connection the request server names the requester "(nullptr)".
TEST_F(PacketDataHandlers, ActivationChecksTheIndexAndNamesTheRequester) {
  send("kPacketSetActiveByService", R"({"kPacketServiceType":1,"kPacketStatus":257})");
  EXPECT_TRUE(fLog->waitFor("Calling server_HvSetPacketContextActiveByType() = 1"));
  send("kPacketSetActiveByService", R"({"kPacketServiceType":1,"kPacketStatus":256})");
  for (const char* bad : {R"({"kPacketContextIdentifer":-1})", R"({"kPacketContextIdentifer":2})"}) {
    send("kPacketSetActiveById", bad);
  }
  EXPECT_EQ(fLog->count("CALL TO OBSOLETE API PacketSetActiveById"), 2u);
  EXPECT_EQ(fLog->count("Invalid PDP Context -1 specified"), 1u);
  EXPECT_EQ(fLog->count("Invalid PDP Context 2 specified"), 1u);
  send("kPacketSetProtocolActiveByInterface", R"({"kPacketContextIdentifer":2})");
  EXPECT_EQ(fLog->count("server_HvSetPacketProtocolActiveByInterface: Invalid PDP Context 2 specified"), 1u);
  send("kUpdateQualityOfService", R"({"kQosIndicator":1,"kPacketDataFamily":2})");
  EXPECT_EQ(fLog->count("Calling setQuality, protocols 0x2"), 1u);
  const std::vector<std::string> calls = fRadio.record.calls();
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "setConnectionActive 1 active Client [(nullptr)] via vemo:kPacketSetActiveByService",
                       "setConnectionActive 1 inactive Client [(nullptr)] via vemo:kPacketSetActiveByService",
                   }));
}

TEST_F(PacketDataHandlers, ResetSettingsByIndex) {
  packet_data_standins::testing::clear();
  send("kPacketResetSettingsByID", R"({"kPacketContextIdentifer":1})");
  EXPECT_EQ(fLog->count("Wendmire told to reset the settings for APN"), 1u);
  EXPECT_TRUE(fRadio.record.calls().empty());
  send("kPacketResetSettingsByID", R"({"kPacketContextIdentifer":0})");
  // The APN reset re-initialises each context's throttling before the contexts go down.
  EXPECT_EQ(fRadio.record.calls(), (std::vector<std::string>{
                                       "reInitThrottleTimer kSettingsbyId 0 true",
                                       "reInitThrottleTimer kSettingsbyId 1 true",
                                       "deactivateAllContexts kDataContextDeactivateResetSettingsByID",
                                   }));
  auto refreshes = [] {
    size_t n = 0;
    for (const std::string& call : packet_data_standins::testing::calls()) n += call.rfind("OstrelPDPConfig::refresh", 0) == 0;
    return n;
  };
  EXPECT_EQ(refreshes(), 0u);
  // -1: the APN configuration is refreshed first (no caller name), then every context's
  // throttling is reset at once before the contexts go down.
  packet_data_standins::testing::clear();
  fRadio.record.clear();
  send("kPacketResetSettingsByID", R"({"kPacketContextIdentifer":-1})");
  EXPECT_EQ(fLog->count("Wendmire told to reset the settings for APN"), 3u);
  ASSERT_FALSE(packet_data_standins::testing::calls().empty());
  EXPECT_EQ(packet_data_standins::testing::calls().front(), "OstrelPDPConfig::refresh(0)");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(fRadio.record.calls(), (std::vector<std::string>{
                                       "reInitThrottleTimer kSettingsbyId -1 true",
                                       "deactivateAllContexts kDataContextDeactivateResetSettingsByID",
                                   }));
}

// A customer build keeps the block in memory: 1 blocks, 0 unblocks, 1 blocks again, and the
// property answers each state; no preference is written.
TEST_F(PacketDataHandlers, CellularDataDisallowOnACustomerBuildCanBeUndone) {
  const std::string get = R"({"kCellularDataDisallow":true})";
  EXPECT_EQ(call("kPacketGetProperty", get), R"({"kCellularDataDisallow":0})");
  send("kPacketSetProperty", R"({"kCellularDataDisallow":1})");
  EXPECT_EQ(call("kPacketGetProperty", get), R"({"kCellularDataDisallow":1})");
  send("kPacketSetProperty", R"({"kCellularDataDisallow":0})");
  EXPECT_EQ(call("kPacketGetProperty", get), R"({"kCellularDataDisallow":0})");
  send("kPacketSetProperty", R"({"kCellularDataDisallow":1})");
  EXPECT_EQ(call("kPacketGetProperty", get), R"({"kCellularDataDisallow":1})");
  send("kPacketSetProperty", R"({"kCellularDataDisallow":1})");  // already blocked: stops at once
  EXPECT_EQ(fRadio.record.calls(), (std::vector<std::string>{
                                       "setInterfaceAvailabilityForAll false 4",
                                       "deactivateAllContexts kDataContextDeactivateCellularDataOff",
                                       "setInterfaceAvailabilityForAll true 4",
                                       "reInitThrottleTimer due to kCellularDataDisallow -1 true",
                                       "setInterfaceAvailabilityForAll false 4",
                                       "deactivateAllContexts kDataContextDeactivateCellularDataOff",
                                   }));
  EXPECT_EQ(fLog->count("in the Wendmire pref file"), 0u);
  EXPECT_EQ(fLog->count("Calling server_HvSetCellularDataIsDisallowed()"), 4u);
}

TEST_F(PacketDataHandlers, PropertyKeysActInOrder) {
  setMask(kThisBuildMask | 0x3000);
  send("kPacketSetProperty", R"({"kPacketDormancy":1,"kEnableCellularData":1})");
  EXPECT_EQ(fLog->count("client request to enable dormancy TRUE"), 1u);
  EXPECT_EQ(fRadio.record.calls(), (std::vector<std::string>{"enableFastDormancySupport true true"}));
  send("kPacketSetProperty", R"({"kEULocalBreakOutEnabled":257})");
  EXPECT_EQ(fLog->count("client request: EU LBO set to TRUE"), 1u);
}

// A data plan that has or has not expired.
class ExpiringPlan final : public CellularDataPlanManager {
 public:
  explicit ExpiringPlan(bool expired) : fExpired(expired) {}
  std::optional<std::string> getEffectivePhoneNumber() override { return std::nullopt; }
  bool isPlanExpired() override { return fExpired; }

 private:
  bool fExpired;
};

// "kCellularAccountReset" is 1 only with the data-registration bits, a CDMA access technology,
// the reset not blocked, an expired plan and a home or roaming registration.
TEST_F(PacketDataHandlers, CellularAccountResetNeedsAllItsConditions) {
  struct Case {
    const char* what;
    uint32_t mask;
    int32_t rat;
    bool blocked;
    int expired;  // -1: no plan manager (the last activation error decides: none here)
    uint32_t status;
    int answer;
  };
  constexpr uint32_t kAll = kThisBuildMask | 0x2000;
  const Case cases[] = {
      {"every condition, at home", kAll, 3, false, 1, 4, 1},
      {"every condition, roaming", kAll, 3, false, 1, 5, 1},
      {"not registered", kAll, 3, false, 1, 1, 0},
      {"outside CDMA without OMA-DM values", kAll, 0, false, 1, 4, 0},
      {"blocked by the product", kAll, 3, true, 1, 4, 0},
      {"plan not expired", kAll, 3, false, 0, 4, 0},
      {"no plan and no activation error", kAll, 3, false, -1, 4, 0},
      {"without the registration bit", kThisBuildMask, 3, false, 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setMask(c.mask);
    fRadio.registration->radioAccessTechnology = c.rat;
    fRadio.registration->registrationStatus = c.status;
    getProductConfiguration().fCellularAccountResetBlocked = c.blocked;
    installCellularDataPlanManagerForTesting(c.expired < 0 ? nullptr : std::make_shared<ExpiringPlan>(c.expired == 1));
    EXPECT_EQ(call("kPacketGetProperty", R"({"kCellularAccountReset":true})"),
              "{\"kCellularAccountReset\":" + std::to_string(c.answer) + "}");
  }
  installCellularDataPlanManagerForTesting(nullptr);
  fRadio.registration->radioAccessTechnology = 0;
  fRadio.registration->registrationStatus = 0;
  EXPECT_EQ(fLog->count("Calling server_HvGetResetCellularAccountSettingsIsAllowed()"), std::size(cases));
  EXPECT_EQ(fLog->count("kPacketGetProperty: Querying data plan expired from lastActivateError: 0"), 1u);
}

std::vector<int32_t> gPushes;

// Phone services that record the account reset only.
class AccountResetRecorder final : public PhoneServicesInterface {
 public:
  int resets = 0;
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
  void handleNimbrelAccountReset() override { ++resets; }
};

TEST_F(PacketDataHandlers, VoicemailPushAndAccountResetReachTheirOwners) {
  bindManualVVMEventPush([](int32_t count) { gPushes.push_back(count); });
  auto services = std::make_shared<AccountResetRecorder>();
  PhoneServicesInterface::bind(services);
  send("kVVMEventPush", "{}");
  send("kVVMEventPush", R"({"kVVMEventPushCount":3})");
  send("kNimbrelAccountReset", "{}");
  PhoneServicesInterface::bind(nullptr);
  bindManualVVMEventPush(nullptr);
  EXPECT_EQ(gPushes, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(services->resets, 1);
}

// A data service whose availability list a test sets.
class AvailabilityService final : public wdtest::NoOpDataService {
 public:
  std::vector<DataConnectionAvailability> getDataServiceAvailability() override { return list; }
  std::vector<DataConnectionAvailability> list;
};

// The available types' client names, in type order; the unavailable ones and those past the
// known types are left out.
TEST_F(PacketDataHandlers, TheAvailabilityListNamesTheAvailableTypesInOrder) {
  AvailabilityService service;
  service.list.assign(kDataConnectionTotal + 2, DataConnectionAvailability{false, 4});
  service.list[kDataConnectionInternet].fAvailable = true;
  service.list[kDataConnectionMMS].fAvailable = true;
  service.list[kDataConnectionTotal].fAvailable = true;
  fRadio.otherService = &service;
  const std::string expected = std::string(R"({"kDataServiceAvailability":{"kHvRegistrationDataConnectionServices":[")") +
                               kHvDataConnectionServiceTypeFromIndex(kDataConnectionInternet) + R"(",")" +
                               kHvDataConnectionServiceTypeFromIndex(kDataConnectionMMS) + R"("]}})";
  EXPECT_EQ(call("kGetDataServiceAvailability"), expected);
  setMask(0);
  EXPECT_EQ(call("kGetDataServiceAvailability"), "{}");
}

// The tethering assertion where the product allows it, and the data-activation categories.
TEST_F(PacketDataHandlers, TetheringWhereAllowedAndPopupCategories) {
  getProductConfiguration().fAllowsTetheringAssertion = true;
  EXPECT_EQ(call("kPacketCreateTetheringAssertion",
                 R"({"kAssertionName":"hotspot","kPacketServiceType":16,"kPacketContextIdentifer":0})"),
            R"({"kDidSucceed":true})");
  getProductConfiguration().fAllowsTetheringAssertion = false;
  EXPECT_EQ(fLog->count("hotspot is adding a tethering assertion of type 16 for PDP context 0"), 1u);
  EXPECT_EQ(call("kPacketCreateDataActivationPopupAssertion",
                 R"({"kAssertionName":"setup","kPacketCreateDataActivationPopupAssertionCategories":["a",7,"b"]})"),
            R"({"kDidSucceed":true})");
  EXPECT_EQ(fLog->count("setup is adding an Data Activation assertion for category ab"), 1u);
  EXPECT_EQ(call("kPacketCreateDataActivationPopupAssertion",
                 R"({"kPacketCreateDataActivationPopupAssertionCategories":"x"})"),
            R"({"kDidSucceed":true})");
  EXPECT_EQ(fLog->count("<unknown> is adding an Data Activation assertion for category "), 1u);
}

// A holder name longer than 256 bytes is refused by every assertion request ("kPosixError" 22
// where it answers) before it is logged; one at the bound is taken as before.
TEST_F(PacketDataHandlers, AssertionRequestsRefuseAHolderNamePastTheBound) {
  const bool tethering = getProductConfiguration().fAllowsTetheringAssertion;
  const bool ota = getProductConfiguration().fAllowsOtaActivationAssertion;
  getProductConfiguration().fAllowsTetheringAssertion = true;
  getProductConfiguration().fAllowsOtaActivationAssertion = true;
  const std::string atBound(256, 'n'), past(257, 'n');
  const char* requests[] = {"kPacketCreateTetheringAssertion", "kPacketCreateOTAActivationAssertion",
                            "kPacketCreatePDPAssertion", "kPacketCreateDataActivationPopupAssertion",
                            "kPacketCreateHighSpeedCellularDataAssertion",
                            "kPacketCreateHighPriorityCellularDataAssertion"};
  for (const char* name : requests) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, R"({"kAssertionName":")" + past + R"("})"), R"({"kPosixError":22})");
    EXPECT_EQ(call(name, R"({"kAssertionName":")" + atBound + R"("})"), R"({"kDidSucceed":true})");
  }
  send("kPacketCreateDormancySuspendAssertion", R"({"kAssertionName":")" + past + R"("})");
  getProductConfiguration().fAllowsTetheringAssertion = tethering;
  getProductConfiguration().fAllowsOtaActivationAssertion = ota;
  EXPECT_EQ(fLog->count("Refusing an assertion for a kAssertionName of 257 bytes (at most 256)"), 7u);
  EXPECT_EQ(fLog->count(past), 0u);
}

// Every request of the group reaches the request server: its installed counts grow by the
// group's 14 plain and 20 answering requests over every other group's.
TEST_F(PacketDataHandlers, TheServerInstallsTheGroupBesideEveryOtherOne) {
  wdtest::FakeRequestHandlerRegistry others;
  for (RequestHandlerRegistry::Installer installer : requestHandlerInstallers()) {
    if (installer != &installPacketDataHandlers) installer(others);
  }
  std::set<std::string> plain, reply;
  for (const auto& e : others.entries()) (e.plain ? plain : reply).insert(e.name);
  WdVemoServer::create(false);
  WdVemoServer::start();
  const std::string line = "Hv server handlers installed: " + std::to_string(plain.size() + 14) + " handlers, " +
                           std::to_string(reply.size() + 20) + " reply-handlers";
  EXPECT_TRUE(fLog->waitFor(line)) << line;
  VemoServerWatchdog::resetForTesting();
}

// An internal build keeps the block in the preference file: 1 writes it and takes the data
// down, 0 writes it back and lets the contexts try again at once.
class PacketDataHandlersOnAnInternalBuild : public PacketDataHandlers {
 protected:
  void SetUp() override {
    wdtest::writeDeviceDescription(fRoot, "<key>InternalBuild</key><true/>");
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
    PacketDataHandlers::SetUp();
    fRecalculations = event::recalculateConnectionAvailability.connect(
        [this](bool force, const std::string& reason) {
          fRadio.record.add(std::string("recalculateConnectionAvailability ") + (force ? "true " : "false ") + reason);
        });
  }
  void TearDown() override {
    fRecalculations.disconnect();
    PacketDataHandlers::TearDown();
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
  }
  // The stored value as a new process would read it: "true", "false" or "absent".
  static std::string stored() {
    ts::testing::resetPreferencesCache();
    auto value = hvu::ts::TsSharedRef<TsTypeRef>::adopt(
        TsPreferencesCopyValue(TSSTR("DisallowCellularDataConnections"), TsStringGetConstant(kWendmirePreferencesDomain),
                               kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
    if (!value) return "absent";
    if (TsBooleanRef b = hvu::ts::as<TsBooleanRef>(value.get())) return TsBooleanGetValue(b) ? "true" : "false";
    return "?";
  }
  event::Connection fRecalculations;
};

TEST_F(PacketDataHandlersOnAnInternalBuild, CellularDataDisallowIsStoredAndUndone) {
  ASSERT_TRUE(_IsInternalBuild());
  send("kPacketSetProperty", R"({"kCellularDataDisallow":1})");
  EXPECT_EQ(fLog->count("Setting data blocked to [YES] in the Wendmire pref file"), 1u);
  EXPECT_EQ(stored(), "true");
  EXPECT_EQ(call("kPacketGetProperty", R"({"kCellularDataDisallow":true})"), R"({"kCellularDataDisallow":1})");
  send("kPacketSetProperty", R"({"kCellularDataDisallow":0})");
  EXPECT_EQ(fLog->count("Setting data blocked to [NO] in the Wendmire pref file"), 1u);
  EXPECT_EQ(stored(), "false");
  EXPECT_EQ(fRadio.record.calls(), (std::vector<std::string>{
                                       "recalculateConnectionAvailability false Data Block change",
                                       "setInterfaceAvailabilityForAll false 4",
                                       "deactivateAllContexts kDataContextDeactivateCellularDataOff",
                                       "recalculateConnectionAvailability false Data Block change",
                                       "setInterfaceAvailabilityForAll true 4",
                                       "reInitThrottleTimer due to kCellularDataDisallow -1 true",
                                   }));
}

// The real data service controller behind the requests (one for the process, as the daemon's).
class PacketDataHandlersOnTheController : public PacketDataHandlers {
 protected:
  void SetUp() override {
    PacketDataHandlers::SetUp();
    static DataServiceController* controller = [] {
      auto* c = dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
      c->getQueue()->sync([c] {
        c->handleRadioModuleCreated_sync();
        c->recalculateConnectionAvailability(true, "test");
      });
      return c;
    }();
    fData = controller;
    fRadio.otherService = fData;
  }
  // What the controller's queue was given so far has run.
  void drain() { fData->getQueue()->sync([] {}); }
  DataServiceController* fData = nullptr;
};

TEST_F(PacketDataHandlersOnTheController, QosAndPacketControlsNeedTheirArguments) {
  send("kQOSRelease", "{}");
  send("kQOSRelease", R"({"kQOSInfo":12})");
  EXPECT_EQ(fLog->count("server_HvReleaseQos"), 1u);
  EXPECT_EQ(fLog->count("wrong QosId 12"), 1u);
  send("kPacketFilter", R"({"kPacketFilterStatus":1})");
  send("kPacketFilter", R"({"kQOSInfo":{}})");
  send("kPacketFilter", R"({"kPacketFilterStatus":1,"kQOSInfo":{}})");
  send("kDropIPPackets", "{}");
  send("kDropIPPackets", R"({"kQOSInfo":"x"})");
  send("kDropIPPackets", R"({"kQOSInfo":[]})");
  drain();
  EXPECT_EQ(fLog->count("server_HvSetPacketNotificationFilter"), 1u);
  EXPECT_EQ(fLog->count("type=kDataConnectionInternet, enable=true userInfo"), 1u);
  EXPECT_EQ(fLog->count("server_HvDropIPPackets"), 2u);  // the non-array one drops nothing
  EXPECT_EQ(fLog->count("type=kDataConnectionInternet, userInfo"), 1u);
}

TEST_F(PacketDataHandlersOnTheController, StatusWordsAndTheUnblockComeFromTheController) {
  setMask(kThisBuildMask | 0x2000);
  vemo::dict reply(fRegistry.call("kGetDataStatus", request(R"({"kPacketContextIdentifer":0})")));
  EXPECT_EQ(vemo::array(reply.get_value("kGetDataStatusInfo")).size(), 9u) << json(reply);
  EXPECT_EQ(fLog->count("Calling server_HvGetDataStatus()"), 1u);
  send("kPacketSetProperty", R"({"kCellularDataDisallow":1})");
  send("kPacketSetProperty", R"({"kCellularDataDisallow":0})");
  drain();
  EXPECT_EQ(fLog->count("which=-1 due to kCellularDataDisallow resetThrottleCounter=true"), 1u);
}

}  // namespace
