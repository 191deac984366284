// The device-management requests run through their installer on a fake registry, with the
// manager's helper as a real child and the real credential store under a temporary root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/DeviceManagement/DMDataStandIns.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Platform/Security/CredentialStore.h"
#include "Source/DeviceManagement/DeviceManagementHandlers.h"
#include "Source/DeviceManagement/OMADMLocalStore.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/DeviceManagement/DMTestSupport.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

vemo::dict request(const std::string& json) { return vemo::dict(vemo::fromJson(json)); }

class DMRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    for (const char* folder : {"/var/log", "/var/wireless/Library/omadm"}) fs::create_directories(fRoot(folder));
    dmtest::useOMADM();
    fHelper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                      std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
    dm::testing::resetOMADMLocalStore();
    DMManager::Testing::reset();
    DMManager::Testing::setRegistrationDataState(true, static_cast<DataMode>(2));
    // The packet-data platform is linked for its storages: the APN reset stays the recording
    // stand-in, and the user's APNs belong to a SIM (without one they are not stored).
    bindPacketHandlerAPNsReset(nullptr);
    getUIAPNStorage()->refresh("8949000000000000001");
    dm::data::testing::clear();
    installDeviceManagementHandlers(fRegistry);
    fConnections.push_back(event::omadmComplete.connect([this](bool ok) {
      std::lock_guard<std::mutex> held(fLock);
      fCompletions.push_back(ok);
    }));
    fConnections.push_back(event::resetRequest.connect([this](const char* why) {
      std::lock_guard<std::mutex> held(fLock);
      fResets.emplace_back(why);
    }));
  }
  void TearDown() override {
    for (auto& c : fConnections) c.disconnect();
    DMManager::Testing::reset();
    DMManager::Testing::setRegistrationDataState(false, static_cast<DataMode>(0));
    dm::data::testing::clear();
    getOMADMAPNStorage()->setAPNs(nullptr);
    dm::testing::resetOMADMLocalStore();
    dmtest::loadCarrierFile("");
    ts::testing::resetPreferencesCache();
  }
  // An active session, as a configured, reachable start makes one.
  void activeSession() {
    auto config = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValue(config.get(), TSSTR("ServerURL"), TSSTR("https://dm.example.net"));
    DMManager::instance().applyDMConfig(config.get());
    DMManager::Testing::drain();
    ASSERT_TRUE(DMManager::instance().startDMSession(false, true));
    ASSERT_EQ(DMManager::Testing::sessionType(), 1);
  }
  vemo::dict update(const std::string& statusJson) {
    return fRegistry.call("kDeviceManagementUpdate", request("{\"kDeviceManagementStatus\":" + statusJson + "}"));
  }
  bool logged(const std::string& text) const { return fLogs.has("dm", text); }
  std::vector<bool> completions() {
    std::lock_guard<std::mutex> held(fLock);
    return fCompletions;
  }
  std::vector<std::string> storedLines() {
    auto lines = hvu::ts::adoptCast<TsArrayRef>(
        OMADMLocalStore::instance()->copyValue(TSSTR("IMSCredentials")).release());
    std::vector<std::string> out;
    for (TsIndex i = 0; i < TsArrayGetCount(lines.get()); ++i) {
      out.push_back(hvu::ts::asStdString(TsArrayGetValueAtIndex(lines.get(), i)));
    }
    return out;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  wdtest::FakeRequestHandlerRegistry fRegistry;
  std::vector<event::Connection> fConnections;
  std::mutex fLock;
  std::vector<bool> fCompletions;
  std::vector<std::string> fResets;
};

TEST_F(DMRequests, NineRequestsInOrderWithTheirKindsAndPermissions) {
  std::vector<std::string> seen;
  for (const auto& e : fRegistry.entries()) {
    seen.push_back(e.name + (e.withReply ? " reply " : " plain ") + std::to_string(static_cast<int>(e.permission)));
  }
  EXPECT_THAT(seen, ElementsAre("kDeviceManagementUpdate reply 22", "kLoadManagedCellularProfile reply 22",
                                "kUnloadManagedCellularProfile reply 22", "kGetManagedCellularProfile reply 22",
                                "kSetUIConfiguredApns reply 3", "kGetUIConfiguredApns reply 3",
                                "kResetUIConfiguredApns reply 3", "kSetDisallowTelephonyFeature plain 3",
                                "kGetDisallowTelephonyFeature reply 3"));
}

