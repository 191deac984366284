// The policy against the fake IMS daemon, a separate process on a real connection: the daemon's
// life, the subscriptions, registration requests and the results they bring back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/ims/ImsTestSupport.h"
#include "Tests/ims/RecordedPolicyActions.h"
#include "ims/SDImsDaemonLink.h"

namespace {

using namespace std::chrono_literals;

// The actions that are not the daemon's, one line each; waited for from the test thread.
class Others : public RecordedPolicyActions {
 public:
  bool hasClient() override { return false; }
  bool sendRegistration(uint64_t) override { return false; }
  bool sendReRegistration(uint64_t) override { return false; }
  bool sendLimitedAccessRegistration(uint64_t) override { return false; }
  void sendDeRegistration() override {}
  void resetClientState() override {}

  bool waitFor(const std::string& line) {
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, 20s, [&] { return std::find(fDone.begin(), fDone.end(), line) != fDone.end(); });
  }
  std::vector<std::string> done() {
    std::lock_guard<std::mutex> held(fLock);
    return fDone;
  }

 private:
  void record(const std::string& line) override { add(line); }
  void add(const std::string& line) {
    {
      std::lock_guard<std::mutex> held(fLock);
      fDone.push_back(line);
    }
    fChanged.notify_all();
  }
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fDone;
};

class SDImsDaemonLinkTest : public ::testing::Test {
 protected:
  SDImsDaemonLinkTest() {
    std::filesystem::create_directories(fRoot("/var/log"));
    fLink.setPolicy(&fPolicy);
  }
  ~SDImsDaemonLinkTest() override {
    // The link goes first on its queue's side: no callback after this.
    fQueue->sync([&] { fLink.setPolicy(nullptr); });
  }
  void onQueue(const std::function<void()>& work) { fQueue->sync(work); }
  // Every condition but the daemon's, with Voice wanted.
  void qualifyAllButDaemon() {
    onQueue([&] {
      fPolicy.setCurrentDataMode(kLTE);
      fPolicy.setImsPref(kServiceVoice, false);
      for (uint32_t bit = 0; bit < kMaxRegMask; ++bit) {
        if (bit != kRegMaskDaemon) fPolicy.setBit(static_cast<SDRegMaskBit>(bit), true);
      }
    });
  }
  // The client made, its registration with the daemon seen, and the daemon ready.
  void connectAndReady(wdtest::FakeSipvale& sipvale) {
    onQueue([&] { fLink.createClient_sync(); });
    ASSERT_NE(fLink.client(), nullptr);
    ASSERT_TRUE(sipvale.nextRequest("kRegistration"));
    ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":1})"));
  }

  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::TempRoot fRoot;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("SystemDeterminationManager");
  Others fOthers;
  SDImsDaemonLink fLink{fQueue, fOthers};
  SDRegistrationPolicy fPolicy{fLink};
};

