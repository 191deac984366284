#include "ZIV/Modules/SMS/Source/MessagingLog.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/EmojiCodePoints.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"

namespace {

using Lines = std::vector<std::pair<int, std::string>>;

TEST(MessagingLog, LevelZeroGoesToTheSystemLogAndOnlyLevelsZeroToTwoAreWritten) {
  wdtest::TempRoot root;
  messaging::testing::MmsLogCapture capture;
  mmsLog(0, "unable to decode wap push: bodylen = %u", 2u);
  mmsLog(1, "received mms notification");
  mmsLog(2, "DataLen %u > remaining %u", 9u, 3u);
  mmsLog(3, "not written");
  mmsLog(-1, "not written either");

  EXPECT_EQ(capture.lines(), (Lines{{0, "unable to decode wap push: bodylen = 2"},
                                    {1, "received mms notification"},
                                    {2, "DataLen 9 > remaining 3"}}));
  const std::string systemLog = wdtest::readFile(root(systemlog::kSystemLogFile));
  EXPECT_NE(systemLog.find("<notice>: unable to decode wap push: bodylen = 2"), std::string::npos) << systemLog;
  EXPECT_EQ(systemLog.find("received mms notification"), std::string::npos);
  EXPECT_EQ(systemLog.find("not written"), std::string::npos);
}

TEST(MessagingLog, ALongLineIsKeptWhole) {
  messaging::testing::MmsLogCapture capture;
  const std::string text(2000, 'x');
  mmsLog(2, "%s!", text.c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].second, text + "!");
}

class EmojiConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    bindCarrierSettings(&fSettings);
    hvu::emoji::testing::setTable({{0x1F600, 0xE415}});
  }
  void TearDown() override {
    bindCarrierSettings(nullptr);
    hvu::emoji::testing::setTable({});
  }
  wdtest::TempRoot fRoot;
  wdtest::FakeCarrierSettings fSettings;
  messaging::testing::MmsLogCapture fLog;
};

TEST_F(EmojiConversion, ATrueSettingConvertsInTheAskedDirection) {
  fSettings.setBool("ConvertPublicEmojiCodePointsToPrivate", true);
  std::string text = "hi \xF0\x9F\x98\x80";
  convertEmojiCodePoints(text, false);
  EXPECT_EQ(text, "hi \xEE\x90\x95");
  EXPECT_TRUE(fLog.contains("public -> private"));
  EXPECT_TRUE(fLog.contains("Properly converted the codepoints to: hi \xEE\x90\x95"));

  convertEmojiCodePoints(text, true);
  EXPECT_EQ(text, "hi \xF0\x9F\x98\x80");
  EXPECT_TRUE(fLog.contains("private -> public"));
  for (const auto& [level, line] : fLog.lines()) EXPECT_EQ(level, 0) << line;
}

TEST_F(EmojiConversion, AnyOtherSettingKeepsTheText) {
  struct Case {
    const char* name;
    TsTypeRef value;  // null: absent
  };
  const Case cases[] = {{"absent", nullptr},
                        {"false", TsRetain(kTsBooleanFalse)},
                        {"the number 1", TsNumberCreateInt64(1)},
                        {"the text true", TsStringCreateWithCString("true")}};
  for (const Case& c : cases) {
    fSettings.clear();
    fLog.clear();
    if (c.value) fSettings.set("ConvertPublicEmojiCodePointsToPrivate", c.value);
    std::string text = "\xF0\x9F\x98\x80";
    convertEmojiCodePoints(text, false);
    EXPECT_EQ(text, "\xF0\x9F\x98\x80") << c.name;
    EXPECT_TRUE(fLog.contains("Carrier bundle not set up to do code point conversion, keeping the codepoint as public"))
        << c.name;
  }
  std::string text = "x";
  convertEmojiCodePoints(text, true);
  EXPECT_TRUE(fLog.contains("keeping the codepoint as private"));
}

TEST_F(EmojiConversion, TextThatIsNotUtf8StaysAsItWas) {
  fSettings.setBool("ConvertPublicEmojiCodePointsToPrivate", true);
  std::string text = "a\xFF\xF0\x9F\x98\x80";
  convertEmojiCodePoints(text, false);
  EXPECT_EQ(text, "a\xFF\xF0\x9F\x98\x80");
  EXPECT_TRUE(fLog.contains("Unable to create mutable conversion string"));
  EXPECT_FALSE(fLog.contains("Properly converted"));
  EXPECT_NE(wdtest::readFile(fRoot(systemlog::kSystemLogFile)).find("Unable to create mutable conversion string"),
            std::string::npos);
}

}  // namespace
