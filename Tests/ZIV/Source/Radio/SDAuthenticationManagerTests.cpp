// SIM authentication of IMS challenges against a fake subscriber interface: the type per mode,
// the EF-GBABP contents (and the refusal of a parameter its length byte cannot hold), the
// response statuses as the fake IMS daemon receives them, and the lines for bad input and a
// missing interface.

#include "ZIV/Source/SDAuthenticationManager.h"

#include <gtest/gtest.h>

#include <mutex>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ImsAuthResponse.h"
#include "Tests/Support/FakeSipvale.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ims/IMSClient.h"

using subscriber::AuthInfoMap;
using subscriber::Bytes;

namespace {

class FakeSim final : public SubscriberInterface {
 public:
  struct Call {
    std::string client;
    subscriber::SimAuthType type;
    AuthInfoMap input;
  };
  std::vector<Call> uicc;
  std::vector<std::pair<int32_t, Bytes>> writes;
  bool writeSucceeds = true;
  AuthInfoMap result;

  void authenticate(int32_t code, const Bytes& bytes, std::function<void(bool)> done) override {
    writes.emplace_back(code, bytes);
    done(writeSucceeds);
  }
  void requestUiccAuthentication(const std::string& client, subscriber::SimAuthType type, const AuthInfoMap& input,
                                 subscriber::AuthCompletion done) override {
    uicc.push_back({client, type, input});
    done(result);
  }
};

Bytes bytes(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// A challenge dictionary as the IMS daemon sends it.
hvu::ts::TsSharedRef<TsDictionaryRef> challenge(uint8_t mode, std::map<std::string, Bytes> fields, int64_t id = 77) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(d, ims::aka::kRequestContextKey, hvu::ts::makeTsNumber(int64_t{5}).get());
  TsDictionarySetValueForKey(d, ims::aka::kRequestModeKey, hvu::ts::makeTsNumber(int64_t{mode}).get());
  TsDictionarySetValueForKey(d, ims::aka::kTransactionIdKey, hvu::ts::makeTsNumber(id).get());
  for (const auto& [k, v] : fields) TsDictionarySetValueForKey(d, k, hvu::ts::makeTsDataFromBytes(v).get());
  return hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(d);
}

void ignore(IMSClientEvent, TsDictionaryRef, void*) {}

// What the fake IMS daemon received as the response ("kRegAuthInfo"), flattened.
struct Sent {
  int64_t type = -1;
  int64_t context = -1, mode = -1, result = -1, transactionId = -1;
  Bytes res, ck, ik, auts;
};

class SDAuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fLogs.server()->start();
    installSubscriberInterfaceForTesting(fSim);
    ASSERT_TRUE(fSipvale.ready());
    fClient = AgentClientSharedRef::adopt(IMSClientCreate(kTsAllocatorDefault, fQueue, &ignore, nullptr));
    ASSERT_TRUE(fSipvale.nextRequest("kRegistration"));
  }
  void TearDown() override { installSubscriberInterfaceForTesting(nullptr); }
  // The responses the IMS daemon got since the last call: a request that is always sent marks
  // the end.
  std::vector<Sent> sent() {
    EXPECT_TRUE(IMSClientResetState(fClient));
    std::vector<Sent> out;
    for (vemo::dict m = fSipvale.nextMessage(); m && m.getString("request") != "kResetState";
         m = fSipvale.nextMessage()) {
      EXPECT_EQ(m.getString("request"), "kRegAuthChallengeResponse");
      vemo::dict info = m.getDict("kRegAuthInfo");
      vemo::dict r = info.getDict("kRegKeyAuthResult");
      vemo::dict ok = r.getDict("kRegKeyAuthResultSuccess");
      Sent one{info.getInt64("kRegKeyAuthType", -1), r.getInt64("kRegKeyAuthRequestContext", -1),
               r.getInt64("kRegKeyAuthRequestMode", -1), r.getInt64("kRegKeyAuthResult", -1),
               r.getInt64("kRegKeyAuthTransactionId", -1), ok.get_value("kRegKeyAuthResultResp").dataValue(),
               ok.get_value("kRegKeyAuthResultCipher").dataValue(), ok.get_value("kRegKeyAuthResultInteg").dataValue(),
               r.getDict("kRegKeyAuthResultSFailure").get_value("kRegKeyAuthResultAuts").dataValue()};
      out.push_back(one);
    }
    return out;
  }
  bool logged(const std::string& text) { return fLogs.has("5wiAuth", text); }
  std::map<std::string, Bytes> aka() {
    return {{ims::aka::kRequestRandKey, bytes(16, 1)}, {ims::aka::kRequestTokenKey, bytes(16, 100)}};
  }
  std::map<std::string, Bytes> naf(size_t rand = 16, size_t btid = 30, size_t lifetime = 20) {
    return {{ims::aka::kRequestNafIdKey, bytes(8, 200)},
            {ims::aka::kRequestRandKey, bytes(rand, 1)},
            {ims::aka::kRequestGbaBTidKey, bytes(btid, 50)},
            {ims::aka::kRequestGbaKeyLifetimeKey, bytes(lifetime, 90)}};
  }

  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<FakeSim> fSim = std::make_shared<FakeSim>();
  std::shared_ptr<SDAuthenticationManager> fManager = SDAuthenticationManager::create();
  wdtest::TempRoot fRoot;
  wdtest::FakeSipvale fSipvale;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("test.ims.caller");
  AgentClientSharedRef fClient;
};

