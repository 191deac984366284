// The OMA-DM manager with the real device-management helper as a child, the real carrier
// settings, credential store and files under a temporary platform root, and the test clock for
// the 60-second wait.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Helper/Daemon/DMHelperService.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Base/UpwardFacades.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/PDPConfig.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/DeviceManagement/OMADMLocalStore.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/DeviceManagement/DMTestSupport.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kMode = static_cast<DataMode>(2);

std::vector<std::pair<int, unsigned>> gHeartbeats;
std::mutex gHeartbeatLock;
bool recordHeartbeat(bool enable, unsigned seconds) {
  std::lock_guard<std::mutex> held(gHeartbeatLock);
  gHeartbeats.emplace_back(enable ? 1 : 0, seconds);
  return true;
}

class DMManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    for (const char* folder : {"/var/log", "/var/wireless/Library/omadm", "/var/mobile/Library/Preferences"}) {
      fs::create_directories(fRoot(folder));
    }
    dmtest::useOMADM();
    startHelper();
    DMManager::Testing::reset();
    DMManager::Testing::setProvisioned(false);
    DMManager::Testing::setRegistrationDataState(true, kMode);
    setWiFiReachable(false);
    bindHeartbeatTimerSwitch(&recordHeartbeat);
    {
      std::lock_guard<std::mutex> held(gHeartbeatLock);
      gHeartbeats.clear();
    }
    fConnections.push_back(event::omadmComplete.connect([this](bool ok) {
      std::lock_guard<std::mutex> held(fLock);
      fCompletions.push_back(ok);
    }));
    fConnections.push_back(event::notifyClientsOfZIVEvent.connect([this](const event::ZIVEvent& e) {
      std::lock_guard<std::mutex> held(fLock);
      fZIVEvents.push_back(e.fType);
    }));
  }
  void TearDown() override {
    for (auto& c : fConnections) c.disconnect();
    DMManager::Testing::reset();
    DMManager::Testing::setRegistrationDataState(false, static_cast<DataMode>(0));
    getOMADMAPNStorage()->setAPNs(nullptr);
    bindHeartbeatTimerSwitch(nullptr);
    dm::testing::resetOMADMLocalStore();
    dmtest::loadCarrierFile("");
    ts::testing::resetPreferencesCache();
    fHelper.reset();
  }

  void startHelper() {
    fHelper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                      std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
  }
  void setWiFiReachable(bool reachable) {
    int32_t token = 0;
    ASSERT_EQ(TsNotifyRegisterCheck(dm::kReachabilityNotification, &token), kTsNotifyStatusOK);
    TsNotifySetState(token, reachable ? 2 : 0);
    TsNotifyCancel(token);
  }
  void configure() {
    auto config = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValue(config.get(), TSSTR("ServerURL"), TSSTR("https://dm.example.net"));
    DMManager::instance().applyDMConfig(config.get());
    DMManager::Testing::drain();
    ASSERT_TRUE(DMManager::Testing::configured());
  }
  void dataReady() {
    event::dataAttached();
    event::dataModeChanged(kMode, kMode);
    DMManager::Testing::drain();
  }
  // The helper's session and alert lines, in arrival order.
  std::vector<std::string> helperStarts() { return wdtest::dmHelperSessionLines(wdtest::readFile(fRoot("/helper.log"))); }
  std::vector<std::string> dm() const { return fLogs.texts("dm"); }
  // The device-management helper answers "kHvDeviceManagementAPNList" with `apns` from now on.
  bool helperHoldsAPNList(TsArrayRef apns) {
    auto values = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValue(values.get(), TSSTR("kHvDeviceManagementAPNList"), apns);
    fs::create_directories(fs::path(fRoot(wdhelperd::kDMValuesFile)).parent_path());
    return TsPropertyListWriteToFile(values.get(), wdhelperd::kDMValuesFile, kTsPropertyListXMLFormat, nullptr);
  }
  bool logged(const std::string& text) const { return fLogs.has("dm", text); }
  std::vector<bool> completions() {
    std::lock_guard<std::mutex> held(fLock);
    return fCompletions;
  }
  std::vector<int32_t> zivEvents() {
    std::lock_guard<std::mutex> held(fLock);
    return fZIVEvents;
  }
  void write(const std::string& device, const std::string& bytes) {
    fs::create_directories(fs::path(fRoot(device)).parent_path());
    std::ofstream(fRoot(device), std::ios::binary | std::ios::trunc) << bytes;
  }
  bool exists(const std::string& device) {
    struct stat st {};
    return ::lstat(fRoot(device).c_str(), &st) == 0;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  std::vector<event::Connection> fConnections;
  std::mutex fLock;
  std::vector<bool> fCompletions;
  std::vector<int32_t> fZIVEvents;
};

