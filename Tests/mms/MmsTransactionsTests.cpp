// The send, fetch, acknowledge and notify-response operations against the test MMSC answering
// PDUs of the codec's encoder, with a recording message center model, the controller stand-in
// and the metrics read back from the local metrics service.

#include "mms/MmsTransactions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/DaemonUtilities.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/mms/MmsConnectionSupport.h"
#include "Tests/mms/RecordingController.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsServer.h"
#include "mms/MmsServerConnection.h"
#include "mms/OperationWorker.h"

namespace {

namespace km = kmd::metrics;
using messaging::testing::MmsLogCapture;
using mmstest::Bytes;
using namespace std::chrono_literals;

constexpr uint32_t kSendStart = 0x8000E;
constexpr uint32_t kSendEnd = 0x8000F;
constexpr uint32_t kRetState = 0x80011;
constexpr uint32_t kFinishRet = 0x80012;
constexpr uint32_t kId = 12;

std::shared_ptr<MmsMessage> decode(const Bytes& pdu) {
  MmsPduDecoder d(pdu.data(), pdu.size());
  return std::shared_ptr<MmsMessage>(d.decodeMessage(true, true));
}

// M-Notification.ind of `location`, 3000 bytes, expiring `expiry` seconds after it came (0: no
// expiry); without a location when empty.
std::shared_ptr<MmsMessage> notification(const std::string& location, uint32_t expiry = 0, const std::string& id = "T1") {
  Bytes out = {0x8C, 0x82, 0x98};
  mmstest::append(out, id);
  mmstest::append(out, {0x8D, 0x92, 0x8A, 0x80, 0x8E, 0x02, 0x0B, 0xB8});
  if (expiry != 0) {
    mmstest::append(out, {0x88, 0x05, 0x81, 0x03, static_cast<uint8_t>(expiry >> 16), static_cast<uint8_t>(expiry >> 8),
                          static_cast<uint8_t>(expiry)});
  }
  if (!location.empty()) {
    out.push_back(0x83);
    mmstest::append(out, location);
  }
  return decode(out);
}

std::shared_ptr<MmsMessage> outgoing() {
  auto m = std::make_shared<MmsMessage>();
  m->setMessageType(0x80);
  m->addTo("+15551234567/TYPE=PLMN", true);
  const char text[] = "hello there";
  m->createPart(reinterpret_cast<const uint8_t*>(text), 11, "text/plain");
  return m;
}

int64_t nowSeconds() { return dispatch::Time::wallNow().nanos() / 1'000'000'000; }

struct SendEnd {
  int a, b;
  std::string text;
  bool operator==(const SendEnd& o) const { return a == o.a && b == o.b && text == o.text; }
};
struct FinishRet {
  int a, b;
  std::string text;
  int c;
  bool operator==(const FinishRet& o) const { return a == o.a && b == o.b && text == o.text && c == o.c; }
};
struct RetState {
  int a, b, c;
  bool operator==(const RetState& o) const { return a == o.a && b == o.b && c == o.c; }
};
std::ostream& operator<<(std::ostream& o, const SendEnd& e) { return o << "(" << e.a << ", " << e.b << ", " << e.text << ")"; }
std::ostream& operator<<(std::ostream& o, const FinishRet& e) {
  return o << "(" << e.a << ", " << e.b << ", " << e.text << ", " << e.c << ")";
}
std::ostream& operator<<(std::ostream& o, const RetState& e) { return o << "(" << e.a << ", " << e.b << ", " << e.c << ")"; }

class MmsTransactions : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("http_proxy");
    km::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
    kmd::LocalService::shared()->drain();
    fMmsc = std::make_unique<mmstest::TestMmsc>(fRoot("/mmsc"));
    fMmsc->file("ok.bin", mmstest::sendConf(0x80));
    fMmsc->file("transient.bin", mmstest::sendConf(0xC3));
    fMmsc->file("permanent.bin", mmstest::sendConf(0xD0));
    fMmsc->file("corrupt.bin", mmstest::sendConf(0xE2));
    fMmsc->file("retrieve.bin", mmstest::retrieveConfFrom("+15550001111/TYPE=PLMN"));
    fMmsc->file("retrieve-transient.bin", mmstest::retrieveConfFrom("+15550001111/TYPE=PLMN", 0xC1));
    fMmsc->file("retrieve-permanent.bin", mmstest::retrieveConfFrom("+15550001111/TYPE=PLMN", 0xE1));
    fMmsc->file("big.bin", Bytes(2097153, 0));
    replies({});
    fController->fMmsServer = server();
  }
  void TearDown() override { EXPECT_EQ(MmsServerConnection::liveCount(), 0); }

