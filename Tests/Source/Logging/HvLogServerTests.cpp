#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "Source/HvLogServer.h"
#include "Source/ServiceManager.h"
#include "Tests/Support/TempRoot.h"

using hvu::ts::TsSharedRef;

namespace {

TsStringRef domain() { return TSSTR("com.vorlane.wendmire"); }

TsSharedRef<TsDictionaryRef> levels(std::initializer_list<std::pair<const char*, int64_t>> pairs) {
  auto inner = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (auto [name, level] : pairs) {
    TsDictionarySetValueForKey(inner, name, TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(level)));
  }
  auto outer = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(outer, "kDomainLogLevels", inner);
  return TsSharedRef<TsDictionaryRef>(outer.get());
}

void writeDeviceFile(const wdtest::TempRoot& root, const std::string& dictBody) {
  std::string host = root(quiddle::kDeviceDescriptionFile);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      << dictBody << "</dict></plist>\n";
}

void saveLoggingSettings(TsTypeRef value) {
  TsPreferencesSetValue(TSSTR("LoggingSettings"), value, domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  TsPreferencesSynchronize(domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
}

std::map<std::string, hvu::LogLevel> map(std::initializer_list<std::pair<const std::string, hvu::LogLevel>> l) {
  return l;
}

// The build type is evaluated once per process: each of these cases runs in a process of its own
// (re-executed, so the child makes its own root and files) and reports through its exit status.
struct StartConfigCase {
  const char* device;      // answers in the device description file
  bool saveDictionary;     // a saved dictionary, else a saved string
  std::map<std::string, hvu::LogLevel> expected;
};

int startAndCheck(const StartConfigCase& c) {
  wdtest::TempRoot root;
  ts::testing::resetPreferencesCache();
  quiddle::testing::reset();
  writeDeviceFile(root, c.device);
  if (c.saveDictionary) {
    saveLoggingSettings(levels({{"sms", 80}}));
  } else {
    saveLoggingSettings(TSSTR("verbose"));
  }
  std::shared_ptr<HvLogServer> server = HvLogServer::getInstance();
  std::map<std::string, hvu::LogLevel> got = server->copyConfiguredLevels();
  if (got != c.expected) {
    for (auto& [k, v] : got) fprintf(stderr, "got %s=%u\n", k.c_str(), v);
    return 1;
  }
  if (server->getMemoryWriter()->copyTexts("log").size() != 0) return 2;  // silently
  return 0;
}

}  // namespace

TEST(HvLogServerStart, SavedSettingsOnlyOnInternalAndCarrierBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto kDefault = map({{"qrs.client.PDS", 255}});
  const StartConfigCase cases[] = {
      {"", true, kDefault},                                                      // customer build
      {"<key>InternalBuild</key><true/>", true, map({{"sms", 80}})},
      {"<key>CarrierInstallCapability</key><true/>", true, map({{"sms", 80}})},
      {"<key>ReleaseType</key><string>Vendor</string>", true, kDefault},         // vendor: not internal
      {"<key>InternalBuild</key><true/>", false, kDefault},                     // not a dictionary
  };
  for (const StartConfigCase& c : cases) {
    EXPECT_EXIT(exit(startAndCheck(c)), ::testing::ExitedWithCode(0), "") << c.device << " " << c.saveDictionary;
  }
}

TEST(HvLogServerConfig, TheDefaultConfiguration) {
  EXPECT_TRUE(TsEqual(HvLogServer::makeDefaultConfig(), levels({{"qrs.client.PDS", 255}})));
}

TEST(LoggerFactories, ModuleNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "rm"},    {6, "evt"},   {12, "trc"},  {13, "ma"},      {17, "monitor"}, {19, "misc"},
      {26, "logchan"}, {38, "subscror"}, {42, "vemo"}, {45, "cir"}, {46, "max:"}, {47, "persist"},
      {49, "data"}, {50, "5wi"},  {51, ""},     {1000, ""}};
  for (auto [module, name] : cases) {
    EXPECT_STREQ(zivModuleName(module), name) << module;
  }
  // Every entry is a distinct non-empty name.
  std::set<std::string> names;
  for (uint32_t i = 0; i < kZivModuleCount; ++i) names.insert(zivModuleName(i));
  EXPECT_EQ(names.size(), 51u);
  EXPECT_EQ(names.count(""), 0u);
}

