// The MMSC connection against the test MMSC on 127.0.0.1: the request it sends, through a proxy
// or not, what each kind of reply gives, ports that refuse or never answer, the alive policy on
// its own and on a stalled upload under a test clock, and the subscriber's number, which goes
// only to the carrier's MMSC.

#include "mms/MmsServerConnection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Source/DaemonUtilities.h"
#include "Source/ModelMask.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/mms/MmsConnectionSupport.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "mms/MmsServer.h"

namespace {

using messaging::testing::MmsLogCapture;
using mmstest::Bytes;
using namespace std::chrono_literals;

constexpr int64_t kSecond = 1'000'000'000;

std::unique_ptr<MmsMessage> sendRequest() {
  auto m = std::make_unique<MmsMessage>();
  m->setMessageType(0x80);
  m->addTo("+15551234567/TYPE=PLMN", true);
  const char text[] = "hello";
  m->createPart(reinterpret_cast<const uint8_t*>(text), 5, "text/plain");
  return m;
}

class MmsConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    fMmsc = std::make_unique<mmstest::TestMmsc>(fRoot("/mmsc"));
    fMmsc->file("sendconf.bin", mmstest::sendConf(0x80));
    fMmsc->file("garbage.bin", {0x8C, 0x81, 0x98, 'T'});
    fMmsc->file("busy.html", {'<', 'h', 't', 'm', 'l', '>', 'b', 'u', 's', 'y', '<', '/', 'h', 't', 'm', 'l', '>'});
    fMmsc->file("big.bin", Bytes(2097153, 0));
    fMmsc->file("reply.bin", Bytes(10000, 7));
    fMmsc->replies(R"({
      "/mms": {"status": 200, "reason": "OK", "content_type": "application/vnd.wap.mms-message", "body_file": "sendconf.bin"},
      "/empty": {"status": 200, "content_type": "application/vnd.wap.mms-message"},
      "/garbage": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "garbage.bin"},
      "/html": {"status": 200, "content_type": "text/html", "body_file": "sendconf.bin"},
      "/charset": {"status": 200, "content_type": "application/vnd.wap.mms-message; charset=utf-8", "body_file": "sendconf.bin"},
      "/caps": {"status": 200, "content_type": "APPLICATION/VND.WAP.MMS-MESSAGE", "body_file": "sendconf.bin"},
      "/untyped": {"status": 200, "content_type": null, "body_file": "sendconf.bin"},
      "/busy": {"status": 503, "reason": "Service Unavailable", "content_type": "text/html", "body_file": "busy.html"},
      "/moved": {"status": 302, "reason": "Found", "content_type": null},
      "/big": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "big.bin"},
      "/close": {"close": true},
      "/never": {"never_read": true},
      "/slow": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "reply.bin", "slow_read": true}
    })");
  }
  std::shared_ptr<MmsServer> server(const std::string& path) const {
    return std::make_shared<MmsServer>(fMmsc->url(path).c_str());
  }
  wdtest::SavedRequest saved(int n) const { return fMmsc->http().savedRequest(n); }

  wdtest::TempRoot fRoot;
  std::unique_ptr<mmstest::TestMmsc> fMmsc;
};

