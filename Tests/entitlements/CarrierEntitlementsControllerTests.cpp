// The entitlements controllers over the recording driver (behind the test maker), a fake carrier
// look-up, the real credential store under a temporary root, the fake client-event sink and the
// log capture: start with and without a server, bundle changes, the stored cache, the change
// events, set-entitlement answers and the shorter re-check. The controllers are process-wide:
// each test starts its own and the fixture forgets them after it.

#include "entitlements/CarrierEntitlementsController.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/optional.hpp>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Source/Rest/WdRestServer.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/entitlements/RecordingCommandDriver.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsHandlers.h"
#include "entitlements/PnrSignature.h"
#include "entitlements/SubscriptionAndUsageStatus.h"

namespace {

using namespace entitlements;
using entitlementstest::RecordingCommandDriver;

// A property list from JSON, owned by the caller.
TsTypeRef plist(const std::string& json) { return vemo::bridge(vemo::fromJson(json)); }

// The client-key dictionary of a stored item's attribute, as JSON; "none" without the item.
std::string storedCache(const std::string& item) {
  // The item has two parts: an attribute, which holds the dictionary as a property list, and a
  // value, which the cache leaves empty.
  hvu::ts::TsDataSharedRef generic;
  hvu::ts::TsDataSharedRef value;
  auto name = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(item));
  // A nonzero answer stands for every way of not getting the item, so "none" alone does not tell
  // an absent item from a store that cannot answer.
  if (readKeychainCache(name.get(), generic, value) != 0) return "none";
  std::string error;
  TsPropertyListFormat format{};
  TsPropertyListRef list = TsPropertyListCreateWithData(generic.get(), kTsPropertyListImmutable, &format, &error);
  // Wrong contents are returned as text instead of failing here, so that the comparison in the
  // test prints what was really stored.
  if (!list) return "unreadable";
  // The list is turned into text before it is released; only the string is used afterwards.
  std::string json = vemo::toJson(hvu::ts_to_vemo(list));
  TsRelease(list);
  if (format != kTsPropertyListBinaryFormat) return "not binary: " + json;
  if (value && TsDataGetLength(value.get()) != 0) return "value not empty: " + json;
  return json;
}

// Runs a real controller against recorded surroundings. The controller asks the installed maker
// for its drivers, the maker keeps each one in fDrivers, and answers given through a driver come
// back as events that the fixture collects. Work runs on the controller's and the drivers' queues,
// so the collected lists are guarded by fLock and tests call settle() before they look.
class ControllerTest : public ::testing::Test {
 protected:
  // Everything the controller reads or calls while starting is put in place here, but the
  // controller itself is made by start(), so that a test can first set its bundle, SIM or stored
  // items.
  void SetUp() override {
    // The radio module is chosen at the process's first use: make it the fake whose SIM a test
    // may set, whichever test runs first.
    wdtest::SimRadioModule::installed();
    // The system observer settles its Wi-Fi state first, so the controller's start reads it and
    // no late availability event starts a check of its own.
    auto observer = SystemObserver::instance();
    // One pass waits for what is already queued; the repeats also cover work which that work
    // posted.
    for (int i = 0; i < 3; ++i) observer->getQueue()->sync([] {});
    bindCarrierSettings(&fCarrier);
    // Drivers are kept in the order they are made: index 0 is the first SIM's, and index 1 is the
    // second's in tests that have two. The maker captures the fixture, which is why TearDown
    // removes it.
    CarrierEntitlementsController::setDriverMakerForTesting([this](int source,
                                                                   int instance) -> std::shared_ptr<BaseCommandDriver> {
      auto driver = RecordingCommandDriver::create(source, getCarrierBundleDomain(instance));
      std::lock_guard<std::mutex> held(fLock);
      fDrivers.push_back(driver);
      return driver;
    });
    // The arguments are copied under the lock because the handler may run on the controller's
    // queue while the test thread is reading.
    fChanged = event::entitlement_changed.connect(
        [this](EntitlementTypeSet q, EntitlementTypeSet c, EntitlementTypeSet n, EntitlementResults r) {
          std::lock_guard<std::mutex> held(fLock);
          fChanges.push_back({q, c, n, r});
        });
    // A null answer is recorded as an empty one, so tests can look at the entry without a check of
    // their own.
    fSetResults = event::set_entitlement_result.connect(
        [this](EventCause cause, std::shared_ptr<const SetEntitlementResults> results) {
          std::lock_guard<std::mutex> held(fLock);
          fSetAnswers.emplace_back(cause, results ? *results : SetEntitlementResults());
        });
  }
  // The order matters. The handlers go first so that nothing more is recorded, then the queues are
  // emptied while the maker and the look-up are still bound, then the controllers are forgotten,
  // and the things they used are taken away last.
  void TearDown() override {
    fChanged.disconnect();
    fSetResults.disconnect();
    // Tests that use only the relay, or obtain controllers themselves, never call start(), so
    // there may be no controller to wait for.
    if (fCtr) settle();
    // The next test starts its own controllers, as a fresh process would.
    fCtr.reset();
    CarrierEntitlementsController::forgetInstancesForTesting();
    wdtest::SimRadioModule::installed().setSim(nullptr);
    CarrierEntitlementsController::setDriverMakerForTesting(nullptr);
    bindCarrierSettings(nullptr);
  }

  // Replaces the dictionary without telling the controller. What it read at its last reset stays
  // in force there until a reset or a bundle event.
  void config(const std::string& json) { fCarrier.set("CarrierEntitlements", plist(json)); }
  // The first getInstance() makes the controller and posts its start; the wait brings it to the
  // state after its first reset.
  void start() {
    fCtr = CarrierEntitlementsControllerCell::getInstance();
    settle();
  }
  // Everything posted so far (and what that posted) has run on the controller's queue.
  void settle() {
    // Three passes cover work that posts further work, the flush lets the first driver act on what
    // it was handed, and the final pass covers what that driver posted back. A second driver is
    // not flushed here, so tests that have one wait on its record.
    for (int i = 0; i < 3; ++i) fCtr->getQueue()->sync([] {});
    if (auto d = driver()) d->flush();
    fCtr->getQueue()->sync([] {});
  }
  // Returns null past the end, which lets a test state that no such driver was made.
  std::shared_ptr<RecordingCommandDriver> driver(size_t i = 0) {
    std::lock_guard<std::mutex> held(fLock);
    return i < fDrivers.size() ? fDrivers[i] : nullptr;
  }
  // Runs the work on the controller's queue and returns when it is done. The methods ending in
  // _sync and the controller's internal state are used through this, so they do not race with work
  // the controller has posted.
  template <typename F>
  void onQueue(F&& work) {
    fCtr->getQueue()->sync(std::forward<F>(work));
  }
  // Lines of the cellular controller's logger. The relay controller logs under "enkw.ctr", so its
  // lines never mix into these checks.
  std::vector<std::string> lines() const { return fLogs.texts("ent.ctr"); }
  bool logged(const std::string& text) const { return fLogs.has("ent.ctr", text); }
  size_t countLogged(const std::string& text) const { return fLogs.count("ent.ctr", text); }
  // Picks the query-complete events out of everything sent to clients, in the order they were
  // sent.
  std::vector<wdtest::FakeClientEventSink::Event> events136() const {
    std::vector<wdtest::FakeClientEventSink::Event> out;
    for (const auto& e : fSink.events()) {
      if (e.event == kHvEventCarrierEntitlementsQueryComplete) out.push_back(e);
    }
    return out;
  }
  // Answers a query through the driver's installed client and waits for its handling.
  void answer(std::initializer_list<std::pair<_EntitlementType, EntitlementResult>> results) {
    // The results are copied into the work given to the driver, so the local may go before it
    // runs. All of them carry the same status, which leaves the result itself as the only
    // difference between two answers.
    EntitlementResults r;
    for (auto [type, result] : results) r.setResultAndStatus(type, result, 1000);
    driver()->answer([r](BaseCommandDriver::ICommandDriverClient& c) { c.handleEntitlementQueryResponse(r); });
    settle();
  }

  // The arguments of one change event, kept together so that a test can compare the sets with the
  // results sent beside them.
  struct Change {
    EntitlementTypeSet queried, cached, notSupported;
    EntitlementResults results;
  };

  // Members are destroyed in reverse order, so the root and the log capture outlive everything
  // declared after them, the controller reference included.
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fCarrier;
  wdtest::FakeClientEventSink fSink;
  std::mutex fLock;
  std::vector<std::shared_ptr<RecordingCommandDriver>> fDrivers;
  std::vector<Change> fChanges;
  std::vector<std::pair<EventCause, SetEntitlementResults>> fSetAnswers;
  event::Connection fChanged;
  event::Connection fSetResults;
  std::shared_ptr<CarrierEntitlementsController> fCtr;
};

EntitlementTypeSet setOf(std::initializer_list<_EntitlementType> types) {
  EntitlementTypeSet s;
  for (auto t : types) s.add(t);
  return s;
}

// The numbers are written out because the names appear in log lines that other tests compare.
// Values on both sides of the range get the same fallback text instead of reading past the known
// names.
TEST(CheckEntitlementsReasonNames, EveryReasonPrintsItsNameAndOthersAreUnknown) {
  const std::pair<int, const char*> cases[] = {
      {0, "CheckEntitlementsReason::kClientInitiated"},     {1, "CheckEntitlementsReason::kSIMCardSwapped"},
      {2, "CheckEntitlementsReason::kBundleChangeTriggered"}, {3, "CheckEntitlementsReason::kSelfInitiated"},
      {4, "CheckEntitlementsReason::kUpdateTimerExpired"},  {5, "CheckEntitlementsReason::kProvisioningTimerExpired"},
      {6, "Reason unknown??"},                              {-1, "Reason unknown??"}};
  for (auto [value, name] : cases) {
    EXPECT_STREQ(asString(static_cast<CheckEntitlementsReason>(value)), name) << value;
  }
}

TEST_F(ControllerTest, OnTheWearableThePlainInstanceIsTheRelayOneMadeOnceAcrossThreads) {
  // This setting is process-wide; it is put back at the end of the test so that later ones get the
  // cellular controller as the plain instance.
  getProductConfiguration().fIsSecondaryDevice = true;
  std::vector<std::shared_ptr<CarrierEntitlementsController>> relays(8), cells(8);
  std::vector<std::thread> threads;
  // Eight threads ask for both instances at the same time. Each writes to its own index, so the
  // vectors themselves need no lock.
  for (size_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      relays[i] = CarrierEntitlementsController::getInstance(false);
      cells[i] = CarrierEntitlementsController::getInstance(true);
    });
  }
  // All threads are joined before the first comparison, as the vectors must not be read while they
  // are being written.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(relays[i], relays[0]);
    EXPECT_EQ(cells[i], cells[0]);
  }
  // Equal within each kind but different between the two: the flag picks one of two controllers
  // that live side by side.
  EXPECT_NE(relays[0], cells[0]);
  // Through the facade too: the maker the library bound.
  EXPECT_EQ(CarrierEntitlementsInterface::getInstance(false), relays[0]);
  EXPECT_EQ(CarrierEntitlementsInterface::getInstance(true), cells[0]);

  // What has to differ between the two controllers: the queue label, the logger, the log prefix
  // and the name of the stored item. Sharing the item name would let one overwrite the other's
  // cache.
  struct Variant {
    std::shared_ptr<CarrierEntitlementsController> ctr;
    const char* queue;
    const char* logger;
    const char* prefix;
    const char* item;
  };
  for (const Variant& v : {Variant{cells[0], "CarrierEntitlementsController", "ent.ctr", "ent.", "kEntitlementCacheKey"},
                           Variant{relays[0], "CarrierEntitlementsControllerKw", "enkw.ctr", "enkw.",
                                   "kw-kEntitlementCacheKey"}}) {
    // Initialization is posted to the controller's queue, so the log line can be relied on only
    // after this wait.
    v.ctr->getQueue()->sync([] {});
    EXPECT_EQ(v.ctr->getQueue()->label(), v.queue);
    EXPECT_STREQ(v.ctr->getName(), v.queue);
    EXPECT_STREQ(v.ctr->getLoggerPrefix(), v.prefix);
    EXPECT_EQ(v.ctr->itemName("kEntitlementCacheKey"), v.item);
    EXPECT_TRUE(fLogs.has(v.logger, "Initializing Carrier Entitlements Controller")) << v.logger;
  }
  getProductConfiguration().fIsSecondaryDevice = false;
}

