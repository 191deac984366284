// The tunnel's data context on the scripted tunnel backend, over recording collocations and a
// driver double: its name and fields at construction, the printers, the getters, the status, the
// virtual interface of startUsing and the deactivation rules that need no tunnel.
#include "ZIV/Modules/Data/Source/IWLANDataContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <future>

#include "Platform/Nethrel/NethrelScripted.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"

namespace {

using wdtest::data::ScopedCollocations;

// The driver as the context sees it: answers as the test sets, records what it is told.
class FakeDriver final : public TechDataDriverInterface {
 public:
  explicit FakeDriver(const hvu::concurrency::Monitor& parent)
      : TechDataDriverInterface("DATA:FakeTechDriver", WirelessTechnologyList(1), parent) {}
  hvu::concurrency::Monitor& getMonitor() override { return *this; }
  void refreshAllDataSettings(DataSettingsUpdateReason) override {}
  void iRatChanged(int32_t, DataContextType, int32_t) override {}
  void iWLanPolicyChanged(uint32_t, bool) override {}
  void handleCallActive() override {}
  void handleCallInactive() override {}
  void deactivateAllDataContexts(DataContextDeactivateReason) override {}
  int32_t countActiveContexts() override { return 0; }
  void shutDownDriver() override {}
  void releaseQos(int32_t) override {}
  void enterLowPower(std::function<void(bool)>) override {}
  void addiRatSubscription(const std::vector<int32_t>&) override {}
  void removeiRatSubscription(const std::vector<int32_t>&) override {}
  int32_t getHOPreferredMode() override { return 0; }
  void dump() override {}
  bool isReady() override { return true; }
  DataContextInterface* getDataContext(int32_t) override { return nullptr; }
  int32_t getDataContextCount() override { return 1; }
  uint32_t getDormancyMask() override { return 0; }
  int32_t handleOtaApnUpdate(int32_t) override { return 0; }
  int32_t handleTetheringSettingsChange(int32_t) override { return 0; }
  void basebandRequest() override {}
  int32_t basebandIndex() override { return -1; }
  void contextActivated() override { fCalls.push_back("contextActivated"); }
  void contextDeactivated() override { fCalls.push_back("contextDeactivated"); }
  uint64_t getWiServiceMask() override { return 0x40; }
  bool reportActivatingCheckFirst(int32_t, DataContextType) override { return true; }
  void clearActivating(int32_t id) override { fCalls.push_back("clearActivating(" + std::to_string(id) + ")"); }
  bool isSimReady() override { return fSimReady; }
  bool hasImpiUser() override { return fImpiUser; }
  std::string getImpiUser() override { return "user"; }
  bool isWoWSupported() override { return false; }
  void lowPowerDone(int32_t) override {}
  std::string getResolvedAddress(const std::string& name, int32_t, DataContextType, bool& waiting) override {
    fCalls.push_back("getResolvedAddress(" + name + ")");
    waiting = fResolving;
    return {};
  }
  uint32_t getSupportedProtocolMask() override { return 3; }
  bool isIWLanOverCellularAllowed() override { return fOverCellular; }
  int32_t getInternetConnectionState(DataProtocolFamily) override { return fInternetState; }
  bool activateInternetContextForIWLan() override { return fWaitForInternet; }
  std::string getInternetInterfaceName() override { return "pdp_ip0"; }
  void reservedHook1() override {}
  void reservedHook2() override {}
  void reservedHook3() override {}
  void activate(WirelessTechnologyList, dispatch::GroupRef) override {}
  void deactivate(WirelessTechnologyList, dispatch::GroupRef) override {}
  void dumpState() override {}

  std::vector<std::string> fCalls;
  bool fWaitForInternet = false;
  bool fResolving = false;
  bool fSimReady = true;
  bool fImpiUser = true;
  bool fOverCellular = true;
  int32_t fInternetState = 0;
};

class TechContext : public ::testing::Test {
 protected:
  void SetUp() override {
    fFake = nethrel::testing::useScriptedBackend();
    fDriver = std::make_shared<FakeDriver>(fCollocations.parent());
    fContext = std::make_unique<TechDataContextImpl>(0, *fDriver);
  }
  void TearDown() override {
    run([&] { fContext.reset(); });
    nethrel::setExtensionBackend(nullptr);
  }
  void run(const std::function<void()>& work) { fContext ? fContext->getQueue()->sync(work) : work(); }