TEST_F(SDAuthenticationTest, TheModeChoosesTheType) {
  struct Case {
    uint8_t mode;
    bool imsContext;
    subscriber::SimAuthType type;
  };
  const Case cases[] = {{ims::aka::kModeAka, false, subscriber::kEAP_AKA},
                        {ims::aka::kModeAka, true, subscriber::kIMS_AKA},
                        {ims::aka::kModeGbaBs, false, subscriber::kIMS_GBA_BS},
                        {ims::aka::kModeGbaMe, true, subscriber::kEAP_AKA}};
  for (const auto& c : cases) {
    fSim->uicc.clear();
    fManager->handleAuthChallenge(fClient, challenge(c.mode, aka()).get(), c.imsContext);
    ASSERT_EQ(fSim->uicc.size(), 1u) << int(c.mode);
    EXPECT_EQ(fSim->uicc[0].type, c.type) << int(c.mode);
    EXPECT_EQ(fSim->uicc[0].client, "system-determination");
    EXPECT_EQ(fSim->uicc[0].input, (AuthInfoMap{{subscriber::kUiccAuthRand, bytes(16, 1)}, {subscriber::kUiccAuthAutn, bytes(16, 100)}}));
    EXPECT_TRUE(logged(std::string("Received challenge for context ") + asString(c.type)));
  }
  EXPECT_TRUE(logged("Received callback for AuthChallenge"));
}

TEST_F(SDAuthenticationTest, GbaNafWritesTheBootstrappingParametersThenAsks) {
  for (bool succeeds : {true, false}) {
    fSim->writes.clear();
    fSim->uicc.clear();
    fSim->writeSucceeds = succeeds;
    fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeGbaNaf, naf()).get(), false);
    ASSERT_EQ(fSim->writes.size(), 1u);
    EXPECT_EQ(fSim->writes[0].first, 32);
    Bytes expected = {16};
    for (const Bytes& part : {bytes(16, 1)}) expected.insert(expected.end(), part.begin(), part.end());
    expected.push_back(30);
    Bytes btid = bytes(30, 50), lifetime = bytes(20, 90);
    expected.insert(expected.end(), btid.begin(), btid.end());
    expected.push_back(20);
    expected.insert(expected.end(), lifetime.begin(), lifetime.end());
    EXPECT_EQ(fSim->writes[0].second.size(), 69u);
    EXPECT_EQ(fSim->writes[0].second, expected);
    EXPECT_TRUE(logged(succeeds ? "Successful write to EF-GBABP (Bootstrapping parameters)"
                                : "Failed to write to EF-GBABP (Bootstrapping parameters)"));
    // Either way the authentication goes on, with the NAF identifier.
    ASSERT_EQ(fSim->uicc.size(), 1u);
    EXPECT_EQ(fSim->uicc[0].type, subscriber::kIMS_GBA_NAF);
    EXPECT_EQ(fSim->uicc[0].input, (AuthInfoMap{{subscriber::kUiccAuthNafId, bytes(8, 200)}}));
  }
}