TEST_F(ControllerTest, StartWithoutAServerRunsWithoutADriverAndAnnouncesOnceWithEmptySets) {
  // Bits 0 to 7 are offered, but there is no address. The empty set expected further down shows
  // that support counts only when there is a driver to ask.
  config(R"({"SupportedEntitlements":255})");
  start();
  const std::string banner(96, '=');
  // The exact opening sequence of a start without an address. Lines may follow it, so only as many
  // as are listed here are compared.
  std::vector<std::string> expected = {"Initializing Carrier Entitlements Controller", banner,
                                       "Reset called upon with update: false and reason "
                                       "CheckEntitlementsReason::kSelfInitiated",
                                       banner, "Potentially instantiating Entitlements Command Driver",
                                       "Entitlement server address missing. Driver is not created",
                                       "No Entitlements Driver"};
  std::vector<std::string> all = lines();
  // Asserted, not expected: the copy below would run past the end of a shorter list.
  ASSERT_GE(all.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + expected.size()), expected);
  EXPECT_TRUE(logged("Invalid Driver"));
  EXPECT_EQ(driver(), nullptr);
  // The update timer is tied to the driver as well: with nothing to query there is nothing to
  // repeat.
  onQueue([&] {
    EXPECT_TRUE(fCtr->supportedEntitlements().none());
    EXPECT_FALSE(fCtr->hasUpdateTimer());
  });
  std::lock_guard<std::mutex> held(fLock);
  // A start passes through several steps that could announce something. Just one change is sent,
  // although its queried and cached sets are empty.
  ASSERT_EQ(fChanges.size(), 1u);
  EXPECT_TRUE(fChanges[0].queried.none());
  EXPECT_TRUE(fChanges[0].cached.none());
  // Every client-visible type is unsupported without a driver.
  EXPECT_EQ(fChanges[0].notSupported, setOf({kEntitlementVistacall, kEntitlementTethering, kEntitlementAgent,
                                             kEntitlementVoWiFi, kEntitlementKeswold}));
  auto sent = events136();
  // Clients get the query-complete event with an empty dictionary, so they learn that the check is
  // over even when there is no result to give.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(vemo::toJson(sent[0].data), "{}");
}

// The driver must know the radio mode and the SIM before it is reset, and it is kept for the
// controller's lifetime once made.
TEST_F(ControllerTest, StartWithAServerMakesAndResetsTheDriverAndKeepsIt) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  auto d = driver();
  ASSERT_TRUE(d);
  // The reset is recorded on the driver's own queue, so the record is waited for and not read
  // straight away.
  ASSERT_TRUE(d->record.waitFor("reset_sync 3"));
  std::vector<std::string> calls = d->record.calls();
  // Index of the first matching call, or the number of calls when there is none; an absent call
  // therefore fails the "less than" checks below.
  auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("radioModeChanged 1"), at("simStateChanged"));
  EXPECT_LT(at("simStateChanged"), at("reset_sync 3"));
  // Whether the driver starts connected depends on the Wi-Fi state the observer found. An absent
  // call counts as calls.size(), so the sum stays below twice that number as soon as one of the
  // two was recorded.
  EXPECT_LT(at("init_sync unconnected") + at("init_sync connected"), 2 * static_cast<long>(calls.size()));
  EXPECT_TRUE(logged("Potentially instantiating Entitlements Command Driver"));
  EXPECT_TRUE(logged("Carrier Entitlements Driver Initialized"));
  // Once at start, and once more when Wi-Fi is up (as a data attachment).
  EXPECT_GE(d->record.count("queryEntitlements [VoWiFi, ]"), 1u);

  // Later resets keep the driver, even once the bundle has no address.
  config(R"({"SupportedEntitlements":128})");
  // The bundle no longer names a server, so a controller that judged anew at each reset would drop
  // the driver here.
  onQueue([&] { fCtr->reset(false, kSelfInitiated); });
  settle();
  EXPECT_EQ(countLogged("Potentially instantiating Entitlements Command Driver"), 1u);
  // The second reset reached the driver that was already there; driver(1) being null shows that no
  // other was made.
  EXPECT_EQ(d->record.count("reset_sync 3"), 2u);
  EXPECT_EQ(driver(1), nullptr);
}

// Counts the entitlement resets it is told of.
class CountingCapabilities final : public CapabilitiesHandler {
 public:
  // Built through the repository's own shared-pointer helper, as install() is given a shared
  // object.
  static std::shared_ptr<CountingCapabilities> make() { return make_shared_ptr(new CountingCapabilities); }
  // Atomic because the reset may be reported from another thread than the test's, which reads the
  // count and sets it back to zero in one step.
  std::atomic<int> resets{0};
  void bootstrap() override {}
  int32_t queryCapability() override { return 0; }
  int32_t getCoreType() override { return 0; }
  int32_t getMmiSupport() override { return 0; }
  AgentCapability getAgentCapability() override { return {}; }
  void setAgentCapability(bool) override {}
  void refreshCapabilities() override {}
  void handleEntitlementsReset() override { ++resets; }
};

// Goes through the change kinds and checks five effects of each together: the signature line, the
// reset line, both stored items and the notice to the capabilities handler. They have to happen
// all or not at all.
TEST_F(ControllerTest, BundleChangesThatMatterClearTheSignatureAndResetForTheBundle) {
  auto capabilities = CountingCapabilities::make();
  CapabilitiesHandler::install(capabilities);
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":136})");
  start();
  struct Case {
    int change;
    bool resets;
  };
  // -1, 0 and 5 leave everything as it is; 1, 2, 3, 4 and 6 reset. The rows without a reset come
  // first, and each row plants its own items, so no row leans on what the one before it left.
  const Case cases[] = {{-1, false}, {0, false}, {5, false}, {1, true}, {2, true}, {3, true}, {4, true}, {6, true}};
  for (const Case& c : cases) {
    // Something stored that a bundle change must forget.
    onQueue([&] {
      // Planted afresh for each row, since the row before may have removed both items. The result
      // has to be in memory before the save, because the save writes what is in memory.
      fCtr->mutableResults().setResult(kEntitlementTethering, kEntitlementResultAllowed);
      fCtr->saveCachedEntitlements_sync();
      fCtr->storePnrSignature_sync(PhoneNumberInfo{"+15550001", "c2ln", "1", ""});
    });
    // Lines of the previous row would otherwise satisfy this row's checks.
    fLogs.capture().clear();
    event::carrier_bundle_setup(static_cast<BundleChangeType>(c.change), {}, BundleTechnologyType{});
    settle();
    EXPECT_EQ(logged("Clearing PNR signature in keychain due to carrier bundle change"), c.resets) << c.change;
    EXPECT_EQ(logged("Reset called upon with update: true and reason CheckEntitlementsReason::kBundleChangeTriggered"),
              c.resets)
        << c.change;
    EXPECT_EQ(storedCache("kSignatureCacheKey") == "none", c.resets) << c.change;
    EXPECT_EQ(storedCache("kEntitlementCacheKey") == "none", c.resets) << c.change;
    // Reads the count and zeroes it for the next row. It must be exactly one, so a bundle change
    // that resets twice would fail too.
    EXPECT_EQ(capabilities->resets.exchange(0), c.resets ? 1 : 0) << c.change;
  }
  // The handler is installed for the whole process and would otherwise stay for later tests.
  CapabilitiesHandler::install(nullptr);
}

// During a bundle change the controller marks cached types as queried before the new server has
// answered. A result left over from the old bundle would then go out as if the new carrier had
// given it.
TEST_F(ControllerTest, ABundleChangeNeverReportsTheOldBundlesCachedResultsAsQueried) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":8})");
  start();
  // 8 is bit 3, Tethering. The answer is saved to the store, which the next check confirms before
  // the bundle changes.
  answer({{kEntitlementTethering, kEntitlementResultAllowed}});
  ASSERT_EQ(storedCache("kEntitlementCacheKey"),
            R"({"kHvCarrierEntitlementKeyTethering":"kHvCarrierEntitlementResultAllowed"})");
  // The answer above sent an event that rightly says Allowed; it must not be among the ones
  // examined below.
  fSink.clear();
  event::carrier_bundle_setup(kBundleChangeTypeCarrierChange, {}, BundleTechnologyType{});
  settle();
  // This and the next line make sure that the marking took place and that events were sent;
  // without them the loop could pass by looking at nothing.
  ASSERT_TRUE(logged("Marking cached entitlements as queried"));
  ASSERT_FALSE(events136().empty());
  for (const auto& e : events136()) {
    EXPECT_EQ(vemo::toJson(e.data).find("kHvCarrierEntitlementResultAllowed"), std::string::npos)
        << vemo::toJson(e.data);
  }
}

// Follows the stored item through a save, a replacement, and a save by the relay controller.
TEST_F(ControllerTest, TheCacheKeepsOnlySettledResultsAndTheRelayKeepsItsOwnItem) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":136})");
  start();
  fLogs.capture().clear();
  onQueue([&] {
    // One settled result and one Unknown. Only the first belongs in the item: an Unknown read back
    // later would say no more than no entry at all.
    fCtr->mutableResults().setResult(kEntitlementVoWiFi, kEntitlementResultAllowed);
    fCtr->mutableResults().setResult(kEntitlementTethering, kEntitlementResultUnknown);
    fCtr->saveCachedEntitlements_sync();
  });
  EXPECT_EQ(storedCache("kEntitlementCacheKey"),
            R"({"kHvCarrierEntitlementKeyVoWiFi":"kHvCarrierEntitlementResultAllowed"})");
  EXPECT_TRUE(logged("Saving result for VoWiFi with Allowed to cache"));
  EXPECT_TRUE(logged("Tethering is Unknown after reading cache, skipping"));
  EXPECT_EQ(fLogs.capture().count("Caching entitlements "), 1u);

  // A later save replaces the whole item.
  onQueue([&] {
    // The roles are swapped, so an entry surviving from the first save would show up beside
    // Tethering.
    fCtr->mutableResults().setResult(kEntitlementVoWiFi, kEntitlementResultUnknown);
    fCtr->mutableResults().setResult(kEntitlementTethering, kEntitlementResultForbidden);
    fCtr->clearCachedEntitlements_sync();
    fCtr->saveCachedEntitlements_sync();
  });
  EXPECT_EQ(storedCache("kEntitlementCacheKey"),
            R"({"kHvCarrierEntitlementKeyTethering":"kHvCarrierEntitlementResultForbidden"})");

  // The relay's item has its own name on the same root.
  auto relay = CarrierEntitlementsControllerKeswold::getInstance();
  relay->getQueue()->sync([] {});
  EXPECT_EQ(storedCache("kw-kEntitlementCacheKey"), "none");
  // The relay has no results yet, and its save still writes an item, an empty dictionary. That
  // differs from "none", and the cellular item is checked afterwards to be untouched.
  relay->getQueue()->sync([&] { relay->saveCachedEntitlements_sync(); });
  EXPECT_EQ(storedCache("kw-kEntitlementCacheKey"), "{}");
  EXPECT_EQ(storedCache("kEntitlementCacheKey"),
            R"({"kHvCarrierEntitlementKeyTethering":"kHvCarrierEntitlementResultForbidden"})");
}

TEST_F(ControllerTest, ReadingACacheDictionaryMapsOnlyTheKnownResultStrings) {
  // The parsed list is the caller's to release, so it is adopted at once and lives until the test
  // ends.
  auto dict = hvu::ts::TsDictionarySharedRef::adopt(static_cast<TsDictionaryRef>(
      plist(R"({"kHvCarrierEntitlementKeyVoWiFi":"kHvCarrierEntitlementResultAllowed",
                "kHvCarrierEntitlementKeyTethering":"kHvCarrierEntitlementResultMaybe",
                "kHvCarrierEntitlementKeyLTE":5,
                "kHvCarrierEntitlementKeyKeswold":"kHvCarrierEntitlementResultIncompatible"})")));
  // One row for each way of reading an entry: a known string, an unknown string, a value that is
  // no string, another known string, and a key that is not there. The Agent type is looked up
  // under the LTE key, which holds the number 5 here.
  const std::pair<_EntitlementType, EntitlementResult> cases[] = {
      {kEntitlementVoWiFi, kEntitlementResultAllowed},      {kEntitlementTethering, kEntitlementResultUnknown},
      {kEntitlementAgent, kEntitlementResultUnknown},       {kEntitlementKeswold, kEntitlementResultIncompatible},
      {kEntitlementVistacall, kEntitlementResultUnknown}};
  for (auto [type, result] : cases) {
    EXPECT_EQ(CarrierEntitlementsController::readCachedResult(dict.get(), type), result) << asString(type);
  }
  // No dictionary at all reads like one without the key, so callers need no check before asking.
  EXPECT_EQ(CarrierEntitlementsController::readCachedResult(nullptr, kEntitlementVoWiFi), kEntitlementResultUnknown);
}

// The item is written before the controller exists, as an earlier process would have left it.
TEST_F(ControllerTest, ACachedResultFillsTheSnapshotAfterARestartUntilTheServerAnswers) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  // What an earlier run left in the store.
  auto dict = hvu::ts::TsDictionarySharedRef::adopt(static_cast<TsDictionaryRef>(
      plist(R"({"kHvCarrierEntitlementKeyVoWiFi":"kHvCarrierEntitlementResultAllowed"})")));
  std::string error;
  auto data = hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(dict.get(), kTsPropertyListBinaryFormat, &error));
  auto empty = hvu::ts::TsDataSharedRef::adopt(TsDataCreate(nullptr, 0));
  // The same layout storedCache() expects: the binary list as the attribute and empty data as the
  // value.
  ASSERT_TRUE(writeKeychainCache(TSSTR("kEntitlementCacheKey"), data.get(), empty.get()));
  start();
  EXPECT_TRUE(logged("Retrieved cached entitlements ALL: dictPresent=true"));
  auto entitlements = fCtr->getEntitlements();
  EXPECT_EQ(vemo::toJson(hvu::ts_to_vemo(entitlements.get())),
            R"({"kHvCarrierEntitlementKeyVoWiFi":"kHvCarrierEntitlementResultAllowed"})");
  CarrierEntitlementsController::Snapshot snapshot = fCtr->getEntitlementResults();
  // The bundle supports type 7 alone and the server has not answered, so VoWiFi is reported as
  // cached and not as queried, with the stored result beside it.
  EXPECT_EQ(snapshot.cached, setOf({kEntitlementVoWiFi}));
  EXPECT_EQ(snapshot.results.getResult(kEntitlementVoWiFi), kEntitlementResultAllowed);
  // The client-visible types the bundle does not offer. Together with the cached set they make up
  // the same five types that a start without a server reports as unsupported.
  EXPECT_EQ(snapshot.notSupported,
            setOf({kEntitlementVistacall, kEntitlementTethering, kEntitlementAgent, kEntitlementKeswold}));
}

