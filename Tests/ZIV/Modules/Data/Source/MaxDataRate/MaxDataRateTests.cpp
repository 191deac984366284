// The maximum data rate and the 3G/LTE switches: support, preferences, the current and the
// available rates, the evaluation on carrier-bundle events, the metrics, and applying a rate
// through the radio double's registration model, with the LTE warning.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateDoubles.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateController.h"
#include "ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateRestValues.h"
#include "ZIV/Source/Common/RestValueHelpers.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

// Drives a MaxDataRateController against doubles for the carrier bundle, capabilities, radio and
// alerts, then checks the four stored keys, the log lines, the calls recorded by the radio and the
// LTE preference events. A case puts the store, carrier and product configuration in place first,
// creates the manager with start(), and raises a bundle event with bundleSetup() when it needs an
// evaluation. The manager works on its own queue, so a case drains that queue, or waits for a log
// line or radio call, before it checks results. The store, product configuration, model mask and
// radio double are shared by the whole process, so the fixture puts them into a known state before
// each case.
constexpr const char* kLog = "MaxDataRateManager";
constexpr const char* kLTESupportKey = "MaxDataRateManager::EnableLTESwitchSupport";
constexpr const char* k3GSupportKey = "MaxDataRateManager::Enable3GSwitchSupport";
constexpr const char* kLTEKey = "MaxDataRateManager::EnableLTE";
constexpr const char* k3GKey = "MaxDataRateManager::Enable3G";

using maxratetest::FakeCapabilities;
using maxratetest::FakeCarrier;

// Holds every alert until released; records what it showed.
class HeldAlerts {
 public:
  // The presenter is set statically and captures this object, so an instance must exist before the
  // first alert can appear and must outlive the alerts it holds.
  HeldAlerts() {
    MaxDataRateController::setAlertPresenterForTesting(
        [this](const std::string& h, const std::string& m, const std::string& d, const std::string& a) {
          std::unique_lock<std::mutex> held(fLock);
          fShown.push_back({h, m, d, a});
          fCond.notify_all();
          // Waiting on the condition releases fLock, which lets the test thread call shown() and
          // answer() while the alert is still open. The predicate also covers an answer given
          // before the alert appeared: that alert returns at once.
          fCond.wait(held, [&] { return fAnswer.has_value(); });
          return *fAnswer;
        });
  }
  ~HeldAlerts() {
    // Lets go any alert thread still blocked in the presenter before the presenter is removed.
    // Response 1 is the one the cancel test uses, so a leftover alert is not taken as consent.
    answer(1);
    MaxDataRateController::setAlertPresenterForTesting(nullptr);
  }
  // Counts all alerts since construction, not only open ones. The wait is bounded, so an alert
  // that never comes makes this return false after 30 seconds instead of hanging the test.
  bool waitShown(size_t n) {
    std::unique_lock<std::mutex> held(fLock);
    return fCond.wait_for(held, std::chrono::seconds(30), [&] { return fShown.size() >= n; });
  }
  void answer(TsOptionFlags response) {
    std::lock_guard<std::mutex> held(fLock);
    fAnswer = response;
    fCond.notify_all();
  }
  std::vector<std::vector<std::string>> shown() {
    std::lock_guard<std::mutex> held(fLock);
    return fShown;
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  // Empty until someone answers. It is never reset, so after answer() every later alert on this
  // instance returns the same response without waiting.
  std::optional<TsOptionFlags> fAnswer;
  std::vector<std::vector<std::string>> fShown;
};

// Table tests call TearDown() and SetUp() by hand for each row, on top of the calls the framework
// makes. Both must therefore be repeatable on one fixture object, and anything SetUp() does not
// reset carries over from row to row.
class MaxDataRate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store keeps the file of the root its first use saw: the process's own, or the metrics
    // tests' temporary one when such a test runs alone.
    std::filesystem::create_directories(plat::path(std::string(_GetWirelessUserDirectory()) + "/Library/Preferences"));
    getRadioModule();  // its first use starts it: a call the cases do not count
    fRadio.reset();
    // The queries answer only with the registration model in the mask: the first test sets the
    // mask to 0 and gets empty or unknown results.
    setModelMask(0x2000);
    bindCarrierSettings(&fCarrier);
    CapabilitiesHandler::install(fCapabilities);
    ProductConfiguration& c = getProductConfiguration();
    // The copy must be taken before the edits below, because c refers to the process-wide
    // configuration. TearDown() writes the copy back so that other tests see the original values.
    fSavedConfig = c;
    c.fSupportsLTE = true;
    c.fSupportsVoice = true;
    c.fDeviceClass = 8;
    c.fUsesMaxDataRate = false;
    c.fOpenDistributionModel = false;
    c.fRadioSimModeSwitching = false;
    // Removing the four keys makes stored() return "<absent>" and leaves the supports unknown.
    // This happens here and not in TearDown(), so a case starts clean whatever an earlier test
    // left in the store.
    for (const char* key : {kLTESupportKey, k3GSupportKey, kLTEKey, k3GKey}) props()->remove(key);
    ts::testing::setUserNotificationAnswer(std::nullopt);
    // Log lines from the setup or from an earlier row would otherwise satisfy logged() in this
    // one.
    fLogs.capture().clear();
    fCarrier.clear();
    fLteChanges.clear();
    // The slot is tied to fOwner through a weak pointer, and the values are guarded by fLock
    // because the event is raised by the manager's work while the test thread reads them.
    fLteSlot = event::lteEnablePrefChanged.connect(
        [this](bool v) {
          std::lock_guard<std::mutex> held(fLock);
          fLteChanges.push_back(v);
        },
        std::weak_ptr<void>(fOwner));
  }
  void TearDown() override {
    // The manager goes first, while the carrier, capabilities and configuration it was created
    // over are still in place. Resetting an empty pointer is harmless, so cases that already
    // dropped their manager can end here too.
    fManager.reset();
    MaxDataRateController::setAlertPresenterForTesting(nullptr);
    fLteSlot.disconnect();
    ts::testing::setUserNotificationAnswer(std::nullopt);
    CapabilitiesHandler::install(nullptr);
    bindCarrierSettings(nullptr);
    getProductConfiguration() = fSavedConfig;
    setModelMask(0);
  }

  static ZIVPersistentProperties* props() { return ZIVPersistentProperties::instance(); }
  static std::string stored(const char* key) { return props()->get(key, "<absent>"); }

  // A manager over the store and carrier as they are now, its initialisation done.
  void start() {
    fManager = MaxDataRateController::create();
    drain();
  }
  // Runs an empty task synchronously on the manager's queue, so it returns after the work queued
  // ahead of it. It needs a live manager: call start() first. It does not wait for an alert, which
  // is held off the queue.
  void drain() { fManager->executeSync([] { return 0; }); }
  // Raises the primary bundle event and waits for its evaluation. The carrier keys must be set
  // beforehand, since the evaluation reads them.
  void bundleSetup(BundleTechnologyType type = kBundleTechnologySimBased) {
    event::carrier_bundle_setup(kBundleChangeTypeCarrierChange, WirelessTechnologyList(), type);
    drain();
  }
  // Stored supports as in the persistent store (0x2 supported, 0x3 not supported, 0x1 not valid).
  void storeSupports(const char* g3, const char* lte) {
    // A null argument leaves that key as it is, which is absent straight after SetUp().
    if (g3) props()->set(k3GSupportKey, g3);
    if (lte) props()->set(kLTESupportKey, lte);
  }
  // A carrier with both switches: LTE shown, the 3G switch shown with it.
  void bothSwitches() {
    fCarrier.setBool("Show4GSwitch", true);
    fCarrier.setBool("Show3GSwitchWith4G", true);
  }
  bool logged(const std::string& text) const { return fLogs.has(kLog, text); }
  std::vector<std::string> calls() const { return fRadio.record.calls(); }
  std::vector<bool> lteChanges() {
    std::lock_guard<std::mutex> held(fLock);
    return fLteChanges;
  }
  // Calls the queue-side step directly, which gives the test its real result and a choice of
  // source. The public setMaxDataRate() takes no source, checks the rate first and can return
  // before an alert is answered.
  bool sync(DataRate rate, SetMaxRateSource source) {
    return fManager->executeSync([&] { return fManager->setMaxDataRate_sync(rate, source); });
  }

  wdtest::ScopedDefaultLogServer fLogs;
  // The one double installed for the process, not a private copy. Its record outlives the case,
  // hence the reset in SetUp() and the clear() calls before the step under test.
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  FakeCarrier fCarrier;
  std::shared_ptr<FakeCapabilities> fCapabilities = FakeCapabilities::make();
  ProductConfiguration fSavedConfig;
  std::shared_ptr<MaxDataRateController> fManager;
  std::shared_ptr<int> fOwner = std::make_shared<int>(0);
  event::Connection fLteSlot;
  std::mutex fLock;
  std::vector<bool> fLteChanges;
};