TEST_F(SDImsDaemonLinkTest, ReadyResetsSubscribesOnceAndRegistersThenTheResultIsRecorded) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  qualifyAllButDaemon();
  connectAndReady(sipvale);
  EXPECT_TRUE(fLogs.has("5wi", "Got a successful client"));

  // The reset, then the six subscriptions in order, then the registration.
  ASSERT_TRUE(sipvale.nextRequest("kResetState"));
  std::vector<int64_t> subscribed;
  for (int i = 0; i < 6; ++i) {
    vemo::dict m = sipvale.nextMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m.getString("request"), "kSubscribeForNotification");
    subscribed.push_back(m.getInt64("kEventKey"));
  }
  EXPECT_THAT(subscribed, ::testing::ElementsAre(11, 12, 13, 4, 18, 20));
  vemo::dict reg = sipvale.nextMessage();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg.getString("request"), "kRegSendInfo");
  EXPECT_TRUE(imstest::sameValue(reg.get_value("kRegSendInfo"),
                                 imstest::json(R"({"kRegServicesMask":2,"kPreferredMediaStackKey":)"
                                               R"("kPreferredMediaStackBaseband","kRegTransportMode":)"
                                               R"("kRegTransportModeLTE"})")));
  EXPECT_TRUE(fLogs.has("5wi", "Telephony daemon is ready"));
  EXPECT_TRUE(fLogs.has("5wi", "Event from Telephony: EventDaemonReady"));

  // The daemon's Voice (its bit 1) registers us for Voice.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":2}})"));
  ASSERT_TRUE(fOthers.waitFor("publish 1 1 0"));
  ASSERT_TRUE(fOthers.waitFor("baseband 14 1"));
  onQueue([&] {
    EXPECT_TRUE(fPolicy.current().fRegistered);
    EXPECT_EQ(fPolicy.current().fServiceMask, kServiceVoice);
  });
  EXPECT_TRUE(fLogs.has("5wi", "UE is Registered for Voice on kLTE"));

  // A second ready subscribes nothing: the next message is the de-registration asked after it.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":1})"));
  ASSERT_TRUE(fLogs.capture().waitForLine("5wi", "Telephony daemon is ready", 2));
  onQueue([&] { fPolicy.initiateImsBringDown(false, true); });
  vemo::dict dereg = sipvale.nextMessage();
  ASSERT_TRUE(dereg);
  EXPECT_EQ(dereg.getString("request"), "kRegDeRegister");
  EXPECT_TRUE(fOthers.waitFor("hold"));

  // The termination lets shutdown go and brings the PDN down.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":0}})"));
  ASSERT_TRUE(fOthers.waitFor("deactivatePDN"));
  const auto done = fOthers.done();
  EXPECT_LT(std::find(done.begin(), done.end(), "release"), std::find(done.begin(), done.end(), "deactivatePDN"));
  EXPECT_TRUE(fLogs.has("5wi", "handleRegistrationTerminated: Reason - Normal, retryAfter = -1, networkAware = 0, "
                               "flushPackets = 0"));
}

TEST_F(SDImsDaemonLinkTest, CrashClearsTheDaemonAndModeNormalAndPdnResetAreFollowed) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  connectAndReady(sipvale);
  ASSERT_TRUE(fLogs.capture().waitForLine("5wi", "Telephony daemon is ready"));
  onQueue([&] {
    EXPECT_TRUE(fPolicy.hasBit(kRegMaskDaemon));
    fPolicy.setBit(kRegMaskDataContext, true);
  });

  // Allowed clear: the daemon's normal mode sets it.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":18})"));
  ASSERT_TRUE(fLogs.capture().waitForLine("5wi", "handleRegistrationModeNormal"));
  onQueue([&] { EXPECT_TRUE(fPolicy.hasBit(kRegMaskAllowed)); });

  // A PDN reset brings IMS down forced.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":20})"));
  ASSERT_TRUE(fOthers.waitFor("deactivatePDN"));
  EXPECT_TRUE(fLogs.has("5wi", "Initiating IMS bring down procedure: Force ? 1"));

  ASSERT_TRUE(sipvale.drop());
  ASSERT_TRUE(fLogs.capture().waitForLine("5wi", "Telephony daemon crashed"));
  onQueue([&] { EXPECT_FALSE(fPolicy.hasBit(kRegMaskDaemon)); });
  EXPECT_TRUE(fLogs.has("5wi", "OnRegMaskDown"));
}

TEST_F(SDImsDaemonLinkTest, ACallbackWithoutContextOrForAnUnknownEventOnlyLogs) {
  SDImsDaemonLink::eventCallback(EventDaemonReady, nullptr, nullptr);
  EXPECT_TRUE(fLogs.has("5wi", "Not call back data. Hence no instance to call the controller"));
  onQueue([&] { SDImsDaemonLink::eventCallback(static_cast<IMSClientEvent>(99), nullptr, &fLink); });
  EXPECT_TRUE(fLogs.has("5wi", "Event from Telephony: EventUnknown"));
  onQueue([&] { EXPECT_EQ(fPolicy.mask(), 0u); });
  EXPECT_TRUE(fOthers.done().empty());
}

TEST_F(SDImsDaemonLinkTest, WithoutAListeningDaemonTheRegistrationFailsAndNothingIsOutstanding) {
  qualifyAllButDaemon();
  onQueue([&] {
    fLink.createClient_sync();
    fPolicy.setBit(kRegMaskDaemon, true);  // as if the daemon had been ready
    fPolicy.onRegMaskUp();
    EXPECT_FALSE(fPolicy.attempted().fRegistered);
  });
  EXPECT_TRUE(fLogs.has("5wi", "Failed to send Registration request"));
  EXPECT_TRUE(fOthers.waitFor("baseband 14 0"));
}

}  // namespace
