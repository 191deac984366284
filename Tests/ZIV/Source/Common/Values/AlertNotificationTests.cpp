#include "ZIV/Source/Common/AlertNotification.h"

#include <gtest/gtest.h>

#include "Platform/Tessaline/TsSharedRef.h"

namespace {

std::string text(TsDictionaryRef d, TsStringRef key) {
  TsStringRef s = hvu::ts::as<TsStringRef>(TsDictionaryGetValue(d, key));
  return s ? std::string(TsStringGetView(s)) : "(absent)";
}

class AlertNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override { ts::testing::setUserNotificationAnswer(0); }  // answered at once
  void TearDown() override { ts::testing::setUserNotificationAnswer(std::nullopt); }
};

TEST_F(AlertNotificationTest, CarriesTheThreeTexts) {
  TsUserNotificationRef n = createAlertNotification(15, TsStringGetConstant("Header"),
                                                    TsStringGetConstant("Message"),
                                                    TsStringGetConstant("OK"));
  ASSERT_NE(n, nullptr);
  TsDictionaryRef d = TsUserNotificationGetDictionary(n);
  EXPECT_EQ(text(d, kTsUserNotificationAlertHeaderKey), "Header");
  EXPECT_EQ(text(d, kTsUserNotificationAlertMessageKey), "Message");
  EXPECT_EQ(text(d, kTsUserNotificationDefaultButtonTitleKey), "OK");
  TsUserNotificationRelease(n);
}

TEST_F(AlertNotificationTest, OptionalTextsAreLeftOut) {
  TsUserNotificationRef none = createAlertNotificationOptional(20, nullptr, nullptr, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(TsDictionaryGetCount(TsUserNotificationGetDictionary(none)), 0);
  TsUserNotificationRelease(none);

  TsUserNotificationRef some =
      createAlertNotificationOptional(20, nullptr, TsStringGetConstant("Only the message"), nullptr);
  TsDictionaryRef d = TsUserNotificationGetDictionary(some);
  EXPECT_EQ(TsDictionaryGetCount(d), 1);
  EXPECT_EQ(text(d, kTsUserNotificationAlertMessageKey), "Only the message");
  EXPECT_EQ(text(d, kTsUserNotificationAlertHeaderKey), "(absent)");
  TsUserNotificationRelease(some);
}

}  // namespace