TEST_F(MaxDataRate, WithoutTheRegistrationModelTheQueriesAnswerNothing) {
  setModelMask(0);
  start();
  EXPECT_TRUE(fManager->getAvailableDataRates().empty());
  EXPECT_EQ(fManager->getMaxDataRate(), DataRate::kDataRateUnknown);
  EXPECT_FALSE(fManager->setMaxDataRate(DataRate::kDataRate3G));
  // Each of the three calls above must log the complaint once, so the total is 3. Lines are
  // counted rather than searched for, so that a query which stays silent is noticed.
  size_t lines = 0;
  for (const auto& l : fLogs.capture().linesOf(kLog)) {
    if (l.text == "Registration model is not running?") {
      EXPECT_EQ(l.level, 80u);
      ++lines;
    }
  }
  EXPECT_EQ(lines, 3u);
  EXPECT_TRUE(calls().empty());
}

TEST_F(MaxDataRate, StartLogsTheStoredSupportAndTheEvaluatedPreferences) {
  start();
  EXPECT_TRUE(logged("Switch support retrieved -----  3G switch support: DataRateSwitchSupport::kUnknown, "
                     "LTE switch support: DataRateSwitchSupport::kUnknown"));
  EXPECT_TRUE(logged("User Preference evaluated -----  3G switch user preference: DataRateUserPreference::kUnknown, "
                     "LTE switch user preference: DataRateUserPreference::kUnknown"));
}