// Both items belong to the SIM that was in use, so a swap must drop them before anything can be
// asked or answered for the new one.
TEST_F(ControllerTest, ASimSwapForgetsBothItemsBeforeTheNextQuery) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  answer({{kEntitlementVoWiFi, kEntitlementResultAllowed}});
  onQueue([&] { fCtr->storePnrSignature_sync(PhoneNumberInfo{"+15550001", "c2ln", "1", ""}); });
  // Both items have to be there first, or finding them gone after the reset would prove nothing.
  ASSERT_NE(storedCache("kEntitlementCacheKey"), "none");
  ASSERT_NE(storedCache("kSignatureCacheKey"), "none");
  // There is no settle() after this call on purpose: the items must be gone by the time the reset
  // itself returns, not at some later point on the queue.
  onQueue([&] { fCtr->reset(false, kSIMCardSwapped); });
  EXPECT_EQ(storedCache("kEntitlementCacheKey"), "none");
  EXPECT_EQ(storedCache("kSignatureCacheKey"), "none");
  // The result in memory goes together with the stored one; otherwise the next save would write
  // the old SIM's result back.
  onQueue([&] { EXPECT_EQ(fCtr->results().getResult(kEntitlementVoWiFi), kEntitlementResultUnknown); });
}

TEST_F(ControllerTest, TheSignatureRecordIsLoadedOnTheFirstAskAndAnsweredOnTheNext) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":1})");
  start();
  // The phone number passed here is not part of what is stored: the item holds the signature and
  // its version, and nothing else.
  onQueue([&] { fCtr->storePnrSignature_sync(PhoneNumberInfo{"+15550001", "c2ln", "2", ""}); });
  EXPECT_TRUE(logged("Storing PNR signature in keychain"));
  EXPECT_EQ(storedCache("kSignatureCacheKey"),
            R"({"kCarrierPhoneNumberSignature":"c2ln","kCarrierPhoneNumberSignatureVersion":"2"})");
  EXPECT_EQ(fLogs.capture().count("c2ln"), 0u) << "no stored value in a log line";
  // After a store in the same process the record is answered at the first ask, with no load in
  // between. The next test covers the case where it is in the store only.
  onQueue([&] { EXPECT_TRUE(fCtr->copyPnrSignature()); });
}

TEST_F(ControllerTest, TheFirstAskForTheSignatureLoadsItAndTheNextAnswersIt) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":1})");
  start();  // nothing stored yet: nothing loaded
  // Written straight to the store after the start, so the controller does not know of it and has
  // to load it when asked.
  auto record = hvu::ts::TsDictionarySharedRef::adopt(copyPnrSignatureDictionary(PhoneNumberInfo{"", "c2ln", "2", ""}));
  ASSERT_TRUE(serializePnrSignature(TSSTR("kSignatureCacheKey"), record.get()));
  // The first ask must not wait for the store: it returns nothing and starts a load. Once settle()
  // has let that run, the same call returns the record.
  EXPECT_FALSE(fCtr->copyPnrSignature());
  settle();
  auto loaded = fCtr->copyPnrSignature();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(vemo::toJson(hvu::ts_to_vemo(loaded.get())),
            R"({"kCarrierPhoneNumberSignature":"c2ln","kCarrierPhoneNumberSignatureVersion":"2"})");
}

// Clients are told when results differ from the last announcement. A repeated answer, a new server
// status or the marking step does not count as a difference.
TEST_F(ControllerTest, IdenticalAnswersAnnounceOnceAndStatusesAloneChangeNothing) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":136})");
  start();
  fSink.clear();
  {
    // Drops the changes of the start, so the count at the end is that of this test's answers.
    std::lock_guard<std::mutex> held(fLock);
    fChanges.clear();
  }
  // 136 is 8 + 128, Tethering and VoWiFi, so both results are for supported types and both reach
  // the event.
  answer({{kEntitlementVoWiFi, kEntitlementResultAllowed}, {kEntitlementTethering, kEntitlementResultForbidden}});
  ASSERT_EQ(events136().size(), 1u);
  EXPECT_EQ(vemo::toJson(events136()[0].data),
            R"({"kHvCarrierEntitlementKeyTethering":"kHvCarrierEntitlementResultForbidden",)"
            R"("kHvCarrierEntitlementKeyVoWiFi":"kHvCarrierEntitlementResultAllowed"})");
  fLogs.capture().clear();
  answer({{kEntitlementVoWiFi, kEntitlementResultAllowed}, {kEntitlementTethering, kEntitlementResultForbidden}});
  // A new server status alone.
  EntitlementResults statusOnly;
  // The answers above used status 1000; here the status alone is different and the result is the
  // same.
  statusOnly.setResultAndStatus(kEntitlementVoWiFi, kEntitlementResultAllowed, 1001);
  onQueue([&] { fCtr->handleEntitlementQuery_sync(statusOnly); });
  onQueue([&] { fCtr->sendEntitlementChangedEvents_sync(true); });  // marking alone
  EXPECT_EQ(events136().size(), 1u);
  // Ensures that the comparison was made and came out equal, rather than that the event code was
  // never reached.
  EXPECT_GE(countLogged("Entitlement results have not changed, not sending entitlement_changed event"), 1u);
  std::lock_guard<std::mutex> held(fLock);
  EXPECT_EQ(fChanges.size(), 1u);
}

TEST_F(ControllerTest, ClientEventNamesEveryResultByItsClientString) {
  // 460 is 4 + 8 + 64 + 128 + 256, bits 2, 3, 6, 7 and 8: the five client-visible types, one for
  // each result tried below.
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":460})");
  start();
  fSink.clear();
  EntitlementResults r;
  r.setResult(kEntitlementVistacall, kEntitlementResultAllowed);
  r.setResult(kEntitlementTethering, kEntitlementResultForbidden);
  r.setResult(kEntitlementAgent, kEntitlementResultProvisioning);
  r.setResult(kEntitlementVoWiFi, kEntitlementResultIncompatible);
  r.setResult(kEntitlementKeswold, kEntitlementResultRequested);
  // The complement of the empty set is every type; cut down by the second set, it leaves exactly
  // the five listed.
  onQueue([&] { fCtr->sendNotification_sync(~EntitlementTypeSet() & setOf({kEntitlementVistacall, kEntitlementTethering,
                                                                             kEntitlementAgent, kEntitlementVoWiFi,
                                                                             kEntitlementKeswold}),
                                            r); });
  ASSERT_EQ(events136().size(), 1u);
  // Clients have no word for Requested, so it goes out as Unknown. The Agent type goes out under
  // the LTE key, and the keys come in sorted order.
  EXPECT_EQ(vemo::toJson(events136()[0].data),
            R"({"kHvCarrierEntitlementKeyKeswold":"kHvCarrierEntitlementResultUnknown",)"
            R"("kHvCarrierEntitlementKeyLTE":"kHvCarrierEntitlementResultProvisioning",)"
            R"("kHvCarrierEntitlementKeyTethering":"kHvCarrierEntitlementResultForbidden",)"
            R"("kHvCarrierEntitlementKeyVistacall":"kHvCarrierEntitlementResultAllowed",)"
            R"("kHvCarrierEntitlementKeyVoWiFi":"kHvCarrierEntitlementResultIncompatible"})");
}

// Shows how one request is split in two, and how an answer that leaves a type at Requested is
// read.
TEST_F(ControllerTest, SetEntitlementAnswersOthersAtOnceAndReadsASilentSuccessAsForbidden) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":136})");
  start();
  // Tethering cannot be set this way: it is answered at once as canceled with Unknown, while
  // VoWiFi goes to the driver. A caller may therefore get two answers to one call.
  fCtr->setEntitlement(setOf({kEntitlementVoWiFi, kEntitlementTethering}));
  settle();
  EXPECT_TRUE(logged("Ignoring Tethering entitlement for 'set entitlement'"));
  EXPECT_EQ(driver()->record.count("setEntitlement [VoWiFi, ]"), 1u);
  {
    std::lock_guard<std::mutex> held(fLock);
    ASSERT_EQ(fSetAnswers.size(), 1u);
    EXPECT_EQ(fSetAnswers[0].first, kRequestCanceled);
    EXPECT_EQ(fSetAnswers[0].second.results,
              (std::map<_EntitlementType, EntitlementResult>{{kEntitlementTethering, kEntitlementResultUnknown}}));
  }
  struct Case {
    std::optional<int32_t> status;
    EntitlementResult kept;
  };
  // Status 6000 with VoWiFi still at Requested is taken as Forbidden, both for the caller and in
  // the kept results. With 6001 the caller sees Requested as it came and the kept result stays
  // Unknown.
  for (const Case& c : {Case{6000, kEntitlementResultForbidden}, Case{6001, kEntitlementResultUnknown}}) {
    // Empties the results first, so that the value kept after the answer is this row's work.
    onQueue([&] { fCtr->mutableResults().clear(); });
    auto answer = std::make_shared<SetEntitlementResults>();
    answer->serverStatus = c.status;
    answer->results[kEntitlementVoWiFi] = kEntitlementResultRequested;
    driver()->answer([answer](BaseCommandDriver::ICommandDriverClient& client) {
      client.handleSetEntitlementResponse(kComplete, answer);
    });
    settle();
    onQueue([&] { EXPECT_EQ(fCtr->results().getResult(kEntitlementVoWiFi), c.kept) << *c.status; });
    std::lock_guard<std::mutex> held(fLock);
    EXPECT_EQ(fSetAnswers.back().first, kComplete);
    EXPECT_EQ(fSetAnswers.back().second.results.at(kEntitlementVoWiFi),
              c.status == 6000 ? kEntitlementResultForbidden : kEntitlementResultRequested);
    // The answer object is shared with whoever else holds it, so the reading as Forbidden has to
    // be made on a copy.
    EXPECT_EQ(answer->results.at(kEntitlementVoWiFi), kEntitlementResultRequested) << "the shared answer stays";
  }
  EXPECT_TRUE(logged("No response in set entitlement for type: VoWiFi, assuming forbidden"));
}

// Each answer of Provisioning asks for an earlier check than the normal period, but a server that
// keeps saying so must not be asked at the short period for ever.
TEST_F(ControllerTest, ProvisioningAnswersStartAtMostFiveShorterChecksInARow) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128,"ProvisioningRecheckPeriod":30})");
  start();
  // The first five answers start the timer with counts 1 to 5; the sixth finds the limit reached
  // and logs that instead.
  for (int i = 1; i <= 6; ++i) answer({{kEntitlementVoWiFi, kEntitlementResultProvisioning}});
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(logged("Starting a shorter timer for 30 minutes to check for entitlements, current count: " +
                       std::to_string(i)))
        << i;
  }
  EXPECT_TRUE(logged("Short scheduled checks have hit the allowed max: 5"));
  // A settled result stops the timer and sets the count back to 0, so the next Provisioning starts
  // from 1 again and not from the limit.
  answer({{kEntitlementVoWiFi, kEntitlementResultAllowed}});
  EXPECT_TRUE(logged("Stopping shorter timer"));
  onQueue([&] { EXPECT_EQ(fCtr->shortCheckCount(), 0u); });
  answer({{kEntitlementVoWiFi, kEntitlementResultProvisioning}});
  onQueue([&] { EXPECT_EQ(fCtr->shortCheckCount(), 1u); });
}

TEST_F(ControllerTest, InvalidationKeepsTheRelayedServicesUnlessTheSimWasSwapped) {
  // 456 is 8 + 64 + 128 + 256: Tethering, Agent, VoWiFi and Keswold. Three of them survive an
  // ordinary invalidation and Tethering does not.
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":456})");
  start();
  for (auto reason : {kUpdateTimerExpired, kSIMCardSwapped}) {
    onQueue([&] {
      // Filled again on each round, because the first invalidation has already changed some of
      // them.
      for (auto t : {kEntitlementTethering, kEntitlementAgent, kEntitlementVoWiFi, kEntitlementKeswold}) {
        fCtr->mutableResults().setResult(t, kEntitlementResultAllowed);
      }
      fCtr->invalidateEntitlementsState_sync(reason);
      // The reason decides only for the last three types; Tethering goes back to Unknown either
      // way.
      const EntitlementResult kept = reason == kSIMCardSwapped ? kEntitlementResultUnknown : kEntitlementResultAllowed;
      EXPECT_EQ(fCtr->results().getResult(kEntitlementTethering), kEntitlementResultUnknown);
      EXPECT_EQ(fCtr->results().getResult(kEntitlementAgent), kept);
      EXPECT_EQ(fCtr->results().getResult(kEntitlementVoWiFi), kept);
      EXPECT_EQ(fCtr->results().getResult(kEntitlementKeswold), kept);
    });
  }
}