  ScopedCollocations fCollocations{2};
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<nethrel::testing::ScriptedBackend> fFake;
  std::shared_ptr<FakeDriver> fDriver;
  std::unique_ptr<TechDataContextImpl> fContext;
};

TEST(TechContextPrinters, NameEveryStatusAndReason) {
  const std::pair<uint32_t, const char*> statuses[] = {{0, "kNthIPSecNotifyIKEStatusInvalid"},
                                                       {1, "kNthIPSecNotifyIKEStatusDisconnected"},
                                                       {2, "kNthIPSecNotifyIKEStatusConnecting"},
                                                       {3, "kNthIPSecNotifyIKEStatusConnected"},
                                                       {4, "kNthIPSecNotifyIKEStatusDisconnecting"},
                                                       {5, "kNthIPSecNotifyIKEStatusReasserting"},
                                                       {6, "(unknown)"}};
  for (const auto& [value, name] : statuses) EXPECT_STREQ(techTunnelStatusString(value), name) << value;
  const std::pair<int32_t, const char*> reasons[] = {
      {0, "kNthIPSecNotifyIKEStatusReasonUnknown"},
      {1000, "kNthIPSecNotifyIKEStatusReasonUserRequested"},
      {2001, "kNthIPSecNotifyIKEStatusReasonServerStoppedResponding"},
      {2112, "kNthIPSecNotifyIKEStatusReasonAuthFailedEAP"},
      {3007, "kNthIPSecNotifyIKEStatusReasonInternalSAMigrationFailed"},
      {4, "Unknown NthIPStatus(4)"},
      {-1, "Unknown NthIPStatus(-1)"}};
  for (const auto& [value, name] : reasons) EXPECT_EQ(ikeStatusReasonString(value), name) << value;
}

TEST_F(TechContext, IsNamedAfterItsIndexAndStartsInvalid) {
  EXPECT_EQ(fContext->getName(), "TechContext:0");
  EXPECT_EQ(fContext->getLoggerName(), "DATA:TechContext:0");
  EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  EXPECT_EQ(fContext->getTransportType(), kDataContextTech);
  EXPECT_EQ(fContext->getRequestedFamilies(), 0u);
  EXPECT_FALSE(fContext->isInUse());
  EXPECT_EQ(fContext->getConnectionMaskPair(), (std::pair<uint32_t, uint32_t>{16, 0}));
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:0:setStatus"),
            (std::vector<std::string>{"from kNthIPSecNotifyIKEStatusInvalid to kNthIPSecNotifyIKEStatusInvalid"}));
}

TEST_F(TechContext, StatusMapsToTheContextStateSeenByTheDataLayer) {
  const std::pair<uint32_t, DataContextState> table[] = {
      {0, kDataContextStateIdle},         {1, kDataContextStateIdle},   {2, kDataContextStateActivating},
      {3, kDataContextStateActive},       {4, kDataContextStateDeactivating}, {5, kDataContextStateActive},
      {6, kDataContextStateIdle}};
  run([&] {
    ASSERT_TRUE(fContext->startUsing());  // keeps the interface across status 0
    for (const auto& [status, state] : table) {
      fContext->setStatus_sync(status);
      EXPECT_EQ(fContext->getContextState(kDataProtocolFamilyAny), state) << status;
      EXPECT_EQ(fContext->getContextState(kDataProtocolFamilyIPv4v6), state) << status;
      // A family neither requested nor connected is idle whatever the status.
      EXPECT_EQ(fContext->getContextState(kDataProtocolFamilyIPv4), kDataContextStateIdle) << status;
    }
  });
}

TEST_F(TechContext, AddressOfAWrongFamilyLogsTheBannerAndAnswersZero) {
  IPAddress address("1.2.3.4");
  run([&] { address = fContext->getIPAddress(kDataProtocolFamilyIPv4v6); });
  EXPECT_TRUE(address.isZero());
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:0:getIPAddress"),
            (std::vector<std::string>{"\n**********\n   ASSERT\n called with wrong Family\n**********"}));
  run([&] { EXPECT_TRUE(fContext->getIPAddress(kDataProtocolFamilyIPv4).isZero()); });
}

TEST_F(TechContext, StartUsingMakesTheInterfaceAndStatusZeroReleasesItOnlyWhenUnused) {
  run([&] {
    ASSERT_TRUE(fContext->startUsing());
    EXPECT_TRUE(fContext->isInUse());
    const std::string name = fContext->getIPSecInterfaceName();
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(fContext->startUsing());  // once
    fContext->setStatus_sync(kTechStatusInvalid);
    EXPECT_EQ(fContext->getIPSecInterfaceName(), name);
  });
  fContext->stopUsing();  // posted
  run([&] { EXPECT_EQ(fContext->getIPSecInterfaceName(), ""); });
  const auto texts = fFake->callTexts();
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts.front().rfind("create-interface", 0), 0u) << texts.front();
}

