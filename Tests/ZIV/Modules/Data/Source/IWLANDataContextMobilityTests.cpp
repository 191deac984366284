// A live tunnel moving between Wi-Fi and the cellular Internet connection by MOBIKE on the
// scripted tunnel services: the decision, the move with its revert and its one metric (read back
// from the real local metrics service), the reactions to a lost transport and the hand-over hooks
// of the data layer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Tests/ZIV/Modules/Data/Source/TunnelContextSupport.h"
#include "ZIV/Modules/Data/Includes/DataConnection.h"

namespace {

using nethrel::testing::TunnelOp;
using wdtest::tunnel::LiveTunnel;
using wdtest::tunnel::mobikeMetrics;

const char* const kSAMigrationFailed = "kNthIPSecNotifyIKEStatusReasonInternalSAMigrationFailed";

// ---- isMOBIKEPossibleTo ------------------------------------------------------------------------

struct PossibleRow {
  const char* name;
  DataContextType transport;
  std::function<void(LiveTunnel&)> setUp;
  DataContextType target;
  bool answer;
  bool possible;
  const char* line;  // null: nothing logged
};
void PrintTo(const PossibleRow& row, std::ostream* out) { *out << row.name; }

class MobikePossible : public LiveTunnel, public ::testing::WithParamInterface<PossibleRow> {};

TEST_P(MobikePossible, AnswersAndLogsTheFirstRuleThatDecides) {
  const PossibleRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(row.transport));
  row.setUp(*this);
  fLog->clear();
  bool possible = !row.possible;
  bool answer = !row.answer;
  run([&] { answer = fContext->isMOBIKEPossibleTo(row.target, possible); });
  EXPECT_EQ(answer, row.answer);
  EXPECT_EQ(possible, row.possible);
  const auto lines = fLog->textsOf("DATA:TechContext:1:isMOBIKEPossibleTo");
  if (row.line)
    EXPECT_EQ(lines, (std::vector<std::string>{row.line}));
  else
    EXPECT_TRUE(lines.empty()) << lines.front();
}

const PossibleRow kPossibleRows[] = {
    {"InternetSettings", kDataContextTech, [](LiveTunnel& t) { t.fConnection.fType = kDataConnectionInternet; },
     kDataContextBB, false, false, "iWLan over Cell is not supported"},
    {"CellularRefusedByTheDriver", kDataContextTech, [](LiveTunnel& t) { t.fDriver->fOverCellular = false; },
     kDataContextBB, false, false, "iWLan over Cell is not supported"},
    {"SameTransport", kDataContextTech, [](LiveTunnel&) {}, kDataContextTech, true, false,
     "iWLan tunnel is already on kDataContextTech, no need to handover."},
    {"NoSwitchOver", kDataContextTech,
     [](LiveTunnel& t) {
       auto apn = wdtest::data::apnNamed("ims");
       apn->fAllowedProtocolMask = 1;
       t.fSettings->setAPN(apn);
     },
     kDataContextBB, false, false, "switch over is not supported on this context"},
    {"NoSession", kDataContextTech, [](LiveTunnel& t) { t.run([&] { t.fContext->invalidateSession_sync(true); }); },
     kDataContextBB, false, false, "No active iWLan session to do MOBIKE handover"},
    {"Connecting", kDataContextTech,
     [](LiveTunnel& t) { t.run([&] { t.fContext->setStatus_sync(kTechStatusConnecting); }); }, kDataContextBB, false,
     false, "context is in kNthIPSecNotifyIKEStatusConnecting state, cannot do MOBIKE."},
    {"NotMobile", kDataContextTech, [](LiveTunnel& t) { t.fFake->setMobile(false); }, kDataContextBB, false, false,
     "MOBIKE is not supported on this session"},
    {"ToWifi", kDataContextBB, [](LiveTunnel&) {}, kDataContextTech, true, true, nullptr},
    {"ToWifiWithoutWifi", kDataContextBB,
     [](LiveTunnel& t) { t.run([&] { t.fContext->handleWifiAvailable_sync(false, {}); }); }, kDataContextTech, false,
     false, "No Wifi to MOBIKE handover to kDataContextTech"},
    {"ToCellular", kDataContextTech, [](LiveTunnel&) {}, kDataContextBB, true, true, nullptr},
    {"ToCellularInternetIdle", kDataContextTech, [](LiveTunnel& t) { t.fDriver->fInternetState = 0; },
     kDataContextBB, true, true, nullptr},
    {"ToCellularWithoutInternet", kDataContextTech, [](LiveTunnel& t) { t.fDriver->fInternetState = -3; },
     kDataContextBB, false, false, "Internet Connection not available to MOBIKE handover to kDataContextBB"},
    {"ToCellularInternetActivating", kDataContextTech, [](LiveTunnel& t) { t.fDriver->fInternetState = 1; },
     kDataContextBB, false, false, "Internet Connection not available to MOBIKE handover to kDataContextBB"},
};
INSTANTIATE_TEST_SUITE_P(Rows, MobikePossible, ::testing::ValuesIn(kPossibleRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The move ------------------------------------------------------------------------------------

class Mobike : public LiveTunnel {};

TEST_F(Mobike, OutsideConnectedOrToTheSameTransportNothingStarts) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  run([&] {
    EXPECT_FALSE(fContext->mOBIKEHandoverTo_sync(kDataContextTech, "iRat"));
    fContext->setStatus_sync(kTechStatusConnecting);
    EXPECT_FALSE(fContext->mOBIKEHandoverTo_sync(kDataContextBB, "iRat"));
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnecting);
  });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:mOBIKEHandoverTo"),
            (std::vector<std::string>{"iWLan tunnel is already on kDataContextTech, no need to handover.",
                                      "context is not in kNthIPSecNotifyIKEStatusConnected state, cannot do MOBIKE."}));
  EXPECT_TRUE(detailsOf(TunnelOp::kInitiateMOBIKE).empty());
}