// Each row changes one condition against the last row, which has everything in place and expects
// kSupported. Absence and a wrong type give kNotValid, while an explicit false gives
// kNotSupported; the two are stored differently and later count differently.
TEST_F(MaxDataRate, TheLTESwitchSupportFollowsTheBundleTheProductAndShow4GSwitch) {
  const struct {
    const char* name;
    BundleTechnologyType bundle;
    bool lteProduct;
    bool openDistribution;
    int show4G;  // -1 absent, 0 false, 1 true, 2 text
    DataRateSwitchSupport expected;
    const char* line;
  } cases[] = {
      {"no bundle", kBundleTechnologyTypeUnknown, true, false, 1, DataRateSwitchSupport::kUnknown,
       "Carrier bundle is not set up yet, cannot decide whether carrier supports LTE"},
      {"not LTE", kBundleTechnologySimBased, false, false, 1, DataRateSwitchSupport::kNotValid, nullptr},
      {"open distribution", kBundleTechnologySimBased, true, true, 1, DataRateSwitchSupport::kNotValid,
       "Blacklisted open distribution model, hiding the presence of 4G switch"},
      {"key missing", kBundleTechnologySimBased, true, false, -1, DataRateSwitchSupport::kNotValid, nullptr},
      {"key not a boolean", kBundleTechnologySimBased, true, false, 2, DataRateSwitchSupport::kNotValid, nullptr},
      {"key false", kBundleTechnologySimBased, true, false, 0, DataRateSwitchSupport::kNotSupported, nullptr},
      {"key true", kBundleTechnologySimBased, true, false, 1, DataRateSwitchSupport::kSupported, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the manager, store and carrier of the previous row. The row's own settings must
    // follow SetUp(), which would overwrite them.
    TearDown();
    SetUp();
    getProductConfiguration().fSupportsLTE = c.lteProduct;
    getProductConfiguration().fOpenDistributionModel = c.openDistribution;
    // The text reads "true" but is not a boolean, so the row expects kNotValid and not kSupported.
    if (c.show4G == 2) fCarrier.set("Show4GSwitch", TsRetain(TSSTR("true")));
    else if (c.show4G >= 0) fCarrier.setBool("Show4GSwitch", c.show4G == 1);
    start();
    bundleSetup(c.bundle);
    // Methods ending in _sync are run on the manager's queue, here through executeSync, and not
    // straight from the test thread.
    EXPECT_EQ(fManager->executeSync([&] { return fManager->storedLTESwitchSupport_sync(); }), c.expected);
    if (c.line) {
      EXPECT_TRUE(logged(c.line));
    }
    if (c.expected != DataRateSwitchSupport::kUnknown) {
      // The store holds the enum's number as hex text: kNotValid is "0x1", kSupported "0x2" and
      // kNotSupported "0x3". An unknown support writes nothing, so the key stays absent and a
      // later evaluation still counts as the first.
      EXPECT_EQ(stored(kLTESupportKey), "0x" + std::to_string(static_cast<int>(c.expected)));
    } else {
      EXPECT_EQ(stored(kLTESupportKey), "<absent>");
    }
  }
}

// With Show4GSwitch on, the 3G switch is dropped unless one of two carrier keys brings it back:
// Show3GSwitchWith4G set to true, or Enable4GByDefault set to false. The last two rows share one
// carrier key and differ only in device class: 14 obeys Show3GSwitchOnCat10HW, 8 ignores it.
TEST_F(MaxDataRate, The3GSwitchSupportFollowsTheDeviceAndTheCarrier) {
  const struct {
    const char* name;
    int coreType;
    bool voice;
    uint32_t category;
    std::vector<std::pair<const char*, bool>> carrier;
    DataRateSwitchSupport expected;
    const char* line;
  } cases[] = {
      {"CDMA core", 3, true, 8, {}, DataRateSwitchSupport::kNotValid, "Device is CDMA core, not allowing 3G switch"},
      {"type unknown", 0, true, 8, {}, DataRateSwitchSupport::kUnknown,
       "Device type is still unknown, not allowing 3G switch"},
      {"no voice", 1, false, 8, {}, DataRateSwitchSupport::kNotSupported, "Tablor device, not supporting 3G switch"},
      {"LTE shown, on by default, no 3G with 4G", 2, true, 8, {{"Show4GSwitch", true}},
       DataRateSwitchSupport::kNotSupported, "LTE switch is supported, hence 3G switch is no more supported"},
      {"LTE shown, 3G with 4G", 1, true, 8, {{"Show4GSwitch", true}, {"Show3GSwitchWith4G", true}},
       DataRateSwitchSupport::kSupported, "3G and LTE switches are supported"},
      {"LTE shown, off by default", 1, true, 8, {{"Show4GSwitch", true}, {"Enable4GByDefault", false}},
       DataRateSwitchSupport::kSupported, "LTE switch is supported, but it is off by default, 3G switch is allowed"},
      {"3G not shown", 1, true, 8, {{"Show3GSwitch", false}}, DataRateSwitchSupport::kNotSupported,
       "Carrier does not show the 3G switch"},
      {"category 14", 1, true, 14, {{"Show3GSwitchOnCat10HW", false}}, DataRateSwitchSupport::kNotSupported,
       "Carrier does not show the 3G switch on category 14 hardware"},
      {"category 8", 1, true, 8, {{"Show3GSwitchOnCat10HW", false}}, DataRateSwitchSupport::kSupported, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    fCapabilities->coreType = c.coreType;
    getProductConfiguration().fSupportsVoice = c.voice;
    getProductConfiguration().fDeviceClass = c.category;
    // A row with an empty list leaves the carrier without keys, so its result comes from the
    // device alone.
    for (auto [key, value] : c.carrier) fCarrier.setBool(key, value);
    start();
    bundleSetup();
    EXPECT_EQ(fManager->executeSync([&] { return fManager->stored3GSwitchSupport_sync(); }), c.expected);
    if (c.line) {
      EXPECT_TRUE(logged(c.line));
    }
    if (c.expected == DataRateSwitchSupport::kUnknown) {
      EXPECT_FALSE(logged("Dumping the state in Max Data Rate Manager"));  // stopped after its first lines
    }
  }
}

// A stored preference wins over the carrier's default: the last row stores "0x1" for LTE while
// Enable4GByDefault is false and still expects enabled. No bundle event is raised, so the
// preferences are worked out at start from the store and carrier.
TEST_F(MaxDataRate, PreferencesComeFromTheStoreElseTheDefaults) {
  const struct {
    const char* name;
    const char* storedLTE;
    const char* stored3G;
    int enable4GByDefault;  // -1 absent
    DataRateUserPreference lte;
    DataRateUserPreference g3;
    const char* line;
  } cases[] = {
      {"nothing stored", nullptr, nullptr, -1, DataRateUserPreference::kEnabled, DataRateUserPreference::kEnabled,
       "LTE is enabled by default, no user preference stored"},
      {"off by default", nullptr, nullptr, 0, DataRateUserPreference::kDisabled, DataRateUserPreference::kEnabled,
       "Enable LTE by default is present, and its value: false"},
      {"stored off", "0x0", "0x0", 1, DataRateUserPreference::kDisabled, DataRateUserPreference::kDisabled,
       "Query for user preference on Enable 3G, returning false"},
      {"stored on", "0x1", "0x1", 0, DataRateUserPreference::kEnabled, DataRateUserPreference::kEnabled,
       "Query for user preference on Enable LTE, returning true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Both switches must be supported for a preference to be read at all; the block after the loop
    // shows what happens otherwise.
    storeSupports("0x2", "0x2");
    if (c.storedLTE) props()->set(kLTEKey, c.storedLTE);
    if (c.stored3G) props()->set(k3GKey, c.stored3G);
    if (c.enable4GByDefault >= 0) fCarrier.setBool("Enable4GByDefault", c.enable4GByDefault == 1);
    start();
    EXPECT_EQ(fManager->executeSync([&] { return fManager->lteUserPreference_sync(); }), c.lte);
    EXPECT_EQ(fManager->executeSync([&] { return fManager->userPreference3G_sync(); }), c.g3);
    EXPECT_TRUE(logged(c.line));
  }
  // Without a known support the preference follows it.
  TearDown();
  SetUp();
  // A 3G support that is not valid gives a preference that is not valid, and an LTE support of 0
  // gives an unknown one, so neither falls back to the enabled default.
  storeSupports("0x1", "0x0");
  start();
  EXPECT_EQ(fManager->executeSync([&] { return fManager->userPreference3G_sync(); }), DataRateUserPreference::kNotValid);
  EXPECT_EQ(fManager->executeSync([&] { return fManager->lteUserPreference_sync(); }), DataRateUserPreference::kUnknown);
  EXPECT_TRUE(logged("User preference for Enable LTE: DataRateUserPreference::kUnknown with LTE switch support: "
                     "DataRateSwitchSupport::kUnknown"));
}

// A stored choice still counts for a switch that is not supported, but not when the support is not
// valid. With 3G support "0x3", LTE "0x1" and 3G stored off the rate is 2G; with 3G "0x1", LTE
// "0x3" and LTE stored off it is 3G. With both not valid the rate is unknown.
TEST_F(MaxDataRate, TheCurrentRateFollowsSupportAndPreferences) {
  const struct {
    const char* g3Support;
    const char* lteSupport;
    const char* g3;
    const char* lte;
    DataRate expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, DataRate::kDataRateUnknown},
      {"0x1", "0x1", nullptr, nullptr, DataRate::kDataRateUnknown},
      {"0x2", "0x1", "0x1", nullptr, DataRate::kDataRate3G},
      {"0x3", "0x1", "0x0", nullptr, DataRate::kDataRate2G},
      {"0x3", "0x2", nullptr, "0x1", DataRate::kDataRate4G},
      {"0x2", "0x2", "0x0", "0x0", DataRate::kDataRate2G},
      {"0x2", "0x3", "0x1", "0x0", DataRate::kDataRate3G},
      {"0x1", "0x3", nullptr, "0x0", DataRate::kDataRate3G},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.g3Support ? c.g3Support : "-") + " " + (c.lteSupport ? c.lteSupport : "-"));
    TearDown();
    SetUp();
    storeSupports(c.g3Support, c.lteSupport);
    if (c.g3) props()->set(k3GKey, c.g3);
    if (c.lte) props()->set(kLTEKey, c.lte);
    start();
    EXPECT_EQ(fManager->getMaxDataRate(), c.expected);
    bool found = false;
    // The line is matched by its start and two fragments, so the enum texts between them are not
    // pinned. One match among all the lines is enough.
    for (const auto& t : fLogs.texts(kLog)) {
      found |= t.rfind("Query to get the current max data rate, LTE switch support: ", 0) == 0 &&
               t.find(",  3G switch support: ") != std::string::npos &&
               t.find(std::string(", result: ") + asString(c.expected)) != std::string::npos;
    }
    EXPECT_TRUE(found);
  }
}