TEST_F(TechContext, DeactivationKeepsATunnelOnTheOtherTransport) {
  run([&] {
    EXPECT_FALSE(fContext->deactivateDataContext_sync(
        kDataProtocolFamilyAny, DataContextDeactivateReason::kDataContextDeactivateNoData, "test"));
    EXPECT_FALSE(fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                                      DataContextDeactivateReason::kDataContextDeactivateNoWiFi,
                                                      "test"));  // nothing requested
  });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:0:deactivateDataContext"),
            (std::vector<std::string>{"for kDataProtocolFamilyAny reason kDataContextDeactivateNoData",
                                      "we are not using cell, no need to drop due to no Data",
                                      "for kDataProtocolFamilyAny reason kDataContextDeactivateNoWiFi",
                                      "kDataProtocolFamilyIPv4v6 is already down"}));
}

TEST_F(TechContext, SeedZeroActsAsOneAndTheSameSeedGivesTheSameIdentifier) {
  uint8_t zero[8], one[8], again[8], other[8];
  TechDataContextImpl::randomInterfaceId(0, zero);
  TechDataContextImpl::randomInterfaceId(1, one);
  TechDataContextImpl::randomInterfaceId(2147483647u, again);  // 0 after the modulus
  TechDataContextImpl::randomInterfaceId(7, other);
  EXPECT_EQ(std::vector<uint8_t>(zero, zero + 8), std::vector<uint8_t>(one, one + 8));
  EXPECT_EQ(std::vector<uint8_t>(again, again + 8), std::vector<uint8_t>(one, one + 8));
  EXPECT_NE(std::vector<uint8_t>(other, other + 8), std::vector<uint8_t>(one, one + 8));
}

// ---- Activation through the tunnel ------------------------------------------------------------

std::string plistText(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}
std::string item(const std::string& name) { return "<dict><key>Name</key><string>" + name + "</string></dict>"; }

// Settings that force the Wi-Fi transport.
class WifiSettings : public wdtest::data::TestSettings {
 public:
  using TestSettings::TestSettings;
  DataContextType getContextTypePreference(bool* forced) override {
    if (forced) *forced = true;
    return fPreferred;
  }
  DataContextType fPreferred = kDataContextTech;
};

