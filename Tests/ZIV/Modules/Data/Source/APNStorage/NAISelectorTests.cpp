// The NAI source choice in the real persistent store, with carrier values from a fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/Tessaline/TsPreferences.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

using apntest::dictFromJson;
using apntest::jsonOf;

namespace {

// The persistent store keeps the path it was made with: it is made once, in the process's root
// (which outlives every test's), with the folder of its file.
ZIVPersistentProperties* processStore() {
  static ZIVPersistentProperties* made = [] {
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    return ZIVPersistentProperties::instance();
  }();
  return made;
}

class NAISelectorTest : public ::testing::Test {
 protected:
  NAISelectorTest() {
    ts::testing::resetPreferencesCache();
    store()->remove("current_NAI_src");
    getCellProfile()->delProfile();
  }
  ~NAISelectorTest() override {
    getCellProfile()->delProfile();
    store()->remove("current_NAI_src");
    ts::testing::resetPreferencesCache();
  }
  static ZIVPersistentProperties* store() { return processStore(); }
  static bool select(const std::string& source) {
    return NAISelector::setNAISelection(NAISelector::getInstance(), source);
  }
  static std::string selected() {
    auto nai = NAISelector::copySelectedNAI(NAISelector::getInstance());
    return nai ? jsonOf(nai.get()) : "none";
  }

  ZIVPersistentProperties* fStore = processStore();  // before the test's root
  wdtest::TempRoot fRoot;
  apntest::CarrierValues fCarrier;
  wdtest::ScopedLogCapture fLog;
};

}  // namespace

TEST_F(NAISelectorTest, AnyNameButStandardSelectsCustom) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {{"standard", "standard"}, {"custom", "custom"}, {"Standard", "custom"}, {"", "custom"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    store()->remove("current_NAI_src");
    select(c.given);
    EXPECT_EQ(store()->get("current_NAI_src", "absent"), c.stored);
  }
  const auto lines = fLog->textsOf("nai:setNAISelection");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "setNAISelection: Standard");
}

TEST_F(NAISelectorTest, OnlyAChangedSelectionAnswersTrue) {
  EXPECT_FALSE(select("standard")) << "absent already counts as standard";
  EXPECT_EQ(store()->get("current_NAI_src", "absent"), "standard");
  EXPECT_TRUE(select("custom"));
  EXPECT_FALSE(select("custom"));
  EXPECT_FALSE(select("other")) << "another custom name is the same selection";
  EXPECT_TRUE(select("standard"));
  EXPECT_FALSE(select("standard"));
  ASSERT_TRUE(store()->setString("current_NAI_src", ""));
  EXPECT_FALSE(select("standard")) << "empty counts as standard";
  EXPECT_EQ(store()->get("current_NAI_src", "absent"), "standard");
}

TEST_F(NAISelectorTest, TheSelectedNAIComesFromTheProfileOrTheCarrier) {
  fCarrier.set("com.vorlane.carrier", "nais", R"([{"name":"first"},{"name":"second"}])");
  EXPECT_EQ(selected(), R"({"name":"first"})") << "absent selection: standard";
  ASSERT_TRUE(store()->setString("current_NAI_src", ""));
  EXPECT_EQ(selected(), R"({"name":"first"})");

  fCarrier.set("com.vorlane.carrier", "nais", "[]");
  EXPECT_EQ(selected(), "none");
  fCarrier.set("default", "nais", R"([{"name":"default bundle"}])");
  EXPECT_EQ(selected(), "none") << "only the carrier domain's own value counts";
  fCarrier.remove("com.vorlane.carrier", "nais");
  EXPECT_EQ(selected(), "none");

  select("custom");
  EXPECT_EQ(selected(), "none") << "no profile";
  getCellProfile()->addProfile(dictFromJson(R"({"APNs":[{"apn":"viru.example","ProxyConfiguration":{"p":1}}]})").get());
  EXPECT_EQ(selected(), R"({"ProxyConfiguration":{"p":1},"apn":"viru.example"})");
}

TEST_F(NAISelectorTest, SelectionIsAllowedOnlyByTheBooleanTrue) {
  EXPECT_FALSE(NAISelector::isSelectionAllowed());
  fCarrier.set("com.vorlane.carrier", "AllowNAISelection", "1");
  EXPECT_FALSE(NAISelector::isSelectionAllowed());
  fCarrier.set("com.vorlane.carrier", "AllowNAISelection", "true");
  EXPECT_TRUE(NAISelector::isSelectionAllowed());
}