TEST_F(MmsConnection, ASendPostsTheEncodedPduWithTheMmscFields) {
  MmsLogCapture log;
  auto s = server("/mms");
  s->fUaProfile = "http://ua.example.test/profile.xml";
  s->fUserAgent = "TestAgent/1.0";
  MmsServerConnection c(s, {60, 180});
  c.addAcceptedContentType(kMmsContentType);
  auto message = sendRequest();
  MmsPduEncoder encoder;
  ASSERT_TRUE(c.sendMessage(*message, &encoder, "T-send"));
  std::unique_ptr<MmsMessage> conf = c.receiveResponse(nullptr);
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(c.fStatus, 200);
  EXPECT_EQ(conf->getMessageType(), 0x81);

  const wdtest::SavedRequest r = saved(1);
  EXPECT_EQ(r.line, "POST /mms HTTP/1.1");
  EXPECT_EQ(r.values("Content-Type"), std::vector<std::string>{"application/vnd.wap.mms-message"});
  EXPECT_EQ(r.values("X-Wap-Profile"), std::vector<std::string>{"http://ua.example.test/profile.xml"});
  EXPECT_EQ(r.values("Accept-Charset"), std::vector<std::string>{"*"});
  EXPECT_EQ(r.values("Accept"), std::vector<std::string>{"application/vnd.wap.mms-message"});
  EXPECT_EQ(r.values("Accept-Language"), std::vector<std::string>{"*"});
  EXPECT_EQ(r.values("Accept-Encoding"), std::vector<std::string>{"identity"});
  EXPECT_EQ(r.values("User-Agent"), std::vector<std::string>{"TestAgent/1.0"});
  // The body is the caller's encoding, and decodes as the request.
  EXPECT_EQ(r.body, encoder.fBytes);
  MmsPduDecoder d(r.body.data(), r.body.size());
  std::unique_ptr<MmsMessage> sent = d.decodeMessage(true, true);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->getMessageType(), 0x80);
  EXPECT_EQ(*sent->getStringValue("X-Mms-Transaction-ID"), "T-send");
  EXPECT_TRUE(log.contains("Using user-agent: [TestAgent/1.0]"));
  EXPECT_TRUE(log.contains("Connecting to MMSC " + fMmsc->url("/mms") + "..."));
  EXPECT_TRUE(log.contains("decoding 10 byte response"));
}

TEST_F(MmsConnection, WithoutAProfileNoneIsSentAndAnEmptyListAcceptsAny) {
  MmsLogCapture log;
  MmsServerConnection c(server("/mms"), {60, 60});
  const Bytes pdu = mmstest::sendConf(0x80);
  ASSERT_TRUE(c.postPdu(pdu.data(), pdu.size()));
  EXPECT_EQ(c.waitForResult(), 200);
  const wdtest::SavedRequest r = saved(1);
  EXPECT_TRUE(r.values("X-Wap-Profile").empty());
  EXPECT_EQ(r.values("Accept"), std::vector<std::string>{"*"});
  EXPECT_EQ(r.values("User-Agent").size(), 1u);
  EXPECT_FALSE(log.contains("MMS UAProf"));
}

TEST_F(MmsConnection, AProxyGetsTheAbsoluteFormAndTheEnvironmentsProxyIsNeverUsed) {
  MmsLogCapture log;
  auto s = std::make_shared<MmsServer>("mmsc.example.test/mms");
  s->setProxy("127.0.0.1", static_cast<uint16_t>(fMmsc->http().port()));
  MmsServerConnection proxied(s, {60, 60});
  const Bytes pdu = mmstest::sendConf(0x80);
  ASSERT_TRUE(proxied.postPdu(pdu.data(), pdu.size()));
  EXPECT_EQ(proxied.waitForResult(), 200);
  EXPECT_EQ(saved(1).line, "POST http://mmsc.example.test/mms HTTP/1.1");
  EXPECT_TRUE(log.contains("Connecting to proxy 127.0.0.1:" + std::to_string(fMmsc->http().port()) +
                           " for MMSC http://mmsc.example.test/mms"));

  wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(refusing.port())).c_str(), 1);
  MmsServerConnection direct(server("/mms"), {60, 60});
  ASSERT_TRUE(direct.postPdu(pdu.data(), pdu.size()));
  EXPECT_EQ(direct.waitForResult(), 200);
  ::unsetenv("http_proxy");
  EXPECT_EQ(saved(2).line, "POST /mms HTTP/1.1");

  // A proxy the stream refuses (port 0) is logged, and the request goes out directly.
  wdtest::ScopedLogCapture daemonLog;
  auto refused = server("/mms");
  refused->setProxy("127.0.0.1", 0);
  MmsServerConnection withoutProxy(refused, {60, 60});
  ASSERT_TRUE(withoutProxy.postPdu(pdu.data(), pdu.size()));
  EXPECT_EQ(withoutProxy.waitForResult(), 200);
  EXPECT_EQ(saved(3).line, "POST /mms HTTP/1.1");
  bool logged = false;
  for (const auto& line : daemonLog->lines()) {
    logged = logged || (line.name == "mms" && line.text == "unable to set proxy on stream" && static_cast<int>(line.level) == 80);
  }
  EXPECT_TRUE(logged);
}