TEST_F(DMRequests, ASessionsResultEndsItOrWaitsForItsFiles) {
  struct Case {
    const char* name;
    bool omadm;
    std::string status;
    std::vector<std::string> lines;
    std::vector<bool> completions;
    uint8_t sessionAfter;
  } cases[] = {
      {"not using OMA-DM", false, R"({"kHvDeviceManagementStatus":"kHvDeviceManagementStatusOK"})",
       {"OMADM is not supported, ignore"}, {}, 1},
      {"OK alone", true, R"({"kHvDeviceManagementStatus":"kHvDeviceManagementStatusOK"})",
       {"DM status OK", "No APN list provided", "No IMS credentials provided", "No files to send, completing session"},
       {true}, 0},
      {"a PRL file in the engine folder", true,
       R"({"kHvDeviceManagementStatus":"kHvDeviceManagementStatusOK","kHvDeviceManagementFileTypePRL":")" +
           DMManager::engineFolder() + R"(prl.bin"})",
       {"Sending PRL file to Baseband", "Sending 1 lined up files"}, {}, 1},
      {"another status", true, R"({"kHvDeviceManagementStatus":"kHvDeviceManagementStatusFailed"})",
       {"DM status is kHvDeviceManagementStatusFailed", "DM Error Code: 0x0000"}, {false}, 0},
      {"no status, a code", true, R"({"kHvDeviceManagementErrorCode":65539})", {"DM status is ", "DM Error Code: 0x0003"},
       {false}, 0},
      {"no dictionary", true, R"("text")", {"Invalid Device Management Status"}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    activeSession();
    if (!c.omadm) dmtest::loadCarrierFile("<key>Other</key><true/>");
    {
      std::lock_guard<std::mutex> held(fLock);
      fCompletions.clear();
    }
    fLogs.capture().clear();
    vemo::dict reply = update(c.status);
    EXPECT_EQ(reply.size(), 0u) << "no reply key, ever";
    for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(completions(), c.completions);
    EXPECT_EQ(DMManager::Testing::sessionType(), c.sessionAfter);
    dmtest::useOMADM();
    DMManager::Testing::reset();
  }
  EXPECT_THAT(dm::data::testing::calls(),
              ::testing::Contains("sendCarrierFile(3, " + DMManager::engineFolder() + "prl.bin)"));
}

TEST_F(DMRequests, CredentialLinesAreThePiecesEndedBySemicolons) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a;b", {"a"}},
      {"a;b;", {"a", "b"}},
      {";x;", {"", "x"}},
      {"1,s3cret-a,b,c,d,e;", {"1,s3cret-a,b,c,d,e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    update(std::string(R"({"kHvDeviceManagementStatus":"kHvDeviceManagementStatusOK",)") +
           R"("kHvDeviceManagementIMSCredentialsList":")" + c.text + "\"}");
    EXPECT_EQ(storedLines(), c.lines);
  }
  for (const std::string& text : fLogs.capture().texts()) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// A save that failed is answered as one, and the lines stored before stay, in memory and on disk.
TEST_F(DMRequests, AFailedSaveOfCredentialLinesIsAnsweredAndKeepsTheOldLines) {
  const std::string status = R"({"kHvDeviceManagementStatus":"kHvDeviceManagementStatusOK",)"
                             R"("kHvDeviceManagementIMSCredentialsList":")";
  EXPECT_EQ(update(status + "old;\"}").description(), vemo::dict().description());
  ASSERT_EQ(storedLines(), std::vector<std::string>{"old"});
  sec::testing::setFailChanges(-EIO);
  vemo::dict reply = update(status + "new;\"}");
  sec::testing::setFailChanges(0);
  EXPECT_TRUE(logged("Error: Fail to save OMADM store"));
  EXPECT_EQ(reply.getInt64("kPosixError"), EIO);
  EXPECT_EQ(storedLines(), std::vector<std::string>{"old"});
  dm::testing::resetOMADMLocalStore();  // read again, as after a restart
  EXPECT_EQ(storedLines(), std::vector<std::string>{"old"});
}

