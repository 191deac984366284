// The cellular data plan requests called in-process through a fake registry, with the radio
// double's model mask, subscriber ID and plan device information, and a recording plan manager
// where a case installs one.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/SettingsServices.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Source/CellularDataPlanHandlers.h"

namespace {

constexpr uint32_t kThisBuildMask = 0x1040200;  // none of the plan bits
constexpr uint32_t kPlan = kThisBuildMask | 0x2000;
constexpr uint32_t kAccountNew = kThisBuildMask | 0xA000;
constexpr uint32_t kAccountURL = kThisBuildMask | 0x1040;
constexpr const char* kSubscriber = "310150123456789";
constexpr const char* kURL = "https://plan.test/account";

class RecordingPlan final : public CellularDataPlanManager {
 public:
  explicit RecordingPlan(std::optional<std::string> url) : fURL(std::move(url)) {}
  std::vector<std::string> calls;
  std::optional<std::string> getEffectivePhoneNumber() override { return std::nullopt; }
  void updateAccount(bool successful) override { calls.push_back(std::string("updateAccount ") + (successful ? "1" : "0")); }
  std::optional<std::string> copyAccountURL() override { return fURL; }
  void setWebsheetVisibility(bool visible) override {
    calls.push_back(std::string("setWebsheetVisibility ") + (visible ? "1" : "0"));
  }

 private:
  std::optional<std::string> fURL;
};

class CellularDataPlanHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    getRadioModule();  // its start (and its lines) come once per process: before the cases
    fRadio.reset();
    installCellularDataPlanHandlers(fRegistry);
  }
  void TearDown() override {
    installCellularDataPlanManagerForTesting(nullptr);
    setModelMask(0);
    fRadio.reset();
  }

  wdtest::TempRoot fRoot;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::FakeRequestHandlerRegistry fRegistry;
  wdtest::ScopedLogCapture fLog;
};

TEST_F(CellularDataPlanHandlers, RegistersTheFourInOrderForSpi) {
  using E = wdtest::FakeRequestHandlerRegistry::Expected;
  const size_t plain = fRegistry.expectInOrder({
      E{"kCDPSetProperty", false, kPermissionSpi},
      E{"kCDPGetProperty", true, kPermissionSpi},
      E{"kCDPDeviceInfo", true, kPermissionSpi},
      E{"kCDPSetWebsheetVisibility", false, kPermissionSpi},
  });
  EXPECT_EQ(plain, 2u);
}

