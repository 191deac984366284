// SIM authentication of IMS challenges against a fake subscriber interface: the type per mode,
// the EF-GBABP contents (and the refusal of a parameter its length byte cannot hold), the
// response statuses, and the lines for bad input and a missing interface.

#include "ZIV/Source/SDAuthenticationManager.h"

#include <gtest/gtest.h>

#include <mutex>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ImsAuthResponse.h"
#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"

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

class SDAuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fLogs.server()->start();
    clearRecordedAuthChallengeResponses();
    installSubscriberInterfaceForTesting(fSim);
  }
  void TearDown() override { installSubscriberInterfaceForTesting(nullptr); }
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
  ims::AgentClientRef fClient = std::make_shared<ims::AgentClient>(ims::AgentClient{"sipvale"});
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
    clearRecordedAuthChallengeResponses();
    fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeGbaNaf, fields, 9).get(), false);
    EXPECT_TRUE(fSim->writes.empty());
    EXPECT_TRUE(fSim->uicc.empty());
    auto sent = copyRecordedAuthChallengeResponses();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 3);
    EXPECT_EQ(sent[0].transactionId, 9u);
    EXPECT_EQ(sent[0].mode, ims::aka::kModeGbaNaf);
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
    clearRecordedAuthChallengeResponses();
    fSim->result = c.result;
    fManager->handleAuthChallenge(fClient, challenge(c.mode, aka()).get(), c.imsContext);
    auto sent = copyRecordedAuthChallengeResponses();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].status, c.status) << c.what;
    EXPECT_EQ(sent[0].context, 5) << c.what;
    EXPECT_EQ(sent[0].transactionId, 77u) << c.what;
  }
  fSim->result = {{subscriber::kUiccAuthRes, {1}}, {subscriber::kUiccAuthCk, {2}}, {subscriber::kUiccAuthIk, {6}}};
  clearRecordedAuthChallengeResponses();
  fManager->handleAuthChallenge(fClient, challenge(ims::aka::kModeAka, aka()).get(), true);
  auto sent = copyRecordedAuthChallengeResponses();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].res, Bytes{1});
  EXPECT_EQ(sent[0].ck, Bytes{2});
  EXPECT_EQ(sent[0].ik, Bytes{6});
  // The stand-in logs context, mode and status, no value.
  EXPECT_EQ(fLogs.texts("IMSClient").back(), "IMSSendAuthChallengeResponse: context 5, mode AKA, status 1");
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
  EXPECT_TRUE(copyRecordedAuthChallengeResponses().empty());
  EXPECT_TRUE(fSim->uicc.empty());
}

}  // namespace