TEST_F(DMRequests, AnAttachAPNFromTheListResetsTheBasebandOnlyWithoutLinedUpFiles) {
  dmtest::useOMADM("<key>UseAPNValuesFromOMADM</key><true/>");
  const std::string list =
      R"("kHvDeviceManagementAPNList":[{"apn":"attach.example","AttachAPN":true},{"apn":"internet.example"}])";
  dm::data::testing::holdPushes();
  update(std::string(R"({"kHvDeviceManagementStatus":"kHvDeviceManagementStatusOK",)") + list + "}");
  EXPECT_TRUE(logged("Received APN list (2 items)"));
  auto stored = hvu::ts::adoptCast<TsArrayRef>(TsPreferencesCopyValue(
      TSSTR("apns"), TSSTR("com.vorlane.wendmire.omadm_apns"), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
  EXPECT_EQ(TsArrayGetCount(stored.get()), 2) << "stored as received";
  dm::data::testing::completePush(1);
  {
    std::lock_guard<std::mutex> held(fLock);
    EXPECT_EQ(fResets, std::vector<std::string>{"Resetting baseband after attach attach APN update from OMADM"});
    fResets.clear();
  }
  // With a file lined up the baseband is not reset.
  activeSession();
  update(std::string(R"({"kHvDeviceManagementStatus":"kHvDeviceManagementStatusOK",)") +
         R"("kHvDeviceManagementFileTypeDeviceConfiguration":")" + DMManager::engineFolder() + R"(dm.bin",)" + list + "}");
  dm::data::testing::completePush(2);
  std::lock_guard<std::mutex> held(fLock);
  EXPECT_TRUE(fResets.empty());
}

TEST_F(DMRequests, MissingAndMalformedDictionariesAnswerTheirErrors) {
  struct Case {
    const char* name;
    const char* key;
  } requests[] = {{"kLoadManagedCellularProfile", "kManagedCellularProfileDict"}, {"kSetUIConfiguredApns", "kUIApnsDict"}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(vemo::toJson(fRegistry.call(r.name, request("{}"))), R"({"kMachError":15})");
    EXPECT_EQ(vemo::toJson(fRegistry.call(r.name, request(std::string("{\"") + r.key + "\":[1]}"))),
              R"({"kMachError":4})");
  }
  EXPECT_TRUE(dm::data::testing::calls().empty()) << "nothing changed";
  EXPECT_EQ(fRegistry.call("kGetManagedCellularProfile", request("{}")).size(), 0u);
  EXPECT_EQ(fRegistry.call("kGetUIConfiguredApns", request("{}")).size(), 0u);

  EXPECT_EQ(vemo::toJson(fRegistry.call("kSetUIConfiguredApns", request(R"({"kUIApnsDict":{"a":1}})"))), "{}");
  EXPECT_EQ(vemo::toJson(fRegistry.call("kGetUIConfiguredApns", request("{}"))), R"({"kUIApnsDict":{"a":1}})");
}

TEST_F(DMRequests, ADisallowSwitchWithoutAValueChangesNothing) {
  const std::string file = fRoot("/var/mobile/Library/Preferences/com.vorlane.wendmire.device_specific_nobackup.plist");
  ASSERT_TRUE(fRegistry.send("kSetDisallowTelephonyFeature", request(R"({"kTelephonyFeature":"kHvAutomaticSMS"})")));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(vemo::toJson(fRegistry.call("kGetDisallowTelephonyFeature", request(R"({"kTelephonyFeature":"kHvAutomaticSMS"})"))),
            R"({"kDisallow":false})");
  EXPECT_EQ(fRegistry.call("kGetDisallowTelephonyFeature", request(R"({"kTelephonyFeature":7})")).size(), 0u);
}

TEST_F(DMRequests, UnloadingTheProfileRunsItsFiveStepsInOrderOncePushed) {
  dm::data::testing::holdPushes();
  dm::data::testing::setNAISelectionAllowed(true);
  dm::data::testing::setDataServiceExists(true);
  ASSERT_EQ(vemo::toJson(fRegistry.call("kLoadManagedCellularProfile",
                                        request(R"({"kManagedCellularProfileDict":{"AttachAPN":{"apn":"viru"}}})"))),
            "{}");
  dm::data::testing::completePush(1);
  EXPECT_EQ(vemo::toJson(fRegistry.call("kGetManagedCellularProfile", request("{}"))),
            R"({"kManagedCellularProfileDict":{"AttachAPN":{"apn":"viru"}}})");
  dm::data::testing::clear();
  dm::data::testing::holdPushes();
  dm::data::testing::setNAISelectionAllowed(true);
  dm::data::testing::setDataServiceExists(true);
  {
    std::lock_guard<std::mutex> held(fLock);
    fResets.clear();
  }

  fRegistry.call("kUnloadManagedCellularProfile", request("{}"));
  EXPECT_THAT(dm::data::testing::calls(), ElementsAre("setAttachAPNSettings(empty)"));
  dm::data::testing::completePush(2);
  EXPECT_THAT(dm::data::testing::calls(),
              ElementsAre("setAttachAPNSettings(empty)", "removeCellProfile", "setNAISelection(standard)",
                          "ResetAllPacketHandlersAPNs(kDeviceManagementCellularProfile)",
                          "deactivateAllContexts(kDataContextDeactivateRemovedCellularProfile)"));
  std::lock_guard<std::mutex> held(fLock);
  EXPECT_EQ(fResets, std::vector<std::string>{"Resetting baseband after attach APN update from VIRU"});
}

// Without a baseband nothing is pushed: the profile goes at once, no baseband reset, and no
// completion is left waiting however often a client asks.
TEST_F(DMRequests, UnloadingWithoutABasebandRemovesTheProfileAtOnceAndKeepsNothing) {
  ASSERT_EQ(vemo::toJson(fRegistry.call("kLoadManagedCellularProfile",
                                        request(R"({"kManagedCellularProfileDict":{"AttachAPN":{"apn":"viru"}}})"))),
            "{}");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vemo::toJson(fRegistry.call("kUnloadManagedCellularProfile", request("{}"))), "{}");
  EXPECT_EQ(vemo::toJson(fRegistry.call("kGetManagedCellularProfile", request("{}"))), "{}");
  EXPECT_EQ(dm::data::testing::waitingPushes(), 0u);
  const std::vector<std::string> calls = dm::data::testing::calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "removeCellProfile"), 3);
  std::lock_guard<std::mutex> held(fLock);
  EXPECT_TRUE(fResets.empty());
}