// Being supported is not enough to be queried: some types have a request of their own and are left
// out of the common query.
TEST_F(ControllerTest, ChecksQueryOnlySupportedQueryableTypes) {
  struct Case {
    const char* config;
    EntitlementTypeSet requested;
    bool sent;
    const char* line;
  };
  // 34 is 2 + 32, bits 1 and 5. Neither is asked for in the common query, so the start sends none.
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":34})");  // {1, 5}
  start();
  EXPECT_EQ(driver()->record.count("queryEntitlements [SubscriptionAndUsageStatus, Perform Auth-Only, ]"), 0u);
  onQueue([&] {
    // The update timer is there even though nothing was queried at the start.
    EXPECT_TRUE(fCtr->hasUpdateTimer());
    EXPECT_FALSE(fCtr->checkEntitlements_sync(setOf({kEntitlementSubscriptionUsageStatus, kEntitlementAuthOnly}),
                                              kClientInitiated));
    // Refused for the other reason: this type could be queried, but the bundle does not offer it.
    // The return value is false in both cases, and the log line tells them apart.
    EXPECT_FALSE(fCtr->checkEntitlements_sync(setOf({kEntitlementVistacall}), kClientInitiated));
    // Auth-only goes out through its own method, which is why its query is excepted from the
    // search below.
    EXPECT_TRUE(fCtr->queryAuthOnly_sync());
  });
  EXPECT_TRUE(logged("Carrier does not support entitlement Vistacall"));
  EXPECT_TRUE(logged("Sending query for auth-only entitlement"));
  EXPECT_TRUE(logged("Setting update period to 1440 minutes"));
  settle();
  bool queried = false;
  for (const auto& c : driver()->record.calls()) queried |= c.rfind("queryEntitlements", 0) == 0 && c != "queryEntitlements [Perform Auth-Only, ]";
  EXPECT_FALSE(queried);
}

}  // namespace

namespace {

// There are two bundle events, one for each controller, and the relay must listen to its own and
// to one change kind only.
TEST_F(ControllerTest, TheRelayReactsOnlyToACarrierChangeOfTheRelayedBundle) {
  auto relay = CarrierEntitlementsControllerKeswold::getInstance();
  relay->getQueue()->sync([] {});
  const std::string line = "Clearing PNR signature in keychain due to carrier bundle change";
  // The right change on the cellular event: the relay must not react to it.
  event::carrier_bundle_setup(kBundleChangeTypeCarrierChange, {}, BundleTechnologyType{});
  // The values from -1 to 6 without 2. Some of them do reset the cellular controller, so the two
  // controllers cannot share one rule.
  for (int change : {-1, 0, 1, 3, 4, 5, 6}) {
    event::keswold_carrier_bundle_setup(static_cast<BundleChangeType>(change), {}, BundleTechnologyType{});
  }
  for (int i = 0; i < 3; ++i) relay->getQueue()->sync([] {});
  EXPECT_EQ(fLogs.count("enkw.ctr", line), 0u);
  event::keswold_carrier_bundle_setup(kBundleChangeTypeCarrierChange, {}, BundleTechnologyType{});
  for (int i = 0; i < 3; ++i) relay->getQueue()->sync([] {});
  EXPECT_EQ(fLogs.count("enkw.ctr", line), 1u);
}

// The first bundle's look-up for every domain but the second SIM's.
struct TwoBundles final : public CarrierSettingsLookup {
  // Plain pointers to two look-ups the test owns. The test has to bind another look-up before any
  // of the three goes out of scope.
  CarrierSettingsLookup* a;
  CarrierSettingsLookup* b;
  // The second domain goes to b and any other to a, so the first bundle also answers for domains
  // that neither expects.
  CarrierSettingsLookup* of(TsStringRef domain) const {
    return TsStringGetView(domain) == "com.vorlane.carrier_2" ? b : a;
  }
  TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef def, bool flag) override {
    return of(domain)->copyValue(domain, key, def, flag);
  }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef def, bool flag) override {
    return of(domain)->copyValueFromDomain(domain, key, def, flag);
  }
};

// The second SIM's driver is tried at the start, found to have no server, and made later when its
// own bundle arrives.
TEST_F(ControllerTest, TheSecondaryDriverFollowsTheSecondBundle) {
  getProductConfiguration().fMultiSimInstances = true;
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  EXPECT_TRUE(logged("Instantiating Secondary Entitlements Command Driver"));
  // At the start only the first bundle is bound, so the second domain has no address. The
  // controller logs this and carries on with one driver.
  EXPECT_TRUE(logged("Reset Secondary called but no driver was created because bundle doesn't support one"));
  ASSERT_EQ(driver(1), nullptr);

  wdtest::FakeCarrierSettings second("com.vorlane.carrier_2");
  second.set("CarrierEntitlements", plist(R"({"ServerAddress":"https://e.example/2"})"));
  TwoBundles both;
  both.a = &fCarrier;
  both.b = &second;
  bindCarrierSettings(&both);
  // NoChange is sent first, when an address is already available, to show that the kind of change
  // decides and not the presence of an address.
  event::secondary_carrier_bundle_setup(kBundleChangeTypeNoChange, {}, BundleTechnologyType{});
  event::secondary_carrier_bundle_setup(kBundleChangeTypeInitialSetUp, {}, BundleTechnologyType{});
  settle();
  EXPECT_TRUE(logged("Secondary command driver does not need reset; bundle change was: kBundleChangeTypeNoChange"));
  EXPECT_TRUE(logged("Resetting secondary command driver due to bundle change: kBundleChangeTypeInitialSetUp"));
  EXPECT_TRUE(logged("Reset Secondary called (driver exists=true)"));
  auto secondary = driver(1);
  ASSERT_TRUE(secondary);
  // settle() flushes the first driver only, so the second one's reset has to be waited for.
  ASSERT_TRUE(secondary->record.waitFor("reset_sync 2"));

  // Connectivity reaches both drivers.
  event::dataServiceConfigRefreshed();
  // Off and then on: the change to enabled is what counts as a data attachment. It is logged once,
  // although both drivers are told.
  fCtr->handleCellularDataEnabled(false);
  fCtr->handleCellularDataEnabled(true);
  settle();
  EXPECT_TRUE(logged("Carrier Entitlements Controller: handleDataServiceConfigRefreshed_sync"));
  EXPECT_EQ(countLogged("Cellular data enabled, treating like a data attachment"), 1u);
  for (const auto& d : {driver(0), secondary}) {
    EXPECT_EQ(d->record.count("dataSupportChanged"), 1u);
    EXPECT_EQ(d->record.count("dataAttached"), 1u);
  }
  // both and second are locals of this test, so the fixture's look-up is bound again before they
  // go.
  bindCarrierSettings(&fCarrier);
  getProductConfiguration().fMultiSimInstances = false;
}

TEST_F(ControllerTest, WifiBecomingAvailableTwiceIsOneChange) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  // The start may have found Wi-Fi up; going to false first makes the next true a real change
  // whatever the machine's state.
  onQueue([&] { fCtr->handleWifiAvailabilityChanged_sync(false); });
  fLogs.capture().clear();
  driver()->record.clear();
  // The second call finds the state already true and must do nothing, so there is one log line and
  // one query.
  onQueue([&] {
    fCtr->handleWifiAvailabilityChanged_sync(true);
    fCtr->handleWifiAvailabilityChanged_sync(true);
  });
  settle();
  EXPECT_EQ(countLogged("Wifi availability is changing from false to true"), 1u);
  EXPECT_EQ(driver()->record.count("queryEntitlements [VoWiFi, ]"), 1u);
}

TEST_F(ControllerTest, TheDumpShowsTheDriverTheSupportedBitsAndTheKnownResults) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":136})");
  start();
  answer({{kEntitlementVoWiFi, kEntitlementResultAllowed}});
  fLogs.capture().clear();
  event::dumpState();
  settle();
  std::vector<std::string> all = lines();
  // The supported set is printed as fourteen digits with the highest bit first; 136 puts the ones
  // at bits 7 and 3, counted from the right. Only known results are listed, so Tethering, which is
  // supported but unanswered, has no line.
  const std::vector<std::string> expected = {"Carrier Entitlements Controller:",
                                             "Has driver: true; has update timer: true",
                                             "UpdatePushToken acknowledged: false",
                                             "Supported Entitlements: 00000010001000", "Results: ", " - VoWiFi = Allowed"};
  auto from = std::find(all.begin(), all.end(), expected[0]);
  ASSERT_NE(from, all.end());
  // The upper end is limited by the lines there are, so a dump that stops early fails the
  // comparison instead of being read past its end.
  EXPECT_EQ(std::vector<std::string>(from, std::min(all.end(), from + expected.size())), expected);
  EXPECT_TRUE(driver()->record.waitFor("dumpState"));
}

// A client's request by keys is sent only if something in it is unknown, but then it goes out
// whole, known types included.
TEST_F(ControllerTest, AClientKeyQueryAsksForTheWholeRequestOnceOneIsUnknown) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":136})");
  start();
  answer({{kEntitlementVoWiFi, kEntitlementResultAllowed}});
  driver()->record.clear();
  fLogs.capture().clear();
  // Returned as an owning reference: the temporary lives to the end of the statement that makes
  // the call, which covers the use of its plain pointer.
  auto keys = [](const char* json) {
    return hvu::ts::TsSharedRef<TsArrayRef>::adopt(static_cast<TsArrayRef>(plist(json)));
  };
  onQueue([&] { fCtr->checkEntitlements_sync(keys(R"(["kHvCarrierEntitlementKeyVoWiFi"])").get()); });
  settle();
  // The record was emptied after the first answer, so an empty list means that this request led to
  // no call of any kind.
  EXPECT_EQ(driver()->record.calls(), std::vector<std::string>{}) << "an Allowed type asks nothing";
  onQueue([&] {
    fCtr->checkEntitlements_sync(
        keys(R"(["kHvCarrierEntitlementKeyVoWiFi","kHvCarrierEntitlementKeyTethering"])").get());
  });
  settle();
  EXPECT_EQ(countLogged("Entitlement Tethering state is unknown, performing query"), 1u);
  EXPECT_EQ(countLogged("Entitlement VoWiFi state is unknown, performing query"), 0u);
  // VoWiFi is already Allowed and is asked for again, because Tethering beside it was unknown.
  EXPECT_EQ(driver()->record.calls(), std::vector<std::string>{"queryEntitlements [Tethering, VoWiFi, ]"});
}

TEST_F(ControllerTest, TheUpdateTimerForgetsAllButTheRelayedServicesAndChecksAgain) {
  // The clock is installed before the controller starts, so that its timers are made on it and can
  // be moved forward by hand.
  auto clock = dispatch::TestClock::install();
  // Without a random share the expiry falls at a known time and one step forward is sure to pass
  // it.
  TimedUpdater::setJitterForTesting(0);
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":136})");
  start();
  // Both types are settled before the timer expires, so whatever is Unknown afterwards was
  // forgotten by the expiry itself.
  answer({{kEntitlementVoWiFi, kEntitlementResultAllowed}, {kEntitlementTethering, kEntitlementResultAllowed}});
  bool refreshed = false;
  event::Connection c = event::refreshEntitlementCache.connect([&] { refreshed = true; });
  driver()->record.clear();
  fLogs.capture().clear();
  // Past the period, and past the stored plan ten minutes after it.
  clock->advance(std::chrono::minutes(1440 + 11));
  ASSERT_TRUE(fLogs.capture().waitFor("Entitlements Timer expired, updating entitlements"));
  settle();
  c.disconnect();
  EXPECT_TRUE(refreshed);
  EXPECT_TRUE(driver()->record.waitFor("resetFailureCounts"));
  // Forgetting Tethering is what makes a query necessary; VoWiFi goes along in the same request
  // even though its result was kept.
  EXPECT_EQ(driver()->record.count("queryEntitlements [Tethering, VoWiFi, ]"), 1u);
  onQueue([&] {
    EXPECT_EQ(fCtr->results().getResult(kEntitlementVoWiFi), kEntitlementResultAllowed);
    EXPECT_EQ(fCtr->results().getResult(kEntitlementTethering), kEntitlementResultUnknown);
  });
  EXPECT_TRUE(logged("Scheduling next update check"));
  // Puts back the normal random share, which is a process-wide setting.
  TimedUpdater::setJitterForTesting(std::nullopt);
}

}  // namespace

