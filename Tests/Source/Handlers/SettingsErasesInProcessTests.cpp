// The settings requests' erases, network reset and daemon preferences called in-process through
// a fake registry, with the model mask set, recording fakes behind the services they call, the
// device-management binding of the carrier library and real preference files under a temporary
// root. Waits that the requests bound run on the dispatch layer's test clock.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/DaemonUtilities.h"
#include "Source/DeviceManagement/DMDataStandIns.h"
#include "Source/Handlers/SettingsModelHandlers.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/DeviceManagement/DMTestSupport.h"
#include "Tests/Source/Handlers/RegistrationDoubles.h"
#include "Tests/Source/Handlers/SettingsDoubles.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wdtest::RegistrationRadio;

// Tests hand this path bare to the property-list reader, which finds the file under the temporary
// root, and wrap it in fRoot() for stat, exists and remove, which need the real location.
constexpr const char* kPrefsFile = "/var/wireless/Library/Preferences/com.vorlane.wendmire.plist";

// Puts a fresh set of fakes behind process-wide seams for one test and drives the handlers by JSON
// text through fRegistry. The seams and the radio outlive the fixture, so whatever SetUp or a test
// installs has to be taken out in TearDown; otherwise the next test would talk to this one's
// fakes. Results are read from three places: the reply text, the calls the fakes recorded, and the
// "set" log lines.
class SettingsErases : public ::testing::Test {
 protected:
  // The order matters at the start: the cache is dropped so that preferences are read from this
  // test's root, and the radio module is started before its record is cleared, so that the start
  // does not show up among a test's expected calls.
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    // 0x6000 is 0x4000 and 0x2000 together. With 0x2000 alone the baseband erase does nothing, and
    // with 0x4000 alone the network reset does nothing; tests below lower the mask to show both.
    setModelMask(0x6000);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    (void)getRadioModule();  // started (and its start recorded) before the record is cleared
    fRadio.reset();
    fRadio.registration.reset();
    // The radio is one shared object, so this replaces its settings model until TearDown gives it
    // a new ZIVSettingsModel.
    fRadio.settings = fModel;
    installSubscriberInterfaceForTesting(fSubscriber);
    RoamingHandler::install(fRoaming);
    MaxDataRateManager::install(fMaxRate);
    installPellackInterfaceForTesting(fPellack);
    // Binds the address of a fixture member, with no shared ownership, so it must be unbound
    // before the fixture is destroyed.
    bindCarrierSettings(&fCarrier);
    dm::data::testing::clear();
    installSettingsModelHandlers(fRegistry);
  }
  // Undoes SetUp and also whatever single tests changed: a bound relay, a message centre, a loaded
  // carrier file, a phone configuration. Completions are delivered first because their handlers
  // may still reach the fakes that the later lines uninstall.
  void TearDown() override {
    // Late completions first, while every fake still lives.
    fMaxRate->resets.keep = false;
    // keep is already off here, so a reset that starts from now on finishes by itself instead of
    // being held with nobody left to release it.
    fMaxRate->resets.release();
    fMessages->resets.keep = false;
    fMessages->resets.release();
    fPellack->completions.complete(true);
    fSubscriber->csim.complete(true);
    dispatch::globalQueue()->sync([] {});
    dispatch::globalQueue()->sync([] {});
    // Still null when the test never went through callWaiting. It is dropped only after the held
    // completions have been delivered.
    fClock.reset();
    // The same empty carrier file that the EFS test uses for its row without device management, so
    // a file loaded there does not reach the next test.
    dmtest::loadCarrierFile("");
    bindCarrierSettings(nullptr);
    installPellackInterfaceForTesting(nullptr);
    MessageCenterModel::installForTesting(nullptr);
    MaxDataRateManager::install(nullptr);
    RoamingHandler::install(nullptr);
    installSubscriberInterfaceForTesting(nullptr);
    PhoneServicesInterface::bind(nullptr);
    // Without this the shared radio would keep this test's fake model alive and hand it to the
    // next test.
    fRadio.settings = std::make_shared<ZIVSettingsModel>();
    fRadio.reset();
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    setModelMask(0);
    // The cached values came from this test's temporary root, and a later test must not read them
    // from memory.
    ts::testing::resetPreferencesCache();
  }
  // {"kRequest": name, ...} through the registry: the reply's JSON, or "(plain)" for a plain one.
  std::string call(const std::string& text) {
    // The whole parsed object travels as the message, with kRequest still in it; that key also
    // picks the handler.
    vemo::dict r(vemo::fromJson(text));
    const std::string name = r.getString("kRequest");
    // A true result from send means the request was taken as one without a reply, so there is
    // nothing to print. Otherwise the request is called for its reply. The profile deletion is the
    // plain one used in this fixture.
    if (fRegistry.send(name, r)) return "(plain)";
    return vemo::toJson(fRegistry.call(name, r));
  }
  // valueJson is pasted in as raw JSON, so a string must bring its own quotes: "x" in quotes
  // stores text, while a bare false stores a boolean and a bare null removes the key. The key is
  // quoted here.
  std::string setPref(const std::string& key, const std::string& valueJson) {
    return call(R"({"kRequest":"kSettingsModelPreferencesSetValue","kSettingsModelKey":")" + key +
                R"(","kSettingsModelValue":)" + valueJson + "}");
  }
  // An answer of "{}" means the key is known but has neither a stored value nor a default; an
  // unknown key answers kMachError 4 instead.
  std::string copyPref(const std::string& key) {
    return call(R"({"kRequest":"kSettingsModelPreferencesCopyValue","kSettingsModelKey":")" + key + R"("})");
  }
  std::string erasePrefs() { return call(R"({"kRequest":"kSettingsModelEraseWendmiresPreferences"})"); }
  std::string eraseBaseband(const std::string& what) {
    return call(R"({"kRequest":"kSettingsModelEraseBasebandSettings","kSettingsModelEraseWhat":")" + what + R"("})");
  }
  std::string resetNetwork() { return call(R"({"kRequest":"kSettingsModelEraseNetworkSettings"})"); }
  // The index of the first "set" line holding `text` (npos when none).
  size_t lineIndex(const std::string& text) {
    // Positions count "set" lines only, from the last clear of the log, so two results can be
    // compared to check the order of two steps.
    std::vector<std::string> lines = fLog->textsOf("set");
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return i;
    }
    // npos is the largest size_t, so a line that was not logged compares as later than one that
    // was.
    return std::string::npos;
  }
  size_t warnings(const std::string& text) {
    size_t n = 0;
    // Adds 1 for a line that is both at level 70 and holds the text, else 0. The same text at
    // another level does not count.
    for (const auto& l : fLog->linesOf("set")) n += l.level == 70 && l.text.find(text) != std::string::npos;
    return n;
  }
  // Runs `request` on its own thread (it waits on the test clock), advances the clock by
  // `advance` once it waits, and answers its reply.
  std::string callWaiting(const std::string& request, dispatch::Nanos advance) {
    // Installed on first use and kept until TearDown, so requests made later in the same test also
    // wait on this clock. They would hang if they waited and nothing completed them, and several
    // tests use that to show that a request does not wait.
    if (!fClock) fClock = dispatch::TestClock::install();
    // Written by the caller thread and read here only after join, which orders the two accesses
    // without a lock.
    std::string reply;
    std::thread caller([&] { reply = call(request); });
    // The clock may move only once the request is waiting. If it moved earlier, the request would
    // take its deadline from the advanced time, the bound would not be reached, and join would not
    // return.
    EXPECT_TRUE(fClock->waitForWaiters(1));
    fClock->advance(advance);
    caller.join();
    return reply;
  }

  // A reference to the one installed radio, not a copy. Its records and settings carry over
  // between tests unless SetUp and TearDown reset them.
  RegistrationRadio& fRadio = RegistrationRadio::installed();
  std::shared_ptr<wdtest::FakeSettingsModel> fModel = std::make_shared<wdtest::FakeSettingsModel>();
  std::shared_ptr<wdtest::FakeSubscriber> fSubscriber = std::make_shared<wdtest::FakeSubscriber>();
  std::shared_ptr<wdtest::FakeRoaming> fRoaming = std::make_shared<wdtest::FakeRoaming>();
  std::shared_ptr<wdtest::FakeMaxDataRate> fMaxRate = std::make_shared<wdtest::FakeMaxDataRate>();
  // Created for each test but not installed by SetUp. Only the network reset tests put it in
  // place, since its absence is one of their cases.
  std::shared_ptr<wdtest::FakeMessageCenter> fMessages = std::make_shared<wdtest::FakeMessageCenter>();
  std::shared_ptr<wdtest::FakePellack> fPellack = std::make_shared<wdtest::FakePellack>();
  // Held by value and bound by address, unlike the shared fakes around it.
  wdtest::FakeCarrierSettings fCarrier;
  wdtest::FakeRequestHandlerRegistry fRegistry;
  wdtest::ScopedLogCapture fLog;
  wdtest::TempRoot fRoot;
  // Null until callWaiting needs it, so tests without a timed wait run without a test clock.
  std::shared_ptr<dispatch::TestClock> fClock;
};