TEST_F(SDAuthenticationTest, AParameterTooLongForItsLengthByteIsRefused) {
  for (auto fields : {naf(256), naf(16, 300), naf(16, 30, 256)}) {
    fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeGbaNaf, fields, 9).get(), false);
    EXPECT_TRUE(fSim->writes.empty());
    EXPECT_TRUE(fSim->uicc.empty());
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 1);
    EXPECT_EQ(got[0].result, 3);
    EXPECT_EQ(got[0].transactionId, 9);
    EXPECT_EQ(got[0].mode, ims::aka::kModeGbaNaf);
  }
  EXPECT_EQ(fLogs.count("5wiAuth", "Can't authenticate. EF-GBABP parameter longer than 255 bytes"), 3u);
  // 255 still fits.
  fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeGbaNaf, naf(255, 255, 255)).get(), false);
  ASSERT_EQ(fSim->writes.size(), 1u);
  EXPECT_EQ(fSim->writes[0].second.size(), 3u * 256u);
}

TEST_F(SDAuthenticationTest, TheResultGivesTheStatus) {
  struct Case {
    const char* what;
    uint8_t mode;
    bool imsContext;
    AuthInfoMap result;
    int32_t status;
  };
  const Case cases[] = {
      {"Res", ims::aka::kModeAka, true, {{subscriber::kUiccAuthRes, {1}}, {subscriber::kUiccAuthCk, {2}}}, 1},
      {"Auts alone", ims::aka::kModeAka, false, {{subscriber::kUiccAuthAuts, {3}}}, 2},
      {"both", ims::aka::kModeAka, true, {{subscriber::kUiccAuthRes, {1}}, {subscriber::kUiccAuthAuts, {3}}}, 1},
      {"nothing", ims::aka::kModeGbaMe, false, {}, 3},
      {"GBA-BS with Res", ims::aka::kModeGbaBs, false, {{subscriber::kUiccAuthRes, {1}}}, 1},
      {"GBA-BS with only Ks_ext_NAF", ims::aka::kModeGbaBs, false, {{subscriber::kUiccAuthKsExtNaf, {4}}}, 3},
  };
  for (const auto& c : cases) {
    fSim->result = c.result;
    fManager->handleAuthChallenge(fClient, challenge(c.mode, aka()).get(), c.imsContext);
    auto got = sent();
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].result, c.status) << c.what;
    EXPECT_EQ(got[0].context, 5) << c.what;
    EXPECT_EQ(got[0].transactionId, 77) << c.what;
  }
  fSim->result = {{subscriber::kUiccAuthRes, {1}}, {subscriber::kUiccAuthCk, {2}}, {subscriber::kUiccAuthIk, {6}}};
  fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeAka, aka()).get(), true);
  auto got = sent();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].res, Bytes{1});
  EXPECT_EQ(got[0].ck, Bytes{2});
  EXPECT_EQ(got[0].ik, Bytes{6});
  // A synchronisation failure carries the SIM's AUTS.
  fSim->result = {{subscriber::kUiccAuthAuts, {3, 4}}};
  fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeAka, aka()).get(), false);
  got = sent();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, 2);
  EXPECT_EQ(got[0].auts, (Bytes{3, 4}));
}

TEST_F(SDAuthenticationTest, BadInputAndNoInterface) {
  fManager->handleAuthChallenge(nullptr, challenge(ims::aka::kModeAka, aka()).get(), false);
  EXPECT_TRUE(logged("handleAuthChallenge. Invalid client handle. Ignoring AUTH request"));
  fManager->handleAuthChallenge(fClient, nullptr, false);
  fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeAka, {{ims::aka::kRequestRandKey, bytes(16, 1)}}).get(), false);
  fManager->handleAuthChallenge(fClient, challenge(7, aka()).get(), false);  // no such mode: not valid
  EXPECT_EQ(fLogs.count("5wiAuth", "Failed to deserialize Auth challenge. Can't authenticate"), 3u);
  EXPECT_TRUE(fSim->uicc.empty());

  installSubscriberInterfaceForTesting(nullptr);
  fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeGbaBs, aka()).get(), false);
  EXPECT_TRUE(logged("Received challenge for context kIMS_GBA_BS"));
  fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeGbaNaf, naf()).get(), false);
  EXPECT_FALSE(logged("Received challenge for context kIMS_GBA_NAF"));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(fSim->uicc.empty());
}

}  // namespace