TEST_F(MmsConnection, EachKindOfReplyGivesItsStatus) {
  struct Case {
    std::string path;
    uint32_t maxSize;
    int status;
    bool decoded;
    std::string line;  // a line the MMS log must hold
  };
  const std::vector<Case> cases = {
      {"/mms", 0, 200, true, "decoding 10 byte response"},
      {"/empty", 0, 200, false, ""},
      {"/garbage", 0, 200, false, "decoding 4 byte response"},
      {"/html", 0, -202, false, "Unexpected content type text/html in HTTP response"},
      {"/charset", 0, -202, false,
       "Unexpected content type application/vnd.wap.mms-message; charset=utf-8 in HTTP response"},
      {"/caps", 0, 200, true, ""},
      {"/untyped", 0, 200, true, ""},
      {"/busy", 0, 503, false, "MMSC response = 503"},
      {"/moved", 0, 302, false, "responseStatusLine = HTTP/1.0 302 Found"},
      {"/big", 1048576, -203, false, "Aborting download of MMS PDU > max receive size ("},
      {"/big", 3145728, 200, false, ""},
      {"/close", 0, -201, false, "no HTTP response header"},
  };
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.maxSize));
    MmsLogCapture log;
    auto s = server(c.path);
    if (c.maxSize != 0) s->fMaxMmsSize = c.maxSize;
    MmsServerConnection connection(s, {60, 60});
    connection.addAcceptedContentType(kMmsContentType);
    const Bytes pdu = mmstest::sendConf(0x80);
    ASSERT_TRUE(connection.postPdu(pdu.data(), pdu.size()));
    std::unique_ptr<MmsMessage> response = connection.receiveResponse(nullptr);
    ++requests;
    EXPECT_EQ(connection.fStatus, c.status);
    EXPECT_EQ(response != nullptr, c.decoded);
    if (!c.line.empty()) {
      EXPECT_TRUE(log.contains(c.line));
    }
    EXPECT_EQ(fMmsc->http().savedCount(), requests);
  }
}

TEST_F(MmsConnection, AnErrorStatusKeepsItsLineAndLogsTheBodyByItsLength) {
  MmsLogCapture log;
  MmsServerConnection c(server("/busy"), {60, 60});
  const Bytes pdu = mmstest::sendConf(0x80);
  ASSERT_TRUE(c.postPdu(pdu.data(), pdu.size()));
  EXPECT_EQ(c.receiveResponse(nullptr), nullptr);
  EXPECT_EQ(c.fStatus, 503);
  EXPECT_EQ(c.fStatusLine, "HTTP/1.0 503 Service Unavailable");
  EXPECT_TRUE(MmsServerConnection::isRetryableFailure(c.fStatus));
  std::vector<std::pair<int, std::string>> expected = {{2, "MMSC response = 503"},
                                                       {2, "responseStatusLine = HTTP/1.0 503 Service Unavailable"},
                                                       {1, "body = <html>busy</html>"}};
  std::vector<std::pair<int, std::string>> found;
  for (const auto& line : log.lines()) {
    for (const auto& e : expected) {
      if (line == e) found.push_back(line);
    }
  }
  EXPECT_EQ(found, expected);
}

