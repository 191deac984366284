// Command line and option defaults of the daemon's start-up.

#include "Source/WendmireMain.h"

#include <getopt.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Tests/Support/TempRoot.h"

namespace {

// Settings are process-wide globals, so one parse would otherwise show through in the next. The
// old pointers are moved to a list, not freed, before they are cleared.
void resetSettings() {
  // Texts taken from preferences live for the whole process; keep them reachable.
  static auto* retired = new std::vector<const char*>;  // never freed, so they stay reachable
  for (const char* t : {gModemPath, gLayer1TraceArgs, gFakePrimaryDns, gFakeSecondaryDns}) {
    retired->push_back(t);
  }
  gModemPath = gLayer1TraceArgs = gFakePrimaryDns = gFakeSecondaryDns = nullptr;
  gLaunchOnDemand = gShowCallStack = gDisableModemResetDetect = false;
  // getopt keeps its position between calls; without this a second parse would begin where the
  // previous argument list ended.
  optind = 0;  // getopt starts over
}

// Every parse starts from cleared settings, so anything filled from preferences has to come after
// this call.
CommandLineResult parse(std::vector<std::string> args) {
  resetSettings();
  static std::vector<std::vector<std::string>> keep;  // settings point into the arguments
  // When the outer vector grows, the inner vectors are moved and their strings stay at the same
  // addresses, so pointers from earlier parses remain valid.
  keep.push_back(std::move(args));
  std::vector<char*> argv;
  for (std::string& a : keep.back()) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The closing null is not counted: {"Wendmire", "-P"} makes three pointers and an argc of 2.
  return parseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
}

// Building a std::string from null is undefined, so an unset setting gets a text of its own,
// distinct from an empty string.
std::string text(const char* s) { return s ? s : "(absent)"; }

TEST(WendmireCommandLine, OptionsSetTheirSettings) {
  ASSERT_EQ(parse({"Wendmire", "-M", "/dev/modem", "-1", "l1 args", "-L", "-R", "-p"}),
            CommandLineResult::kStart);
  EXPECT_EQ(text(gModemPath), "/dev/modem");
  EXPECT_EQ(text(gLayer1TraceArgs), "l1 args");
  EXPECT_TRUE(gLaunchOnDemand);
  EXPECT_TRUE(gDisableModemResetDetect);
  EXPECT_TRUE(gShowCallStack);
  ASSERT_EQ(parse({"Wendmire", "-P"}), CommandLineResult::kStart);
  EXPECT_TRUE(gShowCallStack);
  EXPECT_FALSE(gLaunchOnDemand);
}

TEST(WendmireCommandLine, FirstFakeDnsIsPrimaryAndTheLastOneSecondary) {
  // "a" fills the primary, "b" the secondary, then "c" replaces "b".
  ASSERT_EQ(parse({"Wendmire", "-F", "a", "-F", "b", "-F", "c"}), CommandLineResult::kStart);
  EXPECT_EQ(text(gFakePrimaryDns), "a");
  EXPECT_EQ(text(gFakeSecondaryDns), "c");
  ASSERT_EQ(parse({"Wendmire", "-F", "a"}), CommandLineResult::kStart);
  EXPECT_EQ(text(gFakePrimaryDns), "a");
  EXPECT_EQ(text(gFakeSecondaryDns), "(absent)");
}

TEST(WendmireCommandLine, ResultsOfEachKind) {
  struct Case {
    std::vector<std::string> args;
    CommandLineResult result;
  } cases[] = {
      {{"Wendmire"}, CommandLineResult::kStart},
      {{"Wendmire", "-h"}, CommandLineResult::kUsage},
      {{"Wendmire", "-x"}, CommandLineResult::kRefused},
      {{"Wendmire", "--help"}, CommandLineResult::kRefused},
      {{"Wendmire", "-M"}, CommandLineResult::kRefused},  // missing argument
      {{"Wendmire", "-D", "x"}, CommandLineResult::kRefused},
      {{"Wendmire", "extra"}, CommandLineResult::kRefused},
      {{"Wendmire", "-L", "--", "extra"}, CommandLineResult::kRefused},
  };
  wdtest::TempRoot root;  // the usage goes to the system log file under it
  for (const Case& c : cases) {
    // Names a failing case by its last argument; each case has at least the program name, so
    // back() is valid.
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(parse(c.args), c.result);
  }
}

// fRoot is built before SetUp and destroyed after TearDown, so both cache resets run while the
// temporary root exists.
class OptionDefaults : public ::testing::Test {
 protected:
  void SetUp() override { ts::testing::resetPreferencesCache(); }
  void TearDown() override { ts::testing::resetPreferencesCache(); }
  // The value is created and released here; the key comes from a Get call and is not released.
  void setPreference(const char* key, const char* value) {
    TsStringRef v = TsStringCreateWithCString(value);
    TsPreferencesSetValue(TsStringGetConstant(key), v, TSSTR("com.vorlane.wendmire"),
                          kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
    TsRelease(v);
  }
  wdtest::TempRoot fRoot;
};

TEST_F(OptionDefaults, PreferencesFillOnlyWhatTheCommandLineLeftAbsent) {
  setPreference("Modem", "/pref/modem");
  setPreference("FakePrimaryDns", "10.0.0.1");
  setPreference("FakeSecondaryDns", "");
  // Nine characters but twelve bytes in UTF-8, so a length counted in characters would cut the
  // text short.
  setPreference("Layer1Trace", "trace é ✓");
  ASSERT_EQ(parse({"Wendmire", "-F", "192.0.2.1"}), CommandLineResult::kStart);
  fillOptionsFromPreferences();
  EXPECT_EQ(text(gModemPath), "/pref/modem");
  EXPECT_EQ(text(gFakePrimaryDns), "192.0.2.1");  // never replaced by its preference
  EXPECT_EQ(text(gFakeSecondaryDns), "(absent)");  // an empty string leaves it absent
  EXPECT_EQ(text(gLayer1TraceArgs), "trace é ✓");  // stored whole in UTF-8
}

TEST_F(OptionDefaults, ValuesThatAreNotStringsLeaveTheSettingAbsent) {
  // Written directly because setPreference can only store strings.
  TsPreferencesSetValue(TSSTR("Modem"), kTsBooleanTrue, TSSTR("com.vorlane.wendmire"),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  ASSERT_EQ(parse({"Wendmire"}), CommandLineResult::kStart);
  fillOptionsFromPreferences();
  EXPECT_EQ(text(gModemPath), "(absent)");
}

}  // namespace
