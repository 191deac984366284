// The ZIV log trace and the telephony log trace on the module of this device, with the daemon's
// log server, ZIV log and persistent store of the test process under a temporary root.

#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Nethrel/NethrelHelperSettings.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/ZIV/TraceModuleExtreme/TraceModuleTestSupport.h"
#include "ZIV/Source/Common/FileLogWriter.h"
#include "ZIV/Source/NoBBRadioModule.h"
#include "ZIV/TraceModuleExtreme/TraceSnapshotInfo.h"
#include "Tests/Support/FakeSipvale.h"
#include "ims/IMSClient.h"
#include "ims/SystemDeterminationManager.h"

namespace fs = std::filesystem;
using tracetest::kScratch;
using tracetest::kSnapshots;
using tracetest::kWorkspace;
using wdtest::readFile;

namespace {

// Drives the ZIV log trace through its settings, history files and dumps, and the telephony log
// trace through its snapshot step. Settings are changed with set() or setRadio() and checked in
// memory, in the stored preferences and in the logged lines. Dump tests call a trace's snapshot()
// directly with the fixed time built here, so they make the folders, and where needed the move
// into the snapshot folder, by hand. ZIVDump works on the radio module's own trace module, the
// other fixtures on the one from makeModule(). The concurrency tests run writers against setting
// changes, dumps and destruction.
TraceSnapshotInfo snapshotInfo(const std::string& name, const std::string& reason) {
  TraceSnapshotInfo info;
  info.fTime.fYear = 2016;
  info.fTime.fMonth = 1;
  info.fTime.fDay = 2;
  info.fTime.fHour = 3;
  info.fTime.fMinute = 4;
  info.fTime.fSecond = 5;
  info.fPath = kWorkspace + name;
  info.fReason = reason;
  return info;
}

// The text goes in as an argument and not as the format, so a percent sign in it is harmless. The
// name "test" is what the dump checks look for as "test: " before the text.
void zivLine(const std::string& text) { ZIVLog::getInstance()->logNamed("test", "%s\n", text.c_str()); }

class ZIVLogTraceTest : public tracetest::ModuleTest {};

// ---------------------------------------------------------------------------------------------
// History texts and the strict reading of "history".

TEST(ZIVLogTraceText, HistoryTexts) {
  // The number counts files of 64 KB: 8 give 512KB, 16 give 1024 KB or 1MB, 512 give 32MB. From 1
  // MB on the text is in whole megabytes, so 17 files, 1088 KB, still read 1MB.
  const std::pair<int32_t, const char*> cases[] = {
      {-1, "Normal"}, {0, "Infinite"}, {1, "64KB"}, {8, "512KB"}, {15, "960KB"}, {16, "1MB"}, {512, "32MB"}, {17, "1MB"}};
  for (const auto& [history, text] : cases) EXPECT_EQ(ZIVLogTrace::historyText(history), text) << history;
}

TEST(ZIVLogTraceText, OnlyAnOptionalMinusAndDigitsWithin32BitsAreAHistory) {
  // The edges are those of a signed 32-bit number: 2147483647 passes and 2147483648 does not. 9000
  // passes as well, since whether a number is usable as a history is decided later, when it is
  // set.
  const std::pair<const char*, bool> cases[] = {
      {"abc", false}, {"", false},   {"-", false},       {"3a", false},          {"99999999999", false},
      {" 16", false}, {"+16", false}, {"--1", false},    {"2147483648", false},  {"16", true},
      {"-1", true},   {"9000", true},  {"0", true},      {"-2147483648", true},  {"2147483647", true}};
  for (const auto& [text, accepted] : cases) {
    // A value that no case contains, so a refused text that still wrote to the output shows up.
    int32_t history = 12345;
    EXPECT_EQ(ZIVLogTrace::parseHistory(text, history), accepted) << '"' << text << '"';
    if (!accepted) {
      EXPECT_EQ(history, 12345) << "changed by a refused text: " << text;
    }
  }
  // The lowest number has no positive counterpart in 32 bits, so reading the digits first and
  // negating afterwards would overflow. The table above checks that it is accepted, this checks
  // the value.
  int32_t history = 0;
  ASSERT_TRUE(ZIVLogTrace::parseHistory("-2147483648", history));
  EXPECT_EQ(history, INT32_MIN);
}

TEST(ZIVLogTraceText, MakePrintableReplacesControlsBlankDeleteAndHighBytes) {
  // Ten bytes go in and ten come out, one dot for each replaced byte. "!" and "~" are the first
  // and last characters that stay, and 0x7f, 0x80 and 0xff lie just beyond them.
  std::string text = std::string("a b\tc\x7f") + "\x80\xff" + "!~";
  makePrintable(text);
  EXPECT_EQ(text, "a.b.c...!~");
  EXPECT_EQ(makePrintableCopy("x\ny"), "x.y");
}

// ---------------------------------------------------------------------------------------------
// Settings at start.

TEST_F(ZIVLogTraceTest, ACustomerBuildStoresOffAndNormalAndRunsWithoutLongHistory) {
  makeModule();
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fEnabled=0x0\n"), std::string::npos) << zivdata();
  // -1, the normal history, is stored as its 32-bit pattern 0xffffffff.
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fHistory=0xffffffff\n"), std::string::npos) << zivdata();
  EXPECT_FALSE(ziv().isEnabled());
  EXPECT_EQ(ziv().getHistory(), -1);
  EXPECT_FALSE(ziv().hasCollection());
  EXPECT_TRUE(waitForSystemLog(
      "ZIVLogTrace: telephonyUILogging: false, telephonyEnableLogging: false, fEnabled: false, history: -1"));
}

class ZIVLogTraceInternal : public tracetest::ModuleTest {
  void prepareRoot() override { makeInternalBuild(); }
};

TEST_F(ZIVLogTraceInternal, AnInternalBuildStoresOnAnd512Files) {
  makeModule();
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fEnabled=0x1\n"), std::string::npos) << zivdata();
  // 0x200 is 512 files, which at 64 KB each make the 32MB of the logged line below.
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fHistory=0x200\n"), std::string::npos) << zivdata();
  EXPECT_TRUE(ziv().isEnabled());
  EXPECT_EQ(ziv().getHistory(), 512);
  EXPECT_TRUE(ziv().hasCollection());
  // With logging on and a history set, the start itself makes the scratch folder; no property has
  // to be set first.
  EXPECT_TRUE(fs::is_directory(fRoot(kScratch + "ZIV.scratch")));
  EXPECT_TRUE(waitForLines("ZIVLog: Long history set to 32MB"));
}

// A mobile helper of the build, serving the mobile user's preferences.
class ZIVLogTraceWithHelper : public tracetest::ModuleTest {
 protected:
  // The folders are made before the helper starts, and ready() is awaited so that a preference set
  // right afterwards finds it serving.
  void SetUp() override {
    ModuleTest::SetUp();
    for (const char* folder : {"/var/mobile/Library/Preferences", "/var/wireless/Library/Logs", "/tmp"}) {
      fs::create_directories(fRoot(folder));
    }
    fHelper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                      std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
  }
  void TearDown() override {
    // The base is torn down while the helper still runs, the reverse of SetUp(), so late calls
    // from the module's queues have someone to answer them.
    ModuleTest::TearDown();
    fHelper.reset();
  }
  // Goes through the running helper, as the module's own reading of the mobile user's preferences
  // does. The two created strings belong to this function and are released; the boolean comes from
  // a Get call and is not.
  void setPreference(const char* key, bool value) {
    WdHelperRef mobile = WdMobileHelperCreate();
    auto domain = TsStringCreateWithCString("com.vorlane.wendmire");
    auto name = TsStringCreateWithCString(key);
    ASSERT_EQ(WdMobileHelperSetPreference(mobile.get(), domain, name, TsBooleanGet(value)).code, 0);
    TsRelease(domain);
    TsRelease(name);
  }
  std::string helperLog() const { return readFile(fRoot("/helper.log")); }