TEST_F(CellularDataPlanHandlers, EachRequestFollowsItsMaskBitsTheRadioAndThePlanManager) {
  enum Plan { kNoPlan, kPlanWithURL, kPlanWithoutURL };
  enum Info { kNoInfo, kDictionaryInfo, kTextInfo };
  struct Case {
    const char* what;
    uint32_t mask;
    Plan plan;
    Info info;
    bool dataUsed;
    const char* name;
    const char* body;
    const char* reply;                     // reply handlers: the whole reply; plain: nullptr
    std::vector<std::string> radioCalls;   // what the radio was asked
    std::vector<std::string> planCalls;    // what the plan manager was handed
    const char* logger = nullptr;          // the one line written, on this logger
    const char* line = nullptr;
  };
  const std::string used = std::string("hasCellularDataBeenUsedForSubscriberIDs ") + kSubscriber;
  const Case cases[] = {
      // device information
      {"info without 0x2000", kThisBuildMask, kNoPlan, kDictionaryInfo, false, "kCDPDeviceInfo", "{}", "{}", {}, {}},
      {"info as a dictionary", kPlan, kNoPlan, kDictionaryInfo, false, "kCDPDeviceInfo", "{}",
       R"({"kCDPDeviceInfo":{"kPlanId":"p1"}})", {}, {}},
      {"no info", kPlan, kNoPlan, kNoInfo, false, "kCDPDeviceInfo", "{}", R"({"kCDPDeviceInfo":null})", {}, {}},
      {"info that is no dictionary", kPlan, kNoPlan, kTextInfo, false, "kCDPDeviceInfo", "{}",
       R"({"kCDPDeviceInfo":null})", {}, {}},
      // a new account
      {"new account without 0xA000", kPlan | 0x1040, kPlanWithURL, kNoInfo, true, "kCDPGetProperty",
       R"({"kCDPAccountNew":true})", R"({"kCDPAccountNew":false})", {}, {}},
      {"new account, data used", kAccountNew, kNoPlan, kNoInfo, true, "kCDPGetProperty", R"({"kCDPAccountNew":true})",
       R"({"kCDPAccountNew":true})", {used}, {}},
      {"new account, data not used", kAccountNew, kNoPlan, kNoInfo, false, "kCDPGetProperty",
       R"({"kCDPAccountNew":false})", R"({"kCDPAccountNew":false})", {used}, {}},
      {"both keys answer only the new account", kAccountNew | 0x1040, kPlanWithURL, kNoInfo, true, "kCDPGetProperty",
       R"({"kCDPAccountURL":true,"kCDPAccountNew":true})", R"({"kCDPAccountNew":true})", {used}, {}},
      // the account address
      {"URL without a manager", kAccountURL, kNoPlan, kNoInfo, false, "kCDPGetProperty", R"({"kCDPAccountURL":true})",
       "{}", {}, {}},
      {"URL from the manager", kAccountURL, kPlanWithURL, kNoInfo, false, "kCDPGetProperty",
       R"({"kCDPAccountURL":true})", R"({"kCDPAccountURL":"https://plan.test/account"})", {}, {}},
      {"a manager without a URL", kAccountURL, kPlanWithoutURL, kNoInfo, false, "kCDPGetProperty",
       R"({"kCDPAccountURL":true})", "{}", {}, {}},
      {"URL without 0x1040", kPlan, kPlanWithURL, kNoInfo, false, "kCDPGetProperty", R"({"kCDPAccountURL":true})",
       "{}", {}, {}},
      {"neither key", kAccountNew | 0x1040, kPlanWithURL, kNoInfo, true, "kCDPGetProperty", "{}", "{}", {}, {}},
      // account updates
      {"update without 0x2000", kThisBuildMask, kPlanWithURL, kNoInfo, false, "kCDPSetProperty",
       R"({"kCDPAccountUpdate":true})", nullptr, {}, {}},
      {"update passed on", kPlan, kPlanWithURL, kNoInfo, false, "kCDPSetProperty", R"({"kCDPAccountUpdate":true})",
       nullptr, {}, {"updateAccount 1"}, "reg", "Cellular data plan was updated. Successful? yes"},
      {"an update that is no boolean", kPlan, kPlanWithURL, kNoInfo, false, "kCDPSetProperty",
       R"({"kCDPAccountUpdate":"yes"})", nullptr, {}, {"updateAccount 0"}, "reg",
       "Cellular data plan was updated. Successful? no"},
      {"an update without a manager only logs", kPlan, kNoPlan, kNoInfo, false, "kCDPSetProperty",
       R"({"kCDPAccountUpdate":true})", nullptr, {}, {}, "reg", "Cellular data plan was updated. Successful? yes"},
      {"no update key", kPlan, kPlanWithURL, kNoInfo, false, "kCDPSetProperty", "{}", nullptr, {}, {}},
      // web sheet visibility
      {"visibility 3", kPlan, kPlanWithURL, kNoInfo, false, "kCDPSetWebsheetVisibility",
       R"({"kCDPSetWebsheetVisibility":3})", nullptr, {}, {"setWebsheetVisibility 1"}, "rm",
       "VEMO SetDataPlanWebSheetVisibility 3"},
      {"visibility 0", kPlan, kPlanWithURL, kNoInfo, false, "kCDPSetWebsheetVisibility",
       R"({"kCDPSetWebsheetVisibility":0})", nullptr, {}, {"setWebsheetVisibility 0"}, "rm",
       "VEMO SetDataPlanWebSheetVisibility 0"},
      {"a visibility that is no integer counts as 0", kPlan, kPlanWithURL, kNoInfo, false, "kCDPSetWebsheetVisibility",
       R"({"kCDPSetWebsheetVisibility":"3"})", nullptr, {}, {"setWebsheetVisibility 0"}, "rm",
       "VEMO SetDataPlanWebSheetVisibility 0"},
      {"visibility without 0x2000", kThisBuildMask, kPlanWithURL, kNoInfo, false, "kCDPSetWebsheetVisibility",
       R"({"kCDPSetWebsheetVisibility":3})", nullptr, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fRadio.reset();
    fRadio.mask = c.mask;
    setModelMask(c.mask);
    fRadio.subscriberId = kSubscriber;
    fRadio.cellularDataUsed = c.dataUsed;
    if (c.info == kDictionaryInfo) {
      fRadio.dataPlanDeviceInfo =
          hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(vemo::fromJson(R"({"kPlanId":"p1"})")));
    } else if (c.info == kTextInfo) {
      fRadio.dataPlanDeviceInfo = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(vemo::makeString("p1")));
    }
    auto plan = c.plan == kNoPlan ? nullptr
                                  : std::make_shared<RecordingPlan>(c.plan == kPlanWithURL
                                                                        ? std::optional<std::string>(kURL)
                                                                        : std::nullopt);
    installCellularDataPlanManagerForTesting(plan);
    const size_t regBefore = fLog->linesOf("reg").size(), rmBefore = fLog->linesOf("rm").size();

    const vemo::dict request(vemo::fromJson(c.body));
    if (c.reply) {
      EXPECT_EQ(vemo::toJson(fRegistry.call(c.name, request)), c.reply);
    } else {
      EXPECT_TRUE(fRegistry.send(c.name, request));
    }

    EXPECT_EQ(fRadio.record.calls(), c.radioCalls);
    if (plan) {
      EXPECT_EQ(plan->calls, c.planCalls);
    }
    const auto reg = fLog->textsOf("reg"), rm = fLog->textsOf("rm");
    const std::vector<std::string> regWritten(reg.begin() + static_cast<ptrdiff_t>(regBefore), reg.end());
    const std::vector<std::string> rmWritten(rm.begin() + static_cast<ptrdiff_t>(rmBefore), rm.end());
    auto expectedOn = [&](const char* logger) {
      return c.logger && std::string(c.logger) == logger ? std::vector<std::string>{c.line}
                                                         : std::vector<std::string>{};
    };
    EXPECT_EQ(regWritten, expectedOn("reg"));
    EXPECT_EQ(rmWritten, expectedOn("rm"));
  }
}

}  // namespace
