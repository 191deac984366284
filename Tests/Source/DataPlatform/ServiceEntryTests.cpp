// The PDP managers' network-service entries in the store's own preferences file, on real files
// under a temporary platform root and the real in-process dynamic store, with scripted APNs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Confluxa/QcxNetworkConfiguration.h"
#include "Platform/Confluxa/QcxNetworkSet.h"
#include "Platform/Files/Files.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/OstrelPDPManager.h"
#include "Source/PDPStoreEntities.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TsValues.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;
using wdtest::tsString;
using namespace std::chrono_literals;

constexpr const char* kWriter = "DATA:ot-apn:writeServiceEntryToConfluxaStore";

// Equal hosts give equal dictionaries, which lets the CDMA test rebuild the expected value and
// compare it with TsEqual.
TsSharedRef<TsDictionaryRef> proxies(const std::string& host) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(d, "HTTPProxy", tsString(host).get());
  return TsSharedRef<TsDictionaryRef>::adopt(d);
}

// Everything but the name and the proxies is fixed, so a second call with the same arguments
// describes the same APN; the first-start test relies on this to check the stored Setup. Without a
// `proxy` the APN has no proxies of its own.
APNInfo apnNamed(const std::string& name, TsSharedRef<TsDictionaryRef> proxy = {}) {
  APNInfo apn;
  apn.fApn = name;
  apn.fUsername = "user";
  apn.fPassword = "secret";
  apn.fProxyConfiguration = std::move(proxy);
  return apn;
}

// nullopt stands for a value that isn't a number or doesn't fit, so a missing AllowNetworkAccess
// can't pass for 0. The type is checked before the cast.
std::optional<int32_t> intOf(TsDictionaryRef d, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  int32_t out = 0;
  if (TsGetTypeID(v) != kTsTypeIDNumber || !TsNumberGetInt32(static_cast<TsNumberRef>(v), &out)) return std::nullopt;
  return out;
}

// One service of the file's current set, as a fresh session reads it.
struct Entry {
  std::string id;
  // The references are owned, so an Entry stays usable after entry() has released the session it
  // was read from.
  TsSharedRef<TsDictionaryRef> config;
  std::optional<QcxNetworkServicePrimaryRank> rank;
  TsSharedRef<TsDictionaryRef> proxies;
  bool hasProxies = false;
};