  std::unique_ptr<wdtest::HelperProcess> fHelper;
};

TEST_F(ZIVLogTraceWithHelper, TheProfileSwitchesLoggingOnForTheRunWithoutStoringIt) {
  // Has to be set before makeModule(), because the preference is read at start.
  setPreference("EnableTelephonyLogging", true);
  makeModule();
  // Runs with 512 files (32 MB) ...
  EXPECT_TRUE(ziv().isEnabled());
  // The profile overrides both values in memory alone. Storing them would keep logging on in later
  // runs, after the profile is gone.
  EXPECT_EQ(ziv().getHistory(), 512);
  EXPECT_TRUE(ziv().hasCollection());
  EXPECT_TRUE(ZIVLog::getInstance()->isEnabled());
  // ... while the customer build's defaults are what is stored.
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fEnabled=0x0\n"), std::string::npos) << zivdata();
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fHistory=0xffffffff\n"), std::string::npos) << zivdata();
  EXPECT_NE(systemLog().find(
                "ZIVLogTrace: telephonyUILogging: false, telephonyEnableLogging: true, fEnabled: true, history: 512"),
            std::string::npos)
      << systemLog();

  // The profile, on a global queue: remembered, the helper told, the extension's settings set.
  ASSERT_TRUE(waitForSystemLog("ZIVLogTrace: handleTelephonyLoggingProfileForTolmar: Zbr+Nth enabled"));
  EXPECT_NE(zivdata().find(std::string(kLoggingWasEnabledKey) + "=0x1\n"), std::string::npos) << zivdata();
  EXPECT_EQ(nethrel::copyHelperSetting("LogToFile"), std::optional<nethrel::HelperSettingValue>(true));
  EXPECT_EQ(nethrel::copyHelperSetting("LogLevel"), std::optional<nethrel::HelperSettingValue>(int64_t{7}));
  // The helper writes its log in its own process, so the line may come some time after the module
  // has reported the profile as handled.
  EXPECT_TRUE(tracetest::waitUntil([&] { return helperLog().find("telephony logging 1") != std::string::npos; }))
      << helperLog();
}

TEST_F(ZIVLogTraceWithHelper, SwitchingTheProfileOffTouchesNothingUnlessItSwitchedLoggingOn) {
  // The count is compared with its earlier value instead of zero, since other tests in this
  // process may have changed settings already.
  const uint64_t changes = nethrel::helperSettingChangeCount();
  handleTelephonyLoggingProfile(nullptr, false);
  EXPECT_NE(systemLog().find("ZIVLogTrace: handleTelephonyLoggingProfileForTolmar: We think logging should be "
                             "disabled, but we did not enable it previously. Do nothing !!"),
            std::string::npos);
  EXPECT_EQ(nethrel::helperSettingChangeCount(), changes);
  EXPECT_EQ(helperLog().find("telephony logging"), std::string::npos) << helperLog();

  // Switching on stores the fact that the profile did it; switching off acts just because it finds
  // that fact, then removes it. A second "off" would therefore do nothing again.
  handleTelephonyLoggingProfile(nullptr, true);
  handleTelephonyLoggingProfile(nullptr, false);
  EXPECT_EQ(zivdata().find(kLoggingWasEnabledKey), std::string::npos) << "the fact is removed when used";
  EXPECT_EQ(nethrel::copyHelperSetting("LogToFile"), std::optional<nethrel::HelperSettingValue>(false));
  // Off does not clear the level but puts it at 5, where on had set 7.
  EXPECT_EQ(nethrel::copyHelperSetting("LogLevel"), std::optional<nethrel::HelperSettingValue>(int64_t{5}));
  EXPECT_NE(helperLog().find("telephony logging 0"), std::string::npos) << helperLog();
  EXPECT_NE(systemLog().find("Zbr+Nth disabled"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Properties.

TEST_F(ZIVLogTraceTest, HistoryChangesAreLoggedStoredAndApplied) {
  makeModule();
  ASSERT_TRUE(set("enabled", "true"));
  EXPECT_TRUE(ziv().hasCollection());

  EXPECT_TRUE(set("history", "16"));
  EXPECT_EQ(linesWith("ZIVLog: Long history set to 1MB\n").size(), 1u);
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fHistory=0x10\n"), std::string::npos);
  EXPECT_EQ(get("history"), "16");
  EXPECT_TRUE(set("history", "8"));
  EXPECT_EQ(linesWith("ZIVLog: Long history set to 512KB\n").size(), 1u);

  // In range of the number but not of the history: stored, then the build default in memory.
  EXPECT_TRUE(set("history", "9000"));
  EXPECT_EQ(linesWith("ZIVLog: History 9000 invalid\n").size(), 1u);
  // 9000 is 0x2328. The store keeps the number as given, while memory falls back to -1, the
  // customer build's default, and the collection is dropped.
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fHistory=0x2328\n"), std::string::npos);
  EXPECT_EQ(get("history"), "-1");
  EXPECT_FALSE(ziv().hasCollection());

  // Zero means without limit and not "off": the collection comes back. Off is -1.
  EXPECT_TRUE(set("history", "0"));
  EXPECT_TRUE(ziv().hasCollection());
  fModule->dumpState("test");
  EXPECT_EQ(linesWith("ZIVLog: History: Infinite\n").size(), 1u);

  EXPECT_TRUE(set("history", "-1"));
  EXPECT_EQ(linesWith("ZIVLog: Disabling long history\n").size(), 3u);  // at start, 9000, -1
  EXPECT_FALSE(ziv().hasCollection());
  // Switching the long history off removes its folder with the files, not just the collection in
  // memory.
  EXPECT_FALSE(exists(kScratch + "ZIV.scratch"));
}

TEST_F(ZIVLogTraceTest, AHistoryThatIsNotANumberChangesAndStoresNothing) {
  makeModule();
  ASSERT_TRUE(set("enabled", "true"));
  ASSERT_TRUE(set("history", "16"));
  // The whole store is compared, so a refused text that touched any key would be noticed.
  const std::string stored = zivdata();
  for (const char* text : {"abc", "", "-", "3a", "99999999999"}) {
    EXPECT_FALSE(set("history", text)) << '"' << text << '"';
    EXPECT_EQ(get("history"), "16") << text;
    EXPECT_EQ(zivdata(), stored) << text;
  }
  EXPECT_TRUE(ziv().hasCollection());
}

TEST_F(ZIVLogTraceTest, EnabledMakesAndDropsTheCollectionAndSwitchesTheZivLog) {
  makeModule();
  // A history alone is not enough: the collection exists while logging is on and a history is set,
  // and it follows either of them when it changes.
  ASSERT_TRUE(set("history", "16"));
  EXPECT_FALSE(ziv().hasCollection()) << "off: no collection";
  EXPECT_TRUE(set("enabled", "true"));
  EXPECT_TRUE(ziv().hasCollection());
  EXPECT_TRUE(ZIVLog::getInstance()->isEnabled());
  EXPECT_EQ(get("enabled"), "true");
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:fEnabled=0x1\n"), std::string::npos);
  EXPECT_TRUE(set("enabled", "false"));
  EXPECT_FALSE(ziv().hasCollection());
  EXPECT_FALSE(ZIVLog::getInstance()->isEnabled());
  EXPECT_EQ(get("enabled"), "false");

  EXPECT_TRUE(set("KeepScratchLogs", "true"));
  EXPECT_EQ(get("KeepScratchLogs"), "true");
  // Stored as the text "true", unlike fEnabled, which is stored as a number.
  EXPECT_NE(zivdata().find("TraceModuleExtreme::ZIVLog:KeepScratchLogs=true\n"), std::string::npos);
  EXPECT_FALSE(set("unknown", "1"));
  // A comment is an action and not a kept value, so reading it gives a fixed text.
  EXPECT_EQ(get("comment"), "<none>");
}

TEST_F(ZIVLogTraceTest, LongHistoryKeepsTheNewestFilesOfAtMost64Kb) {
  makeModule();
  ASSERT_TRUE(set("enabled", "true"));
  ASSERT_TRUE(set("history", "3"));
  const std::string line(99, 'x');
  // Each text is 99 characters and a line feed, so 3000 lines make at least 300,000 bytes. That is
  // more than four files of 65,536 bytes, so older ones must have been deleted.
  for (int i = 0; i < 3000; ++i) zivLine(line);  // 300 KB
  // The files are written and removed behind the logging calls; counting before the writer is
  // empty could catch a state in between.
  fModule->getTraceFileWriter().waitUntilEmpty();
  std::vector<std::string> names = namesIn(kScratch + "ZIV.scratch/");
  // With a history of 3, two files are expected in the folder once the writer is at rest.
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  for (const std::string& name : names) {
    // A name is "0x", eight hex digits and "-ziv.txt", 18 characters in all. Seven leading zeros
    // are fixed and the last digit is free, which is enough as fewer than 16 files are made.
    EXPECT_TRUE(name.size() == 18 && name.rfind("0x0000000", 0) == 0 && std::isxdigit(name[9]) &&
                name.substr(10) == "-ziv.txt")
        << name;
    EXPECT_LE(fs::file_size(fRoot(kScratch + "ZIV.scratch/" + name)), 65536u) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// The ZIV dump.

class ZIVDump : public tracetest::ModuleTest {
 protected:
  void prepareRoot() override {
    // The time zone set here feeds the dump's date line. POSIX counts hours west of Greenwich, so
    // "CET-1" is one hour east, and without a summer time part it stays +0100 in every month.
    writeDeviceFacts("<key>HWModelStr</key><string>W42AP</string>", "Wristlet4,2");
    ::setenv("TZ", "CET-1", 1);  // +0100 all year
    ::tzset();
  }
  void SetUp() override {
    ModuleTest::SetUp();
    // The dump holds the radio module's state: use the radio module's own trace module.
    auto* radio = dynamic_cast<NoBBRadioModule*>(getRadioModule());
    ASSERT_NE(radio, nullptr);
    // The pointer is borrowed from the radio module. The fixture's own fModule is not used by
    // these tests.
    fRadioModule = radio->getTraceModule();
    ASSERT_NE(fRadioModule, nullptr);
    fMadeModule = true;  // its logging profile runs on a global queue too
    // A trace's snapshot() called directly needs these folders in place; here no module snapshot
    // has run to make them.
    fs::create_directories(fRoot(kWorkspace));
    fs::create_directories(fRoot(kSnapshots));
  }
  // The cast is unchecked and relies on the trace called "ZIVLog" being a ZIVLogTrace.
  ZIVLogTrace& radioZiv() { return *static_cast<ZIVLogTrace*>(fRadioModule->findTrace("ZIVLog")); }
  bool setRadio(const std::string& key, const std::string& value) {
    return fRadioModule->setProperty("ZIVLog", key, value, true);
  }
  TraceModuleExtreme* fRadioModule = nullptr;
};

TEST_F(ZIVDump, TheDumpHoldsHeaderEquipmentAndTheWholeHistoryWithTheStateDump) {
  ASSERT_TRUE(setRadio("enabled", "true"));
  ASSERT_TRUE(setRadio("history", "16"));
  // With at least 75 characters of text per line the 2000 lines exceed 150,000 bytes: more than
  // two history files, so the first lines come from older ones, yet well below the 1 MB at which
  // lines would be dropped.
  for (int i = 0; i < 2000; ++i) zivLine("history line " + std::to_string(i) + " " + std::string(60, '.'));
  radioZiv().snapshot(snapshotInfo("log-bb-2016-01-02-03-04-05", "bench"));

  const std::string dump = readFile(fRoot(kWorkspace + "log-bb-2016-01-02-03-04-05-ziv.txt"));
  ASSERT_FALSE(dump.empty());
  // Month, day and hour are written without leading zeros, and the offset comes from the zone set
  // in prepareRoot().
  EXPECT_EQ(dump.rfind("Reason: bench\nDate: 1/2/2016 3:04:05 +0100\nSystem time: ", 0), 0u) << dump.substr(0, 200);
  const size_t boot = dump.find("\nboot-args: ");
  ASSERT_NE(boot, std::string::npos);
  // The equipment part starts on the line after boot-args. Its position is searched for because
  // system time and boot arguments differ between machines.
  const size_t equipment = dump.find('\n', boot + 1) + 1;
  const std::string noEquipment = "<ERROR: Failed to retrieve Mobile Equipment Info>Firmware-Version: \n\n";
  EXPECT_EQ(dump.substr(equipment, noEquipment.size()), noEquipment);
  // Then the history's first line, from its time since the log began: "<seconds>.<ms> " (not
  // always under a second: on a loaded machine the start before it may take longer).
  const std::string first = dump.substr(equipment + noEquipment.size(), 40);
  const size_t dot = first.find_first_not_of("0123456789");
  // Accepts digits, a dot, exactly three digits and a space: "0.123 " has the dot at 1 and the
  // space at 5.
  EXPECT_TRUE(dot > 0 && dot != std::string::npos && first.compare(dot, 1, ".") == 0 &&
              first.find_first_not_of("0123456789", dot + 1) == dot + 4 && first.compare(dot + 4, 1, " ") == 0)
      << first;

  // The history in order, older than the ring holds, then the state dump of this snapshot.
  size_t at = equipment;
  for (int i : {0, 1, 999, 1999}) {
    // The space after the number keeps 1 from matching 10 or 1999, and starting at the last hit
    // makes a line that is out of order fail.
    const size_t found = dump.find("test: history line " + std::to_string(i) + " ", at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found;
  }
  for (const char* part : {"--------------  STATE DUMP --------------------", "Reason: bench", "Current call count=0",
                           "ZIVLog: History: 1MB"}) {
    const size_t found = dump.find(part, at);
    EXPECT_NE(found, std::string::npos) << part;
    if (found != std::string::npos) at = found;
  }
  // The link holds a bare file name, so it stays valid when link and dump are moved to the
  // snapshot folder together.
  EXPECT_EQ(fs::read_symlink(fRoot(kWorkspace + "latest-ziv-log.txt")).string(), "log-bb-2016-01-02-03-04-05-ziv.txt");
  EXPECT_FALSE(exists(kScratch + "ZIV.snapshot"));
  // The remembered path is already the one in the snapshot folder, although the dump is still in
  // the workspace. A later comment is written to that path.
  EXPECT_EQ(radioZiv().getLastPath(), kSnapshots + "log-bb-2016-01-02-03-04-05-ziv.txt");
  EXPECT_EQ(linesWith("Writing ZIV log to: " + kWorkspace + "log-bb-2016-01-02-03-04-05-ziv.txt\n").size(), 1u);
}

TEST_F(ZIVDump, ACommentGoesOnceToTheDumpInTheSnapshotFolder) {
  ASSERT_TRUE(setRadio("enabled", "true"));
  radioZiv().snapshot(snapshotInfo("log-bb-2016-01-02-03-04-05", "comment"));
  // As the snapshot does: the dump moves into the snapshot folder.
  fs::rename(fRoot(kWorkspace + "log-bb-2016-01-02-03-04-05-ziv.txt"),
             fRoot(kSnapshots + "log-bb-2016-01-02-03-04-05-ziv.txt"));
  const std::string before = readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-05-ziv.txt"));

  // The comment is cut at 511 bytes with its introduction: 32 of introduction leave room for 479
  // of the thousand letters, and the line feed is cut off too.
  EXPECT_TRUE(setRadio("comment", std::string(1000, 'c')));
  const std::string after = readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-05-ziv.txt"));
  ASSERT_EQ(after.size(), before.size() + 511);  // cut, without the line feed
  EXPECT_EQ(after.substr(before.size()), "User-requested log explanation: " + std::string(511 - 32, 'c'));

  // The first comment uses up the remembered path, so the second finds no file to write to. The
  // call still returns true, and the failure shows in the log alone.
  EXPECT_TRUE(setRadio("comment", "again"));
  EXPECT_EQ(readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-05-ziv.txt")), after);
  EXPECT_EQ(linesWith("ZIVLog: Couldn't open  for adding comment, file was probably sync'ed off\n").size(), 1u);
}

TEST_F(ZIVDump, ACommentAfterAShortDumpEndsWithALineFeed) {
  ASSERT_TRUE(setRadio("enabled", "true"));
  radioZiv().snapshot(snapshotInfo("log-bb-x", "r"));
  fs::rename(fRoot(kWorkspace + "log-bb-x-ziv.txt"), fRoot(kSnapshots + "log-bb-x-ziv.txt"));
  EXPECT_TRUE(setRadio("comment", "why"));
  const std::string dump = readFile(fRoot(kSnapshots + "log-bb-x-ziv.txt"));
  // A text short enough not to be cut keeps its line feed: 32 characters of introduction, three of
  // comment and the line feed make 36.
  EXPECT_EQ(dump.substr(dump.size() - 36), "User-requested log explanation: why\n");
}

TEST_F(ZIVDump, WithLoggingOffThereIsNoDumpButTheStateIsStillDumped) {
  ASSERT_TRUE(setRadio("enabled", "false"));
  radioZiv().snapshot(snapshotInfo("log-bb-off", "r"));
  EXPECT_EQ(linesWith("ZIV Logging is off\n").size(), 1u);
  EXPECT_FALSE(exists(kWorkspace + "log-bb-off-ziv.txt"));
  EXPECT_FALSE(exists(kWorkspace + "latest-ziv-log.txt"));
  EXPECT_TRUE(linesWith("Writing ZIV log to: ").empty());
  // The steps that need no dump file still run: the radio module's and every trace's state.
  EXPECT_EQ(linesWith("--------------  STATE DUMP --------------------", "rm").size(), 1u);
  EXPECT_EQ(linesWith("ZIVLog: History: ").size(), 1u);
  // The path is remembered even though no dump was written, so it does not prove that the file
  // exists.
  EXPECT_EQ(radioZiv().getLastPath(), kSnapshots + "log-bb-off-ziv.txt");
}

// ---------------------------------------------------------------------------------------------
// Telephony log trace.

TEST_F(ZIVLogTraceTest, TheTelephonyTraceMovesThePellackLogsAndAsksTheImsDaemonForItsDump) {
  makeModule();
  Trace* telephony = fModule->findTrace("TelephonyLog");
  ASSERT_NE(telephony, nullptr);
  fs::create_directories(fRoot("/var/wireless/Library/Logs/pellackscratch"));
  wdtest::writeFile(fRoot("/var/wireless/Library/Logs/pellackscratch/p.log"), "pellack");
  fs::create_directories(fRoot(kWorkspace));

  // Without an IMS client only the move.
  telephony->snapshot(snapshotInfo("log-bb-2016-01-01-00-00-00", "first"));
  // The scratch folder moves as a whole under the snapshot's name with "-pellack" added.
  EXPECT_EQ(readFile(fRoot(kWorkspace + "log-bb-2016-01-01-00-00-00-pellack/p.log")), "pellack");

  // The IMS daemon gets "kDumpState" over the manager's client.
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  auto imsQueue = dispatch::createSerialQueue("test.ims.caller");
  auto client = AgentClientSharedRef::adopt(IMSClientCreate(
      kTsAllocatorDefault, imsQueue, [](IMSClientEvent, TsDictionaryRef, void*) {}, nullptr));
  // The registration has to be taken off first, or nextMessage() below would return it in place of
  // the first dump request.
  ASSERT_TRUE(sipvale.nextRequest("kRegistration"));
  SystemDeterminationManager::setIMSClientForTesting(client);
  telephony->snapshot(snapshotInfo("log-bb-2016-01-01-00-00-00", "second"));
  TraceSnapshotInfo bare = snapshotInfo("", "bare");
  // A path without a folder part cannot give the snapshot's name, so the request falls back to
  // "unknown-" and a number made of digits.
  bare.fPath = "log-bb-bare";
  telephony->snapshot(bare);
  SystemDeterminationManager::setIMSClientForTesting(nullptr);

  // The elements of a braced list are evaluated from left to right, so requests[0] is the message
  // that arrived first.
  std::vector<vemo::dict> requests{sipvale.nextMessage(), sipvale.nextMessage()};
  for (const vemo::dict& r : requests) EXPECT_EQ(r.getString("request"), "kDumpState");
  EXPECT_EQ(requests[0].getString("kDumpStateReasonKey"), "second");
  // The snapshot was given a path in the workspace, but the daemon is sent one in the snapshot
  // folder, with "-agent.txt" after the name.
  EXPECT_EQ(requests[0].getString("kDumpStatePathKey"),
            "/var/wireless/Library/Logs/Wreckfile/Baseband/log-bb-2016-01-01-00-00-00-agent.txt");
  EXPECT_EQ(requests[1].getString("kDumpStateReasonKey"), "bare");
  const std::string prefix = "/var/wireless/Library/Logs/Wreckfile/Baseband/unknown-";
  const std::string unknown = requests[1].getString("kDumpStatePathKey");
  // Ten is the length of "-agent.txt". The check keeps the subtractions below from wrapping around
  // when the path is too short.
  ASSERT_GT(unknown.size(), prefix.size() + 10);
  EXPECT_EQ(unknown.substr(0, prefix.size()), prefix);
  EXPECT_EQ(unknown.substr(unknown.size() - 10), "-agent.txt");
  const std::string seconds = unknown.substr(prefix.size(), unknown.size() - prefix.size() - 10);
  EXPECT_TRUE(!seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos) << unknown;

  std::string value = "x";
  // This trace accepts any property without keeping it, and reading one succeeds and empties the
  // value passed in.
  EXPECT_TRUE(telephony->setProperty("anything", "1"));
  EXPECT_TRUE(telephony->getProperty("anything", value));
  EXPECT_EQ(value, "");
}

// ---------------------------------------------------------------------------------------------
// Concurrency.

// The numbered lines of the history sections of `dumps`, in order: (thread, number).
std::vector<std::pair<int, int>> numberedLines(const std::vector<std::string>& dumps) {
  std::vector<std::pair<int, int>> out;
  const std::string mark = "test: T";
  for (const std::string& dump : dumps) {
    for (size_t at = dump.find(mark); at != std::string::npos; at = dump.find(mark, at + 1)) {
      int thread = -1, number = -1;
      // A hit that does not yield both numbers is skipped, so other text containing the mark
      // cannot bring in false entries.
      if (std::sscanf(dump.c_str() + at, "test: T%d L%d ", &thread, &number) == 2) out.emplace_back(thread, number);
    }
  }
  return out;
}

TEST_F(ZIVLogTraceTest, LinesFromManyThreadsReachTheDumpsOnceAndInOrderWhileHistoryChanges) {
  makeModule();
  ASSERT_TRUE(set("enabled", "true"));
  ASSERT_TRUE(set("history", "16"));
  fs::create_directories(fRoot(kWorkspace));
  constexpr int kThreads = 4;
  constexpr int kLines = 2500;  // about 600 KB in all: less than the 1 MB history
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) zivLine("T" + std::to_string(t) + " L" + std::to_string(n) + " ........");
    });
  }
  std::thread toggler([&] {
    // Even rounds set 0 and odd ones 16. Both keep the long history on, so a change may rearrange
    // the collection but gives no reason to lose a line.
    for (int i = 0; writing; ++i) set("history", i % 2 ? "16" : "0");
  });
  std::vector<std::string> dumpNames;
  std::thread dumper([&] {
    for (int i = 0; writing; ++i) {
      const std::string name = "dump-" + std::to_string(i);
      ziv().snapshot(snapshotInfo(name, "concurrent"));
      // Needs no lock: the dumper alone touches the list until it is joined, and the main thread
      // goes on with it afterwards.
      dumpNames.push_back(name);
    }
  });
  // The writers end first, so settings and dumps keep changing under them until their last line.
  for (auto& w : writers) w.join();
  writing = false;
  toggler.join();
  dumper.join();
  // A dump takes the lines written since the one before it. This last one, with all threads gone,
  // collects the rest.
  ziv().snapshot(snapshotInfo("dump-last", "last"));
  dumpNames.push_back("dump-last");

  std::vector<std::string> dumps;
  for (const std::string& name : dumpNames) dumps.push_back(readFile(fRoot(kWorkspace + name + "-ziv.txt")));
  EXPECT_GT(dumps.size(), 1u);
  std::map<int, int> next;
  size_t total = 0;
  for (const auto& [thread, number] : numberedLines(dumps)) {
    // A new map entry starts at 0, so each thread's numbers must run 0, 1, 2 and so on through all
    // dumps in a row. A lost line shows as a number too high, a repeated one as too low.
    ASSERT_EQ(number, next[thread]) << "thread " << thread << ": out of order, lost or twice";
    ++next[thread];
    ++total;
  }
  // Lines missing at the end of a thread leave no gap for the check above; the total of 10,000
  // finds them.
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
}

TEST_F(ZIVLogTraceTest, DestroyingTheModuleWhileThreadsLogIsClean) {
  makeModule();
  ASSERT_TRUE(set("enabled", "true"));
  ASSERT_TRUE(set("history", "0"));
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // The 200 dots fill a 64 KB file within a few hundred lines, so the wait below soon sees
      // one.
      for (int n = 0; writing; ++n) zivLine("T" + std::to_string(t) + " L" + std::to_string(n) + std::string(200, '.'));
    });
  }
  // Makes sure that the long history is really streaming to files before the module is destroyed
  // under the writers.
  ASSERT_TRUE(tracetest::waitUntil([&] { return !namesIn(kScratch + "ZIV.scratch/").empty(); }));
  fModule.reset();
  // The ZIV log is used here without the module, so these lines must not reach anything that went
  // away with it.
  for (int i = 0; i < 200; ++i) zivLine("after the module " + std::string(100, '.'));
  writing = false;
  for (auto& w : writers) w.join();
  // The writers logged until after the reset; a late line that brought the folder back would show
  // here.
  EXPECT_FALSE(exists(kScratch + "ZIV.scratch"));
}

}  // namespace