// There and back: to cellular with a data service, to Wi-Fi ("wl0", the tracked name) without.
TEST_F(Mobike, ASuccessfulMoveChangesTheTransportAndLeavesOneMetric) {
  auto clock = dispatch::TestClock::install();
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  const size_t before = mobikeMetrics().size();
  struct Leg {
    DataContextType from, to;
    const char* outgoing;
    bool withService;
    int64_t elapsedMs;
  };
  const Leg legs[] = {{kDataContextTech, kDataContextBB, "pdp_ip0", true, 1234},
                      {kDataContextBB, kDataContextTech, "wl0", false, 50}};
  size_t done = 0;
  for (const Leg& leg : legs) {
    SCOPED_TRACE(asString(leg.to));
    wdtest::tunnel::tunnelRadio().fWithService = leg.withService;
    fFake->clearCalls();
    fConnection.fCalls.clear();
    fCollocations[1].fCalls.clear();
    bool answer = false;
    run([&] { answer = fContext->mOBIKEHandoverTo_sync(leg.to, "iRat"); });
    ASSERT_TRUE(answer) << dumpLog();
    run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusReasserting); });
    EXPECT_EQ(detailsOf(TunnelOp::kInitiateMOBIKE), (std::vector<std::string>{std::string(leg.outgoing) + " 4x2500"}));
    clock->advance(std::chrono::milliseconds(leg.elapsedMs));
    ASSERT_TRUE(fFake->completeMobike(true));
    ASSERT_TRUE(fLog->waitFor("Mobike handover result metric submitted. success: 1", ++done)) << dumpLog();
    const std::string moved = std::string("MOBIKE handover from ") + asString(leg.from) + " to " + asString(leg.to) +
                              " succeeded.";
    EXPECT_EQ(fLog->count(moved), 1u);
    run([&] { EXPECT_EQ(fContext->getTransportType(), leg.to); });
    EXPECT_EQ(detailsOf(TunnelOp::kSetDelegateInterface), (std::vector<std::string>{leg.outgoing}));
    EXPECT_EQ(connectionCount("mobikeDone"), 1u);
    EXPECT_EQ(fCollocations[1].fCalls,
              (std::vector<std::string>{std::string("postPdpContextStateChangeNotification(MOBIKE handover to ") +
                                        asString(leg.to) + ", false, false)"}));
    const auto metrics = mobikeMetrics();
    ASSERT_EQ(metrics.size(), before + done);
    const auto& m = metrics.back();
    EXPECT_EQ(m.a(), 1);
    EXPECT_EQ(m.text(), "iRat");
    EXPECT_EQ(m.b(), static_cast<int>(leg.from));
    EXPECT_EQ(m.c(), static_cast<int>(leg.to));
    EXPECT_EQ(m.d(), 1);
    EXPECT_FALSE(m.has_o());
    EXPECT_EQ(m.e(), leg.elapsedMs);
    EXPECT_EQ(m.g(), leg.withService);
    EXPECT_EQ(m.h(), leg.withService ? 7 : -1);
    // The session's "connected" ends the move.
    ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusConnected)));
    ASSERT_TRUE(fLog->waitFor("Back to connected from MOBIKE handover.", done));
    run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusConnected); });
  }
}