TEST(MmsConnectionCodes, RetryableFailuresAreTransportTroubleAndServerErrors) {
  for (int status : {-100, -101, -102, -103, -201, -202, 500, 503, 599}) {
    EXPECT_TRUE(MmsServerConnection::isRetryableFailure(status)) << status;
  }
  for (int status : {-99, -203, 0, 200, 302, 404, 499, 600}) {
    EXPECT_FALSE(MmsServerConnection::isRetryableFailure(status)) << status;
  }
  for (int status : {200, 204, 299}) EXPECT_TRUE(MmsServerConnection::isHttpSuccess(status));
  for (int status : {199, 300, -101}) EXPECT_FALSE(MmsServerConnection::isHttpSuccess(status));
}

TEST_F(MmsConnection, TheGetTargetMustBeAWebUrlThatParses) {
  MmsLogCapture log;
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://127.0.0.1/a b", "http://127.0.0.1/\x01",
                             "mmsc/x", ""}) {
    SCOPED_TRACE(target);
    log.clear();
    MmsServerConnection c(server("/mms"), {60, 60});
    EXPECT_FALSE(c.getMessage(target));
    EXPECT_TRUE(log.contains("ERROR: Couldn't create url to retrieve message"));
    EXPECT_TRUE(c.fResponseBody.empty());
  }
  MmsServerConnection c(server("/mms"), {60, 60});
  ASSERT_TRUE(c.getMessage(fMmsc->url("/mms?x=1")));
  EXPECT_EQ(c.waitForResult(), 200);
  EXPECT_TRUE(log.contains("Retrieving MMS from path: " + fMmsc->url("/mms?x=1")));
  EXPECT_EQ(saved(1).line, "GET /mms?x=1 HTTP/1.1");
  EXPECT_EQ(fMmsc->http().savedCount(), 1);
}

TEST_F(MmsConnection, AMissingOrUnparsableMmscUrlMakesNoRequest) {
  const Bytes pdu = mmstest::sendConf(0x80);
  MmsServerConnection none(std::make_shared<MmsServer>(), {60, 60});
  EXPECT_FALSE(none.postPdu(pdu.data(), pdu.size()));
  MmsServerConnection bad(std::make_shared<MmsServer>("mmsc bad/mms"), {60, 60});
  EXPECT_FALSE(bad.postPdu(pdu.data(), pdu.size()));
}

TEST_F(MmsConnection, ARefusingPortIsAStreamErrorAndASilentOneTimesOut) {
  MmsLogCapture log;
  const Bytes pdu = mmstest::sendConf(0x80);
  wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
  MmsServerConnection refused(std::make_shared<MmsServer>(("127.0.0.1:" + std::to_string(refusing.port()) + "/mms").c_str()),
                              {60, 60});
  ASSERT_TRUE(refused.postPdu(pdu.data(), pdu.size()));
  EXPECT_EQ(refused.waitForResult(), -103);
  EXPECT_TRUE(log.contains("Error occurred: (curl:7) "));

  wdtest::LoopbackPort silent(wdtest::LoopbackPort::kSilent);
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  const int64_t start = clock->monotonicNanos();
  MmsServerConnection quiet(std::make_shared<MmsServer>(("127.0.0.1:" + std::to_string(silent.port()) + "/mms").c_str()),
                            {60, 60});
  int status = 0;
  mmstest::ClockedRun run([&] {
    if (quiet.postPdu(pdu.data(), pdu.size())) status = quiet.waitForResult();
  });
  EXPECT_TRUE(run.advanceUntil(*clock, 60s, [&] { return run.done(); }));
  const int64_t took = run.endedAt() - start;
  EXPECT_EQ(status, -101);
  EXPECT_GE(took, 60 * kSecond);
  EXPECT_EQ(took % (60 * kSecond), 0);
  EXPECT_TRUE(log.contains("MMSC connection timed out"));
}