  // The canned replies by path, beside "/mms" (m-send-conf Ok) unless given.
  void replies(const std::map<std::string, std::string>& more) const {
    std::map<std::string, std::string> all = {
        {"/mms", R"({"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "ok.bin"})"}};
    for (const auto& [k, v] : more) all[k] = v;
    std::string json = "{";
    for (const auto& [k, v] : all) json += (json.size() > 1 ? ",\"" : "\"") + k + "\": " + v;
    fMmsc->replies(json + "}");
  }
  static std::string mmsReply(const std::string& file, int status = 200) {
    return R"({"status": )" + std::to_string(status) + R"(, "content_type": "application/vnd.wap.mms-message", "body_file": ")" +
           file + "\"}";
  }
  std::shared_ptr<MmsServer> server(const std::string& path = "/mms") const {
    return std::make_shared<MmsServer>(fMmsc->url(path).c_str());
  }
  template <typename Op>
  std::shared_ptr<Op> attach(std::shared_ptr<Op> op) {
    op->fWorker = fWorker;
    op->fMessageId = kId;
    return op;
  }
  std::shared_ptr<MmsSendOperation> send(std::shared_ptr<MmsMessage> message = outgoing()) {
    return attach(std::make_shared<MmsSendOperation>(std::move(message), fController->fMmsServer));
  }
  std::shared_ptr<MmsFetchOperation> fetch(std::shared_ptr<MmsMessage> n, int64_t received = nowSeconds()) {
    return attach(std::make_shared<MmsFetchOperation>(std::move(n), fController->fMmsServer, received));
  }

  void drain() {
    if (auto submitter = km::getMetricsSubmitter()) submitter->getQueue()->sync([] {});
  }
  std::vector<SendEnd> sendEnds() {
    drain();
    std::vector<SendEnd> out;
    for (const auto& r : metrictest::recordsOf(kSendEnd)) {
      auto m = metrictest::decode<km::MetricWdMMSSendEnd>(r);
      out.push_back({m.a(), m.b(), m.text()});
    }
    return out;
  }
  std::vector<FinishRet> finishRets() {
    drain();
    std::vector<FinishRet> out;
    for (const auto& r : metrictest::recordsOf(kFinishRet)) {
      auto m = metrictest::decode<km::MetricWdMMSFinishRet>(r);
      out.push_back({m.a(), m.b(), m.text(), m.c()});
    }
    return out;
  }
  std::vector<RetState> retStates() {
    drain();
    std::vector<RetState> out;
    for (const auto& r : metrictest::recordsOf(kRetState)) {
      auto m = metrictest::decode<km::MetricWdMMSRetState>(r);
      out.push_back({m.a(), m.b(), m.c()});
    }
    return out;
  }
  // The POSTed body `n` decodes as `type` with transaction `id`.
  void expectPosted(int n, uint8_t type, const std::string& id) const {
    const wdtest::SavedRequest r = fMmsc->http().savedRequest(n);
    std::shared_ptr<MmsMessage> m = decode(r.body);
    ASSERT_NE(m, nullptr) << r.line;
    EXPECT_EQ(m->getMessageType(), type);
    ASSERT_NE(m->getStringValue("X-Mms-Transaction-ID"), nullptr);
    EXPECT_EQ(*m->getStringValue("X-Mms-Transaction-ID"), id);
  }

  wdtest::TempRoot fRoot;
  std::unique_ptr<mmstest::TestMmsc> fMmsc;
  mmstest::InstalledMessageCenter fCenter;
  std::shared_ptr<mmstest::RecordingController> fController = mmstest::RecordingController::make();
  std::shared_ptr<mms::OperationWorker> fWorker = mms::OperationWorker::create(fController);
};

