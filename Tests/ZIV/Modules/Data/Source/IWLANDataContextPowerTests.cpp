// A live tunnel context following the platform around it on the scripted tunnel services: Wi-Fi
// and its interfaces, low power without Wake-on-Wi-Fi, the dead-peer-detection probe and what it
// tells the keep-alive controller, data-transfer failures, the iWLAN policy, suspend and resume,
// and the state dump.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "Tests/ZIV/Modules/Data/Source/TechDriverDoubles.h"
#include "Tests/ZIV/Modules/Data/Source/TunnelContextSupport.h"

namespace {

using nethrel::testing::TunnelOp;
using wdtest::tunnel::LiveTunnel;

void setStatus(LiveTunnel& t, uint32_t status) { t.run([&] { t.fContext->setStatus_sync(status); }); }

// ---- Wi-Fi ---------------------------------------------------------------------------------------

struct WifiRow {
  const char* name;
  DataContextType transport;  // kDataContextUnknown: no tunnel brought up
  std::function<void(LiveTunnel&)> setUp;
  bool available;
  std::vector<std::string> interfaces;
  std::vector<std::string> lines;  // of handleWifiAvailable
  uint32_t status;
  int32_t reason;  // 0: not torn down
  const char* activeName;
};
void PrintTo(const WifiRow& row, std::ostream* out) { *out << row.name; }

class WifiChange : public LiveTunnel, public ::testing::WithParamInterface<WifiRow> {};

TEST_P(WifiChange, StoresTheFieldsAndReactsOnlyOverWifi) {
  const WifiRow& row = GetParam();
  if (row.transport != kDataContextUnknown) {
    ASSERT_NO_FATAL_FAILURE(bringUp(row.transport));
  }
  row.setUp(*this);
  fLog->clear();
  run([&] { fContext->handleWifiAvailable_sync(row.available, row.interfaces); });
  run([] {});
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:handleWifiAvailable"), row.lines);
  run([&] {
    EXPECT_EQ(fContext->getActiveInterfaces(), row.interfaces);
    EXPECT_EQ(fContext->getStatus(), row.status);
    if (row.reason) {
      EXPECT_EQ(fContext->getStatusReason(), row.reason);
    }
    EXPECT_EQ(fContext->getActiveInterfaceName(), row.activeName);
  });
}

const WifiRow kWifiRows[] = {
    {"OverCellularOnlyTheFieldsChange", kDataContextBB, [](LiveTunnel&) {}, false, {"wl1"},
     {"Not over wifi, ignore wifi changed to false."}, kTechStatusConnected, 0, "wl0"},
    {"WhileMoving", kDataContextTech, [](LiveTunnel& t) { setStatus(t, kTechStatusReasserting); }, false, {},
     {"in process of MOBIKE handover, ignore wifi changed to false."}, kTechStatusReasserting, 0, "wl0"},
    {"GoneWhileConnected", kDataContextTech, [](LiveTunnel& t) { t.fFake->setMobile(false); }, false, {},
     {"wifi is gone"}, kTechStatusInvalid, kNthIPSecNotifyIKEAppStatusWifiUnavailable, ""},
    {"InterfaceGoneWhileConnecting", kDataContextUnknown,
     [](LiveTunnel& t) {
       t.run([&] { ASSERT_TRUE(t.fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
     },
     true, {"wl1"},
     {"Looking for wl0 in updated interface list", "interface wl0 is gone, treat it as network down",
      "Interface wl0 is gone, clear fActiveInterfaceName"},
     kTechStatusInvalid, kNthIPSecNotifyIKEAppStatusWifiUnavailable, "wl1"},
    {"InterfaceStillListed", kDataContextTech, [](LiveTunnel&) {}, true, {"wl1", "wl0"},
     {"Looking for wl0 in updated interface list", "Interface wl0 is still present in updated interface list"},
     kTechStatusConnected, 0, "wl0"},
    {"InterfaceGoneWithoutATunnel", kDataContextUnknown, [](LiveTunnel&) {}, true, {},
     {"Looking for wl0 in updated interface list", "Interface wl0 is gone, clear fActiveInterfaceName"},
     kTechStatusInvalid, 0, ""},
    {"AnEmptyNameTakesTheFirst", kDataContextUnknown,
     [](LiveTunnel& t) { t.run([&] { t.fContext->handleWifiAvailable_sync(true, {}); }); }, true, {"wl2", "wl3"},
     {}, kTechStatusInvalid, 0, "wl2"},
};
INSTANTIATE_TEST_SUITE_P(Rows, WifiChange, ::testing::ValuesIn(kWifiRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiChange, AGoneInterfaceWhileConnectingFailsTheActivation) {
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  run([&] { fContext->handleWifiAvailable_sync(true, {"wl1"}); });
  run([] {});
  EXPECT_EQ(fLog->count("Reporting error since we are done with this context"), 1u);
  EXPECT_EQ(connectionCount("activateFailed(" + std::string(ZIVErrorString(static_cast<ZIVError>(-3))) + ", 64)"), 1u);
}

// ---- Low power -----------------------------------------------------------------------------------------

struct LowPowerRow {
  const char* name;
  DataContextType transport;  // kDataContextUnknown: no tunnel
  std::function<void(LiveTunnel&)> setUp;
};
void PrintTo(const LowPowerRow& row, std::ostream* out) { *out << row.name; }

class LowPowerKept : public LiveTunnel, public ::testing::WithParamInterface<LowPowerRow> {};

TEST_P(LowPowerKept, AnswersFalseAndKeepsTheTunnel) {
  const LowPowerRow& row = GetParam();
  if (row.transport != kDataContextUnknown) {
    ASSERT_NO_FATAL_FAILURE(bringUp(row.transport));
  }
  row.setUp(*this);
  const uint32_t status = fContext->getStatus();
  EXPECT_EQ(fContext->handleEnterLowPower(), 0);
  run([] {});
  run([&] {
    EXPECT_EQ(fContext->getStatus(), status);
    EXPECT_FALSE(fContext->isHandlingLowPower());
  });
  EXPECT_EQ(fLog->count("WoW is not supported"), 0u);
}

const LowPowerRow kLowPowerRows[] = {
    {"OverCellular", kDataContextBB, [](LiveTunnel&) {}},
    {"WithoutIMSSettings", kDataContextTech, [](LiveTunnel& t) { t.fConnection.fType = kDataConnectionMMS; }},
    {"WithoutASession", kDataContextUnknown, [](LiveTunnel&) {}},
    {"WithWakeOnWifi", kDataContextTech, [](LiveTunnel& t) { t.fDriver->fWoW = true; }},
};
INSTANTIATE_TEST_SUITE_P(Rows, LowPowerKept, ::testing::ValuesIn(kLowPowerRows),
                         [](const auto& info) { return std::string(info.param.name); });

class LowPower : public LiveTunnel {};

TEST_F(LowPower, WithoutWakeOnWifiTheAnswerComesBeforeTheTearDownAndTheDoneAfterIt) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  run([&] {
    EXPECT_EQ(fContext->handleEnterLowPower(), 1);
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnected);  // queued, not yet run
    EXPECT_EQ(fLog->count("Not possible to handover"), 0u);
  });
  EXPECT_EQ(fLog->count("WoW is not supported, treat low power mode as network disconnected"), 1u);
  run([] {});
  // Nothing takes the families over: IMS is told to de-register and the tunnel waits for it.
  EXPECT_EQ(fLog->count("Not possible to handover, tell SD to de-register"), 1u);
  EXPECT_EQ(lowPowerEvents(), (std::vector<bool>{true}));
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusSleepWithNoWoW);
    EXPECT_TRUE(fContext->isHandlingLowPower());
  });
  EXPECT_EQ(fDriver->countOf("lowPowerDone(1)"), 0u);
  run([&] {
    fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                         DataContextDeactivateReason::kDataContextDeactivateDataSettings, "test");
  });
  run([] {});
  EXPECT_EQ(fLog->count("Low Power tasks done"), 1u);
  EXPECT_EQ(fDriver->countOf("lowPowerDone(1)"), 1u);
  run([&] {
    EXPECT_FALSE(fContext->isHandlingLowPower());
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
}

TEST_F(LowPower, LeavingTellsIMSAndProbesOnlyAConnectedTunnel) {
  struct Row {
    const char* name;
    bool ims;
    bool connected;
  };
  const Row rows[] = {{"IMSConnected", true, true}, {"NotIMS", false, true}, {"IMSConnecting", true, false}};
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fConnection.fType = row.ims ? kDataConnectionIM : kDataConnectionMMS;
    setStatus(*this, row.connected ? kTechStatusConnected : kTechStatusConnecting);
    fFake->clearCalls();
    fLog->clear();
    const size_t events = lowPowerEvents().size();
    run([&] { fContext->handleExitLowPower_sync(); });
    EXPECT_EQ(fLog->count("notifify SD to exit low power mode"), row.ims ? 1u : 0u);
    EXPECT_EQ(lowPowerEvents().size(), events + (row.ims ? 1 : 0));
    if (row.ims) {
      EXPECT_FALSE(lowPowerEvents().back());
    }
    EXPECT_EQ(detailsOf(TunnelOp::kSendDPD).size(), row.connected ? 1u : 0u);
    if (fFake->pendingDpd()) {
      ASSERT_TRUE(fFake->completeDpd(true));
    }
    run([] {});
  }
  EXPECT_TRUE(keepAlive().intervalCalls().empty());  // unscheduled probes
}