// A context on the scripted tunnel with a "default_tech" whose ePDG is a literal address; the
// settings hold the context and Wi-Fi is up on "wlan1".
class TechActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    getProductConfiguration().fIsPhoneClass = true;
    bindCarrierSettings(&fCarrier);
    writeDefaults();
    fFake = nethrel::testing::useScriptedBackend();
    fDriver = std::make_shared<FakeDriver>(fCollocations.parent());
    fContext = std::make_unique<TechDataContextImpl>(1, *fDriver);
    auto apn = wdtest::data::apnNamed("ims");
    apn->fAllowedProtocolMask = 1;
    fSettings = std::make_shared<WifiSettings>(*fContext, "tech", 1, kDataContextTech, apn);
    fConnection.fMask = 1u << kDataConnectionIM;
    fSettings->registerObserver(&fConnection);
    fCollocations[1].fOnCall = [this](const std::string& call) {
      if (call.find("tech active") != std::string::npos || call.find("tech activate fail") != std::string::npos) {
        if (!fDone) {
          fDone = true;
          fOutcome.set_value(call);
        }
      }
    };
    run([&] {
      fContext->grabDataContext(fSettings);
      fContext->handleWifiAvailable(true, {"wlan1"});
      ASSERT_TRUE(fContext->startUsing());
    });
  }
  void TearDown() override {
    run([&] { fContext.reset(); });
    fCollocations[1].fOnCall = nullptr;
    fSettings->unregisterObserver(&fConnection);
    fSettings.reset();
    nethrel::setExtensionBackend(nullptr);
    bindCarrierSettings(nullptr);
    getProductConfiguration().fIsPhoneClass = fWasPhone;
  }
  void writeDefaults() {
    const std::string folder = fRoot("/System/Library/PrivateFrameworks/Halvessa.framework");
    std::filesystem::create_directories(folder + "/Support");
    std::ofstream(folder + "/Info.plist")
        << plistText("<key>TsBundleIdentifier</key><string>com.vorlane.halvessa</string>");
    const std::string selector4 =
        "<dict><key>TSProtocol</key><integer>0</integer><key>TSType</key><string>IPv4</string>"
        "<key>TSStartAddress</key><string>0.0.0.0</string></dict>";
    std::ofstream(folder + "/Support/default_tech.plist") << plistText(
        "<key>IKE</key><dict>" + (fLocalIdentifier.empty() ? "" : "<key>LocalIdentifier</key><string>" + fLocalIdentifier + "</string>") +
        "<key>RemoteAddress</key><string>" + fRemoteAddress + "</string>"
        "<key>ConfigurationAttributeRequest</key><array/></dict>"
        "<key>ChildSAs</key><dict><key>FirstChild</key><dict><key>TrafficSelectorsLocal</key><array/>"
        "<key>TrafficSelectorsRemote</key><array/></dict></dict>"
        "<key>ConfigurationAttributeRequestv4</key><array>" +
        item("AssignedIPv4Address") + item("AssignedIPv4DNS") + "</array><key>TrafficSelectorsv4</key>" + selector4 +
        "<key>ConfigurationAttributeRequestv6</key><array>" + item("AssignedIPv6Address") +
        "</array><key>TrafficSelectorsv6</key><dict><key>TSProtocol</key><integer>0</integer><key>TSType</key>"
        "<string>IPv6</string><key>TSStartAddress</key><string>::</string></dict>");
  }
  void run(const std::function<void()>& work) { fContext ? fContext->getQueue()->sync(work) : work(); }
  std::string dumpLog() const {
    std::string out;
    for (const auto& l : fLog->lines()) out += l.name + ": " + l.text + "\n";
    return out;
  }
  // The collocation's first "tech active" or "tech activate fail".
  std::string outcome() { return fOutcome.get_future().get(); }
  std::vector<nethrel::testing::Notification> goodScript() const {
    using namespace nethrel::testing;
    return {status(0, nethrel::kNthNotifyStatusConnected),
            ikeConfiguration({{"AssignedIPv4Address", "10.0.0.2", ""},
                              {"AssignedIPv4DNS", "10.0.0.53", ""},
                              {"AssignedPCSCFIPv4", "10.9.9.9", ""}}),
            childConfiguration(1, {"IPv4 0.0.0.0 255.255.255.255"}, {"IPv4 0.0.0.0 255.255.255.255"}),
            status(1, nethrel::kNthNotifyStatusConnected)};
  }
  // IPv6 alone on a tunnel that assigns 2001:db8:1:2::99/64, activated as far as the
  // configuration timer that waits for the IPv6 service.
  void activateIPv6Alone() {
    auto apn = wdtest::data::apnNamed("ims");
    apn->fAllowedProtocolMask = 2;
    fSettings->setAPN(apn);
    using namespace nethrel::testing;
    fFake->setStartScript({status(0, nethrel::kNthNotifyStatusConnected),
                           ikeConfiguration({{"AssignedIPv6Address", "2001:db8:1:2::99", "ffff:ffff:ffff:ffff::"}}),
                           childConfiguration(1, {"IPv6 :: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
                                              {"IPv6 :: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}),
                           status(1, nethrel::kNthNotifyStatusConnected)});
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv6, "test", "", false)); });
    ASSERT_TRUE(fLog->waitFor("Timer:IPv6 Configuration timer created interval 10000")) << dumpLog();
  }

  wdtest::TempRoot fRoot;
  wdtest::FakeCarrierSettings fCarrier;
  ScopedCollocations fCollocations{2};
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<nethrel::testing::ScriptedBackend> fFake;
  std::shared_ptr<FakeDriver> fDriver;
  std::unique_ptr<TechDataContextImpl> fContext;
  std::shared_ptr<WifiSettings> fSettings;
  dispatch::QueueRef fConnectionQueue = dispatch::createSerialQueue("test.ims");
  wdtest::data::RecordingSettingsObserver fConnection{"IMS", kDataConnectionIM, fConnectionQueue};
  std::promise<std::string> fOutcome;
  bool fDone = false;
  bool fWasPhone = false;
  std::string fLocalIdentifier = "user@lab";
  std::string fRemoteAddress = "192.0.2.1";
};