struct FailureRow {
  const char* name;
  int32_t reasonCode;
  const char* failureName;
  bool revertSucceeds;
};
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class MobikeFailure : public LiveTunnel, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(MobikeFailure, RevertsOnceWithoutASecondMetric) {
  const FailureRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  const size_t before = mobikeMetrics().size();
  run([&] { ASSERT_TRUE(fContext->mOBIKEHandoverTo_sync(kDataContextBB, "iRat")); });
  ASSERT_TRUE(fFake->completeMobike(false, row.reasonCode));
  ASSERT_TRUE(fLog->waitFor("Mobike handover result metric submitted. success: 0")) << dumpLog();
  EXPECT_EQ(fLog->count("MOBIKE handover response data: "), 1u);
  EXPECT_EQ(fLog->count("MOBIKE handover from kDataContextTech to kDataContextBB failed, MOBIKE back to "
                        "kDataContextTech."),
            1u);
  EXPECT_EQ(detailsOf(TunnelOp::kInitiateMOBIKE), (std::vector<std::string>{"pdp_ip0 4x2500", "wl0 4x2500"}));
  EXPECT_EQ(fLog->count("Revert back after MOBIKE failure"), 0u);  // a reason, not a line
  auto metrics = mobikeMetrics();
  ASSERT_EQ(metrics.size(), before + 1);
  EXPECT_EQ(metrics.back().d(), 0);
  EXPECT_EQ(metrics.back().o(), row.failureName);
  EXPECT_EQ(connectionCount("mobikeDone"), 1u);

  ASSERT_TRUE(fFake->completeMobike(row.revertSucceeds, 3007));
  if (row.revertSucceeds) {
    ASSERT_TRUE(fLog->waitFor("Recovered from MOBIKE failure, back to kDataContextTech now")) << dumpLog();
    run([&] { EXPECT_EQ(fContext->getTransportType(), kDataContextTech); });
    EXPECT_EQ(connectionCount("mobikeDone"), 2u);
  } else {
    ASSERT_TRUE(fLog->waitFor("Trying to revert back to kDataContextTech from MOBIKE failure, but still failed, "
                              "disconnect"))
        << dumpLog();
    run([&] {
      EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusSetupFailure);
      EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
    });
  }
  run([] {});
  EXPECT_EQ(mobikeMetrics().size(), before + 1);
}

const FailureRow kFailureRows[] = {
    {"MigrationFailedThenRecovered", nethrel::kNthReasonMigrationFailed, kSAMigrationFailed, true},
    {"NoReasonThenRevertFails", -1, "Unknown NthIPStatus(-1)", false},
};
INSTANTIATE_TEST_SUITE_P(Rows, MobikeFailure, ::testing::ValuesIn(kFailureRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mobike, AnImmediateRefusalIsASessionDownWithItsCodeAndAMetric) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  const size_t before = mobikeMetrics().size();
  fFake->refuseNext(TunnelOp::kInitiateMOBIKE);
  run([&] { EXPECT_FALSE(fContext->mOBIKEHandoverTo_sync(kDataContextBB, "iRat")); });
  EXPECT_EQ(fLog->count("NthIPSecIKEInitiateMOBIKE to kDataContextBB failed, session got disconnected."), 1u);
  ASSERT_TRUE(fLog->waitFor("Mobike handover result metric submitted. success: 0"));
  const auto metrics = mobikeMetrics();
  ASSERT_EQ(metrics.size(), before + 1);
  EXPECT_EQ(metrics.back().o(), "kNthIPSecNotifyIKEStatusReasonInternalIKESessionMissing");
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), nethrel::kNthReasonSessionMissing);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  EXPECT_EQ(connectionCount("networkDisconnect(1, 6, 38)"), 1u);
}