TEST(MmsTransactionConstants, EachOperationHasItsOwn) {
  auto server = std::make_shared<MmsServer>("mmsc.example.test/mms");
  auto n = notification("http://mmsc.example.test/mms?id=1");
  std::vector<std::shared_ptr<MmsOperation>> ops = {
      std::make_shared<MmsSendOperation>(outgoing(), server), std::make_shared<MmsFetchOperation>(n, server, 100),
      std::make_shared<MmsAckOperation>("T1", server), std::make_shared<MmsNotifyResponseOperation>("Retrieved", "T1", server)};
  struct Row {
    const char* name;
    char spoolState;
    uint32_t retryLimit;
    int64_t baseDelay, dataWait;
    bool outgoing, deferrable;
    std::pair<int64_t, int64_t> timeouts;
    bool spooled;
  };
  const std::vector<Row> rows = {{"MmsSend", 'p', 1, 1, 60, true, true, {60, 180}, true},
                                 {"MmsFetch", 'n', 10, 60, 2147483647, false, true, {60, 60}, true},
                                 {"MmsAck", 'u', 0, 60, 2147483647, false, false, {60, 60}, false},
                                 {"MmsNotifyResp", 'u', 0, 60, 2147483647, false, false, {60, 60}, false}};
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const MmsOperation& op = *ops[i];
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(op.getName(), r.name);
    EXPECT_EQ(op.fSpoolState, r.spoolState);
    EXPECT_EQ(op.fRetryLimit, r.retryLimit);
    EXPECT_EQ(op.fRetryBaseDelay, r.baseDelay);
    EXPECT_EQ(op.fRetryMaxDelay, 3600);
    EXPECT_EQ(op.fDataWaitLimit, r.dataWait);
    EXPECT_EQ(op.isOutgoing(), r.outgoing);
    EXPECT_EQ(op.isDeferrable(), r.deferrable);
    EXPECT_EQ(op.getConnectionTimeouts(), r.timeouts);
    EXPECT_EQ(op.fSpooled, r.spooled);
    EXPECT_TRUE(op.isValid());
  }
  auto sendOp = std::dynamic_pointer_cast<MmsSendOperation>(ops[0]);
  EXPECT_EQ(sendOp->fPowerActivity->getName(), "MO MMS");
  EXPECT_EQ(sendOp->fMessage->getMessageType(), 128);
  EXPECT_NE(sendOp->fMessage->findHeader("X-Mms-Transaction-ID"), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<MmsFetchOperation>(ops[1])->fPowerActivity->getName(), "MT MMS 100");
  EXPECT_FALSE(MmsAckOperation("", server).isValid());
  EXPECT_FALSE(MmsFetchOperation(notification(""), server, 100).isValid());
  // The report permission follows the server's setting.
  server->fAllowReports = true;
  std::string allowed;
  ASSERT_TRUE(MmsAckOperation("T1", server).fMessage->getHeaderValueString("X-Mms-Report-Allowed", allowed));
  EXPECT_EQ(allowed, "Yes");
  ASSERT_TRUE(MmsAckOperation("T1", nullptr).fMessage->getHeaderValueString("X-Mms-Report-Allowed", allowed));
  EXPECT_EQ(allowed, "No");
}

TEST_F(MmsTransactions, ASendThatTheMmscAcceptsIsReportedSent) {
  MmsLogCapture log;
  auto op = send();
  std::string version;
  ASSERT_TRUE(op->fMessage->getHeaderValueString("X-Mms-MMS-Version", version));
  EXPECT_EQ(op->perform(), 0);
  EXPECT_TRUE(log.contains("mms send succeeded"));
  EXPECT_EQ(sendEnds(), (std::vector<SendEnd>{{128, 0, version}}));
  drain();
  EXPECT_EQ(metrictest::recordsOf(kSendStart).size(), 1u);
  const std::vector<std::string> calls = fCenter.model->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "mmsSent 12");
  const std::string total = std::to_string(op->fTotalBytes);
  EXPECT_TRUE(fCenter.model->has("notifyMessageSendProgress 12 " + total + " " + total));
  EXPECT_TRUE(log.contains("sent " + total + " of " + total + " (100%)"));
  const wdtest::SavedRequest r = fMmsc->http().savedRequest(1);
  EXPECT_EQ(r.line, "POST /mms HTTP/1.1");
  expectPosted(1, 128, *op->fMessage->getStringValue("X-Mms-Transaction-ID"));
  EXPECT_EQ(op->fConnection, nullptr);
}