TEST_F(TechActivation, IPv4GoesOnlineWithTheAssignedAddressAndItsPolicies) {
  fFake->setStartScript(goodScript());
  bool answer = false;
  run([&] { answer = fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "detail", false); });
  ASSERT_TRUE(answer) << dumpLog();
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  run([&] {
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnected);
    EXPECT_EQ(fContext->getIPAddress(kDataProtocolFamilyIPv4).toString(), "10.0.0.2");
    EXPECT_EQ(fContext->getDNS1Address(kDataProtocolFamilyIPv4).toString(), "10.0.0.53");
    EXPECT_EQ(fContext->getPCSCFAddresses(), (std::vector<std::string>{"10.9.9.9"}));
  });
  EXPECT_EQ(fLog->count("All Conditions met, install ChildSA Policies, and configure pdp_ip1"), 1u);
  EXPECT_EQ(fLog->count("NthIPSecIKEStartConnection ikeChildId=0x0001"), 1u);
  EXPECT_EQ(fDriver->fCalls.back(), "contextActivated");
  EXPECT_EQ(fLog->count("1 Proxies. Posting event"), 1u);  // the IMS connection's P-CSCF
  EXPECT_EQ(fLog->count("NthVirtualInterfaceSetDNSServers with dnses 10.0.0.53."), 1u);
  const auto policies = fFake->appliedPolicies("NthIPSecIKE Child");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_EQ(policies[0].order, 10u);
  ASSERT_EQ(policies[0].conditionFields.size(), 1u);
  EXPECT_EQ(policies[0].conditionFields[0], (Fields{{"ConditionType", "RemoteAddressSubnet"}, {"Address", "192.0.2.1"}}));
  EXPECT_EQ(policies[0].result, (Fields{{"Result", "Skip"}, {"SkipOrder", "0"}}));
  EXPECT_EQ(policies[1].order, 100u);
  ASSERT_EQ(policies[1].conditionFields.size(), 1u);
  // No "InternalInterface": the local selector's start address.
  EXPECT_EQ(policies[1].conditionFields[0], (Fields{{"ConditionType", "LocalAddressSubnet"}, {"Address", "0.0.0.0"}}));
  EXPECT_EQ(policies[1].result, (Fields{{"Result", "IPTunnel"}, {"TunnelInterface", "ipsec0"}}));
}

TEST_F(TechActivation, ASessionRefusedGives504AndAnErrorPerRequestedFamily) {
  fFake->refuseNext(nethrel::testing::TunnelOp::kCreateSession);
  bool answer = true;
  run([&] { answer = fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "detail", false); });
  EXPECT_FALSE(answer);
  run([&] {});  // the queued report has run
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusSetupFailure);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  EXPECT_EQ(fLog->count("NthIPSecIKECreateSession failed"), 1u);
  EXPECT_EQ(fLog->count("Reporting error since we are done with this context"), 1u);
  EXPECT_EQ(fLog->textsOf("DATA:Collocation_NoBB:1:postPdpContextActivateError").empty(), false);
}

// A refused interface configuration black-holes traffic: the context reports the failure with 503
// and leaves no family online instead of posting "tech active".
TEST_F(TechActivation, ARefusedInterfaceConfigurationFailsWith503AndNothingOnline) {
  using nethrel::testing::TunnelOp;
  const TunnelOp refused[] = {TunnelOp::kAddAddress, TunnelOp::kSetDNSServers, TunnelOp::kApplyPolicies};
  for (TunnelOp op : refused) {
    SCOPED_TRACE(nethrel::testing::tunnelOpName(op));
    fOutcome = {};
    fDone = false;
    fFake->setStartScript(goodScript());
    fFake->refuseNext(op);
    fCollocations[1].fCalls.clear();
    run([&] { EXPECT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
    run([&] {
      EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusFailToConfigInterface);
      EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
      EXPECT_FALSE(fContext->fIsActivatedV4);
      EXPECT_FALSE(fContext->fIsActivatedV6);
    });
    for (const auto& call : fCollocations[1].fCalls) EXPECT_EQ(call.find("tech active"), std::string::npos) << call;
  }
}

TEST_F(TechActivation, ActivatingTwiceWhileConnectingOnlyWidensTheRequestedFamilies) {
  // No script: the session stays connecting.
  run([&] {
    EXPECT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnecting);
    EXPECT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "again", "", false));
    EXPECT_EQ(fContext->getRequestedFamilies(), 1u);
  });
  EXPECT_EQ(fFake->sessionConfigurations().size(), 1u);
  EXPECT_EQ(fLog->count("in kNthIPSecNotifyIKEStatusConnecting fIPFamilyRequested changed to kDataProtocolFamilyIPv4"),
            1u);
}