TEST_F(Mobike, ToCellularWaitsForTheInternetContextAndIgnoresItGoingDown) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  fDriver->fWaitForInternet = true;
  run([&] { EXPECT_TRUE(fContext->mOBIKEHandoverTo_sync(kDataContextBB, "iRat")); });
  run([&] {
    EXPECT_EQ(fContext->getStatus(), kTechStatusReasserting);
    EXPECT_TRUE(fContext->isWaitingForInternet());
  });
  EXPECT_EQ(fDriver->countOf("activateInternetContextForIWLan"), 1u);
  EXPECT_TRUE(detailsOf(TunnelOp::kInitiateMOBIKE).empty());
  // Still on Wi-Fi: the Internet context going down concerns nothing yet.
  run([&] { fContext->handleInternetDeactivated_sync(); });
  EXPECT_EQ(fLog->count("Not over Cellular, ignore Internet deactivated event."), 1u);
  fContext->handleInternetActivated();
  ASSERT_TRUE(fLog->waitFor("Starting MOBIKE handover to kDataContextBB")) << dumpLog();
  run([] {});
  EXPECT_EQ(detailsOf(TunnelOp::kInitiateMOBIKE), (std::vector<std::string>{"pdp_ip0 4x2500"}));
  ASSERT_TRUE(fFake->completeMobike(true));
  ASSERT_TRUE(fLog->waitFor("Mobike handover result metric submitted. success: 1"));
  EXPECT_EQ(mobikeMetrics().back().text(), "iRat");
}

TEST_F(Mobike, OnCellularTheInternetContextGoingDownIsIgnoredWhileMoving) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextBB));
  run([&] {
    ASSERT_TRUE(fContext->mOBIKEHandoverTo_sync(kDataContextTech, "iRat"));
    fContext->handleInternetDeactivated_sync();
    EXPECT_EQ(fContext->getStatus(), kTechStatusReasserting);
  });
  EXPECT_EQ(fLog->count("in process of MOBIKE handover, ignore Internet deactivated event."), 1u);
}

// A move that never reaches the session ends: connected again, the settings told that it did not
// succeed, and down with the loss's reason when it answered a lost transport.
struct UnstartedRow {
  const char* name;
  DataContextType transport;
  std::function<void(LiveTunnel&)> steps;
  const char* line;
  uint32_t status;
  int32_t reason;  // 0: the tunnel stays
};
void PrintTo(const UnstartedRow& row, std::ostream* out) { *out << row.name; }

class UnstartedMobike : public LiveTunnel, public ::testing::WithParamInterface<UnstartedRow> {};

TEST_P(UnstartedMobike, EndsTheMoveInsteadOfStayingReasserting) {
  const UnstartedRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(row.transport));
  row.steps(*this);
  ASSERT_TRUE(fLog->waitFor(row.line)) << dumpLog();
  run([] {});
  run([&] {
    EXPECT_EQ(fContext->getStatus(), row.status);
    if (row.reason) {
      EXPECT_EQ(fContext->getStatusReason(), row.reason);
    }
  });
  if (row.reason == 0) {
    EXPECT_EQ(connectionCount("mobikeDone"), 1u);
  }
}

const UnstartedRow kUnstartedRows[] = {
    {"ToCellularWithoutItsName", kDataContextTech,
     [](LiveTunnel& t) {
       t.fDriver->fInternetName.clear();
       t.run([&] { EXPECT_FALSE(t.fContext->mOBIKEHandoverTo_sync(kDataContextBB, "iRat")); });
     },
     "Cannot find outgoing interface for kDataContextBB", kTechStatusConnected, 0},
    {"RevertWithoutTheCellularName", kDataContextBB,
     [](LiveTunnel& t) {
       t.run([&] { ASSERT_TRUE(t.fContext->mOBIKEHandoverTo_sync(kDataContextTech, "iRat")); });
       t.fDriver->fInternetName.clear();
       ASSERT_TRUE(t.fFake->completeMobike(false, nethrel::kNthReasonMigrationFailed));
     },
     "Trying to revert back to kDataContextBB from MOBIKE failure, but still failed, disconnect",
     kTechStatusInvalid, kNthIPSecNotifyIKEAppStatusSetupFailure},
    {"AfterTheInternetContextWithoutItsName", kDataContextTech,
     [](LiveTunnel& t) {
       t.fDriver->fWaitForInternet = true;
       t.run([&] { t.fContext->handleWifiAvailable_sync(false, {}); });  // lost: to cellular
       t.fDriver->fInternetName.clear();
       t.fContext->handleInternetActivated();
     },
     "Cannot find outgoing interface for kDataContextBB", kTechStatusInvalid,
     kNthIPSecNotifyIKEAppStatusWifiUnavailable},
};
INSTANTIATE_TEST_SUITE_P(Rows, UnstartedMobike, ::testing::ValuesIn(kUnstartedRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mobike, NoInternetContextForThirtySecondsAfterLosingWifiTakesTheTunnelDown) {
  auto clock = dispatch::TestClock::install();
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  fDriver->fWaitForInternet = true;
  run([&] { fContext->handleWifiAvailable_sync(false, {}); });
  ASSERT_TRUE(fLog->waitFor("Timer:Internet wait timer created interval 30000")) << dumpLog();
  clock->advance(std::chrono::milliseconds(29999));
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusReasserting); });
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(fLog->waitFor("Internet context did not come up, end the MOBIKE handover")) << dumpLog();
  run([] {});
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusWifiUnavailable);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  EXPECT_TRUE(detailsOf(TunnelOp::kInitiateMOBIKE).empty());
}