// The real Wi-Fi data driver over the same contexts: its low-power completion waits for the
// tear-down that follows the de-registration.
class DriverLowPower : public LiveTunnel {
 public:
  void SetUp() override {
    LiveTunnel::SetUp();
    ProductConfiguration& config = getProductConfiguration();
    fSavedCount = config.fPdpContextCount;
    config.fPdpContextCount = 2;
    fRealDriver = TechDataDriverImpl::create(fDriverObserver, fCollocations.parent());
    fRealDriver->getQueue()->sync([] {});
    fTunnel = dynamic_cast<TechDataContextImpl*>(fRealDriver->getDataContext(1));
    ASSERT_NE(fTunnel, nullptr);
    fTunnel->getQueue()->sync([] {});  // the driver's first Wi-Fi report has arrived
    auto apn = wdtest::data::apnNamed("ims");
    apn->fAllowedProtocolMask = 1;
    fTunnelSettings = std::make_shared<wdtest::tunnel::TransportSettings>(*fTunnel, "tech", 1, kDataContextTech, apn);
    fTunnelSettings->registerObserver(&fTunnelConnection);
    onTunnel([&] {
      fTunnel->grabDataContext(fTunnelSettings);
      fTunnel->handleWifiAvailable_sync(true, {"wl0"});
      ASSERT_TRUE(fTunnel->startUsing());
    });
  }
  void TearDown() override {
    // What the context and the driver still hold queued runs before they go.
    if (fTunnel) onTunnel([] {});
    if (fRealDriver) fRealDriver->getQueue()->sync([] {});
    fTunnelSettings->unregisterObserver(&fTunnelConnection);
    fTunnel = nullptr;
    wdtest::data::releaseOnItsQueue(fRealDriver);
    fTunnelSettings.reset();
    getProductConfiguration().fPdpContextCount = fSavedCount;
    LiveTunnel::TearDown();
  }
  void onTunnel(const std::function<void()>& work) { fTunnel->getQueue()->sync(work); }