TEST_F(TechActivation, StillDisconnectingRefusesAndSettingsFailureGives507) {
  run([&] {
    fContext->setStatus_sync(kTechStatusDisconnecting);
    EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
    fContext->setStatus_sync(kTechStatusInvalid);
  });
  EXPECT_EQ(fLog->count("Still in disconnecting"), 1u);
  std::filesystem::remove(fRoot("/System/Library/PrivateFrameworks/Halvessa.framework/Support/default_tech.plist"));
  run([&] { EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  run([&] { EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusFailedToSetting); });
  EXPECT_EQ(fLog->count("TechDataContext::getSettings failed"), 1u);
  EXPECT_EQ(fLog->count("Reporting error since we are done with this context"), 1u);
}

TEST_F(TechActivation, DeactivatingTheLastFamilyTakesTheTunnelDownAndReportsIt) {
  fFake->setStartScript(goodScript());
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  fCollocations[1].fCalls.clear();
  run([&] {
    EXPECT_TRUE(fContext->deactivateDataContext_sync(kDataProtocolFamilyIPv4,
                                                     DataContextDeactivateReason::kDataContextDeactivateDataSettings,
                                                     "test"));
    EXPECT_EQ(fContext->getStatus(), kTechStatusDisconnecting);
  });
  run([&] {
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
    EXPECT_EQ(fContext->getStatusReason(), 1000);
  });
  EXPECT_EQ(fCollocations[1].fCalls,
            (std::vector<std::string>{"postPdpContextStateChangeNotification(tech deactivated, true, false)"}));
  EXPECT_EQ(fLog->count("fIPFamilyRequested changed to  kDataProtocolFamilyAny"), 1u);
  EXPECT_TRUE(fFake->appliedPolicies("NthIPSecIKE Child").empty());
}

TEST_F(TechActivation, NotificationsOfNoOrAnotherSessionOrChildAreIgnored) {
  run([&] {
    fContext->TechDataContextCallback_sync(nullptr, 0, nethrel::kNthNotifyStatusConnected, nullptr);
    ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
  });
  EXPECT_EQ(fLog->count("fSessionRef is empty, ignoring the notification"), 1u);
  run([&] {
    int other = 0;
    fContext->TechDataContextCallback_sync(reinterpret_cast<nethrel::NthIPSecIKESession*>(&other), 0,
                                           nethrel::kNthNotifyStatusConnected, nullptr);
  });
  EXPECT_EQ(fLog->count("did not match. Invalid notification"), 1u);
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(7, nethrel::kNthNotifyStatusConnected)));
  // Twice the IKE SA's "connected": one condition bit.
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusConnected)));
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusConnected)));
  run([&] { EXPECT_EQ(fContext->getConnectedConditions(), 2u); });
  EXPECT_EQ(fLog->count("TechDataContext::TechDataContextCallback: Can't find the specific ChildSA, type=0x1103"), 1u);
}

TEST_F(TechActivation, AConfigurationWithoutAddressSetsNoBitButKeepsTheProxies) {
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_TRUE(fFake->notify(nethrel::testing::ikeConfiguration({{"AssignedPCSCFIPv4", "10.9.9.9", ""},
                                                                {"AssignedIPv4DNS", "10.0.0.1", ""},
                                                                {"AssignedIPv4DNS", "10.0.0.2", ""},
                                                                {"AssignedIPv4DNS", "10.0.0.3", ""},
                                                                {"Odd", "1.1.1.1", ""}})));
  run([&] {
    EXPECT_EQ(fContext->getConnectedConditions(), 0u);
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnecting);
    EXPECT_EQ(fContext->getRequestedFamilies(), 1u);
    EXPECT_EQ(fContext->getPCSCFAddresses(), (std::vector<std::string>{"10.9.9.9"}));
  });
  EXPECT_EQ(fLog->count("added IPv4 pcscf 10.9.9.9"), 1u);
  EXPECT_EQ(fLog->count("got unrecognized name Odd in item 4 in config Array"), 1u);
}

uint32_t fixedSeed() { return 0; }

// IPv6 alone goes online once: at the 10-second configuration timer or at the IPv6 service,
// whichever comes first; the address keeps its upper 64 bits and gets the seeded identifier.
TEST_F(TechActivation, IPv6GoesOnlineOnceAtTheConfigurationTimer) {
  auto clock = dispatch::TestClock::install();
  TechDataContextImpl::setSeedSource(&fixedSeed);
  ASSERT_NO_FATAL_FAILURE(activateIPv6Alone());
  clock->advance(std::chrono::milliseconds(9999));
  run([&] { EXPECT_FALSE(fDone); });
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  EXPECT_EQ(fLog->count("fIPv6ConfigTimer timer fired"), 1u);
  run([&] { fContext->ipv6ServiceUp_sync(IPAddress("2001:db8:1:2::5")); });
  EXPECT_EQ(fLog->count("IPv6 has configured or fIPv6ConfigTimer has been triggered already"), 1u);
  run([&] {
    EXPECT_EQ(std::count(fCollocations[1].fCalls.begin(), fCollocations[1].fCalls.end(),
                         "postPdpContextStateChangeNotification(tech active, true, false)"),
              1);
  });
  uint8_t id[8];
  TechDataContextImpl::randomInterfaceId(1, id);
  IPAddress expected("2001:db8:1:2::");
  uint8_t bytes[16];
  std::copy(expected.bytes(), expected.bytes() + 16, bytes);
  std::copy(id, id + 8, bytes + 8);
  expected.setIPv6Bytes(bytes, 16);
  run([&] { EXPECT_EQ(fContext->getIPAddress(kDataProtocolFamilyIPv6), expected); });
  EXPECT_EQ(fLog->count("Original IPv6 address is 2001:db8:1:2::99"), 1u) << dumpLog();
  TechDataContextImpl::setSeedSource(nullptr);
}