namespace {

// Makes the credential store refuse to answer for now (a folder open to others), or answer again.
void storeOpenToOthers(const wdtest::TempRoot& root, bool open) {
  // The folder is created if need be, so a test can make the store refuse before anything has been
  // written to it.
  std::filesystem::create_directories(root(keychainCacheFolder()));
  std::filesystem::permissions(root(keychainCacheFolder()),
                               open ? std::filesystem::perms::all : std::filesystem::perms::owner_all);
}

// Three credentials are restored at each reset, and each has three outcomes. Telling "none stored"
// from "cannot answer yet" matters: the driver has to wait in the second case and may go on
// without the credential in the first.
TEST_F(ControllerTest, EachResetRestoresTheStoredCredentialsOrWaitsForTheStore) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  struct Case {
    const char* name;
    int store;  // 0 items present, 1 none, 2 the store cannot answer yet
    std::vector<std::string> lines;
    bool wait;
  };
  const Case cases[] = {
      {"found", 0, {"Found Auth Token", "Found Service Token ********", "Found Subscriber ID sub-77"}, false},
      {"none", 1, {"No auth token stored in keychain", "No service token stored in keychain",
                   "No Subscriber ID stored in keychain"}, false},
      {"wait", 2, {"Need to wait for token.", "Need to wait for service token", "Need to wait for Subscriber ID"},
       true},
  };
  for (const Case& c : cases) {
    // The store must answer again before it can be cleared, since the row before may have left it
    // refusing.
    storeOpenToOthers(fRoot, false);
    clearKeychainCache(TSSTR("com.vorlane.wendmire.entitlements.authentication"));
    clearKeychainCache(TSSTR("kServiceTokensCacheKey"));
    clearKeychainCache(TSSTR("kEntitlementsSubscriberIDCacheKey"));
    if (c.store == 0) {
      auto tokens = hvu::ts::TsDictionarySharedRef::adopt(static_cast<TsDictionaryRef>(
          plist(R"({"kAuthTokenCacheKey":{"$data":"QVQtMDAx"}})")));
      // The SIM identity is stored as the attribute and the tokens as the value of the same item,
      // which is the order of the two arguments in the write below.
      auto identity = hvu::ts::TsDictionarySharedRef::adopt(
          static_cast<TsDictionaryRef>(plist(R"({"imsi":"001010000000001","iccid":"8901"})")));
      std::string error;
      auto t = hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(tokens.get(), kTsPropertyListBinaryFormat, &error));
      auto i = hvu::ts::TsDataSharedRef::adopt(
          TsPropertyListCreateData(identity.get(), kTsPropertyListBinaryFormat, &error));
      ASSERT_TRUE(writeKeychainCache(TSSTR("com.vorlane.wendmire.entitlements.authentication"), i.get(), t.get()));
      ASSERT_TRUE(writeKeychainCacheString(TSSTR("kServiceTokensCacheKey"), "ServiceToken", "ST-SECRET-9"));
      ASSERT_TRUE(writeKeychainCacheString(TSSTR("kEntitlementsSubscriberIDCacheKey"), "EntitlementsSubscriberID",
                                           "sub-77"));
    }
    // Made to refuse only after the clearing and writing above, both of which need a store that
    // answers.
    if (c.store == 2) storeOpenToOthers(fRoot, true);
    fLogs.capture().clear();
    onQueue([&] { fCtr->reset(false, kSelfInitiated); });
    settle();
    for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << c.name << ": " << line;
    // The driver's fields are read on its own queue, where they are not being changed at the same
    // time.
    driver()->onQueue([&] {
      EXPECT_EQ(driver()->fWaitForToken, c.wait) << c.name;
      EXPECT_EQ(driver()->fWaitForServiceToken, c.wait) << c.name;
      EXPECT_EQ(driver()->fWaitForSubscriberId, c.wait) << c.name;
      if (c.store == 0) {
        EXPECT_EQ(driver()->fServiceToken, "ST-SECRET-9");
        EXPECT_EQ(driver()->fSubscriberId, "sub-77");
      }
    });
    // The service token itself is never logged, only a row of asterisks, while the subscriber
    // identifier is printed in full in the first row.
    EXPECT_EQ(fLogs.capture().count("ST-SECRET-9"), 0u) << c.name;
  }
  storeOpenToOthers(fRoot, false);
}

TEST_F(ControllerTest, ANewServiceTokenIsStoredAndResetsTheDriverTheSameOneDoesNothing) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  // Counting this line counts resets: one from the start, a second for the new token, and still
  // two after the same token is set again.
  const std::string reset = "Reset called upon with update: false and reason CheckEntitlementsReason::kSelfInitiated";
  ASSERT_EQ(countLogged(reset), 1u);
  fCtr->setServiceToken("ST-NEW-1");
  settle();
  EXPECT_TRUE(logged("Setting service token [********]"));
  EXPECT_EQ(countLogged(reset), 2u);
  std::string label, token;
  // The token is in the store by the time the reset is over, so the next reset or process can
  // restore it.
  EXPECT_EQ(readKeychainCacheString(TSSTR("kServiceTokensCacheKey"), label, token), 0);
  EXPECT_EQ(label, "ServiceToken");
  EXPECT_EQ(token, "ST-NEW-1");
  // Compared with the current token and dropped. Without that check, a caller repeating its token
  // would reset the driver each time.
  fCtr->setServiceToken("ST-NEW-1");
  settle();
  EXPECT_EQ(countLogged(reset), 2u);
  EXPECT_EQ(fLogs.capture().count("ST-NEW-1"), 0u);
}

TEST_F(ControllerTest, TheUniqueIdentifierIsMadeOnceAndKeptInTheStore) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  std::string label, stored;
  ASSERT_EQ(readKeychainCacheString(TSSTR("kEntitlementsUniqueIDCacheKey"), label, stored), 0);
  EXPECT_EQ(label, "entitlementsUniqueID");
  // 36 characters is the length of a UUID in text form, 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(stored.size(), 36u);
  EXPECT_TRUE(logged("Generated new Real Unique ID " + stored));
  // The second reset finds the stored identifier; making another would give the device a new
  // identity at each reset.
  onQueue([&] { fCtr->reset(false, kSelfInitiated); });
  EXPECT_EQ(fLogs.capture().count("Generated new Real Unique ID"), 1u);
  // No IMEI known: nothing to hand the drivers yet.
  EXPECT_EQ(fCtr->getUniqueId(), "");
  settle();
  // The identifier made here stays in the store. What the drivers are handed depends on the IMEI,
  // so theirs is still empty.
  EXPECT_EQ(driver()->fUniqueId, "");
}

// Walks through the four cases in order: no token known, token known and not acknowledged, token
// acknowledged, and a bundle that does not offer the push token at all.
TEST_F(ControllerTest, ThePushTokenIsSentOnlyWhileUnacknowledged) {
  // 144 is 16 + 128; bit 4 is what allows the push token to be sent.
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":144})");  // {4, 7}
  start();
  driver()->record.clear();
  onQueue([&] { fCtr->sendPushTokenIfNeeded_sync(); });  // the listener knows no token
  fCtr->pushListener()->setPushTokenForTesting("push-1");
  onQueue([&] { fCtr->sendPushTokenIfNeeded_sync(); });
  // The server's acknowledgement is what stops further sending. The next call finds it and does
  // nothing, so one updatePushToken is recorded in all.
  driver()->answer([](BaseCommandDriver::ICommandDriverClient& c) { c.handleUpdatePushTokenResponse(1); });
  settle();
  EXPECT_TRUE(logged("Setting update push token acknowledged: true"));
  onQueue([&] { fCtr->sendPushTokenIfNeeded_sync(); });
  settle();
  EXPECT_EQ(driver()->record.calls(), std::vector<std::string>{"updatePushToken"});
  EXPECT_EQ(fLogs.capture().count("push-1"), 0u);

  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  onQueue([&] {
    // The smaller supported set takes effect only with a reset, which is why it comes before the
    // call that must be refused.
    fCtr->reset(false, kSelfInitiated);
    fCtr->updatePushToken_sync("push-2");
  });
  EXPECT_TRUE(logged("UpdatePushToken is not supported"));
}

}  // namespace

namespace {

// A SIM with a fixed ICCID and IMSI, the two values an auth token is stored with. Other kinds of
// identity are answered with false and the output string is left alone.
class TokenSim final : public SimModel {
 public:
  std::string copyIccid() override { return "89014103211118510720"; }
  bool copyIdentity(int32_t kind, std::string& out) override {
    if (kind != subscriber::kIdentityImsi) return false;
    out = "310260000000001";
    return true;
  }
};

// The JSON of the item's attribute and value; "none" without the item.
std::pair<std::string, std::string> storedAuthItem() {
  // The first string returned is the attribute, the SIM identity; the second is the value, the
  // tokens. Tests use the first to see whether there is an item at all.
  hvu::ts::TsDataSharedRef generic;
  hvu::ts::TsDataSharedRef value;
  if (readKeychainCache(TSSTR("com.vorlane.wendmire.entitlements.authentication"), generic, value) != 0) {
    return {"none", "none"};
  }
  // Both parts are binary property lists. Another format is named in the text, so it fails a
  // comparison and does not go unnoticed.
  auto json = [](TsDataRef data) {
    std::string error;
    TsPropertyListFormat format{};
    TsPropertyListRef list = TsPropertyListCreateWithData(data, kTsPropertyListImmutable, &format, &error);
    if (!list) return std::string("unreadable");
    std::string text = vemo::toJson(hvu::ts_to_vemo(list));
    TsRelease(list);
    return format == kTsPropertyListBinaryFormat ? text : "not binary: " + text;
  };
  return {json(generic.get()), json(value.get())};
}

// Twelve bytes, the length a log line is expected to state further down. Both tokens are readable
// text, so a leak into the log could be found by a plain search.
const std::vector<uint8_t> kToken = {'A', 'T', '-', 's', 'e', 'c', 'r', 'e', 't', '-', '4', '2'};
const std::vector<uint8_t> kUserToken = {'U', 'T', '-', 'h', 'i', 'd', 'd', 'e', 'n', '-', '7'};

// Looks for each token in three forms: as text, as lower-case hexadecimal and as base64. Searching
// for the text alone would miss a token logged as bytes.
void expectNoTokenInLog(const wdtest::LogCapture& capture) {
  for (const auto& t : {kToken, kUserToken}) {
    std::string text(t.begin(), t.end());
    std::string hex;
    for (uint8_t b : t) {
      static const char* digits = "0123456789abcdef";
      // High half of the byte first, so 'A', 0x41, becomes "41".
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    EXPECT_EQ(capture.count(text), 0u) << text;
    EXPECT_EQ(capture.count(hex), 0u) << hex;
    EXPECT_EQ(capture.count(vemo::base64Encode(t)), 0u) << text;
  }
}

// A token is stored under the SIM's identity, so without one it cannot be kept. Clients waiting
// for the answer are told all the same.
TEST_F(ControllerTest, ATokenWithoutASimIsDroppedAndTheClientsAreStillTold) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  // An older item is planted, so that finding none afterwards shows it was removed and not that it
  // never existed.
  ASSERT_TRUE(writeKeychainCacheString(TSSTR("com.vorlane.wendmire.entitlements.authentication"), "old", "old"));
  fSink.clear();
  driver()->answer([](BaseCommandDriver::ICommandDriverClient& c) {
    c.handleAuthenticationResponse(kToken, kUserToken, std::nullopt);
  });
  settle();
  bool levelled = false;
  // The level is checked with the text, so the message has to come out at level 80 and not merely
  // somewhere in the log.
  for (const auto& l : fLogs.capture().linesOf("ent.ctr")) {
    levelled |= l.level == 80 &&
                l.text == "UserAuthToken: got a token with 12 bytes, but IMSI/ICCID are missing. Dropping token.";
  }
  EXPECT_TRUE(levelled);
  EXPECT_TRUE(logged("Clearing auth details from key chain"));
  EXPECT_EQ(storedAuthItem().first, "none");
  driver()->onQueue([&] { EXPECT_EQ(driver()->fAuthToken, ""); });
  std::vector<wdtest::FakeClientEventSink::Event> sent;
  for (const auto& e : fSink.events()) {
    if (e.event == kHvEventCarrierEntitlementsAuthTokenAvailable) sent.push_back(e);
  }
  ASSERT_EQ(sent.size(), 1u);
  // The event says that the request is over; the empty dictionary carries no token.
  EXPECT_EQ(vemo::toJson(sent[0].data), "{}");
  expectNoTokenInLog(fLogs.capture());
}

TEST_F(ControllerTest, ATokenOfTheCurrentSimIsStoredWithItsIdentityAndNeverLogged) {
  // The SIM is set before the start, so its identity is known when the first answer arrives.
  wdtest::SimRadioModule::installed().setSim(std::make_shared<TokenSim>());
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  std::vector<std::string> published;
  event::Connection c = event::authentication_response_data.connect(
      [&](const boost::optional<AuthenticationResponseData>& d) { published.push_back(d ? d->subId.value_or("") : "none"); });
  AuthenticationResponseData data;
  data.subId = "s1";
  data.gateway = "gw.example";
  // The same answer twice: the first changes both tokens and publishes the data, the second is
  // saved again but counts as unchanged.
  for (int i = 0; i < 2; ++i) {
    driver()->answer([data](BaseCommandDriver::ICommandDriverClient& client) {
      client.handleAuthenticationResponse(kToken, kUserToken, data);
    });
    settle();
  }
  c.disconnect();
  EXPECT_TRUE(logged("Save token result: Saved: true, Auth token changed: true, User Auth token changed: true"));
  EXPECT_TRUE(logged("Current auth token is same"));
  EXPECT_TRUE(logged("Save token result: Saved: true, Auth token changed: false, User Auth token changed: false"));
  // The published data is compared with the last one, so listeners do not react again to an equal
  // answer.
  EXPECT_EQ(published, std::vector<std::string>{"s1"}) << "an equal answer publishes nothing";
  auto [identity, tokens] = storedAuthItem();
  EXPECT_EQ(identity, R"({"iccid":"89014103211118510720","imsi":"310260000000001"})");
  EXPECT_NE(tokens.find("\"kAuthTokenCacheKey\""), std::string::npos) << tokens;
  EXPECT_NE(tokens.find("\"kUserAuthTokenCacheKey\""), std::string::npos) << tokens;
  // One comma separates two keys and base64 text has none, so a second comma would mean a third
  // entry in the stored value.
  EXPECT_EQ(tokens.find(",", tokens.find(",") + 1), std::string::npos) << "exactly two keys: " << tokens;
  driver()->onQueue([&] { EXPECT_EQ(driver()->fAuthToken, vemo::base64Encode(kToken)); });
  // The user's token is returned as the bytes that came in, while the driver gets the auth token
  // in base64.
  EXPECT_EQ(fCtr->copyUserAuthToken(), kUserToken);
  EXPECT_TRUE(fLogs.capture().count("Saving auth info: ") >= 1u);
  EXPECT_TRUE(fLogs.capture().count("********") >= 1u);
  expectNoTokenInLog(fLogs.capture());
}

}  // namespace

