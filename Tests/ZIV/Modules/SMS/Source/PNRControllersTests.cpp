// The phone-number registration controller with the real message center model (spool under a
// temporary root), a facade that accepts every send and a test clock for the nonce's second:
// the "REG-REQ" text, its ids and pending tokens, the queued operation, the send result told to
// clients (event 114) with the outgoing message removed, and the refusals.
#include "ZIV/Modules/SMS/Source/PNRControllers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/SmsOperationModel.h"

namespace {

namespace fs = std::filesystem;
namespace km = kmd::metrics;
using sms::phonenumberregistration::RegistrationController;
using sms::phonenumberregistration::RegistrationMessageBuilder;

struct Sent {
  std::string address, text, third;
  uint32_t id;
};

class AcceptingFacade : public sms::Controller {
 public:
  bool sendMessage(SmsSendOperationModel* model, uint32_t messageId) override {
    std::lock_guard<std::mutex> held(fLock);
    fSent.push_back({model->fAddress, model->fText, model->fThird, messageId});
    return true;
  }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> held(fLock);
    return fSent;
  }

 private:
  std::mutex fLock;
  std::vector<Sent> fSent;
};

class PNRControllers : public ::testing::Test {
 protected:
  void SetUp() override {
    km::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
    bindCarrierSettings(&fCarrier);
    fCarrier.setString("PhoneNumberRegistrationGatewayAddress", "+15550100");
    fCarrier.setString("PhoneNumberRegistrationMessagePrefix", "PNR:");
    fCarrier.setString("PhoneNumberRegistrationServiceCenter", "+15550199");
    sms::Controller::setInstanceForTesting(fFacade);
    SmsMessageCenterModel::create();
    fModel = std::dynamic_pointer_cast<SmsMessageCenterModel>(MessageCenterModel::getInstance());
    ASSERT_NE(fModel, nullptr);
  }
  void TearDown() override {
    ::PNRControllerQuillmere::installForTesting(nullptr);
    MessageCenterModel::installForTesting(nullptr);
    sms::Controller::setInstanceForTesting(nullptr);
    bindCarrierSettings(nullptr);
  }
  int64_t now() const { return dispatch::Time::wallNow().nanos() / 1'000'000'000; }
  bool spooled(uint32_t id) const {
    return fs::exists(fRoot(std::string(_GetWirelessUserDirectory()) + "/spool/MobileOriginated/p.sms." +
                            std::to_string(id)));
  }
  // The registration results told to clients, as JSON.
  std::vector<std::string> results() {
    std::vector<std::string> out;
    for (const auto& e : fEvents.events()) {
      if (e.event == kHvEventPhoneNumberRequestResult) out.push_back(vemo::toJson(e.data));
    }
    return out;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::FakeCarrierSettings fCarrier;
  wdtest::FakeClientEventSink fEvents;
  std::shared_ptr<AcceptingFacade> fFacade = std::make_shared<AcceptingFacade>();
  std::shared_ptr<SmsMessageCenterModel> fModel;
};

TEST_F(PNRControllers, TheRegistrationTextCarriesTheTokenAndItsNonce) {
  auto controller = sms::phonenumberregistration::installRegistrationController(0x40000000, 3, 160);
  bool queued = false, available = false;
  controller->issuePhoneNumberRegistrationRequest("tok1", queued, available);
  EXPECT_TRUE(queued);
  EXPECT_TRUE(available);
  // The seed: "tok1" little-endian times the wall second, in 32 bits.
  unsigned int seed = static_cast<unsigned int>(0x316B6F74u * static_cast<uint32_t>(now()));
  const std::string nonce = std::to_string(rand_r(&seed));
  const auto sent = fFacade->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "PNR:REG-REQ?v=3;t=tok1;r=" + nonce);
  EXPECT_EQ(sent[0].address, "+15550100");
  EXPECT_EQ(sent[0].third, "+15550199");
  EXPECT_EQ(sent[0].id, 0x40000001u);
  EXPECT_TRUE(spooled(0x40000001));
  EXPECT_TRUE(controller->hasPendingRequest(0x40000001));
  EXPECT_EQ(sms::phonenumberregistration::registrationNonce("tok1", now()), nonce);
  // A short token is zero-padded.
  seed = static_cast<unsigned int>(0x00006261u * 7u);
  EXPECT_EQ(sms::phonenumberregistration::registrationNonce("ab", 7), std::to_string(rand_r(&seed)));
}

TEST_F(PNRControllers, ALongTextIsCutAndIdsWrap) {
  auto controller = sms::phonenumberregistration::installRegistrationController(0x4FFFFFFE, 1, 20);
  bool queued = false, available = false;
  const size_t before = metrictest::recordsOf(0x800EA).size();
  controller->issuePhoneNumberRegistrationRequest("a-long-token", queued, available);
  EXPECT_EQ(metrictest::recordsOf(0x800EA).size(), before);  // nothing outstanding yet
  controller->issuePhoneNumberRegistrationRequest("second", queued, available);
  const auto sent = fFacade->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, std::string("PNR:REG-REQ?v=1;t=a-long-token").substr(0, 20));
  EXPECT_EQ(sent[0].id, 0x4FFFFFFFu);
  EXPECT_EQ(sent[1].id, 0x40000001u);
  // The second while the first is pending: the retry count is submitted, both tokens wait.
  const auto records = metrictest::recordsOf(0x800EA);
  ASSERT_EQ(records.size(), before + 1);
  const RegistrationMessageBuilder builder = controller->copyBuilderForTesting();
  EXPECT_EQ(builder.fRetryCount, 1u);
  EXPECT_EQ(builder.fPendingTokens.size(), 2u);
}