  wdtest::data::TechDriverObserver fDriverObserver;
  std::shared_ptr<TechDataDriverImpl> fRealDriver;
  TechDataContextImpl* fTunnel = nullptr;
  std::shared_ptr<wdtest::tunnel::TransportSettings> fTunnelSettings;
  wdtest::data::RecordingSettingsObserver fTunnelConnection{"IMS", kDataConnectionIM, fConnectionQueue};
  uint32_t fSavedCount = 0;
};

TEST_F(DriverLowPower, TheCompletionComesOnlyAfterTheTearDownThatFollowsTheDeregistration) {
  fFake->setStartScript(goodScript());
  onTunnel([&] { ASSERT_TRUE(fTunnel->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_TRUE(fLog->waitFor("installIPSecConnection good for")) << dumpLog();
  onTunnel([&] { ASSERT_EQ(fTunnel->getStatus(), kTechStatusConnected); });
  std::atomic<int> completions{0};
  fRealDriver->getQueue()->sync([&] { fRealDriver->enterLowPower([&](bool ok) { completions += ok ? 1 : 100; }); });
  ASSERT_TRUE(fLog->waitFor("Not possible to handover, tell SD to de-register")) << dumpLog();
  onTunnel([] {});
  EXPECT_EQ(completions.load(), 0);
  EXPECT_EQ(lowPowerEvents(), (std::vector<bool>{true}));
  // IMS de-registers and lets its connection go.
  fTunnel->deactivateDataContext(kDataProtocolFamilyAny,
                                 DataContextDeactivateReason::kDataContextDeactivateDataSettings, "test");
  ASSERT_TRUE(fLog->waitFor("Calling Low Power call back")) << dumpLog();
  onTunnel([] {});  // the completion runs in the same block, after that line
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(fLog->count("Low Power tasks done"), 1u);
  onTunnel([&] { EXPECT_EQ(fTunnel->getStatus(), kTechStatusInvalid); });
}

// ---- Keep-alive ------------------------------------------------------------------------------------------

struct KeepAliveRow {
  const char* name;
  const char* carrierKeys;  // added to the carrier's tech settings
  bool scheduled;
  std::function<void(LiveTunnel&)> answer;
  const char* detail;  // the probe's retries and timeout, null when none is sent
  std::vector<std::string> intervalCalls;
};
void PrintTo(const KeepAliveRow& row, std::ostream* out) { *out << row.name; }

class KeepAlive : public LiveTunnel, public ::testing::WithParamInterface<KeepAliveRow> {};

TEST_P(KeepAlive, ProbesWithTheCarrierNumbersAndTellsTheSchedulerOnce) {
  const KeepAliveRow& row = GetParam();
  setCarrierTech(std::string("<key>SupportOverCell</key><true/>") + row.carrierKeys);
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  row.answer(*this);
  run([] {});
  run([] {});
  if (row.detail) {
    EXPECT_EQ(detailsOf(TunnelOp::kSendDPD), (std::vector<std::string>{row.detail}));
    EXPECT_EQ(fLog->count("sending keep alive\n."), 1u);
  } else {
    EXPECT_TRUE(detailsOf(TunnelOp::kSendDPD).empty());
  }
  EXPECT_EQ(keepAlive().intervalCalls(), row.intervalCalls);
  run([&] { EXPECT_FALSE(fContext->isWaitingForKeepAlive()); });
}

void probe(LiveTunnel& t, bool scheduled) { t.run([&] { t.fContext->sendKeepAlive_sync(scheduled); }); }
void silentPeer(LiveTunnel& t) {
  ASSERT_TRUE(t.fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusDisconnected, 2001)));
}

const KeepAliveRow kKeepAliveRows[] = {
    {"DefaultNumbers", "", true,
     [](LiveTunnel& t) {
       probe(t, true);
       ASSERT_TRUE(t.fFake->completeDpd(true));
     },
     "4x5000", {"grow(1)"}},
    {"CarrierNumbers",
     "<key>PCKeepAliveMaxRetries</key><integer>2</integer>"
     "<key>PCKeepAliveRetryTimeoutMilliSeconds</key><integer>1000</integer>",
     true,
     [](LiveTunnel& t) {
       probe(t, true);
       ASSERT_TRUE(t.fFake->completeDpd(true));
     },
     "2x1000", {"grow(1)"}},
    {"UnscheduledSuccessTellsNothing", "", false,
     [](LiveTunnel& t) {
       probe(t, false);
       ASSERT_TRUE(t.fFake->completeDpd(true));
     },
     "4x5000", {}},
    {"FailureShrinks", "", false,
     [](LiveTunnel& t) {
       probe(t, false);
       ASSERT_TRUE(t.fFake->completeDpd(false));
     },
     "4x5000", {"shrink(1)"}},
    {"FailureThenDisconnectedShrinkOnce", "", true,
     [](LiveTunnel& t) {
       probe(t, true);
       ASSERT_TRUE(t.fFake->completeDpd(false));
       t.run([] {});
       silentPeer(t);
     },
     "4x5000", {"shrink(1)"}},
    {"DisconnectedThenFailureShrinkOnce", "", true,
     [](LiveTunnel& t) {
       probe(t, true);
       silentPeer(t);
       t.run([] {});
       t.fFake->completeDpd(false);  // the ended session delivers nothing more
     },
     "4x5000", {"shrink(1)"}},
    {"OutsideConnectedNothingIsSent", "", true,
     [](LiveTunnel& t) {
       setStatus(t, kTechStatusReasserting);
       probe(t, true);
     },
     nullptr, {}},
};
INSTANTIATE_TEST_SUITE_P(Rows, KeepAlive, ::testing::ValuesIn(kKeepAliveRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeepAlive, ADataTransferFailureLogsTheInterfaceAndProbes) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  fContext->processDataTransferFailure();
  ASSERT_TRUE(fLog->waitFor("sending keep alive\n."));
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:processDataTransferFailure"),
            (std::vector<std::string>{"pdp=1, interface=pdp_ip1"}));
  run([] {});
  EXPECT_EQ(detailsOf(TunnelOp::kSendDPD), (std::vector<std::string>{"4x5000"}));
}