namespace {

// The nonce comes in as hexadecimal text, goes to the driver as bytes, and is returned as
// hexadecimal in the form that was really sent, so the caller knows what the signature covers.
TEST_F(ControllerTest, ThePhoneNumberNonceCarriesTheMachineIdWhereTheProtocolAllowsIt) {
  struct Case {
    const char* protocol;
    std::vector<uint8_t> machineId;
    const char* returned;
    const char* sent;  // base64 of the bytes
    const char* line;
  };
  // "0a0b" is the two bytes 0x0a and 0x0b. With protocol 3 the machine id 1, 2 is appended, giving
  // "0a0b0102". With protocol 2, or when no machine id can be read, the nonce goes out unchanged
  // and the request is still made.
  const Case cases[] = {
      {"2", {1, 2}, "0a0b", "Cgs=", "Entitlements protocol does not support Machine ID in PNR"},
      {"3", {1, 2}, "0a0b0102", "CgsBAg==", "Appended Machine ID to nonce: original 0a0b, final 0a0b0102"},
      {"3", {}, "0a0b", "Cgs=", "Failed to retrieve Machine ID"},
  };
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":1})");
  start();
  for (const Case& c : cases) {
    // The version changes without a reset, so the protocol rule is read from the bundle at the
    // time of each request.
    config(std::string(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":1,"ProtocolVersion":")") +
           c.protocol + "\"}");
    setDeviceMachineIdForTesting(c.machineId);
    driver()->record.clear();
    fLogs.capture().clear();
    EXPECT_EQ(fCtr->getPhoneNumber("0a0b"), c.returned) << c.line;
    settle();
    EXPECT_TRUE(logged(c.line)) << c.line;
    EXPECT_TRUE(logged("Sending Phone Number entitlement request to driver"));
    EXPECT_EQ(driver()->record.calls(), std::vector<std::string>{std::string("getPhoneNumber ") + c.sent});
  }
  setDeviceMachineIdForTesting({});
  // Not hex: nothing is sent.
  driver()->record.clear();
  // An odd number of digits and letters outside the hexadecimal range: both give an empty string,
  // and the driver is not called.
  EXPECT_EQ(fCtr->getPhoneNumber("0a0"), "");
  EXPECT_EQ(fCtr->getPhoneNumber("zz"), "");
  settle();
  EXPECT_TRUE(driver()->record.calls().empty());

  // Without the entitlement the stored number stays.
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  onQueue([&] {
    // The supported set is read at a reset, so this is needed before the request can be refused.
    fCtr->reset(false, kSelfInitiated);
    fCtr->storePnrSignature_sync(PhoneNumberInfo{"+15550003", "c2ln", "1", ""});
  });
  settle();
  driver()->record.clear();
  // The return value is not looked at; what matters here is that the driver gets no call.
  fCtr->getPhoneNumber("0a0b");
  settle();
  EXPECT_TRUE(logged("Carrier does not support Phone Number entitlement"));
  EXPECT_TRUE(driver()->record.calls().empty()) << ::testing::PrintToString(driver()->record.calls());
}

// Each request has its own answer event, and a caller waiting on it must get one even if there is
// no driver to pass the request to.
TEST_F(ControllerTest, RequestsWithoutADriverAreAnsweredAtOnceAsCanceled) {
  // 384 is 128 + 256, VoWiFi and Keswold. Both are named in the bundle, but without an address no
  // driver is made.
  config(R"({"SupportedEntitlements":384})");
  start();
  // Every event is put down as one line with its cause and the size of its contents, so that a
  // single comparison covers which events came, in which order, and that none came twice.
  std::vector<std::string> fired;
  std::vector<event::Connection> connections = {
      event::get_provisioning_update.connect([&](EventCause cause, std::shared_ptr<const GetProvisioningResults> r) {
        fired.push_back(std::string("get_provisioning_update ") + asString(cause) + " " +
                        std::to_string(r && r->records ? r->records->size() : 0));
      }),
      event::registered_location_status_update.connect([&](EventCause cause, std::shared_ptr<const GetPSASResult> r) {
        fired.push_back(std::string("registered_location_status_update ") + asString(cause) +
                        (r ? " result" : " null"));
      }),
      event::enable_push_notification_result.connect([&](EventCause cause, const EnablePushNotificationResult& r) {
        fired.push_back(std::string("enable_push_notification_result ") + asString(cause) + " " +
                        std::to_string(r.request.size()));
      }),
      event::set_keswold_provisioning_update.connect(
          [&](EventCause cause, std::shared_ptr<const SetProvisioningResults> r) {
            fired.push_back(std::string("set_keswold_provisioning_update ") + asString(cause) + " " +
                            std::to_string(r && r->certificates ? r->certificates->size() : 0));
          }),
  };
  // Two types are asked for and both come back in the canceled answer, so the caller can match the
  // records to its request.
  fCtr->getProvisioning(setOf({kEntitlementVoWiFi, kEntitlementKeswold}));
  fCtr->getRegisteredLocationStatus(RegisteredLocationStatusRequest(), setOf({kEntitlementKeswold}));
  PushTokenChange change;
  change.type = kEntitlementVoWiFi;
  fCtr->enablePushNotification({change});
  fCtr->setProvisioning(SetProvisioningRequest{{kEntitlementKeswold, SetProvisioningEntry()}});
  fCtr->getPhoneNumber("0a0b");
  settle();
  for (auto& c : connections) c.disconnect();
  EXPECT_EQ(fired, (std::vector<std::string>{"get_provisioning_update RequestCanceled 2",
                                             "registered_location_status_update RequestCanceled result",
                                             "enable_push_notification_result RequestCanceled 1",
                                             "set_keswold_provisioning_update RequestCanceled 1"}));
  size_t errors = 0;
  // Four of the five requests log this error. The phone number request has no answer event and
  // logs "Invalid driver" instead.
  for (const auto& l : fLogs.capture().linesOf("ent.ctr")) errors += l.level == 80 && l.text == "no driver";
  EXPECT_EQ(errors, 4u);
  EXPECT_TRUE(logged("Invalid driver"));
  // A plain getter without a driver gives an empty string and no error line.
  EXPECT_EQ(fCtr->getSubscriberId(), "");
}

TEST_F(ControllerTest, OnlyTheRelayEntitlementGoesToTheDriverForProvisioning) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":384})");
  start();
  std::vector<std::string> answered;
  // Notes the cause and type of each record; an answer holding both types would show as two
  // entries.
  event::Connection c =
      event::get_provisioning_update.connect([&](EventCause cause, std::shared_ptr<const GetProvisioningResults> r) {
        for (const auto& [type, record] : *r->records) {
          answered.push_back(std::string(asString(cause)) + " " + asString(type));
        }
      });
  driver()->record.clear();
  // The request is split: VoWiFi is answered at once as canceled and Keswold goes on to the
  // driver. The recording driver gives no answer of its own, so one record is all that arrives.
  fCtr->getProvisioning(setOf({kEntitlementVoWiFi, kEntitlementKeswold}));
  settle();
  c.disconnect();
  EXPECT_TRUE(logged("Ignoring VoWiFi entitlement for 'get provisioning'"));
  EXPECT_EQ(driver()->record.calls(), std::vector<std::string>{"getProvisioning [Keswold, ]"});
  EXPECT_EQ(answered, std::vector<std::string>{"RequestCanceled VoWiFi"});
}

}  // namespace

namespace {

TEST_F(ControllerTest, AccountQueriesGoToTheDriverOrAnswerNotSupported) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  driver()->record.clear();
  fSink.clear();
  // The argument picks the kind of account query: 0 goes to the driver, 2 has no query behind it
  // and is answered to the clients as not supported.
  fCtr->getSubscriptionAndUsageStatus(0);
  fCtr->getSubscriptionAndUsageStatus(2);
  settle();
  EXPECT_EQ(countLogged("Querying subscription, usage status"), 1u);
  EXPECT_EQ(driver()->record.calls(), std::vector<std::string>{"getSubscriptionAndUsageStatus"});
  EXPECT_TRUE(logged("Subscription and usage status query is not supported"));
  std::vector<std::string> sent;
  for (const auto& e : fSink.events()) {
    if (e.event == kHvEventCarrierAccountInfoAvailable) sent.push_back(vemo::toJson(e.data));
  }
  // The expected answer comes from the same function the controller's side offers for it, so this
  // test checks that it is sent once and not what it contains.
  auto expected = copyAccountInfoNotSupported();
  EXPECT_EQ(sent, std::vector<std::string>{vemo::toJson(hvu::ts_to_vemo(expected.get()))});
}

// One answer from the driver has three effects: it is kept for later callers, sent as a client
// event, and handed to the callbacks that were waiting.
TEST_F(ControllerTest, AnAccountAnswerIsKeptSentAndHandedToEachWaitingCallerOnItsQueue) {
  wdtest::SimRadioModule::installed().setSim(std::make_shared<TokenSim>());
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":2})");
  start();
  fSink.clear();
  // The callback must run on the queue its caller named and not on the controller's, so it gets a
  // queue of its own that it can recognize.
  dispatch::QueueRef callerQueue = dispatch::createSerialQueue("test.account.caller");
  dispatch::Semaphore called;
  bool onCallerQueue = false;
  // Starts at a value that no answer uses, so a callback that never ran cannot look like a failed
  // one.
  int successSeen = -1;
  // The results are written before the signal and read after the wait, which is what makes them
  // visible to the test thread.
  fCtr->addAccountInfoCallback(callerQueue, [&](std::shared_ptr<const SubscriptionAndUsageStatus> record, int success) {
    onCallerQueue = record != nullptr && callerQueue->isCurrent();
    successSeen = success;
    called.signal();
  });
  SubscriptionAndUsageStatus status;
  status.fDataPlanDescription = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString("Unlimited"));
  driver()->answer([status](BaseCommandDriver::ICommandDriverClient& c) {
    c.handleSubscriptionAndUsageStatusResponse(status, 1);
  });
  // Asserted with a time limit: without a call there is nothing to compare, and the test must not
  // hang.
  ASSERT_TRUE(called.wait(dispatch::Time::after(std::chrono::seconds(30))));
  EXPECT_TRUE(onCallerQueue);
  EXPECT_EQ(successSeen, 1);
  EXPECT_TRUE(logged("callbacks size 1"));
  ASSERT_TRUE(fCtr->copyAccountInfo());
  std::vector<std::string> sent;
  for (const auto& e : fSink.events()) {
    if (e.event == kHvEventCarrierAccountInfoAvailable) sent.push_back(vemo::toJson(e.data));
  }
  // The ICCID is the one TokenSim answers with, so the dictionary sent has to name the SIM that is
  // in use.
  auto expected = copyAccountInfoDictionary(status, "89014103211118510720");
  EXPECT_EQ(sent, std::vector<std::string>{vemo::toJson(hvu::ts_to_vemo(expected.get()))});
}

}  // namespace

namespace {

// Each row shows the name, whether the handler gives a reply, and the permission as the number
// sent over the wire. The order of registration is compared as well.
TEST_F(ControllerTest, TheEightClientRequestsAreRegisteredWithTheirKindsAndPermissions) {
  wdtest::FakeRequestHandlerRegistry registry;
  installCarrierEntitlementsHandlers(registry);
  std::vector<std::string> rows;
  for (const auto& e : registry.entries()) {
    rows.push_back(e.name + (e.withReply ? " reply " : " plain ") + std::to_string(toWire(e.permission)));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "kCarrierEntitlementsQueryEntitlements plain 3",
                      "kCarrierEntitlementsRefreshUserAuthToken reply 17",
                      // The user's token needs the refresh's permission, not a public one.
                      "kCarrierEntitlementsGetUserAuthToken reply 17",
                      "kCarrierEntitlementsGetEntitlements reply 3",
                      "kCarrierQueryAccountInfo plain 3",
                      "kCarrierGetCurrentAccountInfo reply 3",
                      "kCarrierEntitlementsUpdatePushToken plain 14",
                      "kCarrierEntitlementsGetPhoneNumberSignature reply 3",
                  }));
}