// Over cellular the tunnel waits for the Internet context; the wait ends after 30 seconds as an
// activation failure.
TEST_F(TechActivation, TheWaitForTheCellularInternetContextEndsAfterThirtySeconds) {
  auto clock = dispatch::TestClock::install();
  fCarrier.set("TechSettings", [] {
    const std::string text = plistText("<key>SupportOverCell</key><true/>");
    return TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr);
  }());
  fSettings->fPreferred = kDataContextBB;
  fDriver->fWaitForInternet = true;
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  run([&] { EXPECT_EQ(fContext->getTransportType(), kDataContextBB); });
  ASSERT_TRUE(fLog->waitFor("Timer:Internet wait timer created interval 30000")) << dumpLog();
  clock->advance(std::chrono::milliseconds(30000));
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), 511);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  EXPECT_TRUE(fFake->sessionConfigurations().empty());
}

TEST_F(TechActivation, CanActivateAnswersTheFirstRuleThatRefuses) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    int32_t code;
    const char* line;  // logged by canActivate, or null
  };
  const Case cases[] = {
      {"allowed", [] {}, 0, nullptr},
      {"no LocalIdentifier",
       [this] {
         fDriver->fSimReady = false;
         fLocalIdentifier.clear();
       },
       -8, "Cannot find LocalIdentifier.\n"},
      {"SIM not ready for $imsi",
       [this] {
         fDriver->fSimReady = false;
         fLocalIdentifier = "0$imsi@lab";
       },
       -1, "IMSI is not ready yet"},
      {"SIM not ready, no token", [this] { fDriver->fSimReady = false; }, 0, nullptr},
      {"no IMPI user for $impi_user",
       [this] {
         fDriver->fImpiUser = false;
         fLocalIdentifier = "$impi_user@lab";
       },
       -1, "IMPI is not ready yet"},
      {"forced Wi-Fi without Wi-Fi",
       [this] { run([&] { fContext->handleWifiAvailable(false, {}); }); }, -5, nullptr},
      {"no transport", [this] { fSettings->fPreferred = kDataContextUnknown; }, -1, nullptr},
      {"cellular disallowed",
       [this] {
         fSettings->fPreferred = kDataContextBB;
         fDriver->fOverCellular = false;
       },
       -1, nullptr},
      {"cellular Internet down",
       [this] {
         fSettings->fPreferred = kDataContextBB;
         fDriver->fInternetState = -3;
       },
       -3, nullptr},
      {"cellular Internet up",
       [this] { fSettings->fPreferred = kDataContextBB; }, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fDriver->fSimReady = fDriver->fImpiUser = fDriver->fOverCellular = true;
    fDriver->fInternetState = 0;
    fSettings->fPreferred = kDataContextTech;
    fLocalIdentifier = "user@lab";
    run([&] { fContext->handleWifiAvailable(true, {"wlan1"}); });
    c.setUp();
    writeDefaults();
    fLog->clear();
    ZIVError code = kNoError;
    run([&] { code = fContext->checkActivation(fSettings); });
    EXPECT_EQ(static_cast<int32_t>(code), c.code);
    const auto lines = fLog->textsOf("DATA:TechContext:1:canActivate");
    if (c.line) {
      EXPECT_EQ(lines, (std::vector<std::string>{c.line}));
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
}

TEST_F(TechActivation, AnePDGNameWaitsForItsResolutionAndAFailedOneGives505) {
  fRemoteAddress = "epdg.lab";
  writeDefaults();
  fDriver->fResolving = true;
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  EXPECT_TRUE(fFake->sessionConfigurations().empty());
  fContext->handleePDGResolved("");
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] { EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusNameResolveFailure); });
  EXPECT_EQ(fLog->count("Failed to resolve DNS name for ePDG epdg.lab"), 1u);
  EXPECT_EQ(std::count(fDriver->fCalls.begin(), fDriver->fCalls.end(), "getResolvedAddress(epdg.lab)"), 1);
}