namespace {

TEST_F(ZIVDump, ATerminatingDumpRequestCopiesTheSnapshotFolderToTheMobileLogs) {
  for (const char* folder : {"/var/mobile/Library/Logs", "/var/mobile/Library/Preferences"}) {
    fs::create_directories(fRoot(folder));
  }
  const std::string done = "NOBB:NoBBRadioModule:handleDumpStateCompleteAndCopyToMobileLogs";
  ASSERT_TRUE(setRadio("enabled", "true"));
  {
    // No helper to copy with.
    getRadioModule()->requestDumpState("first", true, 0, 0);
    ASSERT_TRUE(waitForLines("Failed to copy logs to mobile log path", 1, done));
    // A failed copy still ends the request: the completion line with "true" comes all the same.
    EXPECT_EQ(linesWith("true", done).size(), 1u);
  }
  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--log-file", fRoot("/helper.log")});
  ASSERT_TRUE(helper.ready());
  getRadioModule()->requestDumpState(nullptr, true, 0, 0);
  // Waits for two because the line of the first request is still recorded and would satisfy a
  // count of one at once.
  ASSERT_TRUE(waitForLines("true", 2, done));
  const std::string copied = fRoot("/var/mobile/Library/Logs/Wendmire/Baseband/");
  ASSERT_TRUE(tracetest::waitUntil([&] {
    std::error_code ec;
    // is_empty() returns false when the folder is missing too, so the error code has to be tested
    // after it.
    return !fs::is_empty(copied, ec) && !ec;
  })) << readFile(fRoot("/helper.log"));
  EXPECT_EQ(linesWith("Failed to copy logs to mobile log path", done).size(), 1u);  // only the first
  std::error_code ec;
  const std::string link = fs::read_symlink(fRoot(kSnapshots + "latest-ziv-log.txt"), ec).string();
  // The null reason given above appears as "no reason" at the start of the dump. The link names a
  // file beside it, hence the folder in front.
  EXPECT_EQ(readFile(fRoot(kSnapshots + link)).rfind("Reason: no reason\n", 0), 0u);
}

}  // namespace