// Calls the registered handlers directly, as the request server would, and follows each into the
// controller and back.
TEST_F(ControllerTest, ClientRequestsReachTheCellularController) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  wdtest::FakeRequestHandlerRegistry registry;
  installCarrierEntitlementsHandlers(registry);
  // Returns a copy of the entry. An unknown name is reported as a failure and the first entry is
  // returned, so the function has something to give back.
  auto find = [&](const std::string& name) {
    for (const auto& e : registry.entries()) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << name;
    return registry.entries().front();
  };
  auto request = [](const char* json) { return vemo::dict(vemo::fromJson(json)); };
  driver()->record.clear();

  // A string where the array belongs: nothing.
  find("kCarrierEntitlementsQueryEntitlements").plain(request(R"({"kCarrierEntitlementsEntitlements":"x"})"));
  settle();
  EXPECT_TRUE(driver()->record.calls().empty());

  // Refresh: the reply leaves the request server and is completed on the controller's queue.
  vemo::dict reply;
  vemo::dict kept = reply;
  // The reply is completed later on another queue. The handler takes it over and leaves the
  // caller's variable null; kept refers to the same dictionary and shows what was put in.
  find("kCarrierEntitlementsRefreshUserAuthToken").withReply(request("{}"), reply);
  EXPECT_TRUE(reply.isNull());
  settle();
  EXPECT_EQ(vemo::toJson(kept), R"({"kCarrierEntitlementsRefreshUserAuthToken":true})");

  vemo::dict tokenReply;
  find("kCarrierEntitlementsGetUserAuthToken").withReply(request("{}"), tokenReply);
  // With no token stored, the key is present with a null value, so a client can tell "no token"
  // from a reply that was never filled.
  EXPECT_EQ(vemo::toJson(tokenReply), R"({"kCarrierEntitlementsGetUserAuthToken":null})");

  vemo::dict accountReply;
  find("kCarrierGetCurrentAccountInfo").withReply(request("{}"), accountReply);
  // No account answer has been received yet, and the reply says so with a status of 0 and nothing
  // else.
  EXPECT_EQ(vemo::toJson(accountReply), R"({"kCarrierAccountInfoStatus":0})");

  vemo::dict entitlementsReply;
  find("kCarrierEntitlementsGetEntitlements").withReply(request("{}"), entitlementsReply);
  EXPECT_EQ(vemo::toJson(entitlementsReply),
            R"({"kCarrierEntitlementResults":{"kHvCarrierEntitlementKeyVoWiFi":"kHvCarrierEntitlementResultUnknown"}})");

  driver()->record.clear();
  // The query type should be a number. "2" as a string is not converted: it counts as 0, the kind
  // the driver can answer.
  find("kCarrierQueryAccountInfo").plain(request(R"({"kCarrierAccountInfoQueryTypes":"2"})"));
  settle();
  EXPECT_EQ(driver()->record.count("getSubscriptionAndUsageStatus"), 1u) << "a string counts as 0";

  // The signature: the first ask starts the load, the next answers.
  onQueue([&] { fCtr->storePnrSignature_sync(PhoneNumberInfo{"+15550001", "c2ln", "1", ""}); });
  // After the clearing, the item is written straight to the store. The record is then stored but
  // not in memory, the state in which the first ask has to start a load.
  onQueue([&] { fCtr->clearCachedPnrSignature_sync(); });
  ASSERT_TRUE(serializePnrSignature(TSSTR("kSignatureCacheKey"),
                                    hvu::ts::TsDictionarySharedRef::adopt(
                                        copyPnrSignatureDictionary(PhoneNumberInfo{"", "c2ln", "1", ""}))
                                        .get()));
  vemo::dict first;
  find("kCarrierEntitlementsGetPhoneNumberSignature").withReply(request("{}"), first);
  // An empty reply means "not yet": the client is not kept waiting for the store and has to ask
  // again.
  EXPECT_EQ(vemo::toJson(first), "{}");
  settle();
  vemo::dict second;
  find("kCarrierEntitlementsGetPhoneNumberSignature").withReply(request("{}"), second);
  EXPECT_EQ(vemo::toJson(second),
            R"({"kCarrierPhoneNumberSignatureInfo":{"kCarrierPhoneNumberSignature":"c2ln",)"
            R"("kCarrierPhoneNumberSignatureVersion":"1"}})");
}

TEST_F(ControllerTest, ARefreshWithNothingToQueryRepliesFalse) {
  // 2 is bit 1 alone, a type that is not part of the common query, so a refresh finds nothing to
  // send.
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":2})");
  start();
  wdtest::FakeRequestHandlerRegistry registry;
  installCarrierEntitlementsHandlers(registry);
  for (const auto& e : registry.entries()) {
    if (e.name != "kCarrierEntitlementsRefreshUserAuthToken") continue;
    vemo::dict reply;
    // A second reference to the same dictionary, since the handler takes the reply with it and
    // fills it in on the controller's queue.
    vemo::dict kept = reply;
    e.withReply(vemo::dict(), reply);
    settle();
    // False and not silence: the reply is completed even when no query starts, so the client does
    // not wait for an answer that cannot come.
    EXPECT_EQ(vemo::toJson(kept), R"({"kCarrierEntitlementsRefreshUserAuthToken":false})");
  }
}

}  // namespace

namespace {

// Callers on other threads must get a snapshot without waiting for the controller's queue. The
// load that a snapshot asks for is posted, and one that is already pending serves later snapshots
// too.
TEST_F(ControllerTest, SnapshotsAnswerAtOnceWhileTheQueueIsBusyAndPostOneCacheLoad) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  // Leaves nothing in the cache, so a snapshot has a reason to ask for a load and the load will
  // report that there is none.
  onQueue([&] { fCtr->clearCachedEntitlements_sync(); });
  fLogs.capture().clear();
  dispatch::Semaphore entered, release;
  // Occupies the queue until the test releases it. The time limit lets the queue go on even if the
  // test stops before that.
  fCtr->getQueue()->async([&] {
    entered.signal();
    release.wait(dispatch::Time::after(std::chrono::seconds(30)));
  });
  // Only after this is the queue known to be held; before it, the snapshots could run while the
  // queue is still free.
  ASSERT_TRUE(entered.wait(dispatch::Time::after(std::chrono::seconds(30))));
  for (int i = 0; i < 3; ++i) {
    CarrierEntitlementsController::Snapshot snapshot = fCtr->getEntitlementResults();
    EXPECT_EQ(snapshot.cached, setOf({kEntitlementVoWiFi}));
  }
  // Neither the success nor the failure line of a load is there yet, so the answers came from what
  // was already in memory.
  EXPECT_EQ(fLogs.capture().count("cached entitlements ALL"), 0u) << "nothing ran on the busy queue";
  // Released before settle(), which waits on this same queue.
  release.signal();
  settle();
  // The three snapshots shared one pending load.
  EXPECT_EQ(fLogs.capture().count("Unable to retrieve cached entitlements ALL"), 1u);

  // The clients' dictionary answers at once too (its check waits for the queue).
  dispatch::Semaphore busy, free;
  // The queue is held a second time for the clients' dictionary, which posts a check as well and
  // must not wait for it.
  fCtr->getQueue()->async([&] {
    busy.signal();
    free.wait(dispatch::Time::after(std::chrono::seconds(30)));
  });
  ASSERT_TRUE(busy.wait(dispatch::Time::after(std::chrono::seconds(30))));
  EXPECT_EQ(vemo::toJson(hvu::ts_to_vemo(fCtr->getEntitlements().get())),
            R"({"kHvCarrierEntitlementKeyVoWiFi":"kHvCarrierEntitlementResultUnknown"})");
  free.signal();
  settle();
}

TEST_F(ControllerTest, AStoreThatCannotAnswerYetLeavesTheCachedTypesUnknown) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  onQueue([&] {
    fCtr->mutableResults().setResult(kEntitlementVoWiFi, kEntitlementResultAllowed);
    fCtr->saveCachedEntitlements_sync();
    // Memory is emptied after the save, so only the store could still supply the result.
    fCtr->mutableResults().clear();
  });
  storeOpenToOthers(fRoot, true);
  onQueue([&] {
    // Being unable to read must count as "not loaded"; the stored item is still there and can be
    // read once the store answers.
    EXPECT_FALSE(fCtr->loadCachedEntitlements_sync());
  });
  storeOpenToOthers(fRoot, false);
  EXPECT_TRUE(logged("Unable to retrieve cached entitlements ALL"));
}

}  // namespace

namespace {

TEST_F(ControllerTest, TheRelayReportsNoSetsAndFiresItsOwnEvent) {
  // Keeps the union of the three sets of each event; an empty union means that all three were
  // empty.
  std::vector<EntitlementTypeSet> sets;
  event::Connection c = event::entitlement_changed_kw.connect(
      [&](EntitlementTypeSet q, EntitlementTypeSet ca, EntitlementTypeSet n, EntitlementResults) {
        sets.push_back(q | ca | n);
      });
  // The relay is used without start(), so the fixture has no cellular controller in this test.
  auto relay = CarrierEntitlementsControllerKeswold::getInstance();
  for (int i = 0; i < 3; ++i) relay->getQueue()->sync([] {});
  c.disconnect();
  CarrierEntitlementsController::Snapshot snapshot = relay->getEntitlementResults();
  EXPECT_TRUE(snapshot.queried.none());
  EXPECT_TRUE(snapshot.cached.none());
  EXPECT_TRUE(snapshot.notSupported.none());
  // Once at the driverless reset and again when the invalidation adds the kept (Unknown) types.
  ASSERT_FALSE(sets.empty());
  for (const EntitlementTypeSet& s : sets) EXPECT_TRUE(s.none());
  std::lock_guard<std::mutex> held(fLock);
  EXPECT_TRUE(fChanges.empty()) << "the plain event is the cellular one's";
}

}  // namespace

namespace {

// The log tells apart which tokens were there when the details were cleared, and that is decided
// by what the store holds at the time.
TEST_F(ControllerTest, ClearingTheAuthDetailsSaysWhatWasStored) {
  wdtest::SimRadioModule::installed().setSim(std::make_shared<TokenSim>());
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  // Stored through the normal answer path, with a SIM present, so both tokens are there to be
  // cleared.
  driver()->answer([](BaseCommandDriver::ICommandDriverClient& client) {
    client.handleAuthenticationResponse(kToken, kUserToken, std::nullopt);
  });
  settle();
  ASSERT_NE(storedAuthItem().first, "none");
  fLogs.capture().clear();
  // An answer without a token clears the stored one.
  driver()->answer([](BaseCommandDriver::ICommandDriverClient& client) {
    client.handleAuthenticationResponse(std::nullopt, std::nullopt, std::nullopt);
  });
  settle();
  EXPECT_TRUE(logged("Clearing auth details from key chain"));
  EXPECT_TRUE(logged("There is an auth token currently, clearing it off"));
  EXPECT_TRUE(logged("There is a user auth token currently, clearing it off"));
  // The third line belongs to the case where nothing was stored; it must not appear together with
  // the other two.
  EXPECT_FALSE(logged("No previous auth info, clearing everything"));
  EXPECT_EQ(storedAuthItem().first, "none");
  fLogs.capture().clear();
  // A second clearing in a row finds nothing. It is allowed and says so, with no line about a
  // token.
  onQueue([&] { fCtr->clearAuthDetails_sync(); });
  EXPECT_TRUE(logged("No previous auth info, clearing everything"));
  EXPECT_FALSE(logged("There is an auth token currently, clearing it off"));
  expectNoTokenInLog(fLogs.capture());
}

// An empty identifier makes each call want a fetch. Calls that come while one is pending must
// share it, or a caller that polls would fill the queue.
TEST_F(ControllerTest, AUniqueIdFetchIsStartedOnceWhileOneIsPending) {
  // The store cannot answer yet: every fetch says so and leaves the identifier empty.
  storeOpenToOthers(fRoot, true);
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  const std::string waiting = "Need to wait for Real Unique ID";
  // The start has fetches of its own, so later counts are compared with this number and not with
  // fixed ones.
  const size_t before = countLogged(waiting);
  ASSERT_GE(before, 1u);
  // Hold the queue so the first fetch stays pending.
  std::mutex gate;
  // The mutex is held by the test before the work below is posted, so that work blocks the queue
  // as soon as it runs.
  std::unique_lock<std::mutex> held(gate);
  std::atomic<bool> holding{false};
  // The flag tells the test that the queue is really held; the calls made after it can only post
  // their fetch and not see it done.
  fCtr->getQueue()->async([&] {
    holding = true;
    std::lock_guard<std::mutex> wait(gate);
  });
  while (!holding) std::this_thread::yield();
  EXPECT_EQ(fCtr->getUniqueId(), "");
  EXPECT_EQ(fCtr->getUniqueId(), "");
  // Must come before settle(), which would otherwise wait for work that is itself waiting for this
  // mutex.
  held.unlock();
  settle();
  EXPECT_EQ(countLogged(waiting), before + 1) << "one fetch for both calls";
  // Once it ran, the next call starts another.
  EXPECT_EQ(fCtr->getUniqueId(), "");
  // The fetch has to run before it is counted. This one is new, because the pending mark was taken
  // back when the shared one finished.
  settle();
  EXPECT_EQ(countLogged(waiting), before + 2);
  driver()->onQueue([&] { EXPECT_EQ(driver()->fUniqueId, ""); });
  // Gives the folder its normal permissions back, so that what follows finds a store that answers.
  storeOpenToOthers(fRoot, false);
}

}  // namespace