// ---- Through the data layer -------------------------------------------------------------------------

// A connection on the tunnel's settings, as the data service makes it for IMS.
class ChainConnection : public DataConnection {
 public:
  explicit ChainConnection(DataConnectionObserver& observer) : DataConnection(observer, "Chain", kDataConnectionIM) {}
  using DataConnection::fCurrentDataContextType;
};

class MobikeChain : public LiveTunnel {
 public:
  void TearDown() override {
    fObserver.run([&] {
      bool changed = false;
      fChain.setDataSettings(kDataContextTech, nullptr, changed);
    });
    LiveTunnel::TearDown();
  }
  bool switchOver(DataContextType target) {
    bool answer = false;
    fObserver.run([&] {
      bool changed = false;
      fChain.setDataSettings(kDataContextTech, fSettings, changed);
      fChain.fCurrentDataContextType = kDataContextTech;
      answer = fChain.switchOverTo(target, "iRatReasonCode: 2");
    });
    return answer;
  }
  wdtest::data::TestConnectionObserver fObserver;
  ChainConnection fChain{fObserver};
};

TEST_F(MobikeChain, TheConnectionsReasonReachesTheMoveAndTheSameTransportEndsInTheDiscardStep) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  EXPECT_FALSE(switchOver(kDataContextTech));
  run([] {});
  EXPECT_EQ(fLog->count("Try to MOBIKE handover"), 0u);
  EXPECT_EQ(fLog->count("iWLan tunnel is already on kDataContextTech, no need to handover."), 1u);
  EXPECT_TRUE(detailsOf(TunnelOp::kInitiateMOBIKE).empty());

  EXPECT_TRUE(switchOver(kDataContextBB));
  ASSERT_TRUE(fLog->waitFor("Starting MOBIKE handover to kDataContextBB")) << dumpLog();
  EXPECT_EQ(fLog->count("Try to MOBIKE handover to kDataContextBB"), 1u);
  run([] {});
  ASSERT_TRUE(fFake->completeMobike(true));
  ASSERT_TRUE(fLog->waitFor("Mobike handover result metric submitted. success: 1")) << dumpLog();
  EXPECT_EQ(mobikeMetrics().back().text(), "iRatReasonCode: 2");
  EXPECT_EQ(fLog->textsOf("DATA:Connection:Chain:handleDataSettingsMOBIKEDone"),
            (std::vector<std::string>{"MOBIKE handover succeeded."}));
}

// ---- Losing a transport ------------------------------------------------------------------------------

struct LossRow {
  const char* name;
  DataContextType transport;
  std::function<void(LiveTunnel&)> steps;
  std::vector<std::string> lines;  // of handleTransportationLost and handleInternetDeactivated, in order
  uint32_t status;
  int32_t reason;           // 0: not torn down
  const char* mobikeDetail;  // the MOBIKE asked, or null
};
void PrintTo(const LossRow& row, std::ostream* out) { *out << row.name; }

class TransportLoss : public LiveTunnel, public ::testing::WithParamInterface<LossRow> {};

TEST_P(TransportLoss, MovesTheTunnelOrTakesItDownWithTheLossReason) {
  const LossRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(row.transport));
  row.steps(*this);
  run([] {});
  std::vector<std::string> lines;
  for (const auto& l : fLog->lines())
    if (l.name == "DATA:TechContext:1:handleTransportationLost" ||
        l.name == "DATA:TechContext:1:handleInternetDeactivated")
      lines.push_back(l.text);
  EXPECT_EQ(lines, row.lines);
  run([&] {
    EXPECT_EQ(fContext->getStatus(), row.status);
    if (row.reason) {
      EXPECT_EQ(fContext->getStatusReason(), row.reason);
    }
  });
  if (row.mobikeDetail)
    EXPECT_EQ(detailsOf(TunnelOp::kInitiateMOBIKE), (std::vector<std::string>{row.mobikeDetail}));
  else
    EXPECT_TRUE(detailsOf(TunnelOp::kInitiateMOBIKE).empty());
}