// 2G can be chosen only where the 3G switch can be turned off, and 4G only with the LTE switch; 3G
// is offered with either. Supports "0x3" and "0x2" thus give 3G and 4G, and two unsupported
// switches leave no choice at all.
TEST_F(MaxDataRate, AvailableRatesFollowTheSupportedSwitches) {
  const struct {
    const char* g3;
    const char* lte;
    std::vector<DataRate> expected;
  } cases[] = {
      {"0x2", "0x2", {DataRate::kDataRate2G, DataRate::kDataRate3G, DataRate::kDataRate4G}},
      {"0x3", "0x2", {DataRate::kDataRate3G, DataRate::kDataRate4G}},
      {"0x2", "0x1", {DataRate::kDataRate2G, DataRate::kDataRate3G}},
      {"0x3", "0x3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.g3) + " " + c.lte);
    TearDown();
    SetUp();
    storeSupports(c.g3, c.lte);
    start();
    EXPECT_EQ(fManager->getAvailableDataRates(), c.expected);
    for (const auto& l : fLogs.capture().linesOf(kLog)) {
      if (l.text == "Following data rates can be configured on this device") {
        EXPECT_EQ(l.level, 10u);
      }
    }
  }
}

// With no stored support, the evaluation finds LTE supported ("0x2") and 3G not ("0x3"), and sends
// 4G although nothing was lost. The source in the radio call is kSwitchEvaluation, which tells it
// apart from a user's choice.
TEST_F(MaxDataRate, TheFirstEvaluationForcesTheRateEvenWithoutAChange) {
  fCarrier.setBool("Show4GSwitch", true);
  start();
  bundleSetup();
  EXPECT_TRUE(logged("Primary Carrier Bundle setup event received, evaluating state of switches and user preferences"));
  EXPECT_TRUE(logged("Do not know the support for 3G or LTE switches, figuring out for the first time"));
  EXPECT_TRUE(logged("Force sending the max data rate kDataRate4G to baseband"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"setRATSelectionNoReturn 4883 15",
                                               "sendLTEEnabledSetting kSwitchEvaluation"}));
  EXPECT_EQ(lteChanges(), std::vector<bool>{true});
  EXPECT_EQ(stored(kLTESupportKey), "0x2");
  EXPECT_EQ(stored(k3GSupportKey), "0x3");
  EXPECT_EQ(stored(kLTEKey), "<absent>");  // the evaluation saves no preference
  // The same bundle again: nothing changed, nothing forced.
  fRadio.record.clear();
  // The supports are stored by now, so this evaluation compares instead of deciding for the first
  // time, and an equal result must send nothing.
  bundleSetup();
  EXPECT_TRUE(calls().empty());
}