TEST_F(TechActivation, ALiteralePDGAsksNoResolutionAndAGoneHelperFailsTheSetUp) {
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  EXPECT_EQ(std::count_if(fDriver->fCalls.begin(), fDriver->fCalls.end(),
                          [](const std::string& c) { return c.rfind("getResolvedAddress", 0) == 0; }),
            0);
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyServiceGone, 3000)));
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] { EXPECT_EQ(fContext->getStatusReason(), 3000); });
  EXPECT_EQ(fLog->count("IPSec helper is gone\n."), 1u);
  // The session's service is gone: the context does not end the session itself.
  for (const auto& call : fFake->callTexts()) EXPECT_NE(call.rfind("invalidate ", 0), 0u) << call;
}

TEST_F(TechActivation, BothFamiliesOnATunnelWithOnlyIPv4AreTrueUnlessIPv6IsRequired) {
  auto apn = wdtest::data::apnNamed("ims");
  apn->fAllowedProtocolMask = 3;  // the settings let both through
  fSettings->setAPN(apn);
  fFake->setStartScript(goodScript());
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  fCollocations[1].fCalls.clear();
  fLog->clear();
  run([&] { EXPECT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4v6, "more", "", false)); });
  EXPECT_EQ(fCollocations[1].fCalls,
            (std::vector<std::string>{"postPdpContextStateChangeNotification(tech no effect, false, false)"}));
  EXPECT_EQ(fLog->count("part of the requested ipFamily kDataProtocolFamilyIPv4v6 is already conneted "
                        "kDataProtocolFamilyIPv4"),
            1u)
      << dumpLog();
  // An IPv6 requirement left from an earlier request makes the same request fail.
  run([&] {
    fContext->setIPv6RequiredForTesting();
    EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4v6, "more", "", false));
  });
  EXPECT_EQ(fLog->count("kDataProtocolFamilyIPv6 is not supported, activation failed"), 1u);
}

TEST_F(TechActivation, DeactivatingWhileConnectingAborts) {
  run([&] {
    ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
    EXPECT_TRUE(fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                                     DataContextDeactivateReason::kDataContextDeactivateDataSettings,
                                                     "test"));
  });
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:handleDataContextIPAborted"),
            (std::vector<std::string>{"Done with this context"}));
  EXPECT_EQ(fDriver->fCalls.back(), "contextDeactivated");
}

TEST_F(TechActivation, AConnectedStatusEndsAMobikeHandover) {
  fFake->setStartScript(goodScript());
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  run([&] { fContext->setStatus_sync(kTechStatusReasserting); });
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusConnected)));
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusConnected); });
  EXPECT_EQ(fLog->count("Back to connected from MOBIKE handover."), 1u);
  EXPECT_EQ(fLog->count("All Conditions met, install ChildSA Policies, and configure pdp_ip1"), 1u);
}

TEST_F(TechActivation, TheFourConditionsInEveryOrderCompleteTheSetUpOnce) {
  std::vector<size_t> order = {0, 1, 2, 3};
  size_t completions = 0;
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    const auto script = goodScript();
    std::vector<nethrel::testing::Notification> shuffled;
    for (size_t i : order) shuffled.push_back(script[i]);
    shuffled.push_back(script[order.back()]);  // a repeat runs nothing twice
    fFake->setStartScript(shuffled);
    fOutcome = {};
    fDone = false;
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
    ++completions;
    run([&] {});  // the repeated notification has been delivered
    EXPECT_EQ(fLog->count("All Conditions met, install ChildSA Policies, and configure pdp_ip1"), completions);
    run([&] {
      fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                           DataContextDeactivateReason::kDataContextDeactivateDataSettings, "test");
    });
    run([&] { ASSERT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(completions, 24u);
}

TEST_F(TechActivation, ARefusedBringOnlineFailsWith503) {
  fCollocations[1].fBringOnlineError = kRadioFailure;
  fFake->setStartScript(goodScript());
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusFailToConfigInterface);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  EXPECT_EQ(fLog->count("Error bringing interface online for kDataProtocolFamilyIPv4"), 1u);
  fCollocations[1].fBringOnlineError = kNoError;
}

TEST_F(TechActivation, IPv6GoesOnlineOnceAtTheIPv6ServiceBeforeTheTimer) {
  auto clock = dispatch::TestClock::install();
  ASSERT_NO_FATAL_FAILURE(activateIPv6Alone());
  fContext->ipv6ServiceUp(IPAddress("2001:db8:1:2::5"));
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  EXPECT_EQ(fLog->count("IPv6 Interface is up with address 2001:db8:1:2::5"), 1u);
  clock->advance(std::chrono::milliseconds(10000));
  run([&] { EXPECT_EQ(fContext->getIPAddress(kDataProtocolFamilyIPv6), IPAddress("2001:db8:1:2::5")); });
  EXPECT_EQ(fLog->count("fIPv6ConfigTimer timer fired"), 0u);
}

}  // namespace