void lose(LiveTunnel& t, DataContextType lost) { t.run([&] { t.fContext->handleTransportationLost_sync(lost); }); }

const LossRow kLossRows[] = {
    {"WifiLostMovesToCellular", kDataContextTech, [](LiveTunnel& t) { lose(t, kDataContextTech); },
     {"Lost data transport on kDataContextTech"}, kTechStatusReasserting, 0, "pdp_ip0 4x2500"},
    {"AlreadyOnTheOther", kDataContextBB, [](LiveTunnel& t) { lose(t, kDataContextTech); },
     {"Lost data transport on kDataContextTech",
      "Lost data transport on kDataContextTech, but already on transport type kDataContextBB."},
     kTechStatusConnected, 0, nullptr},
    {"WifiLostWithoutMobike", kDataContextTech,
     [](LiveTunnel& t) {
       t.fFake->setMobile(false);
       lose(t, kDataContextTech);
     },
     {"Lost data transport on kDataContextTech"}, kTechStatusInvalid, kNthIPSecNotifyIKEAppStatusWifiUnavailable,
     nullptr},
    {"CellularLostWithoutWifi", kDataContextBB,
     [](LiveTunnel& t) {
       t.run([&] { t.fContext->handleWifiAvailable_sync(false, {}); });
       lose(t, kDataContextBB);
     },
     {"Lost data transport on kDataContextBB"}, kTechStatusInvalid, 511, nullptr},
    {"InternetDownOverWifi", kDataContextTech,
     [](LiveTunnel& t) { t.run([&] { t.fContext->handleInternetDeactivated_sync(); }); },
     {"Not over Cellular, ignore Internet deactivated event."}, kTechStatusConnected, 0, nullptr},
    {"InternetDownOverCellularMovesToWifi", kDataContextBB,
     [](LiveTunnel& t) { t.run([&] { t.fContext->handleInternetDeactivated_sync(); }); },
     {"Internet Context down", "Lost data transport on kDataContextBB"}, kTechStatusReasserting, 0,
     "wl0 4x2500"},
    {"InternetDownWhileConnectingOverCellular", kDataContextBB,
     [](LiveTunnel& t) {
       t.run([&] {
         t.fContext->setStatus_sync(kTechStatusConnecting);
         t.fContext->handleInternetDeactivated_sync();
       });
     },
     {"Internet Context down", "Lost data transport on kDataContextBB"}, kTechStatusInvalid, 511, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Rows, TransportLoss, ::testing::ValuesIn(kLossRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct DisallowRow {
  const char* name;
  DataContextType transport;
  std::function<void(LiveTunnel&)> setUp;
  bool allowed;
  const char* line;  // null: nothing logged
  bool tornDown;
};
void PrintTo(const DisallowRow& row, std::ostream* out) { *out << row.name; }

class Disallowing : public LiveTunnel, public ::testing::WithParamInterface<DisallowRow> {};

TEST_P(Disallowing, TakesOnlyALiveIMSTunnelOverCellularDown) {
  const DisallowRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(row.transport));
  row.setUp(*this);
  fLog->clear();
  run([&] { fContext->handleUserAllowsIWLanOverCellularChanged_sync(row.allowed); });
  run([] {});
  const auto lines = fLog->textsOf("DATA:TechContext:1:handleUserAllowsIWLanOverCellularChanged");
  if (row.line)
    EXPECT_EQ(lines, (std::vector<std::string>{row.line}));
  else
    EXPECT_TRUE(lines.empty()) << lines.front();
  run([&] {
    if (row.tornDown) {
      EXPECT_EQ(fContext->getStatusReason(), 511);
      EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
    } else {
      EXPECT_NE(fContext->getStatusReason(), 511);
    }
  });
}

void setStatus(LiveTunnel& t, uint32_t status) { t.run([&] { t.fContext->setStatus_sync(status); }); }

const DisallowRow kDisallowRows[] = {
    {"Allowing", kDataContextBB, [](LiveTunnel&) {}, true, nullptr, false},
    {"OverWifi", kDataContextTech, [](LiveTunnel&) {}, false,
     "Not over cellular, ignore iWLan disallowed over cellular data event", false},
    {"NotForIMS", kDataContextBB, [](LiveTunnel& t) { t.fConnection.fType = kDataConnectionMMS; }, false,
     "Not for IMS, ignore iWLan disallowed over cellular data event", false},
    {"NoSession", kDataContextBB,
     [](LiveTunnel& t) { t.run([&] { t.fContext->invalidateSession_sync(true); }); }, false,
     "No active iWLan session, ignore iWLan disallowed over cellular data event", false},
    {"Connecting", kDataContextBB, [](LiveTunnel& t) { setStatus(t, kTechStatusConnecting); }, false,
     "User disallows iWLan over cellular data", true},
    {"Connected", kDataContextBB, [](LiveTunnel&) {}, false, "User disallows iWLan over cellular data", true},
    {"Reasserting", kDataContextBB, [](LiveTunnel& t) { setStatus(t, kTechStatusReasserting); }, false,
     "User disallows iWLan over cellular data", true},
};
INSTANTIATE_TEST_SUITE_P(Rows, Disallowing, ::testing::ValuesIn(kDisallowRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Hand-over hooks ------------------------------------------------------------------------------------

class Handover : public LiveTunnel {
 public:
  // The network disconnects the tunnel and the collocation hands its families to another context.
  void disconnectForHandover(int32_t reason = 2001) {
    collocation().fHandsOver = true;
    run([&] { fContext->handleIKESessionDown_sync(kTechStatusConnected, reason); });
    run([&] {
      ASSERT_TRUE(fContext->isInDisconnectingHandover());
      ASSERT_EQ(fContext->getStatus(), kTechStatusConnected);
    });
    fLog->clear();
    fCollocations[1].fCalls.clear();
    fConnection.fCalls.clear();
  }
};

TEST_F(Handover, AFamilyWithoutItsFlagChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  run([&] {
    ASSERT_TRUE(fContext->fIsActivatedV4);
    ASSERT_FALSE(fContext->fIsActivatedV6);
    EXPECT_TRUE(fContext->handOverToOther_sync(kDataProtocolFamilyIPv6, false));
    EXPECT_TRUE(fContext->fIsActivatedV4);
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnected);
  });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:handOverToOther"),
            (std::vector<std::string>{"Handover is done on kDataProtocolFamilyIPv6"}));
  EXPECT_FALSE(fFake->appliedPolicies("NthIPSecIKE Child").empty());
}

TEST_F(Handover, DoneOnALiveTunnelDropsItsPoliciesAndClearsTheFlag) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  run([&] {
    EXPECT_TRUE(fContext->handOverToOther_sync(kDataProtocolFamilyIPv4, false));
    EXPECT_FALSE(fContext->fIsActivatedV4);
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnected);
  });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:handOverToOther"),
            (std::vector<std::string>{"Handover is done on kDataProtocolFamilyIPv4"}));
  EXPECT_TRUE(fFake->appliedPolicies("NthIPSecIKE Child").empty());
}