// LTE starts supported but turned off, which gives 3G. When the carrier stops showing the switch,
// the user could no longer turn LTE back on, so the rate goes up to 4G and the stored "0x0" is
// removed. The warning key is set to prove that this path raises no alert.
TEST_F(MaxDataRate, ALostLTESwitchRaisesTheRateAndForgetsTheChoice) {
  storeSupports("0x3", "0x2");
  props()->set(kLTEKey, "0x0");
  fCarrier.setBool("Show4GSwitch", false);
  fCarrier.setBool("ShowLTEWarningUnsupportedCarrier", true);
  HeldAlerts alerts;
  start();
  EXPECT_EQ(fManager->getMaxDataRate(), DataRate::kDataRate3G);
  // Only calls made by the evaluation itself are to be compared below.
  fRadio.record.clear();
  bundleSetup();
  EXPECT_TRUE(logged("Support status are not matching: old - LTE switch support: DataRateSwitchSupport::kSupported, "
                     "new - LTE switch support: DataRateSwitchSupport::kNotSupported"));
  EXPECT_TRUE(logged("Support for LTE switch has been lost"));
  EXPECT_TRUE(logged("Data rate needs to be set to at least kDataRate4G"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"setRATSelectionNoReturn 4883 15",
                                               "sendLTEEnabledSetting kSwitchEvaluation"}));
  EXPECT_TRUE(alerts.shown().empty());
  EXPECT_EQ(stored(kLTEKey), "<absent>");
  EXPECT_EQ(stored(kLTESupportKey), "0x3");
  const std::string rule(96, '=');
  auto texts = fLogs.texts(kLog);
  auto dump = std::find(texts.begin(), texts.end(), "Dumping the state in Max Data Rate Manager");
  ASSERT_NE(dump, texts.end());
  // Guards the iterator steps below: the line before the dump title and the three after it must
  // exist before they are read.
  ASSERT_TRUE(dump != texts.begin() && dump + 3 < texts.end());
  EXPECT_EQ(*(dump - 1), rule);
  EXPECT_EQ(*(dump + 1), rule);
  EXPECT_EQ((dump + 2)->rfind("Switch support:  3G switch support: ", 0), 0u);
  EXPECT_EQ((dump + 3)->rfind("User preference:  3G switch user preference: ", 0), 0u);
}

// The same loss for 3G: stored off and no longer shown, so the rate rises to 3G and the choice is
// forgotten. The carrier has no Show4GSwitch key, and a single selection goes out with no LTE
// setting beside it. The double space in the log text is part of the expected line.
TEST_F(MaxDataRate, ALost3GSwitchIsNamedWithItsIndicator) {
  storeSupports("0x2", "0x1");
  props()->set(k3GKey, "0x0");
  fCarrier.setBool("Show3GSwitch", false);
  start();
  bundleSetup();
  EXPECT_TRUE(logged("Support for  3G switch has been lost"));
  EXPECT_TRUE(logged("Data rate needs to be set to at least kDataRate3G"));
  EXPECT_EQ(stored(k3GKey), "<absent>");
  EXPECT_EQ(calls(), std::vector<std::string>{"setRATSelectionNoReturn 515 15"});
}

// The same carrier key with a primary event leads to two radio calls in the first-evaluation test,
// so the empty record here shows that no evaluation ran.
TEST_F(MaxDataRate, ASecondaryBundleInModeOneOnlyRecordsItsType) {
  getProductConfiguration().fRadioSimModeSwitching = true;
  fCarrier.setBool("Show4GSwitch", true);
  start();
  event::secondary_carrier_bundle_setup(kBundleChangeTypeCarrierChange, WirelessTechnologyList(),
                                        kBundleTechnologySimBased);
  // Needed before the negative checks, which would otherwise pass simply because the event had not
  // been handled yet.
  drain();
  EXPECT_FALSE(logged("Secondary Carrier Bundle setup event received, evaluating state of switches and user "
                      "preferences"));
  EXPECT_TRUE(calls().empty());
}

