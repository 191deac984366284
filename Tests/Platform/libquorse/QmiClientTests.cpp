// The QMI client against a real seqpacket service under a temporary platform root, and the TLV
// framing of the message library.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libgarnet/QmiMessage.h"
#include "Platform/libquorse/QrsQmiClient.h"
#include "Tests/Support/QmiService.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

TEST(QmiMessage, FramesTlvsLittleEndianAndReadsThemBack) {
  qmi::Message m(41);
  m.addTlv(0x01, {3, '1', '2', '3'});
  m.addTlv(0x11, std::vector<uint8_t>(300, 0xAB));
  std::vector<uint8_t> wire = m.tlvBytes();
  ASSERT_EQ(wire.size(), 7u + 303u);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 7),
            (std::vector<uint8_t>{0x01, 0x04, 0x00, 0x03, '1', '2', '3'}));
  EXPECT_EQ(wire[7], 0x11);
  EXPECT_EQ(wire[8], 0x2C);  // 300 = 0x012C
  EXPECT_EQ(wire[9], 0x01);

  qmi::Message back(41);
  ASSERT_TRUE(back.parseTlvs(wire.data(), wire.size()));
  ASSERT_EQ(back.tlvs().size(), 2u);
  EXPECT_EQ(back.find(0x11)->value.size(), 300u);
  EXPECT_EQ(back.find(0x01)->u8(), 3);
  EXPECT_EQ(back.find(0x01)->u16(1), 0x3231);
  EXPECT_FALSE(back.find(0x01)->u16(3));
  EXPECT_EQ(back.find(0x02), nullptr);
}

TEST(QmiMessage, BrokenFramingIsRefusedWithNothingKept) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  for (const Case& c : {Case{"empty", {}, true}, Case{"zero-length value", {0x10, 0, 0}, true},
                        Case{"header cut", {0x10, 0x01}, false}, Case{"value past the end", {0x10, 0x05, 0, 1, 2}, false},
                        Case{"second TLV cut", {0x10, 0x01, 0, 7, 0x11}, false}}) {
    qmi::Message m(44);
    m.addTlv(0x99, {1});
    EXPECT_EQ(m.parseTlvs(c.bytes.data(), c.bytes.size()), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(m.tlvs().empty()) << c.what;
    }
  }
}

// What a client reported on its queue, in order.
class Seen {
 public:
  void add(std::string what) {
    {
      std::lock_guard<std::mutex> g(fLock);
      fItems.push_back(std::move(what));
    }
    fCond.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> l(fLock);
    return fCond.wait_for(l, 20s, [&] { return fItems.size() >= count; });
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> g(fLock);
    return fItems;
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fItems;
};

class QmiClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<QrsQmiClient> makeClient() {
    auto client = QrsQmiClient::create("Test: Audio", 225, fQueue, "voice");
    for (auto [event, name] : {std::pair{QrsQmiClient::kEventStarted, "started"},
                               std::pair{QrsQmiClient::kEventStopped, "stopped"},
                               std::pair{QrsQmiClient::kEventServerError, "server error"}}) {
      client->setEventHandler(event, [this, name = std::string(name)] {
        EXPECT_TRUE(fQueue->isCurrent());
        fSeen.add(name);
      });
    }
    client->setIndicationHandler(44, [this](const qmi::Message& m) {
      EXPECT_TRUE(fQueue->isCurrent());
      fSeen.add("indication " + std::to_string(m.msgId()) + " tlvs " + std::to_string(m.tlvs().size()));
    });
    return client;
  }
  QrsQmiClient::ResponseHandler record() {
    return [this](const qmi::Message& m, int error) {
      fSeen.add("response " + std::to_string(m.msgId()) + " " + QrsQmiClient::errorName(error));
    };
  }
  ~QmiClientTest() override { fQueue->sync([] {}); }

  wdtest::TempRoot fRoot;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("qmi.test");
  Seen fSeen;
};

TEST_F(QmiClientTest, WithoutAServiceStartReportsStoppedAndRequestsFail) {
  auto client = makeClient();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->label(), "Test: Audio");
  EXPECT_EQ(client->clientName(), "voice");
  EXPECT_EQ(client->serviceType(), 225u);
  client->start();
  client->send(qmi::Message(41), record());
  ASSERT_TRUE(fSeen.waitFor(2));
  EXPECT_EQ(fSeen.items(), (std::vector<std::string>{"stopped", "response 0 kQmiErrorNotConnected"}));
  EXPECT_FALSE(QrsQmiClient::create("no queue", 225, nullptr, "voice"));
}

TEST_F(QmiClientTest, RequestsIndicationsAndServerErrorsTravelOverTheSocket) {
  wdtest::QmiService service(225);
  service.setResponder([](const qmi::Message& request) -> std::optional<qmi::Message> {
    if (request.find(0x01) && request.find(0x01)->u8() == 9) return wdtest::QmiService::failure(request.msgId(), 3);
    return qmi::Message(request.msgId());
  });
  auto client = makeClient();
  client->start();
  ASSERT_TRUE(service.waitForClient());
  ASSERT_TRUE(fSeen.waitFor(1));

  qmi::Message ok(41);
  ok.addTlv(0x01, {1, '5'});
  client->send(ok, record());
  qmi::Message bad(41);
  bad.addTlv(0x01, {9});
  client->send(bad, record());
  ASSERT_TRUE(fSeen.waitFor(3));
  ASSERT_TRUE(service.waitForRequests(2));
  EXPECT_EQ(service.requests()[0].record, (std::vector<uint8_t>{0, 1, 0, 41, 0, 0x01, 0x02, 0x00, 1, '5'}));

  qmi::Message tone(44);
  tone.addTlv(0x11, {7, 0});
  service.sendIndication(tone);
  service.sendIndication(qmi::Message(45));  // no handler: ignored
  service.sendRecord({2, 0, 0, 44, 0, 0x11, 0x09});  // broken framing: dropped
  service.sendServerError();
  service.sendIndication(qmi::Message(44));
  ASSERT_TRUE(fSeen.waitFor(6));
  EXPECT_EQ(fSeen.items(),
            (std::vector<std::string>{"started", "response 41 kQmiErrorNone", "response 41 kQmiErrorInternal",
                                      "indication 44 tlvs 1", "server error", "indication 44 tlvs 0"}));
}

TEST_F(QmiClientTest, ARequestWithoutAResponseTimesOutAndTheServiceEndFailsWhatIsPending) {
  auto clock = dispatch::TestClock::install();
  wdtest::QmiService service(225);
  service.setResponder([](const qmi::Message&) { return std::nullopt; });
  auto client = makeClient();
  client->start();
  ASSERT_TRUE(fSeen.waitFor(1));
  client->send(qmi::Message(41), record(), 25000);
  ASSERT_TRUE(service.waitForRequests(1));
  clock->advance(24999ms);
  fQueue->sync([] {});
  EXPECT_EQ(fSeen.items().size(), 1u);
  clock->advance(1ms);
  ASSERT_TRUE(fSeen.waitFor(2));
  EXPECT_EQ(fSeen.items()[1], "response 0 kQmiErrorTimeout");

  client->send(qmi::Message(42), record());
  ASSERT_TRUE(service.waitForRequests(2));
  service.closeClient();
  ASSERT_TRUE(fSeen.waitFor(4));
  EXPECT_EQ(fSeen.items()[2], "response 0 kQmiErrorNotConnected");
  EXPECT_EQ(fSeen.items()[3], "stopped");
  EXPECT_STREQ(QrsQmiClient::errorName(12345), "kQmiErrorUnknown");
}

}  // namespace