namespace {

// What the voicemail store keeps under `name`; "none" when nothing.
std::string keptVoicemail(const std::string& name) {
  WdHelperRef mobile = WdMobileHelperCreate();
  // Without a connection to the helper nothing can have been kept, which is the same answer as an
  // empty store.
  if (!mobile) return "none";
  auto key = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(name));
  TsStringRef token = nullptr;
  WdHelperResult r = WdMobileHelperCopyVoicemailToken(mobile.get(), key.get(), &token);
  // Adopted before the result is checked, so a token handed over together with a failure is
  // released as well.
  auto held = hvu::ts::TsStringSharedRef::adopt(token);
  if (!WdHelperSucceeded(r) || !held) return "none";
  return std::string(TsStringGetView(held.get()));
}

// The same push twice, first with no helper process and then with one. Of the two kinds in it,
// only the known one may reach the store or the log.
TEST_F(ControllerTest, VoicemailPushesGoToTheStoreAndARefusalIsLogged) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  // No helper keeps the notifications yet: the store refuses.
  fCtr->handleVoicemailPushNotification({kVVMState, kVVMNotificationUnknown}, 100, false);
  settle();
  // Counted with the level, so that exactly one warning appears for a push that named two kinds.
  size_t refusals = 0;
  for (const auto& l : fLogs.capture().linesOf("ent.ctr")) {
    refusals += l.level == 70 && l.text == "Failed to process VM notification STATE";
  }
  EXPECT_EQ(refusals, 1u) << "one line, for STATE only";

  ts::testing::resetPreferencesCache();
  // The helper works under the same temporary root and needs the preferences folder to be there.
  std::filesystem::create_directories(fRoot("/var/mobile/Library/Preferences"));
  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--log-file", fRoot("/helper.log")});
  // The helper has to be up before the push is handled, or the second half would repeat the
  // refusal of the first.
  ASSERT_TRUE(helper.ready());
  fLogs.capture().clear();
  fCtr->handleVoicemailPushNotification({kVVMState, kVVMNotificationUnknown}, 200, true);
  settle();
  // The timestamp passed with the second push is part of the kept text, so this cannot be left
  // over from the first push, which used 100.
  EXPECT_EQ(keptVoicemail("STATE"), "STATE?_timestamp=200");
  EXPECT_FALSE(logged("Failed to process VM notification STATE"));
  // The unknown kind is looked up by the short name it has and must not have been stored under
  // that either.
  EXPECT_EQ(keptVoicemail(getVVMNotificationShortName(kVVMNotificationUnknown)), "none");
}

}  // namespace

namespace {

// Covers where the drivers' identifier comes from: the IMEI is published by another module through
// the REST server, observed by the controller, and handed to both drivers.
TEST_F(ControllerTest, OnCellTheImeiPublishedOverRestIsTheUniqueIdBothDriversGet) {
  getProductConfiguration().fMultiSimInstances = true;
  std::shared_ptr<WdRestServer> server = WdRestServer::getInstance();
  // The server is started on its own queue and the call waits for it, so the publisher below finds
  // an endpoint to connect to.
  server->executeSync([&] { server->start_sync(); });
  hvu::RestModule publisher{dispatch::createSerialQueue("test.publisher"), "publisher"};
  ASSERT_TRUE(publisher.connect(WdRestServer::getEndpoint()));
  const std::string imei = "356938035643809";
  // Published before the controller starts, so the value must also reach an observer that arrives
  // late.
  publisher.setProperty(rest::paths::kImei, vemo::makeString(imei));
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  // The observed value reaches the controller on its own time; each empty answer fetches again.
  std::string id;
  // Two things run at their own pace here, the observation and the fetch, so the test polls up to
  // a limit instead of counting on a fixed number of passes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (id.empty() && std::chrono::steady_clock::now() < until) {
    id = fCtr->getUniqueId();
    settle();
  }
  EXPECT_EQ(id, imei);
  EXPECT_TRUE(logged("Unique ID from BB is " + imei));
  std::string label, real;
  // The identifier the controller makes for itself is still stored under its key; the IMEI is used
  // in its place and does not overwrite it.
  ASSERT_EQ(readKeychainCacheString(TSSTR("kEntitlementsUniqueIDCacheKey"), label, real), 0);
  driver()->onQueue([&] { EXPECT_EQ(driver()->fUniqueId, imei); });
  EXPECT_EQ(fCtr->getUniqueId(), imei) << "kept once known";

  // The second SIM's driver gets it too.
  wdtest::FakeCarrierSettings second("com.vorlane.carrier_2");
  second.set("CarrierEntitlements", plist(R"({"ServerAddress":"https://e.example/2"})"));
  TwoBundles both;
  both.a = &fCarrier;
  both.b = &second;
  bindCarrierSettings(&both);
  // The event makes the controller look at the second bundle, which has an address by now, and
  // create the second driver.
  event::secondary_carrier_bundle_setup(kBundleChangeTypeInitialSetUp, {}, BundleTechnologyType{});
  settle();
  auto secondary = driver(1);
  ASSERT_TRUE(secondary);
  ASSERT_TRUE(secondary->record.waitFor("reset_sync 2"));
  // The identifier is known before this reset, so after it the second driver must hold it as well.
  onQueue([&] { fCtr->reset(false, kSelfInitiated); });
  secondary->onQueue([&] { EXPECT_EQ(secondary->fUniqueId, imei); });
  // The look-up bound for this test is made of locals, so the fixture's takes its place before
  // they are destroyed.
  bindCarrierSettings(&fCarrier);
}

}  // namespace

namespace {

// These two environment variables turn the test below into its own second process. The first gives
// the root to use, the second the identifier that must be found there.
constexpr const char* kRestartRoot = "WD_ENTITLEMENTS_RESTART_ROOT";
constexpr const char* kRestartId = "WD_ENTITLEMENTS_RESTART_ID";

// A restart is tested with a real second process: the first run makes the identifier, then starts
// the same program with a filter for this one test, and the child has to find what is stored.
TEST_F(ControllerTest, AfterARestartTheStoredUniqueIdIsFoundNotMadeAgain) {
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  // The variable is set only by the parent below, so its presence tells that this is the child.
  if (const char* root = std::getenv(kRestartRoot)) {
    // The restarted process, on the first one's root.
    plat::setRootForTesting(root);
    start();
    // The identifier follows the words without a space, and the comparison has to match that
    // exactly.
    EXPECT_TRUE(logged(std::string("Found Real Unique ID") + std::getenv(kRestartId)));
    EXPECT_EQ(fLogs.capture().count("Generated new Real Unique ID"), 0u);
    // The child's own root is put back before the fixture cleans up, so that the cleanup does not
    // work on the parent's files.
    plat::setRootForTesting(fRoot.path());
    return;
  }
  start();
  std::string label, stored;
  ASSERT_EQ(readKeychainCacheString(TSSTR("kEntitlementsUniqueIDCacheKey"), label, stored), 0);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char exe[PATH_MAX] = {};
  // readlink() does not end the text with a zero byte; the array starts zeroed and the last byte
  // is kept free for that purpose.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  // Goes through env, which sets the two variables for the child alone and leaves this process's
  // environment as it is. The filter is built from the running test's own names, so renaming the
  // test does not break it.
  wdtest::ChildProcess child({"/usr/bin/env", std::string(kRestartRoot) + "=" + fRoot.path(),
                              std::string(kRestartId) + "=" + stored, exe,
                              std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                             {.captureStderr = true});
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  // An exit code of 0 is not enough, since a filter that matches no test ends with 0 too. The
  // summary line proves that one test really ran.
  EXPECT_NE(child.output().find("[  PASSED  ] 1 test."), std::string::npos) << child.output();
}

}  // namespace

namespace {

// Both drivers have to follow the SIM mode and the SIM list, because the mode decides which of
// them stands for the SIM in use.
TEST_F(ControllerTest, TheSimModeAndSimsPublishedOverRestReachBothDrivers) {
  getProductConfiguration().fMultiSimInstances = true;
  std::shared_ptr<WdRestServer> server = WdRestServer::getInstance();
  server->executeSync([&] { server->start_sync(); });
  hvu::RestModule publisher{dispatch::createSerialQueue("test.publisher"), "publisher"};
  ASSERT_TRUE(publisher.connect(WdRestServer::getEndpoint()));
  wdtest::FakeCarrierSettings second("com.vorlane.carrier_2");
  second.set("CarrierEntitlements", plist(R"({"ServerAddress":"https://e.example/2"})"));
  TwoBundles both;
  both.a = &fCarrier;
  both.b = &second;
  bindCarrierSettings(&both);
  config(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":128})");
  start();
  event::secondary_carrier_bundle_setup(kBundleChangeTypeInitialSetUp, {}, BundleTechnologyType{});
  settle();
  auto primary = driver(0);
  auto secondary = driver(1);
  // The loop below uses both pointers, so the test stops here if either driver was not made.
  ASSERT_TRUE(primary && secondary);

  // The two values are published separately, and each has its own call to the drivers, so both
  // calls are waited for on each driver.
  publisher.setProperty("/wd/props/rs_mode", vemo::fromJson("2"));
  publisher.setProperty("/wd/props/sims", vemo::fromJson(R"([{"id":"1","state":6,"imsi":"001010123456789"}])"));
  for (const auto& d : {primary, secondary}) {
    EXPECT_TRUE(d->record.waitFor("radioModeChanged 2"));
    EXPECT_TRUE(d->record.waitFor("simStateChanged"));
  }
  EXPECT_TRUE(fLogs.capture().waitFor("SIM mode update to: "));
  // In mode 2 the second SIM's driver answers the account query.
  primary->record.clear();
  fCtr->getSubscriptionAndUsageStatus(0);
  settle();
  // Waiting for the second driver first means the request has been handed out by the time the
  // first driver's record is checked for none.
  EXPECT_TRUE(secondary->record.waitFor("getSubscriptionAndUsageStatus"));
  // Read on the first driver's queue, after whatever may still have been waiting there.
  primary->onQueue([&] { EXPECT_EQ(primary->record.count("getSubscriptionAndUsageStatus"), 0u); });
  bindCarrierSettings(&fCarrier);
}

}  // namespace

namespace {

// Stands outside the fixture because it needs no controller. The client holds its controller
// weakly, so an answer arriving late finds nobody and has to end there.
TEST(ControllerGone, ADriverAnswerAfterTheControllerIsGoneIsDropped) {
  using Client = BaseCommandDriver::CommandDriverClient<CarrierEntitlementsController>;
  using How = std::function<void(BaseCommandDriver::ICommandDriverClient&)>;
  // One entry for each kind of answer, with null or empty contents where possible: a handler that
  // looked at them before checking for its controller would fail here.
  const How answers[] = {
      [](auto& c) { c.handleEntitlementQueryResponse(EntitlementResults()); },
      [](auto& c) { c.handleSetEntitlementResponse(kRequestCanceled, nullptr); },
      [](auto& c) { c.handleGetProvisioningResponse(kRequestCanceled, nullptr); },
      [](auto& c) { c.handleSetProvisioningResponse(kRequestCanceled, nullptr); },
      [](auto& c) { c.handleRegisteredLocationStatusResponse(kRequestCanceled, nullptr); },
      [](auto& c) { c.handleEnablePushNotificationResponse(kRequestCanceled, EnablePushNotificationResult()); },
      [](auto& c) { c.handleDisablePushNotificationResponse(kRequestCanceled, DisablePushNotificationResult()); },
      [](auto& c) { c.handlePhoneNumberResponse(PhoneNumberInfo()); },
      [](auto& c) { c.handleAuthenticationResponse(kToken, kUserToken, std::nullopt); },
      [](auto& c) { c.handleSubscriptionAndUsageStatusResponse(SubscriptionAndUsageStatus(), 1); },
      [](auto& c) { c.handleUpdatePushTokenResponse(1); },
      [](auto& c) { c.handleVVMAccountStatusResponse(VVMAccountStatus()); },
  };
  // Capture and event sink are set up by hand, as there is no fixture to do it. Both stay empty if
  // the answers are dropped without a log line or a client event.
  wdtest::ScopedDefaultLogServer logs;
  wdtest::FakeClientEventSink events;
  auto driver = RecordingCommandDriver::create();
  // The controller this client was made for no longer exists.
  driver->setClient(std::make_shared<Client>(std::weak_ptr<CarrierEntitlementsController>()));
  for (const How& how : answers) driver->answer(how);
  // Waits until the driver has delivered the answers; before that, the empty lists below would
  // mean nothing.
  driver->flush();
  EXPECT_TRUE(logs.texts("ent.ctr").empty());
  EXPECT_TRUE(logs.texts("enkw.ctr").empty());
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
