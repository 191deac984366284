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

#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsNumber.h"
#include "ZIV/Source/Common/ObjectConversions.h"

namespace {

TEST(ObjectConversions, TextsAndPaths) {
  EXPECT_EQ(objectValueToString(TsStringGetConstant("abc")), "abc");
  auto date = hvu::ts::TsSharedRef<TsDateRef>::adopt(TsDateCreate(0));
  EXPECT_EQ(objectValueToString(date.get()), TsDescription(date.get()));
  EXPECT_FALSE(objectValueToString(date.get()).empty());
  auto number = hvu::ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(5));
  EXPECT_EQ(objectValueToString(number.get()), "");
  EXPECT_EQ(objectValueToString(nullptr), "");
  EXPECT_EQ(objectDescription(number.get()), "5");
  EXPECT_EQ(objectDescription(nullptr), "(null)");

  auto url = hvu::ts::TsSharedRef<TsURLRef>::adopt(makeDirectoryUrlFromPath("/var/wireless/Library"));
  ASSERT_TRUE(url);
  EXPECT_TRUE(TsURLHasDirectoryPath(url.get()));
  EXPECT_EQ(copyFileSystemPath(url.get()), "/var/wireless/Library");
  EXPECT_EQ(copyFileSystemPath(nullptr), std::nullopt);
}

}  // namespace