TEST(MmsAlivePolicy, TheIntervalGrowsByTheStepWhileTheBufferStandsStill) {
  struct Step {
    int64_t pending;
    int64_t interval;
    bool alive;
  };
  struct Case {
    int64_t step, limit;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {60, 180, {{500, 120, true}, {500, 180, true}, {500, 180, false}}},
      {60, 180, {{500, 120, true}, {400, 120, true}, {300, 120, true}, {300, 180, true}, {300, 180, false}}},
      {60, 60, {{500, 60, false}}},
      {1, 3, {{0, 2, true}, {0, 3, true}, {0, 3, false}}},
  };
  for (const Case& c : cases) {
    MmsConnectionAlivePolicy p(c.step, c.limit);
    EXPECT_EQ(p.fInterval, c.step);
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::to_string(c.step) + "/" + std::to_string(c.limit) + " step " + std::to_string(n++));
      p.update(s.pending);
      EXPECT_TRUE(p.fTrickleMode);
      EXPECT_EQ(p.fInterval, s.interval);
      EXPECT_EQ(p.fAlive, s.alive);
    }
  }
  MmsConnectionAlivePolicy p(60, 180);
  p.update(500);
  p.update(400);
  EXPECT_EQ(p.stateText(),
            "Time out interval is: 120 Current bytes in socket buffer: 400 Previous bytes in socket buffer: 500 "
            "Connection in trickle mode: yes Connection is alive: yes Policy valid: yes");
  p.invalidate();
  EXPECT_FALSE(p.fValid);
  p.reset();
  EXPECT_EQ(p.stateText(),
            "Time out interval is: 60 Current bytes in socket buffer: 0 Previous bytes in socket buffer: 0 "
            "Connection in trickle mode: no Connection is alive: yes Policy valid: yes");
}

// A 16 MiB upload to a server that never reads, from the moment nothing moves any more.
struct StalledUpload {
  int status = 0;
  int64_t stalledAt = 0;
  int64_t endedAt = 0;
  std::vector<mmstest::RecordingDelegate::Renewal> renewals;  // after the stall
};

StalledUpload stallUpload(const mmstest::TestMmsc& mmsc, std::pair<int64_t, int64_t> timeouts) {
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  StalledUpload out;
  mmstest::RecordingDelegate delegate;
  MmsServerConnection c(std::make_shared<MmsServer>(mmsc.url("/never").c_str()), timeouts);
  c.fDelegate = &delegate;
  const Bytes body(16u << 20, 'x');
  mmstest::ClockedRun run([&] {
    if (c.postPdu(body.data(), body.size())) out.status = c.waitForResult();
  });
  EXPECT_TRUE(mmstest::waitForStalledUpload(mmsc.http().port()));
  out.stalledAt = dispatch::Time::now().nanos();
  auto renewalsAfterStall = [&] {
    std::lock_guard<std::mutex> held(delegate.fLock);
    size_t n = 0;
    for (const auto& r : delegate.fRenewals) n += r.at > out.stalledAt;
    return n;
  };
  // Each firing of the timer while alive renews the power assertion; the last one ends the run.
  int64_t step = timeouts.first;
  for (size_t firing = 1; !run.done() && firing < 10; ++firing) {
    run.advanceUntil(*clock, std::chrono::seconds(step), [&] { return run.done() || renewalsAfterStall() >= firing; });
    std::lock_guard<std::mutex> held(delegate.fLock);
    if (!delegate.fRenewals.empty()) step = delegate.fRenewals.back().seconds;
  }
  out.endedAt = run.endedAt();
  for (const auto& r : delegate.fRenewals) {
    if (r.at > out.stalledAt) out.renewals.push_back(r);
  }
  return out;
}

