// The MMSC settings: the URL and its host, the carrier's origin, the completion of a message
// for the MMSC (transaction ids, the subject limit, the international dialing code) and the dump.

#include "mms/MmsServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsMessage.h"

namespace {

using messaging::testing::MmsLogCapture;

std::unique_ptr<MmsMessage> sendRequest() {
  auto m = std::make_unique<MmsMessage>();
  m->setMessageType(0x80);
  m->addTo("+15551234567/TYPE=PLMN", true);
  return m;
}

std::vector<std::string> values(const MmsMessage& m, const std::string& name) {
  std::vector<MmsHeader*> found;
  m.findHeaders(name, found);
  std::vector<std::string> out;
  for (MmsHeader* h : found) {
    std::string v;
    h->getValueString(v);
    out.push_back(v);
  }
  return out;
}

TEST(MmsServer, SetUrlMakesAnHttpUrlAndItsHostName) {
  struct Case {
    const char* text;
    std::string url, host;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"mmsc.example.test:8002/mms", "http://mmsc.example.test:8002/mms", "mmsc.example.test", true},
      {"http://mmsc.example.test/mms", "http://mmsc.example.test/mms", "mmsc.example.test/mms", true},
      {"http://mmsc.example.test:8002", "http://mmsc.example.test:8002", "mmsc.example.test", true},
      {"mmsc bad/mms", "http://mmsc bad/mms", "mmsc bad/mms", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MmsServer server(c.text);
    EXPECT_EQ(server.fUrl, c.url);
    EXPECT_EQ(server.fHostName, c.host);
    EXPECT_EQ(server.getUrlObject() != nullptr, c.parses);
  }
  MmsServer server("mmsc.example.test/mms");
  server.setUrl(nullptr);
  EXPECT_EQ(server.fUrl, "http://mmsc.example.test/mms");
  MmsServer none;
  EXPECT_EQ(none.getUrlObject(), nullptr);
  EXPECT_EQ(none.fUrl, "");
}

TEST(MmsServer, DefaultsAreThoseOfNoCarrierSetting) {
  MmsServer s;
  EXPECT_EQ(s.fProxyPort, 80);
  EXPECT_EQ(s.fMaxMmsSize, 2097152u);
  EXPECT_EQ(s.fMaxSubjectLength, 0u);
  EXPECT_TRUE(s.fEnableNotifyResponse);
  EXPECT_FALSE(s.fEnableAck || s.fAllowReports || s.fRejectIfTooLarge || s.fSendRejectNotificationIfTooLarge ||
               s.fCanUseTransactionIdWithContentLocation || s.fAllowFetchFromMultipleMmscs || s.fVerbose);
  EXPECT_EQ(s.fNumberPrefixRequiresInternationalSymbol, -1);
  s.setProxy("proxy.example.test", 8080);
  EXPECT_EQ(s.fProxyHost, "proxy.example.test");
  EXPECT_EQ(s.fProxyPort, 8080);
  s.setProxy(nullptr, 3128);
  EXPECT_EQ(s.fProxyHost, "");
  EXPECT_EQ(s.fProxyPort, 3128);
}

TEST(MmsServer, TheCarrierOriginIsTheFirstUrlsHostAndPortAndACopyKeepsIt) {
  MmsServer carrier("mmsc.example.test:8002/mms");
  struct Case {
    std::string url;
    bool carrierOrigin;
  };
  const std::vector<Case> cases = {
      {"http://mmsc.example.test:8002/other?x=1", true},
      {"http://MMSC.example.test:8002/mms", true},
      {"http://mmsc.example.test/mms", false},  // port 80
      {"http://mmsc.example.test:8003/mms", false},
      {"http://evil.example.test:8002/mms", false},
      {"file://mmsc.example.test:8002/mms", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(carrier.isCarrierOrigin(c.url), c.carrierOrigin) << c.url;
  MmsServer hosting = carrier;
  hosting.setUrl("http://other.example.test:9000/mms");
  EXPECT_EQ(hosting.fUrl, "http://other.example.test:9000/mms");
  EXPECT_TRUE(hosting.isCarrierOrigin("http://mmsc.example.test:8002/mms"));
  EXPECT_FALSE(hosting.isCarrierOrigin("http://other.example.test:9000/mms"));
  EXPECT_TRUE(MmsServer("http://mmsc.example.test/mms").isCarrierOrigin("http://mmsc.example.test:80/x"));
  EXPECT_FALSE(MmsServer().isCarrierOrigin("http://mmsc.example.test/mms"));
}

TEST(MmsServer, TransactionIdsAreGivenOrMadeFromTheTimeAndACounter) {
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  const std::string seconds = std::to_string(clock->wallNanos() / 1'000'000'000);
  MmsServer server("mmsc.example.test/mms");
  server.fNextTransactionId = 7;
  auto first = sendRequest();
  auto second = sendRequest();
  auto given = sendRequest();
  ASSERT_TRUE(server.prepareMessage(*first, nullptr));
  ASSERT_TRUE(server.prepareMessage(*second, nullptr));
  ASSERT_TRUE(server.prepareMessage(*given, "T-given"));
  EXPECT_EQ(*first->getStringValue("X-Mms-Transaction-ID"), seconds + "-7");
  EXPECT_EQ(*second->getStringValue("X-Mms-Transaction-ID"), seconds + "-8");
  EXPECT_EQ(*given->getStringValue("X-Mms-Transaction-ID"), "T-given");
  // A given id replaces one the message has; one it has is kept without.
  ASSERT_TRUE(server.prepareMessage(*first, "T-again"));
  EXPECT_EQ(values(*first, "X-Mms-Transaction-ID"), std::vector<std::string>{"T-again"});
  ASSERT_TRUE(server.prepareMessage(*first, nullptr));
  EXPECT_EQ(*first->getStringValue("X-Mms-Transaction-ID"), "T-again");
  EXPECT_EQ(server.fNextTransactionId, 9u);
}

TEST(MmsServer, TheVersionIsAddedOnlyToAMessageWithout) {
  MmsServer server("mmsc.example.test/mms");
  server.fMmsVersion = "MMS 1.3";
  auto bare = sendRequest();
  auto versioned = sendRequest();
  versioned->addHeader("X-Mms-MMS-Version", "MMS 1.0", false);
  ASSERT_TRUE(server.prepareMessage(*bare, nullptr));
  ASSERT_TRUE(server.prepareMessage(*versioned, nullptr));
  EXPECT_EQ(values(*bare, "X-Mms-MMS-Version"), std::vector<std::string>{"MMS 1.3"});
  EXPECT_EQ(values(*versioned, "X-Mms-MMS-Version"), std::vector<std::string>{"MMS 1.0"});
}

TEST(MmsServer, ASubjectOverTheLimitIsCutToWholeCharacters) {
  struct Case {
    std::string subject;
    std::string kept;
    int retries;
    std::string truncatedLine;
  };
  std::string twoByte;
  for (int i = 0; i < 15; ++i) twoByte += "\xC3\xA9";  // é, 2 bytes, 1 unit
  const std::string emoji = std::string(18, 'a') + "\xF0\x9F\x98\x80" + std::string(8, 'b');  // 30 bytes
  const std::vector<Case> cases = {
      {twoByte, twoByte.substr(0, 20), 4,
       "MMS subject truncated from 30 bytes to 20 bytes (10 characters) due to carrier setting"},
      {emoji, std::string(18, 'a'), 2,
       "MMS subject truncated from 30 bytes to 18 bytes (18 characters) due to carrier setting"},
      {std::string(20, 'c'), std::string(20, 'c'), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    MmsLogCapture log;
    MmsServer server("mmsc.example.test/mms");
    server.fMaxSubjectLength = 20;
    auto m = sendRequest();
    ASSERT_TRUE(m->setSubject(c.subject));
    ASSERT_TRUE(server.prepareMessage(*m, "T1"));
    std::string subject;
    ASSERT_TRUE(m->getHeaderValueString("Subject", subject));
    EXPECT_EQ(subject, c.kept);
    int retries = 0;
    std::vector<std::string> truncated;
    for (const auto& [level, text] : log.lines()) {
      if (text.find("(partial code-point); trying again...") != std::string::npos) {
        ++retries;
        EXPECT_EQ(level, 0);
      }
      if (text.rfind("MMS subject truncated", 0) == 0) truncated.push_back(text);
    }
    EXPECT_EQ(retries, c.retries);
    EXPECT_EQ(truncated, c.truncatedLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.truncatedLine});
  }
  MmsLogCapture log;
  MmsServer server("mmsc.example.test/mms");
  server.fMaxSubjectLength = 20;
  auto m = sendRequest();
  ASSERT_TRUE(m->setSubject(twoByte));
  ASSERT_TRUE(server.prepareMessage(*m, "T1"));
  EXPECT_TRUE(log.contains("MMS subject truncation to 14 characters failed (partial code-point); trying again..."));
  EXPECT_TRUE(log.contains("MMS subject truncation to 11 characters failed (partial code-point); trying again..."));
}

TEST(MmsServer, TheDialingCodeReplacesThePlusOfInternationalPlmnRecipients) {
  MmsServer server("mmsc.example.test/mms");
  server.fInternationalDialingCode = "011";
  auto m = std::make_unique<MmsMessage>();
  m->setMessageType(0x80);
  for (const char* to : {"+447700900123/TYPE=PLMN", "+011447700900123/TYPE=PLMN", "+15551234567/TYPE=PLMN",
                         "+44user@example.test/TYPE=PLMN", "+447700900123", "+447700900123/type=plmn",
                         "+447700900123/TYPE=PLMN"}) {
    ASSERT_TRUE(m->addTo(to, true));
  }
  ASSERT_TRUE(server.prepareMessage(*m, "T1"));
  EXPECT_EQ(values(*m, "To"), (std::vector<std::string>{"011447700900123/TYPE=PLMN", "011447700900123/TYPE=PLMN",
                                                         "+15551234567/TYPE=PLMN", "+44user@example.test/TYPE=PLMN",
                                                         "+447700900123", "011447700900123/type=plmn",
                                                         "011447700900123/TYPE=PLMN"}));
  // Without a code the recipients stay as they are.
  MmsServer plain("mmsc.example.test/mms");
  auto kept = sendRequest();
  kept->addTo("+447700900123/TYPE=PLMN", true);
  ASSERT_TRUE(plain.prepareMessage(*kept, "T1"));
  EXPECT_EQ(values(*kept, "To"), (std::vector<std::string>{"+15551234567/TYPE=PLMN", "+447700900123/TYPE=PLMN"}));
}

TEST(MmsServer, DumpWritesEverySettingInTheOrderOfTheTable) {
  wdtest::ScopedLogCapture log;
  MmsServer s("mmsc.example.test:8002/mms");
  s.setProxy("proxy.example.test", 8080);
  s.fInternationalDialingCode = "011";
  s.fSendRejectNotificationIfTooLarge = true;
  s.dump();
  EXPECT_EQ(log->textsOf("mms.server"),
            (std::vector<std::string>{"Base URL: http://mmsc.example.test:8002/mms",
                                      "Host name: mmsc.example.test",
                                      "UA prof: ",
                                      "User agent: ",
                                      "Proxy host: proxy.example.test",
                                      "Mms version: ",
                                      "Proxy port: 8080",
                                      "Next transaction id: 0",
                                      "Max mms size: 2097152",
                                      "Max mms subject len: 0",
                                      "Enable notify response: true",
                                      "Enable ack: false",
                                      "Allow reports: false",
                                      "Enable reject mms if too large: false",
                                      "Send reject notification if mmms too large: true",
                                      "Can use transaction id with content location: false",
                                      "Allow fetch from multiple mmscs: false",
                                      "Carrier require phone number header name: ",
                                      "Explicit Internation dialing code: 011",
                                      "Verbose: false",
                                      "Number prefix requires international symbol: -1"}));
  for (const auto& line : log->lines()) {
    if (line.name == "mms.server") {
      EXPECT_EQ(static_cast<int>(line.level), 40);
    }
  }
}

}  // namespace