TEST_F(DMManagerTest, TheSessionKindFollowsProvisioningAndTheHelperGetsItsStartsInOrder) {
  struct Case {
    const char* name;
    bool userInitiated, forceHFA, provisioned, omadmAPNs;
    const char* typeLine;
    std::vector<std::string> starts;
    uint8_t type;
  } cases[] = {
      {"forced", false, true, false, false, "Session type: HFA",
       {"session (1, 3)", "session (2, 3)", "session (3, 3)"}, 1},
      {"user, provisioned, OMA-DM APNs stored", true, false, true, true, "Session type: CI DC",
       {"session (1, 1)", "session (2, 1)", "session (3, 1)"}, 2},
      {"provisioned, neither", false, false, true, false, "Session type: Software Update (FUMO only)",
       {"session (3, 2)"}, 3},
      {"user, provisioned, OMA-DM APNs asked for but none stored", true, false, true, false, "Session type: HFA",
       {"session (1, 3)", "session (2, 3)", "session (3, 3)"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fHelper.reset();
    fs::remove(fRoot("/helper.log"));
    startHelper();
    dmtest::useOMADM(c.omadmAPNs || std::string(c.name).find("asked") != std::string::npos
                         ? "<key>UseAPNValuesFromOMADM</key><true/>"
                         : "");
    auto apns = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayAppendValue(apns.get(), TSSTR("1,internet,internet.example"));
    getOMADMAPNStorage()->setAPNs(c.omadmAPNs ? apns.get() : nullptr);
    DMManager::Testing::setProvisioned(c.provisioned);
    configure();
    fLogs.capture().clear();

    EXPECT_TRUE(DMManager::instance().startDMSession(c.userInitiated, c.forceHFA));
    EXPECT_TRUE(logged(c.typeLine)) << ::testing::PrintToString(dm());
    EXPECT_EQ(DMManager::Testing::sessionType(), c.type);
    EXPECT_EQ(helperStarts(), c.starts);

    // A second start changes nothing.
    EXPECT_TRUE(DMManager::instance().startDMSession(true, true));
    EXPECT_TRUE(logged("Already in active DM session (type:" + std::to_string(c.type) +
                       " || pending:0). Ignoring new request"));
    EXPECT_EQ(helperStarts(), c.starts);

    DMManager::instance().sessionComplete(true);
    EXPECT_EQ(DMManager::Testing::sessionType(), 0);
    EXPECT_EQ(logged("DMManager::showUpdateStatusUI(success)"), c.type == 2);
    DMManager::Testing::reset();
  }
  EXPECT_EQ(completions(), std::vector<bool>(4, true));
  EXPECT_TRUE(zivEvents().empty());
}

TEST_F(DMManagerTest, ACIDCSessionsEndShowsItsResult) {
  std::mutex lock;
  std::vector<std::string> notices;
  ts::LogSink previous = ts::setLogSink([&](int, std::string_view line) {
    if (line.rfind("User notification: ", 0) != 0) return;
    std::lock_guard<std::mutex> held(lock);
    notices.emplace_back(line);
  });
  dmtest::useOMADM("<key>UseAPNValuesFromOMADM</key><true/>");
  auto apns = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(apns.get(), TSSTR("1,internet,internet.example"));
  getOMADMAPNStorage()->setAPNs(apns.get());
  DMManager::Testing::setProvisioned(true);
  for (bool success : {true, false}) {
    configure();
    ASSERT_TRUE(DMManager::instance().startDMSession(true, false));
    ASSERT_EQ(DMManager::Testing::sessionType(), 2);
    DMManager::instance().sessionComplete(success);
    EXPECT_TRUE(logged(success ? "DMManager::showUpdateStatusUI(success)" : "DMManager::showUpdateStatusUI(fail)"));
    DMManager::Testing::reset();
  }
  EXPECT_EQ(completions(), (std::vector<bool>{true, false}));
  EXPECT_EQ(zivEvents(), std::vector<int32_t>{170});
  ts::setLogSink(previous);
  // The session's alert, then its result for 120 s, twice.
  std::lock_guard<std::mutex> held(lock);
  ASSERT_EQ(notices.size(), 4u) << ::testing::PrintToString(notices);
  EXPECT_THAT(notices[0], HasSubstr("time-out 0 s, header \"Starting Service Update\""));
  EXPECT_THAT(notices[1], HasSubstr("time-out 120 s, header \"Service Update Complete\""));
  EXPECT_THAT(notices[2], HasSubstr("time-out 0 s, header \"Starting Service Update\""));
  EXPECT_THAT(notices[3], HasSubstr("time-out 120 s, header \"Service Update Failed\""));
}

TEST_F(DMManagerTest, AConfiguredReachableStartWithoutAHelperAnswersFalse) {
  configure();
  fHelper.reset();
  EXPECT_FALSE(DMManager::instance().startDMSession(false, true));
  EXPECT_EQ(DMManager::Testing::sessionType(), 0);
  EXPECT_EQ(DMManager::Testing::pendingSession(), 0);
}

TEST_F(DMManagerTest, AnUnconfiguredStartWaitsAwakeAndFailsAfterSixtySeconds) {
  auto bus = wdtest::startPrivateSystemBus(fRoot("/bus.conf"), fRoot("/bus"));
  ASSERT_TRUE(bus);
  auto logind = wdtest::startFakeLogind(false);
  ASSERT_TRUE(logind);
  auto clock = dispatch::TestClock::install();

  EXPECT_TRUE(DMManager::instance().startDMSession(true, false));
  EXPECT_TRUE(logged("Delaying DM session waiting for DM to be configured"));
  EXPECT_EQ(DMManager::Testing::pendingSession(), 2);
  std::string line;
  ASSERT_TRUE(logind->readLine(line, 60s));
  EXPECT_EQ(line, "inhibit sleep block");
  ASSERT_TRUE(logind->readLine(line, 60s));
  EXPECT_EQ(line, "open 1");

  clock->advance(59s);
  ts::RunLoop::main()->runInMode(0ms, true);
  EXPECT_TRUE(completions().empty());
  clock->advance(1s);
  EXPECT_EQ(ts::RunLoop::main()->runInMode(1ms, true), ts::RunLoopResult::kHandledSource);
  EXPECT_TRUE(logged("Data attach wait timer expired, aborting pending session"));
  EXPECT_EQ(completions(), std::vector<bool>{false});
  EXPECT_EQ(zivEvents(), std::vector<int32_t>{170});
  EXPECT_THAT(dm(), Not(Contains(HasSubstr("showUpdateStatusUI"))));
  EXPECT_FALSE(DMManager::Testing::hasPowerAssertion());
  ASSERT_TRUE(logind->readLine(line, 60s));
  EXPECT_EQ(line, "released");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(DMManagerTest, AConfigurationWhilePendingStartsThePendingSessionOnceDataIsThere) {
  ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
  ASSERT_EQ(DMManager::Testing::pendingSession(), 1);
  dataReady();
  EXPECT_TRUE(helperStarts().empty());
  configure();
  EXPECT_TRUE(logged("Check Pending after initial configuration"));
  EXPECT_TRUE(logged("Starting pending session"));
  EXPECT_EQ(DMManager::Testing::sessionType(), 1);
  EXPECT_EQ(helperStarts(), (std::vector<std::string>{"session (1, 3)", "session (2, 3)", "session (3, 3)"}));
  EXPECT_FALSE(DMManager::Testing::hasPowerAssertion());
}

TEST_F(DMManagerTest, ACallWithoutCellularDataHoldsTheSessionEvenOverWiFi) {
  DMManager::Testing::setRegistrationDataState(false, static_cast<DataMode>(0));
  setWiFiReachable(true);
  const std::pair<const char*, void (*)()> ends[] = {{"inactive", [] { event::inactive(); }},
                                                     {"reset", [] { event::reset(); }}};
  for (const auto& [name, callEnds] : ends) {
    SCOPED_TRACE(name);
    DMManager::Testing::reset();
    fs::remove(fRoot("/helper.log"));
    fHelper.reset();
    startHelper();
    configure();
    event::active();
    DMManager::Testing::drain();
    ASSERT_TRUE(DMManager::instance().startDMSession(true, false));
    EXPECT_TRUE(logged("Delaying DM session waiting for data attached"));
    dataReady();
    event::dataNotAttached();
    DMManager::Testing::drain();
    EXPECT_EQ(DMManager::Testing::pendingSession(), 2) << "not cancelled";

    // The call ends: the check runs again and Wi-Fi serves.
    event::dataAttached();
    callEnds();
    DMManager::Testing::drain();
    EXPECT_EQ(DMManager::Testing::pendingSession(), 0);
    EXPECT_EQ(DMManager::Testing::sessionType(), 1);
    EXPECT_EQ(helperStarts().size(), 3u);
  }
}

TEST_F(DMManagerTest, QueuedAlertsGoOldestFirstAndStayWithoutAHelper) {
  configure();
  DMManager::Testing::queueNIAlert("first");
  DMManager::Testing::queueNIAlert("the second");
  dataReady();
  const std::vector<std::string> all = dm();
  auto at = [&](const std::string& text) { return std::find(all.begin(), all.end(), text) - all.begin(); };
  EXPECT_LT(at("Starting NI session from queue (payload length: 5)"),
            at("Starting NI session from queue (payload length: 10)"));
  EXPECT_LT(at("Starting NI session from queue (payload length: 10)"), at("Processing NI Alert Queue completed"));
  EXPECT_LT(at("Processing NI Alert Queue completed"), static_cast<long>(all.size()));
  EXPECT_EQ(helperStarts(), (std::vector<std::string>{"network-initiated session (5 bytes)",
                                                      "network-initiated session (10 bytes)"}));
  EXPECT_EQ(DMManager::Testing::alertQueueSize(), 0u);

  fHelper.reset();
  DMManager::Testing::queueNIAlert("a");
  DMManager::Testing::queueNIAlert("b");
  dataReady();
  EXPECT_TRUE(logged("ERROR: Unable to create DMHelper while processing NI Alert Queue!"));
  EXPECT_EQ(DMManager::Testing::alertQueueSize(), 2u);
}

TEST_F(DMManagerTest, TheOTAHeartbeatRunsWhileASessionDoes) {
  dmtest::useOMADM();
  dmtest::loadCarrierFile("<key>DeviceManagement</key><dict/><key>RequiresHeartbeatForNAI0</key><true/>");
  configure();
  ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
  EXPECT_TRUE(logged("Starting OTA heartbeat"));
  DMManager::instance().sessionComplete(true);
  EXPECT_TRUE(logged("Stopping OTA heartbeat"));
  std::lock_guard<std::mutex> held(gHeartbeatLock);
  EXPECT_EQ(gHeartbeats, (std::vector<std::pair<int, unsigned>>{{1, 240u}, {0, 0u}}));
}

TEST_F(DMManagerTest, WithoutAMobileHelperClientTheHeartbeatSaysSo) {
  bindHeartbeatTimerSwitch([](bool, unsigned) { return false; });
  dmtest::useOMADM();
  dmtest::loadCarrierFile("<key>DeviceManagement</key><dict/><key>RequiresHeartbeatForNAI0</key><true/>");
  configure();
  ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
  DMManager::instance().sessionComplete(true);
  EXPECT_TRUE(logged("Starting OTA heartbeat - could not create WdMobileHelper!"));
  EXPECT_TRUE(logged("Stopping OTA heartbeat - could not create WdMobileHelper!"));
}

TEST_F(DMManagerTest, AKilledHelperEndsTheActiveSessionAsFailed) {
  configure();
  ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
  fHelper->stop(SIGKILL);
  ASSERT_TRUE(fLogs.capture().waitFor("DMManager::sessionComplete_noLock(failure)", 1, 60s));
  EXPECT_TRUE(logged("DMHelper appears to have crashed!  Resetting DMManager"));
  DMManager::Testing::drain();
  EXPECT_EQ(completions(), std::vector<bool>{false});
  EXPECT_EQ(DMManager::Testing::sessionType(), 0);
}

TEST_F(DMManagerTest, TheEndOfAnEarlierHelperConnectionLeavesALaterSessionRunning) {
  configure();
  ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
  WdHelper* first = DMManager::Testing::currentHelper();
  ASSERT_NE(first, nullptr);
  DMManager::instance().sessionComplete(true);
  ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
  WdHelper* second = DMManager::Testing::currentHelper();
  ASSERT_NE(second, nullptr);
  if (second == first) GTEST_SKIP() << "the new connection reused the old one's address";

  DMManager::Testing::invalidateHelper(first);
  DMManager::Testing::drain();
  EXPECT_EQ(DMManager::Testing::sessionType(), 1);
  EXPECT_EQ(completions(), std::vector<bool>{true});

  DMManager::Testing::invalidateHelper(second);
  DMManager::Testing::drain();
  EXPECT_EQ(DMManager::Testing::sessionType(), 0);
  EXPECT_EQ(completions(), (std::vector<bool>{true, false}));
}

TEST_F(DMManagerTest, CredentialsComeOrderedBySlotAndBadSlotsAreIgnored) {
  auto store = [](std::initializer_list<const char*> lines) {
    auto array = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    for (const char* l : lines) TsArrayAppendValue(array.get(), hvu::ts::makeTsStringFromStdString(l).get());
    OMADMLocalStore::instance()->setValue(TSSTR("IMSCredentials"), array.get());
  };
  EXPECT_FALSE(DMManager::hasOMADMVoWiFiCredentials());
  EXPECT_EQ(DMManager::copyOMADMVoWiFiCredentials(), nullptr);

  store({"2,s3cret-b1,b2,b3,b4,b5", "1,s3cret-a1,a2,,a3,a4,a5,extra"});
  ASSERT_TRUE(DMManager::hasOMADMVoWiFiCredentials());
  auto list = DMManager::copyOMADMVoWiFiCredentials();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->fields[0], "s3cret-a1");
  EXPECT_EQ((*list)[0]->fields[2], "a3") << "two commas in a row give no token";
  EXPECT_EQ((*list)[1]->fields[4], "b5");

  store({"1,s3cret-x,2,3,4,5", "9,s3cret-y,2,3,4,5", "nine,s3cret-z,2,3,4,5"});
  list = DMManager::copyOMADMVoWiFiCredentials();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE(logged("OMADM VoWiFi payload has 9 ID on line 1 of payload - ignored"));
  for (const std::string& text : fLogs.capture().texts()) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST_F(DMManagerTest, ResetRemovesOnlyRegularFilesDirectlyInTheEngineFolder) {
  const std::string folder = DMManager::engineFolder();
  write("/outside/victim", "v");
  write(folder + "sub/deeper", "d");
  write(folder + "prl.bin", "p");
  fs::create_directories(fRoot(folder + "afolder"));
  fs::create_symlink(fRoot("/outside/victim"), fRoot(folder + "link"));
  struct Case {
    std::string path;
    std::string kept;  // what must still exist after reset
    bool recorded;
  } cases[] = {
      {"/outside/victim", "/outside/victim", false},
      {folder + "../../../../outside/victim", "/outside/victim", false},
      {folder + "sub/deeper", folder + "sub/deeper", false},
      {folder + "link", "/outside/victim", true},
      {folder + "afolder", folder + "afolder", true},
  };
  configure();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
    DMManager::instance().addExpectedFileType(FileType::FILETYPE_PRL, c.path);
    EXPECT_EQ(DMManager::Testing::expectedFiles().size(), c.recorded ? 1u : 0u);
    DMManager::instance().sessionComplete(false);
    EXPECT_TRUE(exists(c.kept));
    configure();
  }
  EXPECT_TRUE(exists(folder + "link")) << "the link itself stays too";
  ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
  DMManager::instance().addExpectedFileType(FileType::FILETYPE_PRL, folder + "prl.bin");
  DMManager::instance().sessionComplete(false);
  EXPECT_FALSE(exists(folder + "prl.bin"));
  EXPECT_TRUE(logged("Removing DM file: " + folder + "prl.bin"));
}

TEST_F(DMManagerTest, PreservedFilesStayAfterReset) {
  const std::string folder = DMManager::engineFolder();
  TsPreferencesSetValue(TSSTR("DMManagerPreserveGeneratedFiles"), kTsBooleanTrue, TSSTR("com.vorlane.wendmire"),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  ASSERT_TRUE(TsPreferencesSynchronize(TSSTR("com.vorlane.wendmire"), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  configure();
  ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
  const FileType types[] = {FileType::FILETYPE_DM, FileType::FILETYPE_PRL, FileType::FILETYPE_CSIM_PROVOBJ,
                            FileType::FILETYPE_CSIM_COVERAGEOBJ};
  for (FileType t : types) {
    const std::string path = folder + "file" + std::to_string(static_cast<int>(t));
    write(path, "x");
    DMManager::instance().addExpectedFileType(t, path);
  }
  EXPECT_EQ(DMManager::Testing::expectedFiles().size(), 4u);
  DMManager::instance().sessionComplete(true);
  for (FileType t : types) EXPECT_TRUE(exists(folder + "file" + std::to_string(static_cast<int>(t))));
}

TEST_F(DMManagerTest, AChangedBundleTreeReplacesThePrototypeAndResendsAnAcceptedConfiguration) {
  // No bundle linked: as a bundle without a tree, the prototype goes and the engine keeps its own.
  write(DMManager::engineFolder() + "tree.xml.proto", "<tree>0</tree>");
  write(DMManager::engineFolder() + "tree.xml", "engine");
  DMManager::instance().updateTreeFromBundle();
  EXPECT_FALSE(exists(DMManager::engineFolder() + "tree.xml.proto"));
  EXPECT_EQ(wdtest::readFile(fRoot(DMManager::engineFolder() + "tree.xml")), "engine");

  CarrierBundleInterface::setCarrierBundlePathForTesting("/var/mobile/Library/Carrier Bundle.bundle");
  const std::string bundleTree = "/var/mobile/Library/Carrier Bundle.bundle/tree.xml";
  const std::string engine = DMManager::engineFolder() + "tree.xml";
  const std::string proto = DMManager::engineFolder() + "tree.xml.proto";
  write(bundleTree, "<tree>1</tree>");
  write(proto, "<tree>1</tree>");
  write(engine, "engine");
  DMManager::instance().updateTreeFromBundle();
  EXPECT_EQ(wdtest::readFile(fRoot(engine)), "engine") << "equal: nothing changes";

  // Changed, nothing accepted yet: the prototype follows, the engine tree goes, nothing is sent.
  write(bundleTree, "<tree>2</tree>");
  DMManager::instance().updateTreeFromBundle();
  DMManager::Testing::drain();
  EXPECT_EQ(wdtest::readFile(fRoot(proto)), "<tree>2</tree>");
  EXPECT_FALSE(exists(engine));
  EXPECT_FALSE(logged("Setting DM engine configuration"));

  // Changed again after a configuration was accepted: it is sent once more.
  configure();
  fLogs.capture().clear();
  write(engine, "engine");
  write(bundleTree, "<tree>3</tree>");
  DMManager::instance().updateTreeFromBundle();
  DMManager::Testing::drain();
  EXPECT_FALSE(exists(engine));
  EXPECT_TRUE(logged("Setting DM engine configuration"));
  EXPECT_TRUE(DMManager::Testing::configured());
  CarrierBundleInterface::setCarrierBundlePathForTesting("");
}

TEST_F(DMManagerTest, TheAPNListIsTheHelpersAndAFailureIsLogged) {
  dmtest::useOMADM("<key>UseAPNValuesFromOMADM</key><true/>");
  EXPECT_FALSE(DMManager::instance().copyOMADMAPNList());
  EXPECT_THAT(dm(), Contains(HasSubstr("failed = ")));

  auto apns = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(apns.get(), TSSTR("1,internet,internet.example"));
  ASSERT_TRUE(helperHoldsAPNList(apns.get()));
  auto list = DMManager::instance().copyOMADMAPNList();
  ASSERT_TRUE(list);
  EXPECT_TRUE(TsEqual(list.get(), apns.get()));

  dmtest::useOMADM();
  EXPECT_FALSE(DMManager::instance().copyOMADMAPNList()) << "only with OMA-DM APN values";
}

// The APN configuration, made while the OMA-DM storage is empty, takes the helper's older list.
TEST_F(DMManagerTest, TheAPNConfigurationMigratesTheHelpersOlderOMADMList) {
  // The storages first: their first carrier look-ups reload the carrier settings.
  const PDPConfigSources sources = PDPConfigSources::process();
  dmtest::useOMADM("<key>UseAPNValuesFromOMADM</key><true/>");
  const char* kMigration = "DATA:ot-apn:migrateOMADMSettingsIfNeeded";
  { OstrelPDPConfigImpl config(sources); }
  EXPECT_EQ(fLogs.texts(kMigration), std::vector<std::string>{"no old OMA APNs"});

  auto apns = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(apns.get(), TSSTR("1,internet,internet.example"));
  ASSERT_TRUE(helperHoldsAPNList(apns.get()));
  { OstrelPDPConfigImpl config(sources); }
  EXPECT_EQ(fLogs.texts(kMigration), (std::vector<std::string>{"no old OMA APNs", "got old OMA APNs"}));
  EXPECT_EQ(getOMADMAPNStorage()->getAPNCount(), 1u);
  auto stored = hvu::ts::adoptCast<TsArrayRef>(TsPreferencesCopyValue(
      TSSTR("apns"), TSSTR("com.vorlane.wendmire.omadm_apns"), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
  EXPECT_TRUE(TsEqual(stored.get(), apns.get()));
  { OstrelPDPConfigImpl config(sources); }
  EXPECT_EQ(fLogs.texts(kMigration).size(), 2u) << "records exist: nothing asked";
}

TEST_F(DMManagerTest, ACarrierWithoutOMADMLoadedJustBeforeTheCallLeavesTheDaemonRunning) {
  configure();
  DMManager::Testing::setBeforeInstanceHook([] { dmtest::loadCarrierFile("<key>Other</key><true/>"); });
  EXPECT_FALSE(DMManager::instance().startDMSession(false, true));
  EXPECT_EQ(DMManager::Testing::sessionType(), 0);
  EXPECT_TRUE(helperStarts().empty());
}

TEST(DMManagerCSIM, WithoutASubscriberInterfaceTheResetFailsAtOnce) {
  wdtest::ScopedDefaultLogServer logs;
  DMManager::resetCSIM();
  EXPECT_EQ(logs.texts("set"), (std::vector<std::string>{"CSIM reset required", "CSIM reset failed"}));
}

}  // namespace