TEST_F(MmsConnection, AStalledUploadLivesThroughTheGrowingIntervalsThenDies) {
  MmsLogCapture log;
  StalledUpload u = stallUpload(*fMmsc, {60, 180});
  EXPECT_EQ(u.status, -101);
  ASSERT_EQ(u.renewals.size(), 2u);
  // 60 s after the last event (which the clock may have caught a step late), then 120 s, 180 s.
  EXPECT_EQ(u.renewals[0].seconds, 120);
  EXPECT_GE(u.renewals[0].at - u.stalledAt, 60 * kSecond);
  EXPECT_EQ((u.renewals[0].at - u.stalledAt) % (60 * kSecond), 0);
  EXPECT_EQ(u.renewals[1].seconds, 180);
  EXPECT_EQ(u.renewals[1].at - u.renewals[0].at, 120 * kSecond);
  EXPECT_EQ(u.endedAt - u.renewals[1].at, 180 * kSecond);
  size_t trickle = 0, state = 0;
  for (const auto& [level, text] : log.lines()) {
    trickle += text == "Trickle mode, grabbing the power lock\n";
    state += text.rfind("Timer callback, connection policy object state: Time out interval is: ", 0) == 0;
  }
  EXPECT_EQ(trickle, 2u);
  EXPECT_EQ(state, 2u);
  EXPECT_TRUE(log.contains("Timing out, connection is dead.\n"));
  EXPECT_FALSE(log.contains("Coming out of the trickle mode"));

  MmsLogCapture again;
  StalledUpload quick = stallUpload(*fMmsc, {60, 60});
  EXPECT_EQ(quick.status, -101);
  EXPECT_TRUE(quick.renewals.empty());
  EXPECT_GE(quick.endedAt - quick.stalledAt, 60 * kSecond);
  EXPECT_EQ((quick.endedAt - quick.stalledAt) % (60 * kSecond), 0);
}

TEST_F(MmsConnection, ASlowReaderKeepsTheUploadAliveAndProgressIsReported) {
  MmsLogCapture log;
  mmstest::RecordingDelegate delegate;
  MmsServerConnection c(server("/slow"), {1, 3});
  c.fDelegate = &delegate;
  c.addAcceptedContentType(kMmsContentType);
  const Bytes body(40 * 1024, 'y');
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.postPdu(body.data(), body.size()));
  EXPECT_EQ(c.waitForResult(), 200);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(log.contains("Trickle mode, grabbing the power lock\n"));
  ASSERT_FALSE(delegate.fSent.empty());
  EXPECT_EQ(delegate.fSent.back(), body.size());
  EXPECT_TRUE(std::is_sorted(delegate.fSent.begin(), delegate.fSent.end()));
  ASSERT_FALSE(delegate.fReceived.empty());
  EXPECT_EQ(delegate.fReceived.back(), 10000u);
  uint64_t previous = 0;
  for (uint64_t n : delegate.fReceived) {
    EXPECT_GT(n, previous);
    EXPECT_LE(n - previous, 4096u);
    previous = n;
  }
  EXPECT_EQ(c.fResponseBody.size(), 10000u);
}

// The radio's settings model answers the subscriber's number.
class NumberedSettings : public ZIVSettingsModel {
 public:
  bool getPhoneNumber(uint32_t index, PhoneNumberEntry& entry) override {
    if (index != 0) return false;
    entry.fNumber = ZIVPhoneNumber("+1 555 123 4567");
    entry.fFound = true;
    return true;
  }
};