TEST_F(PNRControllers, TheSendResultIsToldToClientsAndTheMessageRemoved) {
  auto controller = sms::phonenumberregistration::installRegistrationController(0x40000000, 3, 160);
  bool queued = false, available = false;
  controller->issuePhoneNumberRegistrationRequest("tok1", queued, available);
  ASSERT_TRUE(spooled(0x40000001));
  fModel->smsSent(0x40000001);
  ASSERT_TRUE(fEvents.waitFor(1));
  fModel->getReceivedMessageCount();
  controller->hasPendingRequest(0);  // the result has been handled
  EXPECT_EQ(results(), std::vector<std::string>{R"({"HvPhoneNumberRegistrationRequestResultKey":true,"t":"tok1"})"});
  fModel->getReceivedMessageCount();  // the removal posted to the model has run
  EXPECT_FALSE(spooled(0x40000001));
  EXPECT_FALSE(controller->hasPendingRequest(0x40000001));

  // An id without a token: nothing told, the message stays.
  controller->handlePhoneNumberRegistrationRequest(0x40000007, true);
  controller->hasPendingRequest(0);
  EXPECT_TRUE(fLogs.has("pnr", "handlePhoneNumberRegistrationRequest: Token for message id 40000007 not found"));
  EXPECT_EQ(results().size(), 1u);
}

TEST_F(PNRControllers, WithoutAGatewayNothingIsQueued) {
  fCarrier.set("PhoneNumberRegistrationGatewayAddress", nullptr);
  auto controller = sms::phonenumberregistration::installRegistrationController(0x40000000, 3, 160);
  bool queued = true, available = false;
  controller->issuePhoneNumberRegistrationRequest("tok1", queued, available);
  EXPECT_FALSE(queued);
  EXPECT_TRUE(available);
  EXPECT_TRUE(fLogs.has("pnr", "issuePhoneNumberRegistrationRequest: Gateway address absent in carrier bundle"));
  EXPECT_TRUE(fFacade->sent().empty());
  // No line holds the token.
  for (const std::string& line : fLogs.texts("pnr")) EXPECT_EQ(line.find("tok1"), std::string::npos) << line;
}

}  // namespace
