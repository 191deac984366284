// The subscriber requests in-process (a fake registry, a fake SIM model and subscriber
// interface, the model mask set per test), and their pushed results against the request server
// of the test process with vemoctl as a real client.

#include "Source/Handlers/SubscriberHandlers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <unistd.h>
#include <mutex>
#include <sys/stat.h>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/HvLogServer.h"
#include "Source/ModelMask.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"

using namespace std::chrono_literals;
using subscriber::AuthInfoMap;
using subscriber::Bytes;

namespace {

constexpr uint32_t kSimBits = 0x8000 | 0x1000;

// A SIM model and subscriber interface: scripted answers, the completions it is handed kept
// (or answered at once with `answer`).
class FakeSim final : public SimModel {
 public:
  std::string copyIccid() override { return "8901"; }
  subscriber::SimState getSimState(int32_t) override { return subscriber::kSimStateLocked; }
  void getPinPukRetryCounts(uint32_t& pin, uint32_t& puk) override {
    pin = 3;
    puk = 10;
  }
  bool getAuthInfo(Bytes&, Bytes& sres, Bytes& kc) override {
    sres = {1, 2, 3, 4};
    kc = {5, 6, 7, 8, 9, 10, 11, 12};
    return true;
  }
  bool copyGidFile(int32_t which, Bytes& out) override {
    out = which == 1 ? Bytes(40, 0xAB) : Bytes();
    return true;
  }
  void unlockPin(const std::string& pin) override { add("unlockPin " + pin); }
  void unlockPuk(const std::string& puk, const std::string& pin) override { add("unlockPuk " + puk + " " + pin); }
  void authenticateForClient(const std::string& client, const Bytes& rand, const Bytes& challenge,
                             subscriber::AuthCompletion done) override {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.push_back("authenticateForClient " + client);
    fRand = rand;
    fChallenge = challenge;
    finish(std::move(done));
  }
  void requestUiccAuthentication(const std::string& client, subscriber::SimAuthType type, const AuthInfoMap& input,
                                 subscriber::AuthCompletion done) override {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.push_back("requestUiccAuthentication " + client + " " + asString(type));
    fInput = input;
    finish(std::move(done));
  }

  void add(std::string call) {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.push_back(std::move(call));
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> held(fLock);
    return fCalls;
  }
  // The answer given at once; none keeps the completion for complete().
  std::optional<AuthInfoMap> answer;
  void complete(const AuthInfoMap& result) {
    subscriber::AuthCompletion done;
    {
      std::lock_guard<std::mutex> held(fLock);
      done = std::move(fHeld);
    }
    if (done) done(result);
  }

  std::mutex fLock;
  std::vector<std::string> fCalls;
  Bytes fRand, fChallenge;
  AuthInfoMap fInput;

 private:
  void finish(subscriber::AuthCompletion done) {
    if (answer) {
      AuthInfoMap a = *answer;
      fLock.unlock();
      done(a);
      fLock.lock();
    } else {
      fHeld = std::move(done);
    }
  }
  subscriber::AuthCompletion fHeld;
};

using SimRadio = wdtest::SimRadioModule;

vemo::dict json(const std::string& text) { return vemo::dict(vemo::fromJson(text)); }

class SubscriberRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    fLogs.server()->start();
    installSubscriberHandlers(fRegistry);
    fRadio.setSim(fSim);
    installSubscriberInterfaceForTesting(fSim);
    setModelMask(kSimBits);
  }
  void TearDown() override {
    setModelMask(0);
    installSubscriberInterfaceForTesting(nullptr);
    fRadio.setSim(nullptr);
  }
  std::string call(const char* name, const std::string& request) {
    return vemo::toJson(fRegistry.call(name, json(request)));
  }
  std::vector<std::string> subscr() { return fLogs.texts("subscr"); }

  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeRequestHandlerRegistry fRegistry;
  SimRadio& fRadio = SimRadio::installed();
  std::shared_ptr<FakeSim> fSim = std::make_shared<FakeSim>();
};