namespace {

struct DaemonServerTest : ::testing::Test {
  wdtest::TempRoot root;
  std::shared_ptr<HvLogServer> server;
  DaemonServerTest() {
    ts::testing::resetPreferencesCache();
    hvu::LogServer::setDefault(nullptr);
    server = HvLogServer::create();
  }
  ~DaemonServerTest() override { hvu::LogServer::setDefault(nullptr); }
  std::vector<std::string> logLines() { return server->getMemoryWriter()->copyTexts("log"); }
  TsSharedRef<TsTypeRef> storedSettings() {
    ts::testing::resetPreferencesCache();  // read the file again
    return TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyValue(TSSTR("LoggingSettings"), domain(),
                                                                kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  }
};

}  // namespace

TEST_F(DaemonServerTest, NameWriterAndFactories) {
  EXPECT_EQ(server->getName(), "ziv");
  EXPECT_EQ(server->getMemoryWriter()->getMaxMessages(), 2000u);
  EXPECT_EQ(server->getMemoryWriter()->getMaxBytes(), hvu::MemoryBufferedLogWriter::UNLIMITED);
  EXPECT_EQ(server->getShutdownStages(), std::vector<uint8_t>{kLoggingSystem});
  auto writers = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(server->getConfig(), "kLogWriters"));
  EXPECT_TRUE(TsDictionaryGetValueForKey(writers, "ZIVLogWriter"));
  EXPECT_TRUE(TsDictionaryGetValueForKey(writers, "MemoryBuffered"));
  hvu::StaticLogger max = makeModuleLogger(46);
  EXPECT_EQ(max.getLogDomain(), "max:");
  EXPECT_EQ(max.getServer(), server);
  EXPECT_EQ(makeModuleLogger(51).getLogDomain(), "");
  EXPECT_EQ(makeLogger(std::string("DATA:ServiceController")).getLogDomain(), "DATA:ServiceController");
  // The default silences the PDS client only.
  EXPECT_FALSE(makeNamedLogger("qrs.client.PDS").enabled(100));
  EXPECT_TRUE(makeNamedLogger("qrs.client.NAS").enabled(10));
}

TEST_F(DaemonServerTest, ResetKeepsTheDefaultsAndZeroesEveryOtherName) {
  saveLoggingSettings(levels({{"sms", 80}}));
  server->updateConfig(levels({{"sms", 70}, {"data", 80}, {"qrs.client.PDS", 40}}));
  server->resetConfig();
  EXPECT_EQ(server->copyConfiguredLevels(), map({{"qrs.client.PDS", 255}, {"sms", 0}, {"data", 0}}));
  EXPECT_FALSE(storedSettings());
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Restoring default config");
  EXPECT_EQ(lines[1].rfind("Default config used is: ", 0), 0u);
  EXPECT_NE(lines[1].find("sms"), std::string::npos);
}

TEST_F(DaemonServerTest, SaveStoresTheSimpleConfiguration) {
  server->updateConfig(levels({{"sms", 70}}));
  server->saveConfig();
  auto stored = storedSettings();
  EXPECT_TRUE(TsEqual(stored, levels({{"qrs.client.PDS", 255}, {"sms", 70}}))) << TsDescription(stored);
  EXPECT_EQ(logLines(), std::vector<std::string>{"Saving current config to com.vorlane.wendmire"});
  struct stat st{};
  ASSERT_EQ(::stat(root("/var/wireless/Library/Preferences/com.vorlane.wendmire.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

namespace {
struct HeldFlushWriter : hvu::LogWriter {
  dispatch::Semaphore release;
  void write(const hvu::LogMessage&) override {}
  void flush() override { release.wait(); }
  std::string getName() const override { return "Held"; }
};
}  // namespace

TEST_F(DaemonServerTest, ShutdownWaitsForTheWritersToFlush) {
  auto held = std::make_shared<HeldFlushWriter>();
  server->addWriter(held);
  auto notify = dispatch::Group::create();
  auto gate = dispatch::Group::create();
  auto perform = dispatch::Group::create();
  {
    ShutdownStageGroups groups(notify, gate, perform);
    ServiceManager::ShutdownService<HvLogServer> adapter(server);
    EXPECT_EQ(adapter.getName(), "ziv");
    adapter.shutdown(kLoggingSystem, groups);
  }  // the gate opens: the perform work runs
  EXPECT_TRUE(notify->isEmpty());
  EXPECT_FALSE(perform->wait(std::chrono::milliseconds(20)));
  held->release.signal();
  EXPECT_TRUE(perform->wait(std::chrono::seconds(30)));
  EXPECT_EQ(logLines(), std::vector<std::string>{"HvLogServer shut down"});
}

TEST_F(DaemonServerTest, PlatformLayersLogThroughTheServer) {
  ts::log(70, "unreadable file");
  EXPECT_EQ(server->getMemoryWriter()->copyTexts("ts"), std::vector<std::string>{"unreadable file"});
  ts::setLogSink(nullptr);
  vemo::setLogHandler(nullptr);
}