TEST_F(MmsConnection, TheSubscribersNumberGoesOnlyToTheCarriersMmsc) {
  MmsLogCapture log;
  wdtest::FakeRadioModule& radio = wdtest::FakeRadioModule::installed();
  radio.settings = std::make_shared<NumberedSettings>();
  setModelMask(0x4000);
  mmstest::TestMmsc other(fRoot("/other"));
  other.file("sendconf.bin", mmstest::sendConf(0x80));
  other.replies(R"({"/mms": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "sendconf.bin"}})");
  auto carrier = server("/mms");
  carrier->fPhoneNumberHeaderName = "X-Subscriber";
  const Bytes pdu = mmstest::sendConf(0x80);

  MmsServerConnection post(carrier, {60, 60});
  EXPECT_EQ(post.fOwnNumber, "15551234567");
  ASSERT_TRUE(post.postPdu(pdu.data(), pdu.size()));
  EXPECT_EQ(post.waitForResult(), 200);
  MmsServerConnection get(carrier, {60, 60});
  ASSERT_TRUE(get.getMessage(fMmsc->url("/mms?id=2")));
  EXPECT_EQ(get.waitForResult(), 200);
  EXPECT_EQ(saved(1).values("X-Subscriber"), std::vector<std::string>{"15551234567"});
  EXPECT_EQ(saved(2).values("X-Subscriber"), std::vector<std::string>{"15551234567"});
  EXPECT_TRUE(log.contains("Added header [X-Subscriber|15551234567]"));

  // A notification naming another host, and a copy of the server re-pointed at the MMSC that
  // hosted a message.
  MmsServerConnection elsewhere(carrier, {60, 60});
  ASSERT_TRUE(elsewhere.getMessage(other.url("/mms")));
  EXPECT_EQ(elsewhere.waitForResult(), 200);
  auto hosting = std::make_shared<MmsServer>(*carrier);
  hosting->setUrl(other.url("/mms").c_str());
  MmsServerConnection notify(hosting, {60, 60});
  ASSERT_TRUE(notify.postPdu(pdu.data(), pdu.size()));
  EXPECT_EQ(notify.waitForResult(), 200);
  for (int n : {1, 2}) {
    const wdtest::SavedRequest r = other.http().savedRequest(n);
    EXPECT_FALSE(r.line.empty());
    EXPECT_TRUE(r.values("X-Subscriber").empty()) << r.line;
  }
  setModelMask(0);
  radio.settings = std::make_shared<ZIVSettingsModel>();
  MmsServerConnection unnumbered(carrier, {60, 60});
  EXPECT_EQ(unnumbered.fOwnNumber, "");
}

// An undecodable 2xx body is written as a failed-PDU file on an internal carrier build.
int checkReceivedPdu() {
  wdtest::TempRoot root;
  wdtest::setBuildKind(root, wdtest::BuildKind::kInternalCarrier);
  mmstest::TestMmsc mmsc(root("/mmsc"));
  mmsc.file("garbage.bin", {0x8C, 0x81, 0x98, 'T'});
  mmsc.replies(R"({"/garbage": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "garbage.bin"}})");
  const std::string url = mmsc.url("/garbage");
  const std::string folder = root(std::string(_GetWirelessUserDirectory()) + "/Library/Logs/Wreckfile");
  std::filesystem::create_directories(folder);
  MmsServerConnection c(std::make_shared<MmsServer>(url.c_str()), {60, 60});
  const Bytes pdu = mmstest::sendConf(0x80);
  if (!c.postPdu(pdu.data(), pdu.size())) return wdtest::childFailed("not started");
  if (c.receiveResponse(nullptr) != nullptr) return wdtest::childFailed("decoded");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    files += e.path().filename().string().rfind("received_pdu_error_", 0) == 0;
  }
  std::filesystem::remove_all(root.path());
  return files == 1 ? 0 : wdtest::childFailed("no received_pdu file");
}

// Without a test MMSC of the parent's: its child process must not meet the one of the case.
TEST(MmsConnectionFailedPdu, AnUndecodableResponseIsKeptAsAFailedPduFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(checkReceivedPdu()), ::testing::ExitedWithCode(0), "");
}

TEST_F(MmsConnection, NoConnectionIsLeftAfterItsScope) {
  const long before = MmsServerConnection::liveCount();
  {
    MmsServerConnection c(server("/never"), {60, 60});
    const Bytes pdu = mmstest::sendConf(0x80);
    ASSERT_TRUE(c.postPdu(pdu.data(), pdu.size()));
    EXPECT_EQ(MmsServerConnection::liveCount(), before + 1);
  }
  EXPECT_EQ(MmsServerConnection::liveCount(), before);
}

}  // namespace