// The two fields decode independently: an instance too large for 64 bits is left alone while the
// result "1" beside it still decodes. A result of "258" keeps its low byte, 258 - 256 = 2, and one
// that cannot be decoded gives 0.
TEST_F(MaxDataRate, TheRestValuesDecodeDecimalTextOnly) {
  const struct {
    const char* json;
    NetworkInstance instance;  // from kOne
    uint8_t result;
  } cases[] = {
      {R"({"instance":"2","result":"2"})", NetworkInstance::kTwo, 2},
      {R"({"instance":"0","result":"258"})", NetworkInstance::kUnknown, 2},  // the result in one byte
      {R"({"instance":2,"result":2})", NetworkInstance::kOne, 0},            // not text
      {R"({"instance":"2x","result":"-1"})", NetworkInstance::kOne, 0},
      {R"({"instance":"","result":""})", NetworkInstance::kOne, 0},
      {R"({"instance":"99999999999999999999","result":"1"})", NetworkInstance::kOne, 1},  // past 64 bits
      {R"({})", NetworkInstance::kOne, 0},
      {R"(["2"])", NetworkInstance::kOne, 0},
      {R"("2")", NetworkInstance::kOne, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    vemo::object value = vemo::fromJson(c.json);
    // Reset for every row, because a failed decode leaves the variable untouched and that shows
    // only against a known starting value.
    NetworkInstance instance = NetworkInstance::kOne;
    rest::from_vemo(instance, value);
    EXPECT_EQ(instance, c.instance);
    EXPECT_EQ(maxrate::decodePdcRefreshResult(value), c.result);
  }
}

// Before any test of this process connects the metrics service.
TEST_F(MaxDataRate, WithoutAMetricsConnectionNothingIsSubmitted) {
  // The connection belongs to the process and the metrics tests create it, so the unconnected
  // state can be checked only if none of them ran earlier.
  if (kmd::metrics::connectionIfAny()) GTEST_SKIP() << "another test of this process connected the service";
  bothSwitches();
  storeSupports("0x2", "0x2");
  start();
  bundleSetup();
  fManager->setMaxDataRate(DataRate::kDataRate3G);
  EXPECT_TRUE(logged("Not Submitting the metric for  3G switch support: DataRateSwitchSupport::kSupported, and  3G "
                     "switch user preference: DataRateUserPreference::kEnabled"));
}

class MaxDataRateMetrics : public MaxDataRate {
 protected:
  void SetUp() override {
    MaxDataRate::SetUp();
    // The service must be initialised before it is configured and drained. This is also what makes
    // the process count as connected for the skip check above.
    kmd::metrics::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
    kmd::LocalService::shared()->drain();
  }
  // Returns the switch states of one metric in record order, 1 for enabled, 0 for disabled and 2
  // for invalid. Draining the service first makes sure that submitted records can be read.
  std::vector<int> states(uint32_t id) {
    kmd::LocalService::shared()->drain();
    std::vector<int> out;
    for (const auto& r : metrictest::recordsOf(id)) {
      if (id == kLTESwitchMetricId) out.push_back(metrictest::decode<kmd::metrics::WendmireLTESwitch>(r).switch_state());
      else out.push_back(metrictest::decode<kmd::metrics::Wendmire3GSwitch>(r).switch_state());
    }
    return out;
  }
  // Belongs to the fixture object, so a manual TearDown() and SetUp() within one test keeps the
  // same root and the records already in it.
  wdtest::TempRoot fRoot;  // the metrics service's record file
};

TEST_F(MaxDataRateMetrics, AQueryOrASavedChoiceSubmitsTheSwitchState) {
  bothSwitches();
  storeSupports("0x2", "0x2");
  start();
  bundleSetup();
  // The query crosses two queues: draining the service passes it to the manager, draining the
  // manager lets it submit, and states() drains the service again to collect the record. Leaving
  // out a step could read the records too early.
  ASSERT_TRUE(kmd::LocalService::shared()->query(kLTESwitchMetricId));
  kmd::LocalService::shared()->drain();
  drain();
  EXPECT_EQ(states(kLTESwitchMetricId), std::vector<int>{1});  // supported, enabled by default
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate3G));
  // Choosing 3G turns LTE off, so a 0 follows the queried 1, while the 3G switch stays enabled and
  // reports 1.
  EXPECT_EQ(states(kLTESwitchMetricId), (std::vector<int>{1, 0}));
  EXPECT_EQ(states(k3GSwitchMetricId), std::vector<int>{1});
  auto texts = fLogs.texts(kLog);
  auto first3G = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Submitting the metric for  3G", 0) == 0;
  });
  ASSERT_NE(first3G, texts.end());
  EXPECT_EQ(*first3G, "Submitting the metric for  3G switch support: DataRateSwitchSupport::kSupported, and  3G switch "
                      "user preference: DataRateUserPreference::kEnabled, with switch state set to "
                      "kmd::metrics::kSwitchEnabled");
  EXPECT_EQ((first3G + 1)->rfind("Submitting the metric for LTE", 0), 0u);  // 3G, then LTE
  // A switch that is not offered is invalid.
  TearDown();
  SetUp();
  start();
  ASSERT_TRUE(kmd::LocalService::shared()->query(k3GSwitchMetricId));
  kmd::LocalService::shared()->drain();
  drain();
  // Records from the first half of the test are still in the file, so only the last one belongs to
  // this query.
  EXPECT_EQ(states(k3GSwitchMetricId).back(), 2);
}