TEST_F(Handover, DoneAfterANetworkDisconnectFinishesTheDeactivation) {
  for (bool withConflict : {false, true}) {
    SCOPED_TRACE(withConflict);
    ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
    ASSERT_NO_FATAL_FAILURE(disconnectForHandover());
    run([&] {
      EXPECT_TRUE(fContext->handOverToOther_sync(kDataProtocolFamilyIPv4, withConflict));
      EXPECT_FALSE(fContext->fIsActivatedV4);
      EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
    });
    EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:handOverToOther"),
              (std::vector<std::string>{std::string("Handover is done on kDataProtocolFamilyIPv4") +
                                            (withConflict ? " with conflict" : ""),
                                        "Finish the deactivation on kDataProtocolFamilyIPv4"}));
    EXPECT_EQ(connectionCount("deactivated"), 1u);
    EXPECT_EQ(collocationCount("postPdpContextStateChangeNotification(context switch over, false, true)"),
              withConflict ? 1u : 0u);
    collocation().fHandsOver = false;
  }
}

TEST_F(Handover, DoneWhileHoldingLowPowerEndsTheLowPowerTransition) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  collocation().fHandsOver = true;
  EXPECT_EQ(fContext->handleEnterLowPower(), 1);
  run([] {});
  run([&] { ASSERT_TRUE(fContext->isInDisconnectingHandover()); });
  run([&] { fContext->handOverToOther_sync(kDataProtocolFamilyIPv4, false); });
  EXPECT_EQ(fLog->count("Low Power tasks done"), 1u);
  EXPECT_EQ(fDriver->countOf("lowPowerDone(1)"), 1u);
  run([&] { EXPECT_FALSE(fContext->isHandlingLowPower()); });
}

