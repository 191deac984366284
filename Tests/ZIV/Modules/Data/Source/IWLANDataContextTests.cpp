// The tunnel's data context on the scripted tunnel backend, over recording collocations and a
// driver double: its name and fields at construction, the printers, the getters, the status, the
// virtual interface of startUsing and the deactivation rules that need no tunnel.
#include "ZIV/Modules/Data/Source/IWLANDataContext.h"

#include <gtest/gtest.h>

#include "Platform/Nethrel/NethrelScripted.h"
#include "Tests/Support/LogCapture.h"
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
  bool isSimReady() override { return true; }
  bool hasImpiUser() override { return true; }
  std::string getImpiUser() override { return "user"; }
  bool isWoWSupported() override { return false; }
  void lowPowerDone(int32_t) override {}
  std::string getResolvedAddress(const std::string&, int32_t, DataContextType, bool& waiting) override {
    waiting = false;
    return {};
  }
  uint32_t getSupportedProtocolMask() override { return 3; }
  bool isIWLanOverCellularAllowed() override { return true; }
  int32_t getInternetConnectionState(DataProtocolFamily) override { return 0; }
  bool activateInternetContextForIWLan() override { return false; }
  std::string getInternetInterfaceName() override { return "pdp_ip0"; }
  void reservedHook1() override {}
  void reservedHook2() override {}
  void reservedHook3() override {}
  void activate(WirelessTechnologyList, dispatch::GroupRef) override {}
  void deactivate(WirelessTechnologyList, dispatch::GroupRef) override {}
  void dumpState() override {}

  std::vector<std::string> fCalls;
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

}  // namespace