// One choice sets both preferences: 3G stores 3G on and LTE off, 2G stores both off. With
// fUsesMaxDataRate no selection is sent; the LTE and 3G settings go down instead, in that order.
// The starting rate is 4G by default, so every row is a real change.
TEST_F(MaxDataRateMetrics, BothSwitchesSaveTheChoiceAndSendTheSelection) {
  const struct {
    const char* name;
    bool option;
    DataRate rate;
    const char* g3;
    const char* lte;
    std::vector<std::string> sent;
  } cases[] = {
      {"3G", false, DataRate::kDataRate3G, "0x1", "0x0",
       {"setRATSelectionNoReturn 4883 15", "sendLTEEnabledSetting kUser"}},
      {"3G with the option", true, DataRate::kDataRate3G, "0x1", "0x0",
       {"sendLTEEnabledSetting kUser", "send3GEnabledSetting kUser"}},
      {"2G", false, DataRate::kDataRate2G, "0x0", "0x0",
       {"setRATSelectionNoReturn 513 15", "sendLTEEnabledSetting kUser"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    getProductConfiguration().fUsesMaxDataRate = c.option;
    bothSwitches();
    storeSupports("0x2", "0x2");
    start();
    bundleSetup();  // knows the bundle; nothing changed
    fRadio.record.clear();
    EXPECT_TRUE(fManager->setMaxDataRate(c.rate));
    EXPECT_EQ(calls(), c.sent);
    EXPECT_EQ(stored(k3GKey), c.g3);
    EXPECT_EQ(stored(kLTEKey), c.lte);
    EXPECT_TRUE(logged(std::string("Saving user preference to ") + (c.rate == DataRate::kDataRate2G ? "2G" : "3G")));
  }
}

// The public call filters twice before any work: a rate equal to the current one returns true, an
// unusable one returns false. Request values such as 12 and -1 map to an unknown rate and are
// refused like 5G.
TEST_F(MaxDataRate, TheCurrentOrAnUnhandledRateSendsNothing) {
  bothSwitches();
  storeSupports("0x2", "0x2");
  start();
  bundleSetup();
  fRadio.record.clear();
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate4G));
  EXPECT_TRUE(logged("Provided data rate kDataRate4G is already one the device has been set to, bailing out"));
  EXPECT_FALSE(fManager->setMaxDataRate(DataRate::kDataRate5G));
  EXPECT_TRUE(logged("Provided data rate kDataRate5G is not valid"));
  EXPECT_FALSE(fManager->setMaxDataRate(dataRateFromRequest(12)));
  EXPECT_TRUE(logged("Provided data rate Data Rate unknown is not valid"));
  EXPECT_TRUE(calls().empty());
  // On the queue, with both switches, an unhandled rate only runs the send step.
  EXPECT_TRUE(sync(DataRate::kDataRate5G, SetMaxRateSource::kUser));
  EXPECT_EQ(calls(), std::vector<std::string>{"sendLTEEnabledSetting kUser"});
  // Without both, it is refused.
  fRadio.record.clear();
  // No bundle event follows and the stored supports do not change, yet the next call takes another
  // path. The choice between the both-switches path and the single one is therefore made from the
  // carrier's keys at the time of the call.
  fCarrier.setBool("Show3GSwitchWith4G", false);
  EXPECT_FALSE(sync(DataRate::kDataRate5G, SetMaxRateSource::kUser));
  EXPECT_TRUE(logged("Not handling setting maximum data rate to kDataRate5G"));
  EXPECT_TRUE(logged("Setting max data rate to kDataRate5G resulted in false"));
  EXPECT_FALSE(sync(dataRateFromRequest(-1), SetMaxRateSource::kUser));
  EXPECT_TRUE(logged("Setting max data rate to Data Rate unknown resulted in false"));
  EXPECT_TRUE(calls().empty());
}

// The order of the calls matters: 3G is the current rate at the start, so asking for 2G first
// makes both calls real changes. The option is then switched on under the running manager and
// applies to the next call.
TEST_F(MaxDataRate, WithoutAnLTESwitchOnly3GAnd2GAreHandled) {
  getProductConfiguration().fSupportsLTE = false;
  storeSupports("0x2", "0x1");
  start();
  bundleSetup();
  fRadio.record.clear();
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate2G));
  EXPECT_TRUE(logged("3G has been disabled, setting RAT selection to GSM"));
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate3G));
  EXPECT_TRUE(logged("LTE non-capable devices, Setting max data rate to 3G"));
  EXPECT_TRUE(logged("3G has been enabled, setting RAT selection to Dual with UMTS preferred"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"setRATSelectionNoReturn 513 15", "setRATSelectionNoReturn 515 15"}));
  EXPECT_EQ(stored(k3GKey), "0x1");
  EXPECT_FALSE(sync(DataRate::kDataRate4G, SetMaxRateSource::kUser));
  EXPECT_TRUE(logged("Not handling setting maximum data rate to kDataRate4G on non-LTE capable devices"));
  // With the enable-3G option the setting goes down instead of a selection.
  getProductConfiguration().fUsesMaxDataRate = true;
  fRadio.record.clear();
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate2G));
  EXPECT_TRUE(logged("Device supports enable 3G option in system selection, sending it down with 3G set to false"));
  EXPECT_EQ(calls(), std::vector<std::string>{"send3GEnabledSetting kUser"});
}

// A warning carrier, the user cancels.
TEST_F(MaxDataRate, ACancelledWarningSavesAndSendsNothing) {
  wdtest::FakeClientEventSink sink;
  fCarrier.setBool("ShowLTEWarningUnsupportedCarrier", true);
  // Response 1 is the cancel button; response 0, used by the next test, accepts.
  ts::testing::setUserNotificationAnswer(1);
  // Both switches: nothing at all.
  bothSwitches();
  storeSupports("0x2", "0x2");
  props()->set(kLTEKey, "0x0");
  start();
  bundleSetup();
  fRadio.record.clear();
  // True means only that the request was taken. The user's answer comes later, so a cancelled
  // warning does not change this result.
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate4G));
  // The answer is handled off the queue. Waiting for its line and then draining gives any wrong
  // save or send the time to show up before the negative checks.
  ASSERT_TRUE(fLogs.capture().waitForLine(kLog, "Not saving LTE enabled setting due to user canceling request"));
  drain();
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(stored(kLTEKey), "0x0");
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(lteChanges().empty());
  // The LTE switch only: the client is told, and nothing else happens.
  fCarrier.setBool("Show3GSwitchWith4G", false);
  storeSupports("0x3", "0x2");
  // Replaces the manager, so that the new one starts from the stored supports just written.
  start();
  bundleSetup();
  fRadio.record.clear();
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate4G));
  // On this path a cancel sends one event with empty data, while the both-switches path above
  // sends none. Waiting for it also marks the point where the answer has been handled.
  ASSERT_TRUE(sink.waitFor(1));
  drain();
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].event, kHvEventCellularDataInfo);
  EXPECT_EQ(sink.events()[0].data.size(), 0u);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(stored(kLTEKey), "0x0");
  EXPECT_TRUE(lteChanges().empty());
}