// ---- Policy --------------------------------------------------------------------------------------------

struct PolicyRow {
  const char* name;
  uint32_t mask;
  bool allowed;
  uint32_t status;
  bool tornDown;
};
void PrintTo(const PolicyRow& row, std::ostream* out) { *out << row.name; }

class PolicyChange : public LiveTunnel, public ::testing::WithParamInterface<PolicyRow> {};

TEST_P(PolicyChange, TakesDownOnlyALiveTunnelOfAnAffectedType) {
  const PolicyRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  setStatus(*this, row.status);
  run([&] { fContext->iWLanPolicyChanged_sync(row.mask, row.allowed); });
  run([] {});
  EXPECT_EQ(fLog->count("iWLan policy changed to not allowed, treat it as network disconnected"),
            row.tornDown ? 1u : 0u);
  run([&] {
    if (row.tornDown) {
      EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusPolicyNotAllowed);
      EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
    } else {
      EXPECT_EQ(fContext->getStatus(), row.status);
    }
  });
}

constexpr uint32_t kIMSMask = 1u << kDataConnectionIM;
constexpr uint32_t kMMSMask = 1u << kDataConnectionMMS;
const PolicyRow kPolicyRows[] = {{"Allowed", kIMSMask, true, kTechStatusConnected, false},
                                 {"NoSharedType", kMMSMask, false, kTechStatusConnected, false},
                                 {"Connecting", kIMSMask | kMMSMask, false, kTechStatusConnecting, true},
                                 {"Connected", kIMSMask, false, kTechStatusConnected, true},
                                 {"Reasserting", kIMSMask, false, kTechStatusReasserting, true}};