// ---- baseband erase

TEST_F(SettingsErases, EachSelectorErasesItsCodeAndOthersAnswerTheirError) {
  // The last two rows fail in different ways: an empty selector answers kSettingsModelError 5 and
  // logs none of the expected lines, while an unknown text answers kMachError 4 and logs that the
  // request was cancelled. Neither reaches the erase.
  struct Case {
    const char* what;
    const char* reply;
    const char* line;  // logged, or null
    std::vector<std::string> calls;
  } cases[] = {
      {"kHvBasebandSettingsEraseSFP", "{}", "Initiating SFP erasure of baseband settings", {"eraseBasebandSettings(6)"}},
      {"kHvBasebandSettingsEraseEFS", "{}", "Initiating EFS erasure of baseband settings", {"eraseBasebandSettings(1)"}},
      {"kHvBasebandSettingsEraseEverything", "{}", "Initiating erasure of all baseband settings",
       {"eraseBasebandSettings(7)"}},
      {"", R"({"kSettingsModelError":5})", nullptr, {}},
      {"kHvBasebandSettingsEraseSomething", R"({"kMachError":4})", "Invalid erase string; canceling request", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls and log lines pile up across rows, so both are cleared to let each row see only its
    // own.
    dm::data::testing::clear();
    fLog->clear();
    EXPECT_EQ(eraseBaseband(c.what), c.reply);
    EXPECT_EQ(dm::data::testing::calls(), c.calls);
    if (c.line) {
      EXPECT_NE(lineIndex(c.line), std::string::npos);
    }
  }
  // Without the settings model nothing is erased, whatever the selector.
  setModelMask(0x2000);
  // The mask is tested before the selector: with the gate closed even the empty selector gets "{}"
  // and not its error 5.
  EXPECT_EQ(eraseBaseband("kHvBasebandSettingsEraseEverything"), "{}");
  EXPECT_EQ(eraseBaseband(""), "{}");
  // The calls were last cleared before the final table row, which erases nothing, so an entry here
  // could only come from the two requests above.
  EXPECT_TRUE(dm::data::testing::calls().empty());
}

TEST_F(SettingsErases, EFSClearsTheAttachAPNForAnOMADMCarrierOnlyWithoutItsOwnBundleAndResetsTheCSIMFirst) {
  // The attach APN is cleared only when both conditions hold: the carrier file has a
  // DeviceManagement dictionary and the device does not use its own bundle. Each of the other two
  // rows breaks one of them.
  struct Case {
    const char* name;
    bool omadm;
    bool phone;  // a phone uses its own carrier bundle
    bool clears;
  } cases[] = {
      {"OMA-DM, values from the paired phone", true, false, true},
      {"OMA-DM, own bundle", true, true, false},
      {"no OMA-DM", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dm::data::testing::clear();
    // Keeps the APN push pending, so the test can see that the erase goes ahead before the push
    // completes and that the "Cleared" line waits for completePush.
    dm::data::testing::holdPushes();
    fLog->clear();
    // An empty DeviceManagement dictionary is enough to count as an OMA-DM carrier; its presence
    // decides, not its content.
    dmtest::loadCarrierFile(c.omadm ? "<key>DeviceManagement</key><dict/>" : "");
    if (c.phone) getProductConfiguration().configureForDevice(39, "P1AP", "Handrel1,1");
    // Checks the row's precondition. If the configuration stopped setting this flag, the row would
    // no longer test the case it names.
    ASSERT_EQ(getProductConfiguration().fUsesOwnCarrierBundle, c.phone);
    EXPECT_EQ(eraseBaseband("kHvBasebandSettingsEraseEFS"), "{}");
    const std::vector<std::string> erase = {"eraseBasebandSettings(1)"};
    // The empty APN settings have to go out before the erase, and the comparison checks that order
    // as well as the calls.
    const std::vector<std::string> cleared = {"setAttachAPNSettings(empty)", "eraseBasebandSettings(1)"};
    EXPECT_EQ(dm::data::testing::calls(), c.clears ? cleared : erase);
    const size_t csim = lineIndex("CSIM reset required");
    const size_t initiating = lineIndex("Initiating EFS erasure of baseband settings");
    ASSERT_NE(csim, std::string::npos);
    EXPECT_LT(csim, initiating);
    if (c.clears) {
      // Also fails when the clearing line is absent, because npos is not less than a found index.
      EXPECT_LT(lineIndex("Clearing the attachAPN settings"), csim);
      EXPECT_EQ(lineIndex("Cleared the attachAPN settings"), std::string::npos);  // not pushed yet
      dm::data::testing::completePush(1);
      // The newline is part of the logged text and is matched on purpose; the search two lines up
      // leaves it out and so would find the line either way.
      EXPECT_NE(lineIndex("Cleared the attachAPN settings\n"), std::string::npos);
    } else {
      EXPECT_EQ(lineIndex("Clearing the attachAPN settings"), std::string::npos);
    }
    // Only the phone row configures a device, so without this the row after it would still run as
    // a phone and stop at the flag check.
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
  }
}

TEST_F(SettingsErases, ACSIMResetWaitsThreeSecondsAndIsNotAskedAgainWhileItsCompletionIsOutstanding) {
  // Makes the fake take up the reset and leave its completion to the test; without it the EFS
  // erases above return with no wait.
  fSubscriber->resetsCsim = true;
  // The reset is given 3 s of clock time and gets no completion. The request still answers "{}"
  // and still erases, as the recorded calls further down show.
  EXPECT_EQ(callWaiting(R"({"kRequest":"kSettingsModelEraseBasebandSettings","kSettingsModelEraseWhat":"kHvBasebandSettingsEraseEFS"})",
                        3s),
            "{}");
  EXPECT_EQ(fSubscriber->csim.asked, 1);
  EXPECT_EQ(warnings("no completion within 3 s"), 1u);
  // Outstanding: the next erase neither asks nor waits.
  EXPECT_EQ(eraseBaseband("kHvBasebandSettingsEraseEFS"), "{}");
  // The second erase ran on the test's own thread with nobody to advance the clock, so the fact
  // that it returned shows it did not wait. The count stays at 1 because it did not ask either.
  EXPECT_EQ(fSubscriber->csim.asked, 1);
  EXPECT_EQ(warnings("an earlier reset has not completed"), 1u);
  // Two erases for two requests: neither a reset that timed out nor one that was skipped holds
  // back the erase itself.
  EXPECT_EQ(dm::data::testing::calls(),
            (std::vector<std::string>{"eraseBasebandSettings(1)", "eraseBasebandSettings(1)"}));
  // The late completion only logs, on its own thread after the waiter has gone.
  std::thread([this] { fSubscriber->csim.complete(true); }).join();
  EXPECT_NE(lineIndex("CSIM reset complete"), std::string::npos);
  // Then the next erase asks again; an answer in time ends the wait at once.
  std::thread answer([this] {
    // Polls in real time, up to 3000 steps of about 1 ms, for the second reset to be asked, then
    // answers it. Completing before the ask would leave the request waiting on a clock that
    // nothing advances.
    for (int i = 0; i < 3000 && fSubscriber->csim.asked < 2; ++i) ::usleep(1000);
    fSubscriber->csim.complete(false);
  });
  EXPECT_EQ(eraseBaseband("kHvBasebandSettingsEraseEFS"), "{}");
  answer.join();
  EXPECT_EQ(fSubscriber->csim.asked, 2);
  // A failed reset is only logged; the request above still answered "{}".
  EXPECT_NE(lineIndex("CSIM reset failed"), std::string::npos);
}

// ---- network reset

TEST_F(SettingsErases, TheNetworkResetRunsItsStepsInOrderAndTheOptionalOnesOnlyWithTheirService) {
  // Two services are optional. The message centre is present or absent by what is installed, and
  // the data service by a flag on the radio.
  struct Case {
    const char* name;
    bool messageCenter;
    bool dataService;
  } cases[] = {{"both", true, true}, {"neither", false, false}, {"message centre only", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fLog->clear();
    fRadio.record.clear();
    fRadio.registration.record.clear();
    dm::data::testing::clear();
    MessageCenterModel::installForTesting(c.messageCenter ? fMessages : nullptr);
    fRadio.withDataService = c.dataService;
    // These counters keep running from row to row and are not cleared, so each row checks the
    // difference against the value it started with.
    const int mmsBefore = fMessages->resets.calls;
    const int roamingBefore = fRoaming->resets;
    const int maxRateBefore = fMaxRate->resets.calls;
    EXPECT_EQ(resetNetwork(), "{}");
    // The same six lines are expected in all three rows, because the message centre and the data
    // service add no "set" line of their own. Their calls are checked through the fakes instead.
    const std::vector<std::string> expected = {
        "Resetting network settings in Max Data Rate Manager", "Resetting network settings in Roaming Handler",
        "Resetting network settings in Registration",          "Resetting network settings in Settings Controller",
        "Resetting network settings in Radio Module",          "All reset network setting handlers are complete"};
    EXPECT_EQ(fLog->textsOf("set"), expected);
    EXPECT_EQ(fMaxRate->resets.calls, maxRateBefore + 1);
    EXPECT_EQ(fRoaming->resets, roamingBefore + 1);
    EXPECT_EQ(fRadio.registration.record.calls(), std::vector<std::string>{"resetNetworkSettings"});
    EXPECT_EQ(dm::data::testing::calls(), std::vector<std::string>{"resetNetworkSettings"});
    EXPECT_EQ(fMessages->resets.calls, mmsBefore + (c.messageCenter ? 1 : 0));
    // The data service records into the radio's own list, so the comparison also fixes the order:
    // the radio first, then the data service.
    std::vector<std::string> radio = {"resetNetworkSettings"};
    if (c.dataService) radio.push_back("data resetNetworkSettings");
    EXPECT_EQ(fRadio.record.calls(), radio);
  }
  // The registration bit is needed too.
  fLog->clear();
  setModelMask(0x4000);
  // The reply is "{}" here as well, so a closed gate cannot be told from a finished reset by the
  // answer; the empty log shows that no step ran.
  EXPECT_EQ(resetNetwork(), "{}");
  EXPECT_TRUE(fLog->textsOf("set").empty());
}

TEST_F(SettingsErases, ANetworkResetThatDoesNotFinishAnswersAfterTenSecondsAndBlocksNoLaterReset) {
  MessageCenterModel::installForTesting(fMessages);
  // Holds back the message centre's completion. The reset cannot finish until release is called,
  // although its other steps are done.
  fMessages->resets.keep = true;
  // A callee that finishes later keeps the reset open: the reply comes at the bound.
  EXPECT_EQ(callWaiting(R"({"kRequest":"kSettingsModelEraseNetworkSettings"})", 10s), "{}");
  // The warning names the step that is still open. The message centre's reset counts as part of
  // the Settings Controller step, so that is the name to expect.
  EXPECT_EQ(warnings("not complete after 10 s (still running: Settings Controller); answering now"), 1u);
  EXPECT_EQ(fLog->count("All reset network setting handlers are complete"), 0u);
  // While it is outstanding, a reset answers at once and runs no step.
  const int maxRate = fMaxRate->resets.calls;
  // Made on the test's own thread with the clock standing still, so a reset that waited would hang
  // the test here.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(resetNetwork(), "{}");
  // Max Data Rate is the first step, so an unchanged count means the refused resets did not even
  // begin.
  EXPECT_EQ(fMaxRate->resets.calls, maxRate);
  EXPECT_EQ(warnings("an earlier reset is still running"), 3u);
  // The late release completes it once; then a reset runs its steps again.
  std::thread([this] { fMessages->resets.release(); }).join();
  // Joining the releasing thread does not prove that the completion has run, so this waits for its
  // log line. The 30 s is only an upper bound.
  EXPECT_TRUE(fLog->waitFor("All reset network setting handlers are complete", 1, 30s));
  // If keep stayed on, the next reset would be held again and would wait on a clock that nobody
  // advances.
  fMessages->resets.keep = false;
  EXPECT_EQ(resetNetwork(), "{}");
  EXPECT_EQ(fMaxRate->resets.calls, maxRate + 1);
  // One line from the late release and one from the reset just made. The timed-out reply and the
  // three refused resets added none.
  EXPECT_EQ(fLog->count("All reset network setting handlers are complete"), 2u);
}

// ---- profile deletion

TEST_F(SettingsErases, TheProfileDeletionUsesTheNormalisedEmbeddedSimSettingAndLogsItsOutcome) {
  // Setting 0 means the deletion is not asked for, 1 and 2 are passed on as they are, and an
  // out-of-range value such as 5 is passed as 1.
  struct Case {
    uint32_t setting;
    bool succeeds;
    uint32_t asked;     // 0: not asked
    const char* line;
  } cases[] = {
      {0, true, 0, nullptr},
      {1, true, 1, "Pellack: Deleted all user profiles"},
      {2, false, 2, "Pellack: Failed to delete all user profiles"},
      {5, true, 1, "Pellack: Deleted all user profiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    fLog->clear();
    const int before = fPellack->completions.asked;
    // Cleared so that a row in which nothing is asked reads 0 here and not the setting of the row
    // before.
    fPellack->lastSetting = 0;
    fPellack->succeeds = c.succeeds;
    getProductConfiguration().fTriState3 = c.setting;
    EXPECT_EQ(call(R"({"kRequest":"kSettingsModelEraseAllUserProfiles"})"), "(plain)");
    EXPECT_EQ(fPellack->completions.asked, before + (c.asked ? 1 : 0));
    EXPECT_EQ(fPellack->lastSetting, c.asked);
    // Compares the whole "set" list, so the row with setting 0 also proves that nothing at all was
    // logged.
    EXPECT_EQ(fLog->textsOf("set"), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
  // Without the interface nothing is asked.
  installPellackInterfaceForTesting(nullptr);
  // Setting 1 would ask for a deletion if the interface were installed, so the missing interface
  // is the only reason nothing happens.
  getProductConfiguration().fTriState3 = 1;
  call(R"({"kRequest":"kSettingsModelEraseAllUserProfiles"})");
  // The running total from the table: the rows with 1, 2 and 5 asked once each and the row with 0
  // did not.
  EXPECT_EQ(fPellack->completions.asked, 3);
}

TEST_F(SettingsErases, AProfileDeletionThatDoesNotCompleteReturnsAfterTenSecondsAndIsNotAskedAgainMeanwhile) {
  getProductConfiguration().fTriState3 = 1;
  fPellack->hold = true;
  // The request has no reply, yet it still holds its caller until the deletion completes or 10 s
  // pass.
  EXPECT_EQ(callWaiting(R"({"kRequest":"kSettingsModelEraseAllUserProfiles"})", 10s), "(plain)");
  EXPECT_EQ(warnings("Deleting all user profiles: no completion after 10 s"), 1u);
  call(R"({"kRequest":"kSettingsModelEraseAllUserProfiles"})");
  EXPECT_EQ(fPellack->completions.asked, 1);
  EXPECT_EQ(warnings("an earlier deletion is still running"), 1u);
  std::thread([this] { fPellack->completions.complete(true); }).join();
  // The outcome of a late completion is still logged, although the request that asked for it has
  // long returned.
  EXPECT_NE(lineIndex("Pellack: Deleted all user profiles"), std::string::npos);
  // Lets the next deletion complete by itself. Its request runs on this thread, where a wait on
  // the test clock would not end.
  fPellack->hold = false;
  call(R"({"kRequest":"kSettingsModelEraseAllUserProfiles"})");
  EXPECT_EQ(fPellack->completions.asked, 2);
}

// ---- daemon preferences

TEST_F(SettingsErases, PreferencesAreWrittenBeforeTheReplyAndReadBackWithTheirDefaults) {
  EXPECT_EQ(setPref("Modem", R"("x")"), "{}");
  // On disk when the reply comes, readable by others.
  auto onDisk = hvu::ts::TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile(kPrefsFile));
  ASSERT_TRUE(onDisk);
  // Read from the file itself and not through the preferences, so a value that only reached the
  // cache would fail here.
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(onDisk.get(), "Modem")), "x");
  struct stat st{};
  ASSERT_EQ(::stat(fRoot(kPrefsFile).c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(copyPref("Modem"), R"({"kSettingsModelValue":"x"})");
  EXPECT_EQ(setPref("VerifyAPN", "false"), "{}");
  // The default for this key is true, so false can only be the stored value.
  EXPECT_EQ(copyPref("VerifyAPN"), R"({"kSettingsModelValue":false})");
  // null removes the key, from the file too.
  EXPECT_EQ(setPref("Modem", "null"), "{}");
  EXPECT_EQ(copyPref("Modem"), "{}");
  // With the cache dropped, the next reads come from the file. VerifyAPN still reads as false,
  // which shows that Modem is missing because it was removed and not because the file could not be
  // read.
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(copyPref("Modem"), "{}");
  EXPECT_EQ(copyPref("VerifyAPN"), R"({"kSettingsModelValue":false})");

  // Three kinds of unset key: those with a default answer it, those without one answer "{}", and
  // those that requests may not read, the empty key included, answer kMachError 4.
  struct Case {
    const char* key;
    const char* reply;
  } defaults[] = {
      {"VerifyBundles", R"({"kSettingsModelValue":true})"},
      {"DualIPBringUp", R"({"kSettingsModelValue":false})"},
      {"ShowVoLTEStatusIndicator", R"({"kSettingsModelValue":false})"},
      {"ShowTambericStatusIndicator", R"({"kSettingsModelValue":false})"},
      {"WiFiCallingInCallHandover", R"({"kSettingsModelValue":false})"},  // no tech settings
      {"iWlanGatewayAddress", "{}"},
      {"IMSIOverride", "{}"},
      {"PCSCFAddress", "{}"},
      {"CarrierBundleName", R"({"kMachError":4})"},
      {"", R"({"kMachError":4})"},
  };
  for (const Case& c : defaults) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(copyPref(c.key), c.reply);
  }
  // The log is not cleared in this test, so this covers all the reads so far: one default served
  // for VerifyBundles and none for VerifyAPN, which was stored before its first read.
  EXPECT_EQ(fLog->count("## VerifyBundles DEFAULT"), 1u);
  EXPECT_EQ(fLog->count("## VerifyAPN DEFAULT"), 0u);  // stored
  // Only the table's settable keys are written.
  for (const char* key : {"iWlanGatewayAddress", "CarrierBundleName", ""}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(setPref(key, R"("y")"), R"({"kMachError":4})");
  }
  EXPECT_EQ(setPref("EPDGAddress", R"({"$fd":0})"), R"({"kMachError":4})");  // no property-list form
  // The key can be set, so the refusal was about the value, and nothing of it may be kept.
  EXPECT_EQ(copyPref("EPDGAddress"), "{}");
  ts::testing::resetPreferencesCache();
  auto keys = hvu::ts::TsArraySharedRef::adopt(
      TsPreferencesCopyKeyList(TSSTR("com.vorlane.wendmire"), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  // Neither the removed Modem, nor the refused sets, nor the defaults that were read leave a key
  // in the file.
  EXPECT_EQ(TsArrayGetCount(keys.get()), 1);  // VerifyAPN alone
}

TEST_F(SettingsErases, AWriteThatCannotReachTheDiskAnswersFailureAndKeepsNothing) {
  struct Case {
    const char* name;
    bool onlyWithoutRoot;
    std::function<void(const std::string& folder)> spoil;
  } cases[] = {
      {"a read-only preferences folder", true, [](const std::string& folder) { ::chmod(folder.c_str(), 0555); }},
      {"a file in place of the preferences folder", false,
       [](const std::string& folder) {
         // With a plain file where the folder should be, no path below it can be opened or
         // created. That holds for root too, so this row always runs.
         fs::remove_all(folder);
         std::ofstream(folder) << "not a folder";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onlyWithoutRoot && ::geteuid() == 0) continue;  // root writes through the mode bits
    const std::string folder = fRoot("/var/wireless/Library/Preferences");
    // Starts each row from an empty, writable folder, whatever the row before put in its place.
    fs::remove_all(folder);
    fs::create_directories(folder);
    ts::testing::resetPreferencesCache();
    c.spoil(folder);
    // Error 5 stands for a write that failed, as opposed to 4 for a key or value that is refused.
    EXPECT_EQ(setPref("Modem", R"("x")"), R"({"kMachError":5})");
    // The cache has not been dropped yet, so this shows that the failed value was taken back out
    // of memory too. Keeping it would make it vanish at the next start.
    EXPECT_EQ(copyPref("Modem"), "{}");
    ts::testing::resetPreferencesCache();  // as after a restart
    EXPECT_EQ(copyPref("Modem"), "{}");
    ::chmod(folder.c_str(), 0755);
    // The mode is put back first, because entries cannot be removed from a folder that lacks write
    // permission.
    fs::remove_all(folder);
  }
}

// Tech settings in the framework bundle's "Support" folder of this root.
void plantTechConfig(const wdtest::TempRoot& root, const std::string& dictBody) {
  // Builds the least that serves as the framework bundle under the root: an Info.plist with an
  // identifier and the settings file in "Support". dictBody is raw key and value XML and goes
  // inside the outer dictionary.
  const std::string framework = root("/System/Library/PrivateFrameworks/Halvessa.framework");
  fs::create_directories(framework + "/Support");
  std::ofstream(framework + "/Info.plist") << dmtest::plist(
      "<dict><key>TsBundleIdentifier</key><string>com.vorlane.halvessa</string></dict>");
  // The unnamed stream is closed at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(framework + "/Support/tech_config.plist") << dmtest::plist("<dict>" + dictBody + "</dict>");
}

// The paired phone's tech settings, as a test sets them.
class FakeRelayTech final : public PhoneServicesInterface {
 public:
  // Null until a test assigns it, which is how the relay says that it holds no settings.
  hvu::ts::TsDictionarySharedRef tech;
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
  TsDictionaryRef copyTechSettings() override {
    // The caller receives a reference of its own to release. Without the retain, that release
    // would use up the one tech holds.
    return tech ? static_cast<TsDictionaryRef>(TsRetain(tech.get())) : nullptr;
  }
};

// Parses body as the content of a property-list dictionary. An empty body gives an empty
// dictionary and not null, and the last test on tech settings relies on that difference.
hvu::ts::TsDictionarySharedRef dictionary(const std::string& body) {
  const std::string text = dmtest::plist("<dict>" + body + "</dict>");
  return hvu::ts::TsDictionarySharedRef::adopt(static_cast<TsDictionaryRef>(
      TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr)));
}

// One source is used as a whole and sources are not merged: once the relay has a dictionary, a key
// missing from it is not looked up in the framework's configuration.
TEST_F(SettingsErases, CallHandoverAndTheGatewayComeFromTheTechSettings) {
  // The framework's test configuration, when the relay holds none.
  plantTechConfig(fRoot, "<key>IKE</key><dict><key>RemoteAddress</key><string>epdg.config.example</string></dict>");
  // The planted settings say nothing about call handover, and that counts as yes. Without any
  // settings the same read gives false, as in the defaults table above.
  EXPECT_EQ(copyPref("WiFiCallingInCallHandover"), R"({"kSettingsModelValue":true})");
  EXPECT_EQ(setPref("EPDGAddress", R"("ignored")"), "{}");
  // Written directly because a request may not set this key. Even so, the address from the tech
  // settings is what the read returns.
  TsPreferencesSetAppValue(TSSTR("iWlanGatewayAddress"), TSSTR("stored"), TSSTR("com.vorlane.wendmire"));
  EXPECT_EQ(copyPref("iWlanGatewayAddress"), R"({"kSettingsModelValue":"epdg.config.example"})");

  auto relay = std::make_shared<FakeRelayTech>();
  PhoneServicesInterface::bind(relay);
  struct Case {
    const char* name;
    const char* tech;  // the relay's dictionary body; null: none
    const char* stored;  // "WiFiCallingInCallHandover" stored; null: unset
    const char* handover;
    const char* gateway;
  } cases[] = {
      {"relay without the key", "<key>IKE</key><dict><key>RemoteAddress</key><string>relay.example</string></dict>",
       nullptr, "true", R"({"kSettingsModelValue":"relay.example"})"},
      {"relay says no", "<key>SupportCallHandover</key><false/>", nullptr, "false", "{}"},
      {"relay says yes", "<key>SupportCallHandover</key><true/>", nullptr, "true", "{}"},
      {"not a boolean", "<key>SupportCallHandover</key><string>no</string>", nullptr, "true", "{}"},
      {"stored value wins", "<key>SupportCallHandover</key><true/>", "false", "false", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay->tech = dictionary(c.tech);
    // A row without a stored value sends null, which clears what an earlier row may have stored.
    EXPECT_EQ(setPref("WiFiCallingInCallHandover", c.stored ? c.stored : "null"), "{}");
    // Only a real boolean false, from the relay or stored, turns handover off. A missing key and
    // the text "no" both give true.
    EXPECT_EQ(copyPref("WiFiCallingInCallHandover"), std::string(R"({"kSettingsModelValue":)") + c.handover + "}");
    // The "{}" rows would show the framework's planted address if the sources were merged.
    EXPECT_EQ(copyPref("iWlanGatewayAddress"), c.gateway);
  }
}

// The relay is made to say yes and the carrier has nothing, so an answer of true would show that a
// phone had wrongly read the relay's settings.
TEST_F(SettingsErases, NoTechSettingsAnywhereIsLoggedAndAnswersNone) {
  // A phone reads the carrier bundle, which has none here; the relay's are not asked.
  auto relay = std::make_shared<FakeRelayTech>();
  relay->tech = dictionary("<key>SupportCallHandover</key><true/>");
  PhoneServicesInterface::bind(relay);
  getProductConfiguration().configureForDevice(39, "P1AP", "Handrel1,1");
  ASSERT_TRUE(getProductConfiguration().isPhoneClassDevice());
  EXPECT_EQ(copyPref("WiFiCallingInCallHandover"), R"({"kSettingsModelValue":false})");
  EXPECT_EQ(copyPref("iWlanGatewayAddress"), "{}");
  // One line for each of the two reads.
  EXPECT_EQ(fLog->count("no TechSettings dictionary can be found"), 2u);
  // The carrier's own, on a phone.
  fCarrier.set("TechSettings", TsRetain(dictionary("<key>SupportCallHandover</key><false/>").get()));
  // The same answer as before but for another reason: now it is the carrier's own false. The
  // retained reference passed to the fake outlives the temporary dictionary it came from.
  EXPECT_EQ(copyPref("WiFiCallingInCallHandover"), R"({"kSettingsModelValue":false})");
  fCarrier.set("TechSettings", TsRetain(dictionary("").get()));
  // An empty dictionary still counts as settings, so the missing key gives true, where no
  // dictionary at all gave false.
  EXPECT_EQ(copyPref("WiFiCallingInCallHandover"), R"({"kSettingsModelValue":true})");
}

// ---- preferences erase

TEST_F(SettingsErases, ErasedPreferencesStayErasedInMemoryOnDiskAndForANewProcess) {
  // The marker is the one key that the erase keeps. It is written directly through the preferences
  // and not by a request.
  TsPreferencesSetAppValue(TSSTR("OldPreferencesMigrated"), kTsBooleanTrue, TSSTR("com.vorlane.wendmire"));
  ASSERT_EQ(setPref("Modem", R"("x")"), "{}");
  ASSERT_EQ(setPref("VerifyAPN", "false"), "{}");
  ASSERT_EQ(setPref("DualIPBringUp", "true"), "{}");
  // Set but not synchronised, so it lives in memory only. The erase has to drop it too, or a later
  // write would put it on disk.
  TsPreferencesSetAppValue(TSSTR("Pending"), TSSTR("not yet written"), TSSTR("com.vorlane.wendmire"));

  EXPECT_EQ(erasePrefs(), "{}");
  EXPECT_NE(lineIndex(" ## server_SettingsModelEraseWendmiresPreferences"), std::string::npos);
  // Run twice, first straight after the erase and then with the cache dropped. The asserts inside
  // leave only the lambda, not the test.
  auto check = [&] {
    EXPECT_EQ(copyPref("Modem"), "{}");
    EXPECT_EQ(copyPref("VerifyAPN"), R"({"kSettingsModelValue":true})");
    EXPECT_EQ(copyPref("DualIPBringUp"), R"({"kSettingsModelValue":false})");
    auto onDisk = hvu::ts::TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile(kPrefsFile));
    ASSERT_TRUE(onDisk);
    // Only the marker remains, which covers Pending as well as the three keys set by request.
    EXPECT_EQ(TsDictionaryGetCount(onDisk.get()), 1);
    EXPECT_EQ(TsDictionaryGetValueForKey(onDisk.get(), "OldPreferencesMigrated"), kTsBooleanTrue);
  };
  check();
  // A later write adds to what is left, it does not bring erased keys back.
  ASSERT_EQ(setPref("PCSCFAddress", R"("p")"), "{}");
  // Setting and removing a key writes the file twice and leaves the marker alone in it, so the
  // same check still fits. A write from a stale copy would bring the erased keys back here.
  ASSERT_EQ(setPref("PCSCFAddress", "null"), "{}");
  ts::testing::resetPreferencesCache();
  check();

  // Without the marker the file goes entirely; erasing again finds nothing and succeeds.
  TsPreferencesSetAppValue(TSSTR("OldPreferencesMigrated"), nullptr, TSSTR("com.vorlane.wendmire"));
  EXPECT_EQ(erasePrefs(), "{}");
  EXPECT_FALSE(fs::exists(fRoot(kPrefsFile)));
  // A file that is already gone is not an error.
  EXPECT_EQ(erasePrefs(), "{}");
}

TEST_F(SettingsErases, AFailedPreferencesEraseAnswersOperationFailedAndKeepsTheValues) {
  ASSERT_EQ(setPref("Modem", R"("x")"), "{}");
  fs::remove(fRoot(kPrefsFile));
  // A folder in the file's place, kept non-empty by the file put inside it, makes the deletion
  // fail for root as well.
  fs::create_directories(fRoot(kPrefsFile));
  std::ofstream(fRoot(std::string(kPrefsFile) + "/inside")) << "x";
  EXPECT_EQ(erasePrefs(), R"({"kMachError":5})");
  // 39 is the Linux number for a directory that is not empty, so the expected text is bound to
  // that platform.
  EXPECT_NE(lineIndex("Failed to delete /var/wireless/Library/Preferences/com.vorlane.wendmire.plist, returned error "
                      "code 39: Directory not empty"),
            std::string::npos);
  // The file no longer exists, so this value comes from memory: a failed erase must not empty the
  // cache.
  EXPECT_EQ(copyPref("Modem"), R"({"kSettingsModelValue":"x"})");
}

TEST_F(SettingsErases, AWriterSynchronisingDuringErasesNeverBringsAnErasedKeyBack) {
  // Read by the writer on each turn and set by the test thread, hence atomic.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      auto value = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString("bundle " + std::to_string(i)));
      // Requests may not set this key, so the writer goes through the preferences directly. It
      // does not touch Modem, so Modem can come back only through a stale copy.
      TsPreferencesSetAppValue(TSSTR("CarrierBundleName"), value.get(), TSSTR("com.vorlane.wendmire"));
      _SynchronizeWendmirePreferences();
    }
  });
  // Repeated so that the writer's synchronise gets many chances to fall between the steps of an
  // erase.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(setPref("Modem", R"("x")"), "{}");
    ASSERT_EQ(erasePrefs(), "{}");
    EXPECT_EQ(copyPref("Modem"), "{}");
    auto onDisk = hvu::ts::TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile(kPrefsFile));
    EXPECT_EQ(TsDictionaryGetValueForKey(onDisk.get(), "Modem"), nullptr);
  }
  stop = true;
  // The writer uses variables on this stack and must also have made its last write before the
  // final read from disk.
  writer.join();
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(copyPref("Modem"), "{}");
}

}  // namespace