TEST_F(MaxDataRate, AnAcceptedWarningSavesLTEAndSendsIt) {
  fCarrier.setBool("ShowLTEWarningUnsupportedCarrier", true);
  fCarrier.setBool("Show4GSwitch", true);
  storeSupports("0x3", "0x2");
  props()->set(kLTEKey, "0x0");
  ts::testing::setUserNotificationAnswer(0);
  start();
  bundleSetup();
  fRadio.record.clear();
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate4G));
  // The LTE setting is the last radio call of the accepted path. The drain after it lets the rest
  // of that task finish before the store and the events are read.
  ASSERT_TRUE(fRadio.record.waitFor("sendLTEEnabledSetting kUser"));
  drain();
  EXPECT_TRUE(logged("response flags: 0"));
  EXPECT_TRUE(logged("LTE has been set to true, setting RAT selection to Automatic"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"setRATSelectionNoReturn 4883 15", "sendLTEEnabledSetting kUser"}));
  EXPECT_EQ(stored(kLTEKey), "0x1");
  EXPECT_EQ(lteChanges(), std::vector<bool>{true});
  EXPECT_EQ(fManager->getMaxDataRate(), DataRate::kDataRate4G);
}

// The alert is held open by the test, which makes it possible to query the manager, and then to
// destroy it, while the user has still not answered.
TEST_F(MaxDataRate, ThePopUpWaitsOffTheQueueAndAGoneManagerDropsItsAnswer) {
  fCarrier.setBool("ShowLTEWarningUnsupportedCarrier", true);
  fCarrier.setBool("Show4GSwitch", true);
  storeSupports("0x3", "0x2");
  props()->set(kLTEKey, "0x0");
  HeldAlerts alerts;
  start();
  bundleSetup();
  fRadio.record.clear();
  EXPECT_TRUE(fManager->setMaxDataRate(DataRate::kDataRate4G));
  ASSERT_TRUE(alerts.waitShown(1));
  EXPECT_EQ(alerts.shown()[0], (std::vector<std::string>{"ENABLE_LTE_TITLE", "LTE_MAY_NOT_BE_OPTIMIZED_FOR_PERFORMANCE",
                                                         "ENABLE_LTE", "CANCEL"}));
  EXPECT_EQ(fManager->getMaxDataRate(), DataRate::kDataRate3G);  // answers while the pop-up waits
  // Dropped while the alert is open. The answer that follows is an acceptance, so a result applied
  // after all would show as "0x1" in the store or as a radio call.
  fManager.reset();
  alerts.answer(0);
  ASSERT_TRUE(fLogs.capture().waitForLine(kLog, "response flags: 0"));
  start();  // a later manager's queue runs after anything the old one could have posted
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(stored(kLTEKey), "0x0");
}

TEST_F(MaxDataRate, DisablingTheEvaluationAndACarrierWithoutTheKeyShowNoPopUp) {
  HeldAlerts alerts;
  fCarrier.setBool("Show4GSwitch", true);
  storeSupports("0x3", "0x2");
  start();
  bundleSetup();
  // No key: at once, with its line at level 20.
  props()->set(kLTEKey, "0x0");
  // Without the carrier key there is nothing to ask, so the change is applied within this call and
  // needs no wait.
  EXPECT_TRUE(sync(DataRate::kDataRate4G, SetMaxRateSource::kUser));
  bool level20 = false;
  for (const auto& l : fLogs.capture().linesOf(kLog))
    level20 |= l.text == "Did not find ShowLTEWarningUnsupportedCarrier key in carrier bundle" && l.level == 20;
  EXPECT_TRUE(level20);
  fCarrier.setBool("ShowLTEWarningUnsupportedCarrier", true);
  EXPECT_TRUE(sync(DataRate::kDataRate3G, SetMaxRateSource::kUser));             // disabling
  EXPECT_TRUE(sync(DataRate::kDataRate4G, SetMaxRateSource::kSwitchEvaluation));  // the evaluation's
  EXPECT_TRUE(alerts.shown().empty());
  // The user's 3G choice stored "0x0" and the evaluation's 4G came after it, so an unchanged value
  // proves that only a user's choice is saved.
  EXPECT_EQ(stored(kLTEKey), "0x0");  // the evaluation saved nothing
  EXPECT_EQ(calls().back(), "sendLTEEnabledSetting kSwitchEvaluation");
}

// The 3G preference is restored at once, but LTE goes through the same warning as a user's choice.
// LTE is therefore still "0x0" when the group is left and becomes "0x1" only after the alert is
// accepted.
TEST_F(MaxDataRate, TheNetworkResetReenablesBothAndLeavesTheGroupBeforeThePopUpIsAnswered) {
  bothSwitches();
  fCarrier.setBool("ShowLTEWarningUnsupportedCarrier", true);
  storeSupports("0x2", "0x2");
  props()->set(k3GKey, "0x0");
  props()->set(kLTEKey, "0x0");
  HeldAlerts alerts;
  start();
  bundleSetup();
  fRadio.record.clear();
  dispatch::GroupRef group = dispatch::Group::create();
  // The hold keeps the group entered until the reset lets go of it. If it were kept until the
  // alert is answered, the wait below would run into its 30-second limit, since nobody answers
  // before then.
  fManager->resetNetworkSettings(dispatch::GroupHold(group));
  ASSERT_TRUE(group->wait(dispatch::Time::after(std::chrono::seconds(30))));
  EXPECT_TRUE(logged("Resetting Enable 3G/LTE switch preferences as network settings have been reset"));
  EXPECT_TRUE(logged("3G was disabled, resetting the preference"));
  EXPECT_TRUE(logged("LTE was disabled, resetting the preference"));
  EXPECT_EQ(stored(k3GKey), "0x1");
  EXPECT_EQ(stored(kLTEKey), "0x0");
  ASSERT_TRUE(alerts.waitShown(1));  // the 4G step waits for the user, the group does not
  alerts.answer(0);
  // Waits for the second such call: the first comes from the 3G step, before the alert is
  // answered, and the second from the accepted 4G step.
  ASSERT_TRUE(fRadio.record.waitFor("sendLTEEnabledSetting kUser", 2));
  drain();
  EXPECT_EQ(stored(kLTEKey), "0x1");
}

}  // namespace