TEST_F(SubscriberRequests, ElevenRequestsInOrderWithTheirPermissions) {
  wdtest::FakeRequestHandlerRegistry registry;
  installSubscriberHandlers(registry);
  EXPECT_EQ(registry.expectInOrder({
                {"kSubscriberGetSimState", true, kPermissionSpi},
                {"kSubscriberGetSimTrayStatus", true, kPermissionSpi},
                {"kSubscriberGetMobileEquipmentInfo", true, kPermissionIdentity},
                {"kSubscriberGetFirmwareUpdateData", true, kPermissionIdentity},
                {"kSubscriberGetIdentityProperty", true, kPermissionIdentity},
                {"kSubscriberGetPublicProperty", true, kPermissionPublic},
                {"kSubscriberGetProperty", true, kPermissionSpi},
                {"kSubscriberPinUnlock", false, kPermissionSpi},
                {"kSubscriberPukUnlock", false, kPermissionSpi},
                {"kSubscriberAuthenticate", true, kPermissionSimAuthentication},
                {"kUICCAuthenticationInfo", true, kPermissionSimAuthentication},
            }),
            2u);
}

TEST_F(SubscriberRequests, TheSimModelAnswersUnderItsBits) {
  EXPECT_EQ(call("kSubscriberGetSimState", "{}"), R"({"kSubscriberSimState":2})");  // locked
  EXPECT_EQ(call("kSubscriberGetIdentityProperty", R"({"kSubscriberIccid":true,"kSubscriberGid1":true,"kSubscriberGid2":true})"),
            R"({"kSubscriberIccid":"8901","kSubscriberGid1":{"$data":"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urqw=="}})");  // 40 bytes, whole
  // Retry counts: PIN from the low word, PUK from the high word.
  EXPECT_EQ(call("kSubscriberGetProperty", R"({"kSubscriberPinRetryCount":1,"kSubscriberPukRetryCount":1})"),
            R"({"kSubscriberPinRetryCount":3,"kSubscriberPukRetryCount":10})");
  // Bit 0x8000 without a SIM model answers as a ready SIM.
  fRadio.setSim(nullptr);
  EXPECT_EQ(call("kSubscriberGetSimState", "{}"), R"({"kSubscriberSimState":8})");
  setModelMask(0);
  fRadio.setSim(fSim);
  EXPECT_EQ(call("kSubscriberGetSimState", "{}"), R"({"kSubscriberSimState":8})");
  EXPECT_EQ(call("kSubscriberGetIdentityProperty", R"({"kSubscriberIccid":true})"), "{}");
  EXPECT_EQ(call("kUICCAuthenticationInfo", R"({"kUICCAuthenticationInfo":{}})"), R"({"kPosixError":45})");
}

TEST_F(SubscriberRequests, AuthInfoGoesOnlyToASenderThatMayAuthenticate) {
  const std::string request = R"({"kSubscriberAuthInfo":true,"kSubscriberPinRetryCount":true})";
  {
    wdtest::FakeSenderPermission spiOnly({kPermissionSpi});
    EXPECT_EQ(call("kSubscriberGetProperty", request), R"({"kSubscriberPinRetryCount":3})");
  }
  wdtest::FakeSenderPermission both({kPermissionSpi, kPermissionSimAuthentication});
  EXPECT_EQ(call("kSubscriberGetProperty", request),
            R"({"kSubscriberPinRetryCount":3,"kSubscriberAuthInfo":{"kHvSimSupportSIMAuthenticationSres":{"$data":"AQIDBA=="},"kHvSimSupportSIMAuthenticationKc":{"$data":"BQYHCAkKCww="}}})");
}

TEST_F(SubscriberRequests, TheChallengeGivesRandOfAtMostSixteenBytesAndFourZeros) {
  struct Case {
    size_t length;
    size_t randPrefix;
  };
  for (const Case c : {Case{10, 10}, Case{40, 16}}) {
    Bytes challenge(c.length);
    for (size_t i = 0; i < c.length; ++i) challenge[i] = static_cast<uint8_t>(i + 1);
    vemo::dict request;
    request.set_value("kSubscriberAuthChallenge", vemo::makeData(challenge));
    EXPECT_EQ(vemo::toJson(fRegistry.call("kSubscriberAuthenticate", request)), "{}");
    Bytes expected(challenge.begin(), challenge.begin() + static_cast<long>(c.randPrefix));
    expected.insert(expected.end(), 4, 0);
    EXPECT_EQ(fSim->fRand, expected) << c.length;
    EXPECT_EQ(fSim->fChallenge, challenge) << c.length;
  }
  EXPECT_EQ(fSim->calls().back(), "authenticateForClient vemo");
  installSubscriberInterfaceForTesting(nullptr);
  vemo::dict request;
  request.set_value("kSubscriberAuthChallenge", vemo::makeData(Bytes(8, 1)));
  EXPECT_EQ(vemo::toJson(fRegistry.call("kSubscriberAuthenticate", request)), R"({"kPosixError":19})");
  EXPECT_EQ(subscr().back(), "Subscriber service is not running");
}