// Each test gets its own platform root, log capture and carrier settings. The tests build
// managers, whose constructors already write the service entry, and then read the result back from
// the file through separate sessions. Members are destroyed after TearDown, so fCarrier is unbound
// while it still exists.
class ServiceEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fRoot already exists at this point, so the restarted store begins with the new, empty root
    // instead of the previous test's file.
    confluxa::testing::simulateRestart();
    bindCarrierSettings(&fCarrier);
    // Short, so that the test with a held lock fails quickly; TearDown sets 5000 again.
    qcx::testing::setLockWaitMilliseconds(100);
  }
  void TearDown() override {
    bindCarrierSettings(nullptr);
    qcx::testing::setLockWaitMilliseconds(5000);
    qcx::testing::setRefuseRank(false);
    qcx::testing::setRefuseInterfaceConfiguration(false);
    confluxa::testing::setRefuseSets(false);
    plat::files::testing::setBeforeRename(nullptr);
    // Units 0 and 1 are the ones these tests give an APN.
    for (int i = 0; i < 2; ++i) ostrel_pdp_config::testing::setAPNAtIndex(i, std::nullopt);
    confluxa::testing::simulateRestart();
  }

  std::string file() const { return fRoot("/var/db/confluxa/preferences.plist"); }
  std::string lockFile() const { return fRoot("/var/db/confluxa/preferences.lock"); }

  // Reads the file's current set in a fresh session; nullopt when there is none.
  std::optional<std::string> setName() const {
    QcxPreferencesRef prefs = QcxPreferencesCreate("test:read", nullptr);
    std::optional<std::string> name;
    if (auto set = QcxNetworkSetCopyCurrent(prefs)) name = QcxNetworkSetGetName(prefs, *set);
    QcxPreferencesRelease(prefs);
    return name;
  }
  // The entry of device "ip<unit + 1>"; nullopt when the current set has none.
  std::optional<Entry> entry(int32_t unit) const {
    // A new session per call sees what has been committed by now, so a test can call this before
    // and after a change.
    QcxPreferencesRef prefs = QcxPreferencesCreate("test:read", nullptr);
    std::optional<Entry> out;
    auto set = QcxNetworkSetCopyCurrent(prefs);
    // With no current set, or no service list for it, the loop runs over an empty vector and the
    // answer is nullopt.
    for (const auto& id : set ? QcxNetworkSetCopyServices(prefs, *set).value_or(std::vector<std::string>{})
                              : std::vector<std::string>{}) {
      auto interface = QcxNetworkServiceGetInterface(prefs, id);
      // Services without an interface are skipped too. Unit 0 is device ip1, unit 1 is ip2.
      if (!interface || interface->fDeviceName != "ip" + std::to_string(unit + 1)) continue;
      EXPECT_EQ(interface->fType, "com.vorlane.Wendmire");
      Entry e;
      e.id = id;
      e.config = TsSharedRef<TsDictionaryRef>::adopt(QcxNetworkInterfaceCopyConfiguration(prefs, id));
      e.rank = QcxNetworkServiceGetPrimaryRank(prefs, id);
      // Kept apart from the configuration itself, so a test can tell a removed protocol from its
      // contents.
      e.hasProxies = QcxNetworkServiceHasProtocolType(prefs, id, kQcxNetworkProtocolTypeProxies);
      e.proxies = TsSharedRef<TsDictionaryRef>::adopt(
          QcxNetworkServiceCopyProtocolConfiguration(prefs, id, kQcxNetworkProtocolTypeProxies));
      out = e;
    }
    QcxPreferencesRelease(prefs);
    return out;
  }
  // Changes unit's interface configuration in the file as another writer would.
  void alter(int32_t unit, const std::function<void(TsMutableDictionaryRef)>& change) {
    auto e = entry(unit);
    ASSERT_TRUE(e);
    QcxPreferencesRef prefs = QcxPreferencesCreate("test:alter", nullptr);
    ASSERT_TRUE(QcxPreferencesLock(prefs, true));
    // The change is made on a copy of the whole configuration, so keys that `change` doesn't touch
    // are written back as they were.
    auto config = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(e->config.get()));
    change(config.get());
    ASSERT_TRUE(QcxNetworkInterfaceSetConfiguration(prefs, e->id, config.get()));
    // Committed but not applied: the file changes, while nothing here asks for the dynamic store
    // to be updated.
    ASSERT_TRUE(QcxPreferencesCommitChanges(prefs));
    QcxPreferencesRelease(prefs);
  }
  // Asks the dynamic store, not the file. Comparing it with entry(unit)->id shows that both name
  // the same service. Empty when nothing is published.
  std::string serviceID(int32_t unit) const {
    auto id = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(unit));
    return id ? std::string(TsStringGetView(id.get())) : std::string();
  }
  // Whether another process can take the file's lock at once.
  bool lockIsFree() const {
    // With -n flock doesn't wait: it exits with a non-zero status when the lock is taken, and
    // otherwise runs `true` and exits with 0.
    wdtest::ChildProcess probe({"/usr/bin/flock", "-n", lockFile(), "-c", "true"});
    return probe.wait(20s) == 0;
  }
  struct stat status() const {
    // Zeroed, so a missing file reads as inode 0 and mode 0 rather than as stray values.
    struct stat st {};
    ::stat(file().c_str(), &st);
    return st;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fCarrier{"com.vorlane.carrier"};
};