TEST_F(MmsTransactions, SendProgressIsReportedBelowTenPercentEveryTenMoreAndAtTheEnd) {
  auto op = send();
  op->fTotalBytes = 1000;
  for (uint64_t sent : {50, 90, 100, 150, 190, 250, 290, 999, 1000}) op->reportProgress(sent);
  std::vector<std::string> expected;
  for (int sent : {50, 90, 190, 290, 999, 1000}) expected.push_back("notifyMessageSendProgress 12 " + std::to_string(sent) + " 1000");
  EXPECT_EQ(fCenter.model->calls(), expected);
  op->fTotalBytes = 0;
  op->reportProgress(10);
  EXPECT_EQ(fCenter.model->calls().size(), expected.size());
}

TEST_F(MmsTransactions, ATransientStatusIsRetriedOnceAfterASecond) {
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  replies({{"/mms", mmsReply("transient.bin")}});
  auto op = send();
  std::string version;
  op->fMessage->getHeaderValueString("X-Mms-MMS-Version", version);
  EXPECT_EQ(op->perform(), 2);
  EXPECT_FALSE(fCenter.model->has("mmsSendFailed 12"));
  EXPECT_TRUE(sendEnds().empty());
  op->scheduleRetry();
  EXPECT_FALSE(op->isReady());
  clock->advance(1s);
  EXPECT_TRUE(op->isReady());
  EXPECT_EQ(op->perform(), 1);
  EXPECT_EQ(sendEnds(), (std::vector<SendEnd>{{224, 3, version}, {224, 15, version}}));
  EXPECT_TRUE(fCenter.model->has("mmsSendFailed 12"));
  expectPosted(2, 128, *op->fMessage->getStringValue("X-Mms-Transaction-ID"));
}

TEST_F(MmsTransactions, APermanentStatusFailsAtOnce) {
  MmsLogCapture log;
  replies({{"/mms", mmsReply("permanent.bin")}});
  auto op = send();
  std::string version;
  op->fMessage->getHeaderValueString("X-Mms-MMS-Version", version);
  EXPECT_EQ(op->perform(), 1);
  EXPECT_TRUE(log.contains("mms send failed"));
  EXPECT_EQ(sendEnds(), (std::vector<SendEnd>{{224, 15, version}}));
  EXPECT_TRUE(fCenter.model->has("mmsSendFailed 12"));
}

TEST_F(MmsTransactions, AResponseOfAnotherTypeFailsTheSend) {
  MmsLogCapture log;
  replies({{"/mms", mmsReply("retrieve.bin")}});
  EXPECT_EQ(send()->perform(), 1);
  EXPECT_TRUE(log.contains("unexpected response from MMSC (expected 81, found 84)"));
  EXPECT_TRUE(fCenter.model->has("mmsSendFailed 12"));
}

TEST_F(MmsTransactions, AServerErrorIsTriedAgain) {
  MmsLogCapture log;
  replies({{"/mms", R"({"status": 503, "reason": "Service Unavailable", "content_type": "text/html"})"}});
  EXPECT_EQ(send()->perform(), 2);
  EXPECT_TRUE(log.contains("MMSC HTTP response was HTTP/1.0 503 Service Unavailable"));
  EXPECT_FALSE(fCenter.model->has("mmsSendFailed 12"));
}

TEST_F(MmsTransactions, ATimeoutAfterTheWholeBodyIsNotRetried) {
  MmsLogCapture log;
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  replies({{"/mms", R"({"hang": true})"}});
  auto op = send();
  int result = -1;
  mmstest::ClockedRun run([&] { result = op->perform(); });
  // The whole body went out (the server saved it) and its last progress was reported.
  fMmsc->http().savedRequest(1);
  auto lineCount = [&](const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.lines()) n += line.second.find(text) != std::string::npos;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (lineCount("(100%)") == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(lineCount("(100%)"), 1u);
  // The alive policy of a send: 60 s, then 120 s, then 180 s without the socket draining.
  EXPECT_TRUE(run.advanceUntil(*clock, 60s, [&] { return lineCount("Trickle mode, grabbing the power lock") >= 1; }));
  EXPECT_TRUE(run.advanceUntil(*clock, 120s, [&] { return lineCount("Trickle mode, grabbing the power lock") >= 2; }));
  EXPECT_TRUE(run.advanceUntil(*clock, 180s, [&] { return run.done(); }));
  run.endedAt();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(log.contains("Timeout occurred after sending all of the message data; will not automatically retry"));
  const std::vector<SendEnd> ends = sendEnds();
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.front(), (SendEnd{224, 13, ""}));
  EXPECT_TRUE(fCenter.model->has("mmsSendFailed 12"));
}