// The profile is kept by the managed cellular profile, in its owner-only domain file.
TEST_F(DMRequests, ALoadedProfileIsStoredOwnerOnlyAndReturned) {
  const char* profile = R"({"APNs":[{"apn":"viru.example","password":"s3cret"}],"AttachAPN":{"apn":"viru"}})";
  ASSERT_EQ(vemo::toJson(fRegistry.call("kLoadManagedCellularProfile",
                                        request(std::string(R"({"kManagedCellularProfileDict":)") + profile + "}"))),
            "{}");
  ts::testing::resetPreferencesCache();  // read back from the file
  EXPECT_EQ(vemo::toJson(fRegistry.call("kGetManagedCellularProfile", request("{}"))),
            std::string(R"({"kManagedCellularProfileDict":)") + vemo::toJson(vemo::fromJson(profile)) + "}");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fRoot("/var/wireless/Library/Preferences/ByHost"))) {
    if (entry.path().filename().string().rfind("com.vorlane.wendmire.cellular_profile.", 0) != 0) continue;
    ++files;
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(getCellProfile()->getAPN(1, 32)->fApn, "viru.example");
}

TEST(AppDataAllowedRecord, ReadsItsTwoKeysFromADictionaryOnly) {
  AppDataAllowed full = decodeAppDataAllowed(vemo::fromJson(R"({"bundleID":"com.example.app","dataAllowed":true})"));
  EXPECT_EQ(full.bundleID, "com.example.app");
  EXPECT_TRUE(full.dataAllowed);
  AppDataAllowed none = decodeAppDataAllowed(vemo::fromJson(R"(["com.example.app",true])"));
  EXPECT_EQ(none.bundleID, "");
  EXPECT_FALSE(none.dataAllowed);
}

}  // namespace