// Unit 0 has an APN and unit 1 has none, which covers both forms of a new entry: network access
// allowed with a Setup, and access 0 with rank Never and no Setup.
TEST_F(ServiceEntryTest, AFirstStartMakesTheAutomaticSetWithOneServicePerUnit) {
  ostrel_pdp_config::testing::setAPNAtIndex(0, apnNamed("internet"));
  OstrelPDPManager primary(true, 0);
  OstrelPDPManager second(false, 1);
  EXPECT_EQ(setName(), "Automatic");
  EXPECT_TRUE(fLogs.has(kWriter, "pdp0, technology " + asString(WirelessTechnologyList())));
  EXPECT_TRUE(fLogs.has(kWriter, "Did not find the APN settings for 0"));
  EXPECT_TRUE(fLogs.has(kWriter, "There were no APN settings for 1, so clear config"));
  struct Case {
    int32_t unit;
    int32_t access;
    bool setup;
    std::optional<QcxNetworkServicePrimaryRank> rank;
  } cases[] = {{0, 1, true, std::nullopt}, {1, 0, false, kQcxNetworkServicePrimaryRankNever}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    auto e = entry(c.unit);
    ASSERT_TRUE(e);
    EXPECT_EQ(intOf(e->config.get(), "Version"), 20);
    EXPECT_EQ(intOf(e->config.get(), "Available"), 1);
    EXPECT_EQ(intOf(e->config.get(), "AllowNetworkAccess"), c.access);
    // Version, Available and AllowNetworkAccess make three keys; Setup is the fourth when the unit
    // has an APN.
    EXPECT_EQ(TsDictionaryGetCount(e->config.get()), c.setup ? 4 : 3);
    EXPECT_EQ(e->rank, c.rank);
    EXPECT_FALSE(e->hasProxies);
    EXPECT_EQ(serviceID(c.unit), e->id);
    EXPECT_TRUE(fLogs.has(kWriter, "pdp" + std::to_string(c.unit) + ", Setup:/Network/Service/" + e->id +
                                       "/com.vorlane.Wendmire/Setup updated!"));
  }
  auto setup = apnNamed("internet").toDictionary();
  EXPECT_TRUE(TsEqual(TsDictionaryGetValueForKey(entry(0)->config.get(), "Setup"), setup.get()));
  // The file holds the APN's password: it is the daemon user's alone, and XML.
  EXPECT_EQ(status().st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat(fRoot("/var/db/confluxa").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // rfind with position 0 can match at the very start only, so 0 means that the file begins with
  // this text.
  EXPECT_EQ(wdtest::readFile(file()).rfind("<?xml", 0), 0u);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(ServiceEntryTest, ALaterStartWritesNothingAndAForcedUpdateRewrites) {
  ostrel_pdp_config::testing::setAPNAtIndex(0, apnNamed("internet"));
  std::string id;
  { OstrelPDPManager first(true, 0); id = serviceID(0); }
  // The bytes show whether the content changed, the inode whether the file was replaced. A rewrite
  // with the same content would leave the bytes alone but still give a new inode, so both are
  // needed.
  const std::string bytes = wdtest::readFile(file());
  const ino_t inode = status().st_ino;
  confluxa::testing::simulateRestart();
  EXPECT_EQ(serviceID(0), id);  // published from the file at the store's start
  // Drops the first manager's lines, so that the checks below see the second start alone.
  fLogs.capture().clear();
  OstrelPDPManager manager(true, 0);
  EXPECT_TRUE(fLogs.has("DATA:ot-apn:needsInterfaceConfigUpdate", "APN settings were fine for 0"));
  EXPECT_FALSE(fLogs.has("DATA:pdp:OstrelPDPManager", "Did not find the service ID for 0; will try again later"));
  EXPECT_TRUE(lockIsFree());
  // The first argument forces the write. Unforced, an entry that is up to date answers true and
  // leaves the file alone; forced, the file is replaced even so, and the service keeps its ID.
  EXPECT_TRUE(manager.updateServiceEntry(false, true, kLTE));
  EXPECT_TRUE(fLogs.has(kWriter, "pdp0, technology " + asString(WirelessTechnologyList(kWirelessTechnologyLte))));
  EXPECT_EQ(wdtest::readFile(file()), bytes);
  EXPECT_EQ(status().st_ino, inode);
  EXPECT_TRUE(manager.updateServiceEntry(true, false, kLTE));
  EXPECT_NE(status().st_ino, inode);
  EXPECT_EQ(entry(0)->id, id);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(ServiceEntryTest, AnAlteredEntryIsRewrittenWithoutTheAlteredMark) {
  { OstrelPDPManager second(false, 1); }
  // Unit 1 is the one to alter because its own AllowNetworkAccess is 0, which makes 1 a visible
  // change; unit 0 has 1 already. The next manager's ordinary start, without a forced update, must
  // put it right.
  alter(1, [](TsMutableDictionaryRef config) {
    auto one = TsTypeSharedRef::adopt(TsNumberCreateInt32(1));
    TsDictionarySetValueForKey(config, "AllowNetworkAccess", one.get());
    TsDictionarySetValueForKey(config, "SettingsHaveBeenAlteredByPreferences", kTsBooleanTrue);
  });
  OstrelPDPManager again(false, 1);
  auto e = entry(1);
  ASSERT_TRUE(e);
  EXPECT_EQ(intOf(e->config.get(), "AllowNetworkAccess"), 0);
  EXPECT_FALSE(TsDictionaryGetValueForKey(e->config.get(), "SettingsHaveBeenAlteredByPreferences"));
  EXPECT_EQ(intOf(e->config.get(), "Available"), 1);  // the rest of the configuration stays
}

TEST_F(ServiceEntryTest, AForcedWriteClearsTheSetupOfAnAPNThatWentAway) {
  ostrel_pdp_config::testing::setAPNAtIndex(1, apnNamed("ims"));
  OstrelPDPManager second(false, 1);
  ASSERT_TRUE(TsDictionaryGetValueForKey(entry(1)->config.get(), "Setup"));
  // nullopt takes the APN away while the file still holds its Setup. The forced update must drop
  // that key and keep the others, such as Version.
  ostrel_pdp_config::testing::setAPNAtIndex(1, std::nullopt);
  EXPECT_TRUE(second.updateServiceEntry(true, false, 0));
  EXPECT_TRUE(fLogs.has(kWriter, "There were no APN settings for 1, so clear config"));
  EXPECT_FALSE(TsDictionaryGetValueForKey(entry(1)->config.get(), "Setup"));
  EXPECT_EQ(intOf(entry(1)->config.get(), "Version"), 20);
}

TEST_F(ServiceEntryTest, OnCDMATheSelectedNAIsProxiesServeThePrimaryUnitOnly) {
  fCarrier.setBool("AllowNAISelection", true);
  TsMutableDictionaryRef nai = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(nai, "ProxyConfiguration", proxies("nai.proxy").get());
  TsTypeRef nais[] = {nai};
  fCarrier.set("nais", TsArrayCreate(nais, 1));
  // The array is built from `nai` first; after that this function's own reference can go.
  TsRelease(nai);
  ostrel_pdp_config::testing::setAPNAtIndex(0, apnNamed("internet"));  // no proxies of its own
  ostrel_pdp_config::testing::setAPNAtIndex(1, apnNamed("ims", proxies("apn.proxy")));
  OstrelPDPManager primary(true, 0);
  OstrelPDPManager second(false, 1);
  EXPECT_FALSE(entry(0)->hasProxies);  // not CDMA yet
  // Both units are updated with the same CDMA technology. Unit 0 takes the proxies of the
  // carrier's NAI, as its APN has none; unit 1 keeps those of its APN even though an NAI is
  // selected.
  struct Case {
    int32_t unit;
    OstrelPDPManager* manager;
    const char* proxy;
  } cases[] = {{0, &primary, "nai.proxy"}, {1, &second, "apn.proxy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    ASSERT_TRUE(c.manager->updateServiceEntry(true, true, keHRPD));
    auto e = entry(c.unit);
    ASSERT_TRUE(e->hasProxies);
    EXPECT_TRUE(TsEqual(e->proxies.get(), proxies(c.proxy).get()));
  }
  // Without a proxy configuration the protocol goes.
  ostrel_pdp_config::testing::setAPNAtIndex(1, apnNamed("ims"));
  ASSERT_TRUE(second.updateServiceEntry(true, false, 0));
  EXPECT_FALSE(entry(1)->hasProxies);
}

TEST_F(ServiceEntryTest, AHeldLockFailsTheWriteAndPutsBothFamiliesInError) {
  // The shell opens the lock file before any manager has run, so the folder has to exist already.
  std::filesystem::create_directories(fRoot("/var/db/confluxa"));
  wdtest::ChildOptions options;
  options.pipeStdin = true;
  // The shell holds the lock itself, so killing it at the end frees the lock and its output.
  wdtest::ChildProcess holder(
      {"/bin/sh", "-c", "exec 9>\"$0\"; /usr/bin/flock 9 && echo locked; read line", lockFile()}, options);
  std::string line;
  // The shell prints this after flock has succeeded, so the manager below can't get to the lock
  // first. It then blocks in `read` on the open pipe and keeps descriptor 9, and with it the lock.
  ASSERT_TRUE(holder.readLine(line));
  ASSERT_EQ(line, "locked");
  // The constructor waits for the fixture's 100 ms and gives up. The one log line below shows a
  // single attempt, and with no service ID goOnline has to refuse.
  OstrelPDPManager manager(true, 0);
  EXPECT_EQ(fLogs.count("DATA:ot-apn:lockPreferences", "Unable to lock QcxPreferencesLock Resource temporarily unavailable"),
            1u);
  EXPECT_TRUE(fLogs.has("pkt", "Failed to get serviceID for IPV4"));
  EXPECT_TRUE(fLogs.has("pkt", "Failed to get serviceID for IPV6"));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(manager.goOnline(IPAddress("10.64.0.5"), IPAddress("192.0.2.1"), IPAddress(), kDataProtocolFamilyIPv4,
                                false));
}

TEST_F(ServiceEntryTest, EarlyEndsAnswerTrueAndReleaseTheLock) {
  // A refused rank ends the write before anything is committed.
  qcx::testing::setRefuseRank(true);
  {
    // Unit 1 is used because its entry gets a rank; unit 0's has none, so the refusal might not be
    // met there. The lock is checked while the manager is still alive, so its destructor can't be
    // what freed it.
    OstrelPDPManager second(false, 1);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(lockIsFree());
    EXPECT_FALSE(fLogs.has("pkt", "Failed to get serviceID for IPV4"));
  }
  qcx::testing::setRefuseRank(false);
  // So the next unit's manager can write.
  OstrelPDPManager primary(true, 0);
  EXPECT_TRUE(entry(0));
  // The other early end: the entry is already up to date, nothing is written, and the lock must
  // still be given back.
  OstrelPDPManager upToDate(true, 0);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(ServiceEntryTest, ARefusedConfigurationFailsBeforeProxiesAndCommit) {
  ostrel_pdp_config::testing::setAPNAtIndex(0, apnNamed("internet", proxies("apn.proxy")));
  // The configuration is refused before the commit, so no file may appear. Unlike a refused rank,
  // this counts as a failure and both the error line and the freed lock are expected.
  qcx::testing::setRefuseInterfaceConfiguration(true);
  OstrelPDPManager manager(true, 0);
  EXPECT_TRUE(fLogs.has(kWriter, "QcxNetworkInterfaceSetConfiguration failed with Permission denied for 0"));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(fLogs.has("pkt", "Failed to get serviceID for IPV4"));
  EXPECT_TRUE(lockIsFree());
}

TEST_F(ServiceEntryTest, WritersAtOnceKeepEachOthersServices) {
  // The writers wait for each other as the daemon's do: a busy machine may hold one past the
  // fixture's short wait, which is for the refused-lock cases.
  qcx::testing::setLockWaitMilliseconds(5000);
  // Each manager's session has its own open lock file, as another process would.
  std::vector<std::thread> writers;
  // Four managers read, change and replace the same file. If one read it before taking the lock,
  // its commit would drop a service added meanwhile, and one of the entries checked below would be
  // missing.
  for (int32_t unit = 0; unit < 4; ++unit) {
    // `unit` is captured by value, because the loop changes it while the threads run.
    writers.emplace_back([unit] { OstrelPDPManager manager(unit == 0, unit); });
  }
  // The file is read after all the writers have ended; their order is left open.
  for (auto& w : writers) w.join();
  for (int32_t unit = 0; unit < 4; ++unit) {
    SCOPED_TRACE(unit);
    EXPECT_TRUE(entry(unit));
  }
}

TEST_F(ServiceEntryTest, AFailedCommitIsReportedAndItsTemporaryGoesAtTheNextLoad) {
  plat::files::testing::setBeforeRename([](const char*) { return false; });  // the writer dies here
  {
    OstrelPDPManager manager(true, 0);
    EXPECT_TRUE(fLogs.has("DATA:ot-apn:commitAndApplyPreferences",
                          "QcxPreferencesCommitChanges failed with Interrupted system call"));
    // This line is logged although the commit failed, so it doesn't prove that anything was saved.
    // With no published service it also lacks the "Setup:/Network/Service/<id>/" part seen after a
    // successful start.
    EXPECT_TRUE(fLogs.has(kWriter, "pdp0, com.vorlane.Wendmire/Setup updated!"));
    EXPECT_TRUE(fLogs.has("pkt", "Failed to get serviceID for IPV4"));
  }
  plat::files::testing::setBeforeRename(nullptr);
  size_t leftovers = 0;
  for (const auto& f : std::filesystem::directory_iterator(fRoot("/var/db/confluxa"))) {
    // Adds 1 for each name that starts with the temporary file's prefix; preferences.plist itself
    // has no leading dot and isn't counted.
    leftovers += f.path().filename().string().rfind(".preferences.plist.", 0) == 0;
  }
  EXPECT_EQ(leftovers, 1u);
  // With the hook gone this start both removes the leftover and writes the entry the first manager
  // could not save.
  OstrelPDPManager manager(true, 0);
  for (const auto& f : std::filesystem::directory_iterator(fRoot("/var/db/confluxa"))) {
    EXPECT_NE(f.path().filename().string().rfind(".preferences.plist.", 0), 0u) << f.path();
  }
  EXPECT_TRUE(entry(0));
}

TEST_F(ServiceEntryTest, ARefusedApplyIsReported) {
  // The refusal concerns the dynamic store, not the file, so it shows up in the apply step rather
  // than in the commit.
  confluxa::testing::setRefuseSets(true);
  OstrelPDPManager manager(true, 0);
  EXPECT_TRUE(fLogs.has("DATA:ot-apn:commitAndApplyPreferences",
                        "QcxPreferencesApplyChanges failed with The store refused the set"));
  // Lifted before `manager` is destroyed at the end of the test.
  confluxa::testing::setRefuseSets(false);
}

TEST_F(ServiceEntryTest, AStoreRestartRepublishesTheSetupDomainBeforeTheForcedRewrite) {
  OstrelPDPManager manager(true, 0);
  const std::string id = serviceID(0);
  const ino_t inode = status().st_ino;
  confluxa::testing::simulateRestart();
  EXPECT_EQ(serviceID(0), id);  // before the main loop ran the restart path
  // The rewrite runs from the main run loop, so the test has to turn it. 400 rounds of at most 50
  // ms bound the wait to about 20 s; a changed inode ends it early.
  for (int i = 0; i < 400 && status().st_ino == inode; ++i) ts::RunLoop::main()->runInMode(50ms, true);
  EXPECT_NE(status().st_ino, inode);  // the forced rewrite
  EXPECT_EQ(serviceID(0), id);
}

TEST_F(ServiceEntryTest, TheMigrationReadsTheFileAndNeverCommitsASet) {
  // On an empty root the read finds no services and must not create the file as a side effect.
  EXPECT_TRUE(QcxCopyCurrentSetServices("test:migrate").empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
  OstrelPDPManager manager(true, 0);
  auto services = QcxCopyCurrentSetServices("test:migrate");
  // After one manager's start there is exactly its service, read back with type and configuration.
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].fInterfaceType, "com.vorlane.Wendmire");
  EXPECT_EQ(intOf(services[0].fInterfaceConfiguration.get(), "Version"), 20);
}

}  // namespace