// On an internal carrier build a message the MMSC calls corrupt is kept as a failed-PDU file.
int checkCorruptMessage() {
  wdtest::TempRoot root;
  wdtest::setBuildKind(root, wdtest::BuildKind::kInternalCarrier);
  mmstest::TestMmsc mmsc(root("/mmsc"));
  mmsc.file("corrupt.bin", mmstest::sendConf(0xE2));
  mmsc.replies(R"({"/mms": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "corrupt.bin"}})");
  const std::string folder = root(std::string(_GetWirelessUserDirectory()) + "/Library/Logs/Wreckfile");
  std::filesystem::create_directories(folder);
  auto controller = mmstest::RecordingController::make();
  controller->fMmsServer = std::make_shared<MmsServer>(mmsc.url("/mms").c_str());
  auto op = std::make_shared<MmsSendOperation>(outgoing(), controller->fMmsServer);
  op->fWorker = mms::OperationWorker::create(controller);
  if (op->perform() != 1) return wdtest::childFailed("not failed");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    files += e.path().filename().string().rfind("corrupt_message_error_", 0) == 0;
  }
  std::filesystem::remove_all(root.path());
  return files == 1 ? 0 : wdtest::childFailed("no corrupt_message file");
}

TEST(MmsTransactionFailedPdu, ACorruptMessageIsKeptOnInternalCarrierBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(checkCorruptMessage()), ::testing::ExitedWithCode(0), "");
}

TEST_F(MmsTransactions, AnExpiredNotificationIsNotFetched) {
  MmsLogCapture log;
  auto op = fetch(notification(fMmsc->url("/msg"), 3600), nowSeconds() - 3601);
  EXPECT_EQ(op->fExpiry, 3600);
  EXPECT_TRUE(op->isExpired());
  EXPECT_FALSE(op->canRetry());
  EXPECT_EQ(op->perform(), 1);
  EXPECT_TRUE(log.contains("message 12 expired"));
  EXPECT_EQ(finishRets(), (std::vector<FinishRet>{{226, 5, "", 0}}));
  EXPECT_EQ(fMmsc->http().savedCount(), 0);
  auto fresh = fetch(notification(fMmsc->url("/msg"), 3600), nowSeconds() - 3599);
  EXPECT_FALSE(fresh->isExpired());
}

TEST_F(MmsTransactions, ANotificationOfAnotherMmscIsNotFetched) {
  auto op = fetch(notification(fMmsc->url("/msg")));
  fController->fMmsServer = server("/other");
  EXPECT_EQ(op->perform(), 1);
  EXPECT_EQ(finishRets(), (std::vector<FinishRet>{{24, 7, "MMS 1.2", 0}}));
  EXPECT_EQ(fMmsc->http().savedCount(), 0);
}

TEST_F(MmsTransactions, AContentLocationEndingInEqualsGetsTheTransactionId) {
  replies({{"/msg", mmsReply("retrieve.bin")}});
  fController->fMmsServer->fCanUseTransactionIdWithContentLocation = true;
  auto op = fetch(notification(fMmsc->url("/msg?id=")));
  EXPECT_EQ(op->perform(), 0);
  EXPECT_EQ(fMmsc->http().savedRequest(1).line, "GET /msg?id=T1 HTTP/1.1");
  EXPECT_EQ(op->fMmscUrl, fMmsc->url("/msg"));
}

TEST_F(MmsTransactions, ARetrievedMessageIsHandedOverAnsweredAndAcknowledged) {
  replies({{"/msg", mmsReply("retrieve.bin")}});
  fController->fMmsServer->fEnableAck = true;
  auto n = notification(fMmsc->url("/msg?id=7"));
  auto op = fetch(n);
  EXPECT_EQ(op->perform(), 0);
  EXPECT_TRUE(fCenter.model->has("receiveMms 12"));
  EXPECT_FALSE(fCenter.model->has("removeMmsNotification 12"));
  ASSERT_EQ(fController->fNotifyResponses.size(), 1u);
  EXPECT_EQ(fController->fNotifyResponses[0].fNotification, n);
  EXPECT_EQ(fController->fNotifyResponses[0].fStatus, "Retrieved");
  EXPECT_EQ(fController->fNotifyResponses[0].fHostingUrl, fMmsc->url("/msg"));
  EXPECT_EQ(finishRets(), (std::vector<FinishRet>{{128, 0, "MMS 1.2", 0}}));
  EXPECT_EQ(retStates(), (std::vector<RetState>{{7, 128, 0}}));
  ASSERT_EQ(fController->fQueued.size(), 1u);
  auto ack = std::dynamic_pointer_cast<MmsAckOperation>(fController->fQueued[0]);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->fTransactionId, "R1");
  EXPECT_EQ(ack->fServer, fController->fMmsServer);
}