INSTANTIATE_TEST_SUITE_P(Rows, PolicyChange, ::testing::ValuesIn(kPolicyRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Suspend and resume ------------------------------------------------------------------------------

class Suspension : public LiveTunnel {};

TEST_F(Suspension, SuspendTakesTheFamiliesOfflineAndResumeBringsThemBack) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  run([&] { fContext->suspendDataContext_sync(); });
  run([&] { EXPECT_FALSE(fContext->fIsActivatedV4); });
  EXPECT_EQ(collocationCount("postPdpContextStateChangeNotification(iwlan suspend, false, false)"), 1u);
  run([&] { fContext->resumeDataContext_sync(); });
  run([&] {
    EXPECT_TRUE(fContext->fIsActivatedV4);
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnected);
  });
  EXPECT_EQ(fLog->count("Error bringing interface online"), 0u);
}

TEST_F(Suspension, BothFamiliesGoOfflineAndComeBackIPv4First) {
  auto apn = wdtest::data::apnNamed("ims");
  apn->fAllowedProtocolMask = 3;
  fSettings->setAPN(apn);
  using namespace nethrel::testing;
  fFake->setStartScript({status(0, nethrel::kNthNotifyStatusConnected),
                         ikeConfiguration({{"AssignedIPv4Address", "192.0.2.2", ""},
                                           {"AssignedIPv6Address", "2001:db8:1:2::99", "ffff:ffff:ffff:ffff::"}}),
                         childConfiguration(1, {"IPv4 0.0.0.0 255.255.255.255"}, {"IPv4 0.0.0.0 255.255.255.255"}),
                         status(1, nethrel::kNthNotifyStatusConnected)});
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4v6, "test", "", false)); });
  ASSERT_TRUE(fLog->waitFor("Timer:IPv6 Configuration timer created interval 10000")) << dumpLog();
  fContext->ipv6ServiceUp(IPAddress("2001:db8:1:2::5"));
  ASSERT_TRUE(fLog->waitFor("installIPSecConnection good for")) << dumpLog();
  run([&] {
    ASSERT_TRUE(fContext->fIsActivatedV4);
    ASSERT_TRUE(fContext->fIsActivatedV6);
    fContext->suspendDataContext_sync();
    EXPECT_FALSE(fContext->fIsActivatedV4);
    EXPECT_FALSE(fContext->fIsActivatedV6);
    fContext->resumeDataContext_sync();
    EXPECT_TRUE(fContext->fIsActivatedV4);
    EXPECT_TRUE(fContext->fIsActivatedV6);
  });
  EXPECT_EQ(collocation().fResumed, (std::vector<DataProtocolFamily>{kDataProtocolFamilyIPv4, kDataProtocolFamilyIPv6}));
}