TEST_F(Handover, AFailedHandoverTearsDownOrInLowPowerDeregisters) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  // Without a network disconnect there is nothing to finish.
  run([&] { EXPECT_TRUE(fContext->handOverToOtherFailed_sync(kDataProtocolFamilyIPv4)); });
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusConnected); });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:handOverToOtherFailed"),
            (std::vector<std::string>{"Handover to BB Context failed on kDataProtocolFamilyIPv4"}));

  collocation().fHandsOver = true;
  EXPECT_EQ(fContext->handleEnterLowPower(), 1);
  run([] {});
  run([&] { ASSERT_TRUE(fContext->isInDisconnectingHandover()); });
  fLog->clear();
  const size_t events = lowPowerEvents().size();
  run([&] { EXPECT_TRUE(fContext->handOverToOtherFailed_sync(kDataProtocolFamilyIPv4)); });
  EXPECT_EQ(fLog->count("Handover failed, tell SD to de-register"), 1u);
  ASSERT_EQ(lowPowerEvents().size(), events + 1);
  EXPECT_TRUE(lowPowerEvents().back());
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusConnected); });
}

TEST_F(Handover, AFailedHandoverOutsideLowPowerFinishesTheDeactivation) {
  ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech));
  ASSERT_NO_FATAL_FAILURE(disconnectForHandover());
  run([&] { EXPECT_TRUE(fContext->handOverToOtherFailed_sync(kDataProtocolFamilyIPv4)); });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:handOverToOtherFailed"),
            (std::vector<std::string>{"Handover to BB Context failed on kDataProtocolFamilyIPv4",
                                      "Finish the deactivation on kDataProtocolFamilyIPv4"}));
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  EXPECT_EQ(connectionCount("deactivated"), 1u);
}

TEST_F(Handover, PriorityFollowsWifiAndTheSettingsPreference) {
  struct Row {
    bool wifi;
    DataContextType preferred;
    bool forced;
    uint32_t priority;
    const char* line;
  };
  const Row rows[] = {{false, kDataContextTech, true, 1, nullptr},
                      {true, kDataContextTech, true, 12, "Same as forced link type, high priority"},
                      {true, kDataContextTech, false, 11, "Same as preferred link type, high priority"},
                      {true, kDataContextBB, true, 10, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.priority);
    fSettings->fPreferred = row.preferred;
    fSettings->fForced = row.forced;
    fLog->clear();
    run([&] {
      fContext->handleWifiAvailable_sync(row.wifi, {"wl0"});
      EXPECT_EQ(fContext->getContextPriority(), row.priority);
    });
    const auto lines = fLog->textsOf("DATA:TechContext:1:getContextPriority");
    if (row.line)
      EXPECT_EQ(lines, (std::vector<std::string>{row.line}));
    else
      EXPECT_TRUE(lines.empty());
  }
}

TEST_F(Handover, WaitsWhileActivatingOrWhileIPv6IsBeingConfigured) {
  auto apn = wdtest::data::apnNamed("ims");
  apn->fAllowedProtocolMask = 2;
  apn->fSupportSwitchOver = true;
  fSettings->setAPN(apn);
  using namespace nethrel::testing;
  run([&] {
    ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv6, "test", "", false));
    EXPECT_TRUE(fContext->shouldHandoverBePended());
  });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:shouldHandoverBePended"),
            (std::vector<std::string>{"Can't handover while in kDataContextStateActivating"}));
  fLog->clear();
  ASSERT_TRUE(fFake->notify(status(0, nethrel::kNthNotifyStatusConnected)));
  ASSERT_TRUE(fFake->notify(ikeConfiguration({{"AssignedIPv6Address", "2001:db8:1:2::99", "ffff:ffff:ffff:ffff::"}})));
  ASSERT_TRUE(fFake->notify(childConfiguration(1, {"IPv6 :: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
                                               {"IPv6 :: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"})));
  ASSERT_TRUE(fFake->notify(status(1, nethrel::kNthNotifyStatusConnected)));
  ASSERT_TRUE(fLog->waitFor("Timer:IPv6 Configuration timer created interval 10000")) << dumpLog();
  run([&] {
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnected);
    EXPECT_TRUE(fContext->shouldHandoverBePended());
  });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:shouldHandoverBePended"),
            (std::vector<std::string>{"Can't handover while in transitional state"}));
  fContext->ipv6ServiceUp(IPAddress("2001:db8:1:2::5"));
  ASSERT_TRUE(fLog->waitFor("IPv6 Interface is up with address 2001:db8:1:2::5"));
  run([&] { EXPECT_FALSE(fContext->shouldHandoverBePended()); });
}

}  // namespace