TEST_F(MmsTransactions, AFailedFetchKeepsItsNotificationWhileARetryFollows) {
  struct Case {
    std::string reply;
    uint32_t retryCount;
    int result;
    bool removed;
  };
  const std::vector<Case> cases = {
      {R"({"status": 503, "reason": "Service Unavailable", "content_type": "text/html"})", 0, 2, false},
      {R"({"status": 404, "reason": "Not Found", "content_type": "text/html"})", 0, 1, false},
      {mmsReply("retrieve-transient.bin"), 0, 2, false},
      {mmsReply("retrieve-transient.bin"), 10, 1, true},
      {mmsReply("retrieve-permanent.bin"), 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply + " retries " + std::to_string(c.retryCount));
    mmstest::InstalledMessageCenter center;
    replies({{"/msg", c.reply}});
    auto op = fetch(notification(fMmsc->url("/msg")));
    op->fRetryCount = c.retryCount;
    EXPECT_EQ(op->perform(), c.result);
    EXPECT_EQ(center.model->has("removeMmsNotification 12"), c.removed);
    EXPECT_FALSE(center.model->has("receiveMms 12"));
  }
  EXPECT_EQ(finishRets(), (std::vector<FinishRet>{{24, 3, "", 0}}));
}

TEST_F(MmsTransactions, ATooLargeMessageIsRejectedWhenTheCarrierAsks) {
  replies({{"/msg", mmsReply("big.bin")}});
  auto n = notification(fMmsc->url("/msg"));
  EXPECT_EQ(fetch(n)->perform(), 1);
  EXPECT_TRUE(fController->fNotifyResponses.empty());
  fController->fMmsServer->fSendRejectNotificationIfTooLarge = true;
  EXPECT_EQ(fetch(n)->perform(), 1);
  ASSERT_EQ(fController->fNotifyResponses.size(), 1u);
  EXPECT_EQ(fController->fNotifyResponses[0].fStatus, "Rejected");
  EXPECT_EQ(fController->fNotifyResponses[0].fHostingUrl, fMmsc->url("/msg"));
  EXPECT_EQ(retStates(), (std::vector<RetState>{{7, 128, 0}, {7, 128, 0}, {7, 229, 16}}));
}

TEST_F(MmsTransactions, TheCarriersPrefixGetsTheInternationalSymbol) {
  struct Case {
    std::string from, expected;
  };
  const std::vector<Case> cases = {{"4915551234/TYPE=PLMN", "+4915551234/TYPE=PLMN"},
                                   {"49user@example.test", "49user@example.test"},
                                   {"4915551234", "4915551234"},
                                   {"3315551234/TYPE=PLMN", "3315551234/TYPE=PLMN"}};
  fController->fMmsServer->fNumberPrefixRequiresInternationalSymbol = 49;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    mmstest::InstalledMessageCenter center;
    fMmsc->file("from.bin", mmstest::retrieveConfFrom(c.from));
    replies({{"/msg", mmsReply("from.bin")}});
    EXPECT_EQ(fetch(notification(fMmsc->url("/msg")))->perform(), 0);
    ASSERT_EQ(center.model->fMessages.size(), 1u);
    std::string from;
    ASSERT_TRUE(center.model->fMessages[0]->getHeaderValueString("From", from));
    EXPECT_EQ(from, c.expected);
  }
}

TEST_F(MmsTransactions, ANotificationWithoutLocationIsAnsweredUnrecognized) {
  auto n = notification("");
  EXPECT_EQ(fetch(n)->perform(), 1);
  ASSERT_EQ(fController->fNotifyResponses.size(), 1u);
  EXPECT_EQ(fController->fNotifyResponses[0].fStatus, "Unrecognized");
  EXPECT_EQ(fController->fNotifyResponses[0].fHostingUrl, "");
  EXPECT_EQ(finishRets(), (std::vector<FinishRet>{{229, 6, "MMS 1.2", 0}}));
}