TEST_F(Suspension, SuspendOutsideConnectedChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  setStatus(*this, kTechStatusConnecting);
  run([&] { fContext->suspendDataContext_sync(); });
  run([&] { EXPECT_TRUE(fContext->fIsActivatedV4); });
  EXPECT_EQ(collocationCount("postPdpContextStateChangeNotification(iwlan suspend, false, false)"), 0u);
}

TEST_F(Suspension, AFailedResumeDeactivatesTheContext) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  run([&] { fContext->suspendDataContext_sync(); });
  collocation().fResumeError = kRadioFailure;
  fLog->clear();
  run([&] { fContext->resumeDataContext_sync(); });
  run([] {});
  const std::string expected = std::string("Error bringing interface online for kDataProtocolFamilyIPv4 err ") +
                               ZIVErrorString(kRadioFailure) + "(" + std::to_string(static_cast<int>(kRadioFailure)) +
                               ")";
  EXPECT_EQ(fLog->count(expected), 1u) << dumpLog();
  EXPECT_EQ(fLog->count("for kDataProtocolFamilyAny reason kDataContextDeactivateRequestedByOtherSettings"), 1u);
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid); });
}

// ---- State dump --------------------------------------------------------------------------------------

TEST_F(Suspension, TheDumpFollowsTheBaseWithTheTunnelsLines) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  fLog->clear();
  run([&] { fContext->dump(); });
  const std::vector<std::string> expected = {
      "TechContext:1:",
      "\tfActiveDataSettings=" + fSettings->getName() + ", fPendingDataSettings=NULL",
      std::string("\tfLastActivateError=") + ZIVErrorString(kNoError) + ", fActivateErrorCount=0",
      "\tfStatus=kNthIPSecNotifyIKEStatusConnected",
      "\tfInDNSResolving=false",
      "\tfIPV4Address=192.0.2.2, fIPV4NetMask=255.255.255.0, fIPV4Dns[0]=192.0.2.53, fIPV4Dns[1]=0.0.0.0",
      "\tfIPV6Address=0.0.0.0, fIPV6NetMask=0.0.0.0, fIPV6Dns[0]=0.0.0.0, fIPV6Dns[1]=0.0.0.0",
      "\tfWiFiAvailable=true, fWaitingForKeepAliveReponse=false, fInDisconnectingHandover=false, "
      "fInHandlingLowPower=false",
      "\tfActiveInterfaceName=wl0, fActiveInterfaces={wl0,wl1}"};
  EXPECT_EQ(fLog->textsOf("DATA:"), expected);
  for (const auto& line : fLog->linesOf("DATA:")) {
    EXPECT_EQ(static_cast<int>(line.level), 40);
  }
}

}  // namespace