TEST_F(SubscriberRequests, UiccChecksComeInOrder) {
  struct Case {
    const char* request;
    bool withInterface;
    const char* reply;
    const char* line;  // the last "subscr" line, or null for none
  };
  const Case cases[] = {
      {"{}", true, R"({"kPosixError":22})", "No UIM authentication info present"},
      // A dictionary that came on no connection: an empty reply.
      {R"({"kUICCAuthenticationInfo":{}})", true, "{}", "Unable to cache remote connection"},
  };
  for (const auto& c : cases) {
    fLogs.capture().clear();
    if (!c.withInterface) installSubscriberInterfaceForTesting(nullptr);
    EXPECT_EQ(call("kUICCAuthenticationInfo", c.request), c.reply) << c.request;
    ASSERT_FALSE(subscr().empty());
    EXPECT_EQ(subscr().back(), c.line) << c.request;
  }
}

TEST_F(SubscriberRequests, PinAndPukReachTheSimAndNoLineHoldsThem) {
  EXPECT_TRUE(fRegistry.send("kSubscriberPinUnlock", json(R"({"kSubscriberPin":"7391"})")));
  EXPECT_TRUE(fRegistry.send("kSubscriberPukUnlock", json(R"({"kSubscriberPuk":"55667788","kSubscriberPin":"2468"})")));
  EXPECT_EQ(fSim->calls(), (std::vector<std::string>{"unlockPin 7391", "unlockPuk 55667788 2468"}));
  for (const auto& text : fLogs.capture().texts()) {
    for (const char* secret : {"7391", "55667788", "2468"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// With the request server of this process: vemoctl for plain requests, and a client connection
// of this process (granted by its own executable's path) that sends a request and stays to hear
// the pushed result.
class SubscriberEvents : public wdtest::RestFixture {
 protected:
  std::shared_ptr<hvu::LogServer> makeLogServer() override { return HvLogServer::getInstance(); }
  void prepareRoot() override {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string entries;
    for (const std::string& exe : {std::string("/usr/bin/auth-client"), std::string(self, static_cast<size_t>(n))}) {
      entries += std::string(entries.empty() ? "" : ",") + R"({"executable": ")" + exe + R"(", "uid": )" +
                 std::to_string(::geteuid()) +
                 R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi", "sim-authentication"]}})";
    }
    std::ofstream(fRoot("/etc/vemo/entitlements.json")) << "{\"entries\": [" << entries << "]}";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
  }
  void SetUp() override {
    RestFixture::SetUp();
    fRadio.setSim(fSim);
    installSubscriberInterfaceForTesting(fSim);
    setModelMask(kSimBits);
    fClient = vemo::connection::createClient(kWdVemoServiceName, fQueue);
    fClient.setEventHandler([this](const vemo::object& message) {
      if (!message.isDictionary()) return;
      {
        std::lock_guard<std::mutex> lock(fLock);
        fPushed.push_back(vemo::toJson(message));
      }
      fCond.notify_all();
    });
    fClient.resume();
  }
  void TearDown() override {
    fClient.cancel();
    setModelMask(0);
    installSubscriberInterfaceForTesting(nullptr);
    fRadio.setSim(nullptr);
    RestFixture::TearDown();
  }
  // The request's reply, then the next message the server pushes to this client.
  std::string requestAndHear(const std::string& request, std::string* reply = nullptr) {
    size_t before;
    {
      std::lock_guard<std::mutex> lock(fLock);
      before = fPushed.size();
    }
    vemo::object answer = fClient.sendWithReplySync(json(request), dispatch::Nanos(20'000'000'000));
    if (reply) *reply = vemo::toJson(answer);
    std::unique_lock<std::mutex> lock(fLock);
    if (!fCond.wait_for(lock, 20s, [&] { return fPushed.size() > before; })) return "(nothing)";
    return fPushed[before];
  }

  SimRadio& fRadio = SimRadio::installed();
  std::shared_ptr<FakeSim> fSim = std::make_shared<FakeSim>();
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("test.subscriber.client");
  vemo::connection fClient;
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fPushed;
};

TEST_F(SubscriberEvents, ARegisteredClientGetsItsResultEvent) {
  const std::string authenticate = R"({"kRequest":"kSubscriberAuthenticate","kSubscriberAuthChallenge":{"$data":"AQIDBAUGBwgJCg=="}})";
  fSim->answer = AuthInfoMap{{subscriber::kUiccAuthSres, {1, 2, 3, 4}}, {subscriber::kUiccAuthKc, {9, 9}}};
  std::string reply;
  std::string event = requestAndHear(authenticate, &reply);
  EXPECT_EQ(reply, "{}");
  EXPECT_NE(event.find(R"("kEvent":72)"), std::string::npos) << event;
  EXPECT_NE(event.find(R"("kHvSimSupportSIMAuthenticationSres":{"$data":"AQIDBA=="})"), std::string::npos) << event;

  fSim->answer = AuthInfoMap{{subscriber::kUiccAuthSres, {1, 2, 3, 4}}};
  event = requestAndHear(authenticate);
  EXPECT_NE(event.find(R"("kEvent":73)"), std::string::npos) << event;
  EXPECT_EQ(logged("EAP-SIM result missing info: (sres=1, kc=0)"), 1u);

  fSim->answer = AuthInfoMap{{subscriber::kUiccAuthRes, {7, 7}}, {subscriber::kUiccAuthCk, {8}}};
  event = requestAndHear(R"({"kRequest":"kUICCAuthenticationInfo","kUICCAuthenticationInfo":{
      "kHvSimSupportUICCAuthenticationTypeKey":"kHvSimSupportUICCAuthenticationTypeEAPAKA",
      "kHvSimSupportUICCAuthenticationRandKey":{"$data":"AQI="},
      "kHvSimSupportUICCAuthenticationAutnKey":{"$data":"AwQ="}}})");
  EXPECT_NE(event.find(R"("kEvent":149)"), std::string::npos) << event;
  EXPECT_NE(event.find(R"("kHvSimSupportUICCAuthenticationResKey":{"$data":"Bwc="})"), std::string::npos) << event;
  EXPECT_EQ(fSim->calls().back(), "requestUiccAuthentication vemo kEAP_AKA");
  EXPECT_EQ(fSim->fInput, (AuthInfoMap{{subscriber::kUiccAuthRand, {1, 2}}, {subscriber::kUiccAuthAutn, {3, 4}}}));
  EXPECT_EQ(logged("Unable to convert auth info type"), 1u);  // the type key itself
}

TEST_F(SubscriberEvents, TypeChecksAndAClientThatHasGone) {
  struct Case {
    const char* info;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"kHvSimSupportUICCAuthenticationRandKey":{"$data":"AQI="}})", R"({"kPosixError":22})"},
      {R"({"kHvSimSupportUICCAuthenticationTypeKey":7})", R"({"kPosixError":22})"},
      {R"({"kHvSimSupportUICCAuthenticationTypeKey":"kOther"})", R"({"kPosixError":22})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send("auth-client", std::string(R"({"kRequest":"kUICCAuthenticationInfo","kUICCAuthenticationInfo":)") +
                                      c.info + "}"),
              c.reply)
        << c.info;
  }
  EXPECT_EQ(logged("No authentication type specified"), 2u);  // missing and not a string; not for "kOther"
  installSubscriberInterfaceForTesting(nullptr);
  EXPECT_EQ(send("auth-client", R"({"kRequest":"kUICCAuthenticationInfo","kUICCAuthenticationInfo":{}})"),
            R"({"kPosixError":19})");
  installSubscriberInterfaceForTesting(fSim);

  // The result of a client that has gone is dropped.
  fSim->answer.reset();
  EXPECT_EQ(send("auth-client", R"({"kRequest":"kSubscriberAuthenticate","kSubscriberAuthChallenge":{"$data":"AQI="}})"),
            "{}");
  // Gone for the server too: vemoctl's exit reaches it as a close some time after the reply.
  ASSERT_TRUE(fLines->waitFor("has closed (conn=", 5));  // the five clients of this test
  fSim->complete(AuthInfoMap{{subscriber::kUiccAuthSres, {1}}, {subscriber::kUiccAuthKc, {2}}});
  EXPECT_EQ(logged("EAP-SIM result success"), 1u);
  EXPECT_EQ(logged("kHvEventSIMAuthenticationInfo(72) sent to"), 0u);
}

}  // namespace