TEST_F(MmsTransactions, AnAcknowledgementGoesOnlyToTheCurrentMmsc) {
  MmsLogCapture log;
  replies({{"/fail", R"({"status": 500, "reason": "Internal Server Error", "content_type": null})"}});
  auto ok = attach(std::make_shared<MmsAckOperation>("R1", fController->fMmsServer));
  EXPECT_EQ(ok->perform(), 0);
  EXPECT_TRUE(log.contains("ack R1"));
  expectPosted(1, 133, "R1");

  fController->fMmsServer = server("/fail");
  auto failed = attach(std::make_shared<MmsAckOperation>("R2", fController->fMmsServer));
  EXPECT_EQ(failed->perform(), 1);
  EXPECT_TRUE(log.contains("ack R2 failed"));
  expectPosted(2, 133, "R2");

  auto elsewhere = attach(std::make_shared<MmsAckOperation>("R3", server("/other")));
  EXPECT_EQ(elsewhere->perform(), 1);
  EXPECT_EQ(fMmsc->http().savedCount(), 2);
}

TEST_F(MmsTransactions, ANotifyResponseGoesToTheMmscTheCarrierAllows) {
  MmsLogCapture log;
  replies({{"/hosting", R"({"status": 200, "content_type": null})"}});
  struct Case {
    std::string opPath;  // empty: no server of its own
    bool allowMultiple;
    bool current;
    int result;
    std::string path;  // the request's path; empty: none
    std::string line;
  };
  const std::vector<Case> cases = {
      {"/mms", false, true, 0, "/mms", ""},
      {"/hosting", true, true, 0, "/hosting", "Sending m-notifyresp-ind to MMSC that hosted the message (" + fMmsc->url("/hosting") + ")"},
      {"/hosting", false, true, 0, "/mms", "Sending m-notifyresp-ind to our carrier configured MMSC (" + fMmsc->url("/mms") + ")"},
      {"/hosting", false, false, 1, "", ""},
  };
  const std::shared_ptr<MmsServer> carrier = fController->fMmsServer;
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opPath + (c.allowMultiple ? " multiple" : "") + (c.current ? " current" : ""));
    log.clear();
    auto own = std::make_shared<MmsServer>(*carrier);
    own->setUrl(fMmsc->url(c.opPath).c_str());
    own->fAllowFetchFromMultipleMmscs = c.allowMultiple;
    fController->fMmsServer = c.current ? carrier : nullptr;
    auto op = attach(std::make_shared<MmsNotifyResponseOperation>("Retrieved", "T" + std::to_string(requests + 1), own));
    EXPECT_EQ(op->perform(), c.result);
    if (!c.line.empty()) {
      EXPECT_TRUE(log.contains(c.line));
    }
    if (c.path.empty()) {
      EXPECT_EQ(fMmsc->http().savedCount(), requests);
      continue;
    }
    ++requests;
    EXPECT_EQ(fMmsc->http().savedRequest(requests).line, "POST " + c.path + " HTTP/1.1");
    expectPosted(requests, 131, "T" + std::to_string(requests));
    EXPECT_TRUE(log.contains("notifyresp T" + std::to_string(requests) + " Retrieved"));
  }
  std::shared_ptr<MmsMessage> body = decode(fMmsc->http().savedRequest(1).body);
  ASSERT_NE(body, nullptr);
  std::string status;
  ASSERT_TRUE(body->getHeaderValueString("X-Mms-Status", status));
  EXPECT_EQ(status, "Retrieved");
}

}  // namespace

namespace {

TEST_F(MmsTransactions, ALocationThatIsNoWebUrlIsNeverRead) {
  for (const char* location : {"file:///etc/passwd", "ftp://127.0.0.1/msg"}) {
    SCOPED_TRACE(location);
    MmsLogCapture log;
    auto op = fetch(notification(location));
    EXPECT_EQ(op->perform(), 2);
    EXPECT_TRUE(log.contains("ERROR: Couldn't create url to retrieve message"));
    EXPECT_TRUE(log.contains(std::string("Unable to retrieve message from url ") + location));
  }
  EXPECT_EQ(finishRets(), (std::vector<FinishRet>{{24, 14, "", 0}, {24, 14, "", 0}}));
  EXPECT_TRUE(retStates().empty());
  EXPECT_EQ(fMmsc->http().savedCount(), 0);
}

}  // namespace
