#include "ZIV/Modules/SMS/Source/SmsAppDelegate.h"

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

#include "Source/Base/SettingsServices.h"

namespace {

class RecordingModel : public MessageCenterModel {
 public:
  static std::shared_ptr<RecordingModel> install() {
    auto m = std::make_shared<RecordingModel>();
    MessageCenterModel::installForTesting(m);
    return m;
  }
  static void uninstall() { MessageCenterModel::installForTesting(nullptr); }

  void resetMmsSettings(dispatch::GroupHold) override {}
  void smsSent(uint32_t id) override { fCalls.push_back("sent " + std::to_string(id)); }
  void smsSendFailed(uint32_t id, uint32_t error, uint32_t modem) override {
    fCalls.push_back("failed " + std::to_string(id) + " " + std::to_string(error) + " " +
                     std::to_string(modem));
  }
  std::vector<std::string> fCalls;
};

class SmsAppDelegateTest : public ::testing::Test {
 protected:
  void TearDown() override { RecordingModel::uninstall(); }
};

TEST_F(SmsAppDelegateTest, ReportsSentAndFailedOutcomes) {
  auto model = RecordingModel::install();
  boost::shared_ptr<sms::Delegate> delegate = boost::make_shared<sms::AppDelegate>();
  delegate->handleSendResult(sms::SendResult{0, 7, 5, 9});
  delegate->handleSendResult(sms::SendResult{1, 7, 5, 9});
  EXPECT_EQ(model->fCalls, (std::vector<std::string>{"sent 7", "failed 7 5 9"}));
}

TEST_F(SmsAppDelegateTest, WithoutAMessageCenterModelTheResultIsDropped) {
  ASSERT_EQ(MessageCenterModel::getInstance(), nullptr);
  sms::AppDelegate delegate;
  delegate.handleSendResult(sms::SendResult{0, 7, 5, 9});
  delegate.handleSendResult(sms::SendResult{1, 8, 5, 9});
  // A model created later receives only later outcomes.
  auto model = RecordingModel::install();
  delegate.handleSendResult(sms::SendResult{0, 9, 0, 0});
  EXPECT_EQ(model->fCalls, (std::vector<std::string>{"sent 9"}));
}

TEST_F(SmsAppDelegateTest, StartsWithAnEmptySelfReference) {
  sms::AppDelegate delegate;
  EXPECT_TRUE(delegate.weak_from_this().expired());
}

}  // namespace
