// Carrier settings on the daemon's REST bus in the test process, driven by restctl from outside:
// the radio SIM mode picks the data domain's carrier and fires the data-bundle event, and the
// dump event writes the loaded dictionaries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFired = "Firing event 'cellular_data_bundle_updated'";

class SettingsOnTheBus : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    wdtest::setNode("/wd/props/rs_mode", vemo::object());  // nothing left from an earlier test
    fSettings = CarrierSettings::create();
    ASSERT_TRUE(fLines->waitFor("Observer CarrierSettings added for /wd/events/dump_state"));
    load("com.vorlane.carrier", "<key>Key</key><string>first carrier</string><key>AttachAPN</key><dict>"
                                "<key>apn</key><string>a</string><key>password</key><string>s3cret</string></dict>");
    load("com.vorlane.carrier_2", "<key>Key</key><string>second carrier</string>");
  }
  void TearDown() override {
    fSettings.reset();
    RestFixture::TearDown();
  }
  void load(const std::string& domain, const std::string& dictBody) {
    const std::string device = "/bundles/" + domain + ".plist";
    fs::create_directories(fRoot("/bundles"));
    std::ofstream(fRoot(device)) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                 << dictBody << "</dict></plist>\n";
    fSettings->loadPreferenceFile(domain, device);
  }
  std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), restctl());
    wdtest::ChildProcess c(args);
    int status = c.wait(40s);
    return std::to_string(status) + " " + c.output();
  }
  std::string dataKey() {
    auto v = fSettings->copyValue("com.vorlane.carrier.data", "Key", nullptr, false);
    return v ? vemo::toJson(hvu::ts_to_vemo(v)) : "none";
  }
  // Sets the mode and waits until the settings have taken it: updates reach the module in the
  // order they reached the server, so the dump that follows comes after it.
  void setMode(const std::string& mode) {
    EXPECT_EQ(run({"set", "/wd/props/rs_mode", mode}), "0 true\n");
    EXPECT_EQ(run({"set", "/wd/events/dump_state", "null"}), "0 true\n");
    ASSERT_TRUE(fLines->waitFor("Bootstrap Preferences: ", ++fDumps));
  }

  size_t fDumps = 0;
  std::shared_ptr<CarrierSettings> fSettings;
};

TEST_F(SettingsOnTheBus, TheRadioSimModeChoosesTheDataDomainsCarrier) {
  // A mode past 2 has no loaded domain: the data domain's own store answers.
  fs::create_directories(fRoot("/var/mobile/Library/Preferences"));
  std::ofstream(fRoot("/var/mobile/Library/Preferences/com.vorlane.carrier.data.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Key</key>"
         "<string>data store</string></dict></plist>\n";
  EXPECT_EQ(dataKey(), "\"first carrier\"");  // kUnknown
  struct Case {
    const char* mode;
    const char* answer;
  } cases[] = {{"2", "\"second carrier\""}, {"1", "\"first carrier\""}, {"2", "\"second carrier\""},
               {"0", "\"first carrier\""},  {"2", "\"second carrier\""}, {"\"two\"", "\"first carrier\""},
               {"3", "\"data store\""},     {"258", "\"second carrier\""}};
  for (const Case& c : cases) {
    setMode(c.mode);
    EXPECT_EQ(dataKey(), c.answer) << c.mode;
  }
}

TEST_F(SettingsOnTheBus, EveryModeOneOrTwoFiresTheDataBundleEventAndZeroNone) {
  for (const char* mode : {"2", "2", "0", "\"x\""}) EXPECT_EQ(run({"set", "/wd/props/rs_mode", mode}), "0 true\n");
  EXPECT_EQ(run({"set", "/wd/props/rs_mode", "1"}), "0 true\n");  // the marker: fires the third time
  ASSERT_TRUE(fLines->waitFor(kFired, 3));
  EXPECT_EQ(logged(kFired), 3u);
}

TEST_F(SettingsOnTheBus, TheDumpWritesEachLoadedDictionaryOnlyAtLevelTwenty) {
  const std::vector<std::string> labels = {"Carrier Preferences: ", "Carrier 2 Preferences: ", "Operator Preferences: ",
                                           "Default Preferences: ", "Bootstrap Preferences: "};
  fLog->setDomainLevel("cs", 40);
  EXPECT_EQ(run({"set", "/wd/events/dump_state", "null"}), "0 true\n");
  // The dump runs later on the settings' queue; a mode change behind it on the same connection
  // and queue shows it has run before the level changes.
  EXPECT_EQ(run({"set", "/wd/props/rs_mode", "1"}), "0 true\n");
  ASSERT_TRUE(fLines->waitFor(kFired));
  fLog->setDomainLevel("cs", 20);
  EXPECT_EQ(run({"set", "/wd/events/dump_state", "null"}), "0 true\n");
  ASSERT_TRUE(fLines->waitFor("Bootstrap Preferences: "));
  for (const auto& label : labels) EXPECT_EQ(logged(label), 1u) << label;
  std::string carrier, second;
  for (const auto& t : fLines->texts()) {
    if (t.rfind("Carrier Preferences: ", 0) == 0) carrier = t;
    if (t.rfind("Carrier 2 Preferences: ", 0) == 0) second = t;
  }
  EXPECT_THAT(carrier, HasSubstr("first carrier"));
  EXPECT_THAT(second, HasSubstr("second carrier"));
  // An APN password in a bundle file never reaches the log.
  EXPECT_THAT(carrier, HasSubstr("<redacted>"));
  EXPECT_EQ(logged("s3cret"), 0u);
}

}  // namespace
