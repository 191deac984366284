// The phone's phone-services object on a temporary root with the real preferences and credential
// store: its real Wi-Fi calling control and relay control (over recording transports), carrier
// settings and the IMS configuration from fakes, the real cellular entitlements controller over
// the recording driver, the fake client-event sink and the log capture.

#include "relay/PhoneServicesPrimary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Nimbrel/NimbrelStore.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/ProductConfiguration.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/entitlements/RecordingCommandDriver.h"
#include "ZIV/Modules/Nimbrel/NimbrelConfigSync.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesStorage.h"
#include "relay/WiFiCallingControl.h"

namespace {

using entitlements::EntitlementResult;
// Each test builds a primary object whose controls have their inner state opened, installs those
// controls, starts the object, and drives it through steps run on its own queue. What happened is
// then read from its state, the captured log lines, the requests recorded by the driver or the
// events in the sink. The carrier settings, the IMS configuration and the driver maker are bound
// process-wide, so the fixture unbinds them again at the end. The cellular controller and its
// driver outlive a single test, which is why requests are compared with a count taken beforehand
// and not with zero.
constexpr EntitlementResult kAllowed = entitlements::kEntitlementResultAllowed;
constexpr EntitlementResult kForbidden = entitlements::kEntitlementResultForbidden;
constexpr const char* kUpdate = "ps.prm:updateRegisteredLocationStatus";

// The IMS configuration: booleans by key.
class FakeImsConfig final : public ImsConfigLookup {
 public:
  // Binding in the constructor and unbinding in the destructor ties the process-wide lookup to
  // this object's lifetime, so no pointer to a destroyed fake stays bound.
  FakeImsConfig() { bindImsConfigLookup(this); }
  ~FakeImsConfig() override { bindImsConfigLookup(nullptr); }
  // An empty optional removes the key, which is not the same as storing false: a removed key makes
  // the lookup answer the caller's default, a stored false answers false.
  void set(const std::string& key, std::optional<bool> value) {
    std::lock_guard<std::mutex> held(fLock);
    if (value) {
      fValues[key] = *value;
    } else {
      fValues.erase(key);
    }
  }
  // The key alone, as the control asks.
  TsTypeRef copyValueAtPath(const std::vector<std::string>&, TsStringRef key, TsTypeRef defaultValue, bool,
                            bool) override {
    // The path and the flags are dropped, so a test that sets a key answers for it under whatever
    // path it is asked for.
    return copyValue(nullptr, key, defaultValue, false);
  }
  // Both ways out retain what they return, so the caller owns one reference whether it gets the
  // stored boolean or its own default back.
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef defaultValue, bool) override {
    // Tests call set from their own thread while a lookup can come from the object's queue, so the
    // map is read under the same lock that guards the writes.
    std::lock_guard<std::mutex> held(fLock);
    auto it = fValues.find(std::string(TsStringGetView(key)));
    if (it == fValues.end()) return TsRetain(defaultValue);
    return TsRetain(TsBooleanGet(it->second));
  }

 private:
  std::mutex fLock;
  std::map<std::string, bool> fValues;
};

TsTypeRef plist(const std::string& json) { return vemo::bridge(vemo::fromJson(json)); }

// Writes the control's inherited state directly, without going through the calls that normally
// change it. The setters take no lock, so the tests call them inside a step on the owner's queue.
class OpenWiFiCalling final : public WiFiCallingControl {
 public:
  // The constructor is private, which leaves this as the way to get an instance and means one is
  // held by a shared pointer from the start.
  static std::shared_ptr<OpenWiFiCalling> make(PhoneServicesControl* owner) {
    return make_shared_ptr(new OpenWiFiCalling(owner));
  }
  void set(PSDeviceStatus device, EntitlementResult result) {
    fDeviceStatus = device;
    fEntitlementResultForWiFiCalling = result;
  }
  // Serves as a marker as well as a state: a test sets it, triggers a bundle change, and sees from
  // the cleared flag that the control was refreshed.
  void setAwaitingSetEntitlement(bool on) { fAwaitingSetEntitlement = on; }

 private:
  explicit OpenWiFiCalling(PhoneServicesControl* owner) : WiFiCallingControl(owner) {}
};

// The relay control over recording transports; with `realCloud` its cloud transport is the real
// key-value channel over the store under the test's root.
class OpenRelay final : public KeswoldPrimaryControl {
 public:
  static std::shared_ptr<OpenRelay> make(PhoneServicesControl* owner, bool realCloud) {
    return make_shared_ptr(new OpenRelay(owner, realCloud));
  }
  // Replaces the relay's three channels. The settings and keys channels are recording ones in both
  // modes; only the cloud channel depends on fRealCloud.
  Transports makeTransports() override {
    Transports t;
    if (fRealCloud) {
      t.cloud = NimbrelConfigSync::create();
    } else {
      t.cloud = std::make_unique<wdtest::RecordingSync>("KVS");
    }
    auto settings = std::make_unique<wdtest::RecordingSync>("[w]");
    auto keys = std::make_unique<wdtest::RecordingSync>("[i]");
    // The raw pointers are taken before the moves below, which leave the local unique pointers
    // empty. From then on the returned Transports owns the objects and these pointers merely
    // observe them.
    settingsSync = settings.get();
    keysSync = keys.get();
    t.settings = std::move(settings);
    t.keys = std::move(keys);
    return t;
  }
  // Sets the result without an entitlement update, so a test can pair it freely with a service
  // status. A later refresh may work out its own values, so tests refresh first and call this
  // afterwards.
  void setEntitlementResult(EntitlementResult r) { fEntitlementResultForKeswold = r; }
  void setServiceStatus(PSServiceStatus s) { fServiceStatus = s; }

  // Owned by the channels, which live as long as the control.
  wdtest::RecordingSync* settingsSync = nullptr;
  wdtest::RecordingSync* keysSync = nullptr;

 private:
  OpenRelay(PhoneServicesControl* owner, bool realCloud)
      : KeswoldPrimaryControl(owner->getQueue(), owner), fRealCloud(realCloud) {}
  // Initialised after the base class, so makeTransports can rely on it only once construction has
  // got past the base. A virtual call from the base constructor would not reach the override in
  // any case.
  const bool fRealCloud;
};

// The primary with its account-status members opened.
class OpenPrimary final : public PhoneServicesPrimary {
 public:
  // The base is told to go without controls, and the opened ones are made here instead. They take
  // `this` as owner, and the relay asks it for its queue at once, which works because the base
  // part is already constructed. Without controls both pointers stay null.
  OpenPrimary(bool withControls, bool realCloud) : PhoneServicesPrimary("Phone14,2", WithoutControls{}) {
    if (!withControls) return;
    wfc = OpenWiFiCalling::make(this);
    relay = OpenRelay::make(this, realCloud);
  }
  // Hands the controls to the base as a separate step, since the constructor only makes them. It
  // has to come before init_sync, which starts them; null pointers are passed on when the object
  // was made without controls.
  void install() { installControlsForTesting(wfc, relay); }
  // Replaces the whole account status by one that carries just this name, so afterwards a status
  // is held and its name can be compared with an incoming IMPI.
  void setSipUserName(const std::string& name) {
    E911AddressInfo r;
    r.fSipUserName = name;
    fAddr911Status = r;
  }
  // Raises or clears the flag without sending a request, so a test can pretend that one is under
  // way or forget one that an earlier refresh left behind.
  void setAwaiting(bool on) { fAwaitingGetPSAS = on; }
  // A count above zero lets a request through although Wi-Fi calling is not allowed, and pairs it
  // with an entitlement query; the gate table uses 2 for this.
  void setRetries(uint32_t n) { fInProgressRetries = n; }
  void setDisplay(const std::string& name) { fDisplayName = name; }
  void setShuttingDown(bool on) { fShuttingDown = on; }

  // The same objects the base works with after install, so a change made through these pointers is
  // what the primary sees.
  std::shared_ptr<OpenWiFiCalling> wfc;
  std::shared_ptr<OpenRelay> relay;
};

// Just the IMPI varies between callers. The fixed domain and the two IMPU entries reappear in the
// dump test, where ims("i") must print as "{impi:i domain:d impu:a b }".
std::shared_ptr<subscriber::t_ims_info> ims(const std::string& impi) {
  auto info = std::make_shared<subscriber::t_ims_info>();
  info->impi = impi;
  info->domain = "d";
  info->impu = {"a", "b"};
  return info;
}

// Collects the drivers as the maker hands them out. The maker is called by the controller,
// possibly away from the test's thread, so the list is touched under the lock.
struct Drivers {
  std::mutex lock;
  std::vector<std::shared_ptr<entitlementstest::RecordingCommandDriver>> made;
};
// Allocated on first use and not deleted, so the list stays valid however late the controller or
// its driver is still around at process exit.
Drivers& drivers() {
  static auto* d = new Drivers;  // the cellular controller is process-wide and keeps its driver
  return *d;
}

// Holds the fakes and the object under test. The object is created by start and not by SetUp, so a
// test can first store values or choose the cloud channel.
class PrimaryServicesTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, when no fixture object and so no temporary root
  // of a test exists. The directory is created before the persistent properties are asked for.
  static void SetUpTestSuite() {
    std::filesystem::create_directories(plat::path(std::string(_GetWirelessUserDirectory()) + "/Library/Preferences"));
    ZIVPersistentProperties::instance();
  }
  void SetUp() override {
    // The relay control asks for the radio module: the real one's start would make a process-wide
    // phone-services control of its own, whose capability events would reach this test's sink.
    wdtest::FakeRadioModule::installed();
    // The preferences cache belongs to the process while the root is new for this test, so values
    // cached under an earlier root have to go before anything is read.
    ts::testing::resetPreferencesCache();
    std::filesystem::create_directories(fRoot.path() + "/var/wireless/Library/Preferences");
    getProductConfiguration().fIsPrimaryDevice = true;
    getProductConfiguration().fIsSecondaryDevice = false;
    // The binding keeps a pointer to a member of this fixture, so TearDown has to clear it before
    // the member is destroyed.
    bindCarrierSettings(&fCarrier);
    // 384 is 0x180, that is 256 + 128, or bits 7 and 8. The same two bits are what the request
    // table expects as the entitlement types queried with a paired request.
    fCarrier.set("CarrierEntitlements",
                 plist(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":384})"));
    // Has to be in place before the controller makes its driver. As the controller keeps that
    // driver, later tests may never reach their own maker, so each driver is recorded in the
    // process-wide list and not in the fixture.
    entitlements::CarrierEntitlementsController::setDriverMakerForTesting(
        [](int source, int instance) -> std::shared_ptr<entitlements::BaseCommandDriver> {
          auto driver =
              entitlementstest::RecordingCommandDriver::create(source, entitlements::getCarrierBundleDomain(instance));
          std::lock_guard<std::mutex> held(drivers().lock);
          drivers().made.push_back(driver);
          return driver;
        });
  }
  void TearDown() override {
    // The object goes first, while the driver maker, the carrier settings and the product flag it
    // was started with are still in place.
    stop();
    entitlements::CarrierEntitlementsController::setDriverMakerForTesting(nullptr);
    bindCarrierSettings(nullptr);
    getProductConfiguration().fIsPrimaryDevice = false;
  }

  // Made, its controls installed, and started; its queued refresh has run.
  OpenPrimary& start(bool withControls = true) {
    // The object reads fRealCloud at this point, so a test that wants the real cloud channel sets
    // the flag before calling start.
    fPrimary = PhoneServicesControl::make_shared_ptr(new OpenPrimary(withControls, fRealCloud));
    // Installing and initialising share one step on the queue, so no other work queued there can
    // run between them and meet an object without its controls.
    fPrimary->executeSync([&] {
      fPrimary->install();
      fPrimary->init_sync();
    });
    // This empty step lines up behind the refresh that init_sync queued, so returning from it
    // means the refresh is over and a test may clear the log or count lines.
    fPrimary->executeSync([] {});
    return *fPrimary;
  }
  // Does nothing when there is no object, so a test may stop it by itself and TearDown can still
  // call this again. The empty step lets queued work finish before the fixture's reference is
  // dropped.
  void stop() {
    if (!fPrimary) return;
    fPrimary->executeSync([] {});
    fPrimary.reset();
  }
  // The driver the cellular controller made for the carrier, the only controller these tests use
  // (none before its first request).
  static std::shared_ptr<entitlementstest::RecordingCommandDriver> cellDriver() {
    // The driver may come from an earlier test and then still has that test's requests in its
    // record, so callers take a count before they act and look for one more.
    std::lock_guard<std::mutex> held(drivers().lock);
    return drivers().made.empty() ? nullptr : drivers().made.back();
  }
  // Runs the callable on the object's queue and hands back its result. The caller waits for it, so
  // capturing locals by reference is fine, and the members that need the queue can be read and
  // checked inside.
  template <typename F>
  auto on(F&& f) {
    return fPrimary->executeSync([&] { return f(*fPrimary); });
  }
  size_t lines(const std::string& logger, const std::string& text) const { return fLog.count(logger, text); }
  // The lines of every logger, in order, that contain one of `needles`.
  std::vector<std::string> ordered(const std::vector<std::string>& needles) const {
    // The result holds the needles, not the lines, in the order of the log. With needles a and b
    // and the lines "b1", "a1", "b2" it is {b, a, b}, so comparing it with a list checks order and
    // number of occurrences at once. A line that contains two needles adds both.
    std::vector<std::string> out;
    for (const auto& l : fLog.capture().lines()) {
      for (const auto& n : needles) {
        if (l.text.find(n) != std::string::npos) out.push_back(n);
      }
    }
    return out;
  }
  // A missing value and a value that is not a string both come back as an empty optional, so a
  // test cannot tell these two apart here.
  static std::optional<std::string> stored(const char* key) {
    auto v = hvu::ts::TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(hvu::ts::makeTsStringFromStdString(key).get()));
    if (!v || TsGetTypeID(v.get()) != kTsTypeIDString) return std::nullopt;
    return hvu::ts::asStdString(v.get());
  }
  // Goes through the same storage instance as the object, so a value written before start is found
  // by init_sync.
  static void store(const char* key, const std::string& value) {
    PhoneServicesStorage::getInstance()->setValue(hvu::ts::makeTsStringFromStdString(key).get(), hvu::ts::makeTsStringFromStdString(value).get());
  }

  // Members are destroyed in reverse order, so the root is made first and removed last, and the
  // object in fPrimary would go before the log, the sink and the fakes that it reports to.
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  wdtest::FakeClientEventSink fSink;
  wdtest::FakeCarrierSettings fCarrier;
  FakeImsConfig fIms;
  bool fRealCloud = false;  // the relay's cloud transport: the real channel, or a recording one
  std::shared_ptr<OpenPrimary> fPrimary;
};

// The stored identity is written before start because it is read during initialisation.
TEST_F(PrimaryServicesTest, StartUpReadsTheLastSubscriberThenStartsBothControlsThenRefreshesOnce) {
  store("subscriber.id", "310410000000001");
  start();
  EXPECT_TRUE(lines("ps.prm:init_sync", "Last known subscribed ID: 310410000000001"));
  on([](OpenPrimary& p) { EXPECT_EQ(p.subscriberId_sync(), "310410000000001"); });
  // Equality with the whole list shows that each of the four texts was logged exactly once and in
  // this order: the identity is read, Wi-Fi calling starts, the relay starts, and then comes the
  // refresh.
  EXPECT_EQ(ordered({"Last known subscribed ID", "Bootup VoWiFi Entitlement", "Created, status:", "userAction = false"}),
            (std::vector<std::string>{"Last known subscribed ID", "Bootup VoWiFi Entitlement", "Created, status:",
                                      "userAction = false"}));
  EXPECT_EQ(lines("ps.kwp:serviceRefresh", "userAction = false, reprovisioning = false"), 1u);
}

TEST_F(PrimaryServicesTest, WithoutAStoredSubscriberNothingIsAssumed) {
  start();
  // With nothing stored the line is left out altogether, and the identity is an empty string.
  EXPECT_TRUE(fLog.texts("ps.prm:init_sync").empty());
  on([](OpenPrimary& p) { EXPECT_EQ(p.subscriberId_sync(), ""); });
}

// Runs seven change types through both bundle handlers, fourteen cases in all, on one started
// object.
TEST_F(PrimaryServicesTest, OnlyRealBundleChangesRefreshBothControls) {
  start();
  // The types 1, 2 and 3 count as real changes. The others lie on both sides of that range, -1 and
  // 0 below, 4 and 5 above, and must leave the object alone.
  const struct {
    int type;
    bool refreshes;
  } rows[] = {{-1, false}, {0, false}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}};
  for (bool carrier : {true, false}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::to_string(row.type) + (carrier ? " carrier" : " default"));
      fLog.capture().clear();
      on([&](OpenPrimary& p) {
        // Both flags are raised beforehand as markers. A refresh clears them, so after a type 2
        // change they read false, and after type 4 they are still true.
        p.setAwaiting(true);
        p.wfc->setAwaitingSetEntitlement(true);
        if (carrier) {
          p.handleCarrierBundleChange(static_cast<BundleChangeType>(row.type));
        } else {
          p.handleDefaultBundleChange(static_cast<BundleChangeType>(row.type));
        }
        EXPECT_EQ(p.isAwaitingGetPSAS(), !row.refreshes);
        EXPECT_EQ(p.wfc->awaitingSetEntitlement_sync(), !row.refreshes);
      });
      const char* line = carrier ? "CB changed, refresh service configuration"
                                 : "Default bundle changed, refresh service configuration";
      EXPECT_EQ(lines(carrier ? "ps.prm:handleCarrierBundleChange" : "ps.prm:handleDefaultBundleChange", line),
                row.refreshes ? 1u : 0u);
      // The relay's refresh line is the third sign next to the two flags, and the exact count also
      // rules out a second refresh for one change.
      EXPECT_EQ(lines("ps.kwp:serviceRefresh", "userAction = false, reprovisioning = false"), row.refreshes ? 1u : 0u);
      if (!row.refreshes) {
        EXPECT_EQ(ordered({"CB changed", "Default bundle changed"}).size(), 0u);
      }
    }
  }
}

TEST_F(PrimaryServicesTest, SubscriberChangesAreKeptAcrossRestarts) {
  start();
  // Two status entries are planted after start-up, so their disappearance below can be put down to
  // the change of subscriber.
  store("onfile.status", "x");
  store("switch.status", "x");
  on([](OpenPrimary& p) { p.handleSubscriberChange("310410000000001"); });
  EXPECT_TRUE(lines("ps.prm:handleSubscriberChange", "eid:'310410000000001', fSubscriberId:''"));
  EXPECT_TRUE(lines("ps.prm:handleSubscriberChange", "Subscriber has been changed - reset and refresh"));
  EXPECT_EQ(stored("subscriber.id"), "310410000000001");
  EXPECT_FALSE(stored("onfile.status"));
  EXPECT_FALSE(stored("switch.status"));

  // The same one again: logged, nothing more.
  fLog.capture().clear();
  // The full list of lines is compared, so a repeated identity may log the comparison but must not
  // reach the reset.
  on([](OpenPrimary& p) { p.handleSubscriberChange("310410000000001"); });
  EXPECT_EQ(fLog.texts("ps.prm:handleSubscriberChange"),
            std::vector<std::string>{"eid:'310410000000001', fSubscriberId:'310410000000001'"});

  // No SIM: the stored identity stays.
  on([](OpenPrimary& p) {
    // An empty identity means that no SIM is present. It is not taken as a new subscriber, so the
    // same SIM coming back later is still recognised as the known one.
    p.handleSubscriberChange("");
    EXPECT_EQ(p.subscriberId_sync(), "310410000000001");
  });
  EXPECT_TRUE(lines("ps.prm:handleSubscriberChange", "No SIM detected"));
  EXPECT_EQ(stored("subscriber.id"), "310410000000001");

  // The second start makes a new object on the same root, so the identity it reports can only have
  // come from storage.
  stop();
  fLog.capture().clear();
  start();
  EXPECT_TRUE(lines("ps.prm:init_sync", "Last known subscribed ID: 310410000000001"));
}

TEST_F(PrimaryServicesTest, ANewImpiDropsTheAccountStatus) {
  start();
  // `sip` is the name held in the account status and `previous` the IMPI of the IMS information
  // delivered before. A difference in either one counts as a change, while having neither does
  // not.
  const struct {
    const char* name;
    std::optional<std::string> sip, previous;
    std::shared_ptr<subscriber::t_ims_info> info;
    const char* changedLine;  // null: nothing dropped
  } rows[] = {
      {"same", "i", "i", ims("i"), nullptr},
      {"none held", std::nullopt, std::nullopt, ims("i"), nullptr},
      {"new against sip", "old", std::nullopt, ims("i"),
       "IMPI changed, prev: fAddr911Status->fSipUserName = 'old', fIMSSIMInfo->impi = 'not present'"},
      {"new against previous", std::nullopt, "old", ims("i"),
       "IMPI changed, prev: fAddr911Status->fSipUserName = 'not present', fIMSSIMInfo->impi = 'old'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    on([&](OpenPrimary& p) {
      // Removes the status left by the row before, so that each row begins with just what it sets
      // itself.
      p.dropAccountInfo();
      if (row.sip) p.setSipUserName(*row.sip);
      // The earlier information is delivered before the log is cleared, so the lines and the
      // refresh it causes are not counted for the row.
      p.handleIMSInfoAvailable(row.previous ? ims(*row.previous) : nullptr);
    });
    fLog.capture().clear();
    on([&](OpenPrimary& p) {
      p.handleIMSInfoAvailable(row.info);
      EXPECT_EQ(p.imsSIMInfo_sync(), row.info);
      // A status remains only if the row had one and nothing changed. That is true for "same"
      // alone: two rows never held one, and "new against sip" loses its own.
      EXPECT_EQ(p.addr911Status_sync().has_value(), row.sip && !row.changedLine);
    });
    EXPECT_EQ(lines("ps.prm:handleIMSInfoAvailable", row.changedLine ? row.changedLine : ""), row.changedLine ? 1u : 0u);
    // The refresh follows from the delivery itself, so it is expected exactly once in each row,
    // with or without a changed IMPI.
    EXPECT_EQ(lines("ps.kwp:serviceRefresh", "userAction = false, reprovisioning = false"), 1u);
  }
  fLog.capture().clear();
  // Losing the information has to close the request path as well. Wi-Fi calling is enabled and
  // allowed here, so the missing IMPI is what stops even a forced request.
  on([](OpenPrimary& p) {
    p.handleIMSInfoAvailable(nullptr);
    p.wfc->set(kDeviceStatusEnabled, kAllowed);
    EXPECT_FALSE(p.updateRegisteredLocationStatus_sync(true));
  });
  EXPECT_TRUE(lines("ps.prm:handleIMSInfoAvailable", "not available"));
  EXPECT_TRUE(lines(kUpdate, "IMPI is not ready yet - skip"));
}

// Each row opens the way for a location request except for at most one obstacle, then checks the
// answer, the single line logged and, where a request goes out, what the driver received.
TEST_F(PrimaryServicesTest, RegisteredLocationRequestGates) {
  // Names the obstacle that the loop sets up. kNotAllowed has no code of its own there, because
  // the row's `wifi` result already brings it about.
  enum Gate { kNone, kAwaiting, kNotAllowed, kThrottled, kWithoutEntitlement, kNoImpi, kNoName };
  const struct {
    const char* name;
    Gate gate;
    EntitlementResult wifi;
    bool force;
    uint32_t retries;
    const char* version;  // "ProtocolVersion", null: absent
    const char* line;
    // True means that a request is under way, not that this call sent one: the "awaiting" row
    // answers true although it is skipped.
    bool answer;
    const char* sentName;     // the device name a sent request carries
    // Zero for a plain request. A forced one, or one made with retries left while the service is
    // not allowed, carries 0x180, the 384 from the carrier's supported entitlements.
    unsigned long sentTypes;  // the entitlement types queried with it
  } rows[] = {
      {"awaiting", kAwaiting, kAllowed, false, 0, nullptr, "call in progress - skip", true, nullptr, 0},
      {"not allowed", kNotAllowed, kForbidden, false, 0, nullptr,
       "service is not allowed - getPSAS ignored (supported:true, available:true, allowed:false, forced:false)", false,
       nullptr, 0},
      {"throttled", kThrottled, kAllowed, false, 0, nullptr, "request blocked by throttle control", false, nullptr, 0},
      {"without entitlement", kWithoutEntitlement, kAllowed, false, 0, nullptr,
       "service allowed without entitlement check - getPSAS bypassed", false, nullptr, 0},
      {"no impi", kNoImpi, kAllowed, false, 0, nullptr, "IMPI is not ready yet - skip", false, nullptr, 0},
      {"no name", kNoName, kAllowed, false, 0, "2", "device DisplayName required and is not ready yet - skipped", false,
       nullptr, 0},
      {"sends", kNone, kAllowed, false, 0, nullptr,
       "================================ Call Update Registered Location ================================", true, "",
       0},
      {"sends with the name", kNone, kAllowed, false, 0, "2",
       "================================ Call Update Registered Location ================================", true,
       "Watch", 0},
      {"sends forced", kNone, kAllowed, true, 0, "2",
       "================================ Call Update Registered Location paired with getEntitlements "
       "================================",
       true, "Watch", 0x180},
      {"not allowed, forced", kNone, kForbidden, true, 0, nullptr,
       "================================ Call Update Registered Location paired with getEntitlements "
       "================================",
       true, "", 0x180},
      {"not allowed, retries left", kNone, kForbidden, false, 2, nullptr,
       "================================ Call Update Registered Location paired with getEntitlements "
       "================================",
       true, "", 0x180},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new object and stops it at the end, so a throttle closed by one row does not
    // block the next.
    start();
    std::string config = R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":384)";
    // With version "2" the device name is required and sent; without a version the request goes
    // out with an empty name although "Watch" is set, as the "sends" row shows.
    if (row.version) config += std::string(R"(,"ProtocolVersion":")") + row.version + "\"";
    fCarrier.set("CarrierEntitlements", plist(config + "}"));
    // Written for each row, because the fake configuration outlives the object and would otherwise
    // keep the true of the "without entitlement" row.
    fIms.set("EnableWiFiCallingWithoutEntitlement", row.gate == kWithoutEntitlement);
    on([&](OpenPrimary& p) {
      p.wfc->set(kDeviceStatusEnabled, row.wifi);
      p.handleIMSInfoAvailable(row.gate == kNoImpi ? nullptr : ims("i"));
    });
    // What that refresh asked for is not this row's request: once the controller's queue has
    // passed it on, it is counted before.
    entitlements::CarrierEntitlementsControllerCell::getInstance()->executeSync([] {});
    // There is no driver until the controller has made one, and in that case the count starts from
    // zero.
    auto driver = cellDriver();
    const size_t sentBefore = driver ? driver->record.count("getRegisteredLocationStatus") : 0;
    fLog.capture().clear();
    on([&](OpenPrimary& p) {
      // Also clears the flag in the rows that do not want it: the refresh above may have sent a
      // request of its own, and the call below would then stop at "call in progress".
      p.setAwaiting(row.gate == kAwaiting);
      p.setRetries(row.retries);
      p.setDisplay(row.gate == kNoName ? "" : "Watch");
      // One reported failure is enough to close the throttle, so the next request that is not
      // forced is turned away.
      if (row.gate == kThrottled) p.throttling_sync().reportFailure(true);
      EXPECT_EQ(p.updateRegisteredLocationStatus_sync(row.force), row.answer);
      // The flag has to agree with the answer: it is up after a request was sent or was already
      // under way, and stays down when a gate refused.
      EXPECT_EQ(p.isAwaitingGetPSAS(), row.answer);
    });
    // Comparing the full list shows that one gate spoke and that nothing further was logged after
    // it.
    EXPECT_EQ(fLog.texts(kUpdate), std::vector<std::string>{row.line});
    // The "awaiting" row also answers true but sends nothing, so it is kept out by its gate.
    if (row.answer && row.gate == kNone) {
      // The cellular controller passes it on to its driver.
      driver = cellDriver();
      ASSERT_TRUE(driver);
      // The request travels over the controller's queue, so it may reach the driver after the call
      // has returned and has to be waited for.
      ASSERT_TRUE(driver->record.waitFor("getRegisteredLocationStatus", sentBefore + 1));
      const auto sent = driver->locationRequests();
      // Exactly one more than before: with 3 earlier requests the record must now hold 4, and the
      // last one is this row's.
      ASSERT_EQ(sent.size(), sentBefore + 1);
      EXPECT_EQ(sent.back().request.sipUserName, "i");
      EXPECT_EQ(sent.back().request.displayName, row.sentName);
      EXPECT_EQ(sent.back().alsoQuery.to_ulong(), row.sentTypes);
      fLog.capture().clear();
      // The request just sent has not been answered, so a second call finds it pending, answers
      // true and is skipped.
      on([](OpenPrimary& p) { EXPECT_TRUE(p.updateRegisteredLocationStatus_sync(false)); });
      EXPECT_EQ(fLog.texts(kUpdate), std::vector<std::string>{"call in progress - skip"});
    }
    stop();
  }
}

// The answers for both services are derived from the states of the two controls, and the relay's
// settability depends on Wi-Fi calling too.
TEST_F(PrimaryServicesTest, StatusAndSettabilityFollowTheControls) {
  start();
  const struct {
    EntitlementResult wifi, relay;
    PSServiceStatus relayStatus;
    bool wifiStatus, wifiCanSet, relayStatusFlag, relayCanSet;
  } rows[] = {
      // Wi-Fi calling allowed and on: settable, and the relay too while it is supported.
      {kAllowed, kAllowed, kServiceStatusDisabled, true, true, false, true},
      // The relay supported and on, Wi-Fi calling not allowed: the relay can still be switched off.
      {kForbidden, kAllowed, kServiceStatusActive, false, true, true, true},
      // The relay supported and off, Wi-Fi calling not allowed: it cannot be set.
      {kForbidden, kAllowed, kServiceStatusDisabled, false, true, false, false},
      // The relay's entitlement incompatible: no status, but the carrier offers the relay, so it
      // can still be set.
      {kAllowed, entitlements::kEntitlementResultIncompatible, kServiceStatusActive, true, true, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.wifi) + "/" + std::to_string(row.relay));
    on([&](OpenPrimary& p) {
      p.wfc->set(kDeviceStatusEnabled, row.wifi);
      // The refresh comes before the relay's fields are set, so that whatever it works out cannot
      // replace the values the row asks for.
      p.serviceRefresh(false, false);
      p.relay->setEntitlementResult(row.relay);
      p.relay->setServiceStatus(row.relayStatus);
      const WiFiCallingControl::ServiceInfo w = p.wfc->copyServiceInfo();
      // The expected value is taken from the control itself, so this checks that the primary
      // combines support and the enabled state, not how the control arrives at them.
      EXPECT_EQ(p.getServiceStatus(PhoneServicesInterface::kServiceWiFiCalling).value,
                w.supported && p.wfc->isEnabled().value);
      EXPECT_EQ(p.getServiceCanSet(PhoneServicesInterface::kServiceWiFiCalling).value, w.canSet);
      EXPECT_EQ(p.getServiceStatus(PhoneServicesInterface::kServiceKeswold).value, row.relayStatusFlag);
      EXPECT_EQ(p.getServiceCanSet(PhoneServicesInterface::kServiceKeswold).value, row.relayCanSet);
      // A value that is neither of the two services must get a plain no, and for settability no
      // dictionary either.
      const auto other = static_cast<PhoneServicesInterface::Service>(2);
      EXPECT_FALSE(p.getServiceStatus(other).value);
      EXPECT_FALSE(p.getServiceCanSet(other).value);
      EXPECT_FALSE(p.getServiceCanSet(other).info);
    });
  }
}

TEST_F(PrimaryServicesTest, EntitlementsReachTheirControls) {
  start();
  fLog.capture().clear();
  entitlements::EntitlementResults results;
  // Just the Wi-Fi calling result is filled in, and it must turn up unchanged in that control.
  results.setResult(entitlements::kEntitlementVoWiFi, kAllowed);
  on([&](OpenPrimary& p) {
    p.handleEntitlementUpdate(results);
    EXPECT_EQ(p.wfc->entitlementResult_sync(), kAllowed);
    // A set request is marked as outstanding before its response is delivered, so the response
    // arrives in the state it belongs to.
    p.wfc->setAwaitingSetEntitlement(true);
    p.handleSetEntitlementResponse(entitlements::kComplete, nullptr);
  });
  EXPECT_TRUE(lines("ps.prm:handleEntitlementUpdate",
                    "================================ Evaluate Entitlement Update ================================"));
  EXPECT_TRUE(lines("ps.prm:handleSetEntitlementResponse",
                    "================================ Evaluate Set Entitlement Response "
                    "================================"));
}

// The relay control hears the phone's own changes and the relay switch.
TEST_F(PrimaryServicesTest, TheRelayControlHearsThePhonesChangesAndItsSwitch) {
  start();
  // Counts the lines that begin with a prefix, for messages whose tail depends on state. Searching
  // backwards from position 0 can match only at the very start, and each match adds one.
  auto starting = [this](const std::string& logger, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& text : fLog.texts(logger)) n += text.rfind(prefix, 0) == 0;
    return n;
  };
  entitlements::EntitlementResults results;
  results.setResult(entitlements::kEntitlementKeswold, kAllowed);
  fLog.capture().clear();
  on([&](OpenPrimary& p) { p.handleEntitlementUpdate(results); });
  EXPECT_EQ(starting("ps.kwp:handleEntitlementUpdate", "Keswold Entitlement:"), 1u);
  fLog.capture().clear();
  on([](OpenPrimary& p) { p.setServiceEnabled(PhoneServicesInterface::kServiceKeswold, true, nullptr); });
  EXPECT_EQ(fLog.texts("ps.kwp:setEnabled").size(), 1u);
  fLog.capture().clear();
  // Type 1 is one of the bundle changes that lead to a refresh, so the relay has to log exactly
  // one.
  on([](OpenPrimary& p) { p.handleCarrierBundleChange(static_cast<BundleChangeType>(1)); });
  EXPECT_EQ(starting("ps.kwp:serviceRefresh", "userAction = false, reprovisioning = false"), 1u);
  fLog.capture().clear();
  // An empty identity means no SIM, which the relay hears as the SIM being gone and answers by
  // letting go of its account.
  on([](OpenPrimary& p) { p.handleSubscriberChange(""); });
  EXPECT_EQ(starting("ps.kwp:handleSIMIsGone", "Reference to account removed"), 1u);
}

TEST_F(PrimaryServicesTest, ForwardingAndTheDump) {
  start();
  on([](OpenPrimary& p) {
    p.wfc->set(kDeviceStatusDisabled, kAllowed);
    p.setServiceEnabled(PhoneServicesInterface::kServiceWiFiCalling, true, nullptr);
    EXPECT_EQ(p.wfc->deviceStatus_sync(), kDeviceStatusEnabled);
    // An unknown service combined with false is the telling case: if it fell through to Wi-Fi
    // calling, the status checked next would be disabled.
    p.setServiceEnabled(static_cast<PhoneServicesInterface::Service>(2), false, nullptr);
    EXPECT_EQ(p.wfc->deviceStatus_sync(), kDeviceStatusEnabled);
    p.enableDevice_sync(PhoneServicesInterface::kServiceWiFiCalling, std::string("acc"), std::string("dev"));
    EXPECT_FALSE(p.copyAccountDetails(PhoneServicesInterface::kServiceWiFiCalling));
    EXPECT_FALSE(p.checkOnDemandProvisioningIfNeeded(static_cast<PhoneServicesInterface::Service>(2)));
    p.handleIMSInfoAvailable(ims("i"));
    p.handleSubscriberChange("310410000000001");
    // The information is delivered again after the change of subscriber, so the dump has one to
    // print whatever the change did with the first.
    p.handleIMSInfoAvailable(ims("i"));
    p.handleDumpState();
  });
  EXPECT_TRUE(lines("ps.prm:enableDevice", "[WiFiCalling] acc, dev"));
  EXPECT_TRUE(lines("ps.prm:handleDumpState", "fSubscriberId: 310410000000001, fIMSSIMInfo: {impi:i domain:d impu:a b }"));
  auto order = ordered({"fSubscriberId: 310410000000001", "ps.wfc", "Keswold"});
  EXPECT_FALSE(order.empty());
  // After the object's own line, the Wi-Fi calling control's, then the relay control's.
  std::vector<std::string> dumps;
  // Lines of the same loggers from before the dump are ignored until the primary's own dump line
  // has been seen.
  bool after = false;
  for (const auto& l : fLog.capture().lines()) {
    if (l.name == "ps.prm:handleDumpState") after = true;
    if (after && (l.name == "ps.prm:handleDumpState" || l.name == "ps.wfc:dumpState" || l.name == "ps.kdm:dumpState" ||
                  l.name == "ps.kwp:dumpState")) {
      // Neighbouring lines of one logger count once, as a control may write several. A logger that
      // came back after another one would be added again and break the comparison.
      if (dumps.empty() || dumps.back() != l.name) dumps.push_back(l.name);
    }
  }
  EXPECT_EQ(dumps, (std::vector<std::string>{"ps.prm:handleDumpState", "ps.wfc:dumpState", "ps.kdm:dumpState",
                                             "ps.kwp:dumpState"}));
}

// Through the base: the capability event of each service carries the primary's answers, the
// settability's dictionary and the status's entries beside them.
TEST_F(PrimaryServicesTest, TheCapabilityEventCarriesTheAnswers) {
  // The four rows repeat the combinations of the status test, and each is tried for both services,
  // which gives eight events.
  start();
  const struct {
    EntitlementResult wifi, relay;
    PSServiceStatus relayStatus;
  } rows[] = {
      {kAllowed, kAllowed, kServiceStatusDisabled},
      {kForbidden, kAllowed, kServiceStatusActive},
      {kForbidden, kAllowed, kServiceStatusDisabled},
      {kAllowed, entitlements::kEntitlementResultIncompatible, kServiceStatusActive},
  };
  // Pairs each service with the single outer key under which its event must arrive.
  const struct {
    PhoneServicesInterface::Service service;
    const char* outer;
  } services[] = {{PhoneServicesInterface::kServiceWiFiCalling, kHvCapabilityAgent2},
                  {PhoneServicesInterface::kServiceKeswold, kHvCapabilityPhoneServices}};
  for (const auto& row : rows) {
    for (const auto& s : services) {
      SCOPED_TRACE(std::to_string(row.wifi) + "/" + std::to_string(row.relay) + " " + s.outer);
      PhoneServicesControl::ServiceAnswer canSet, status;
      std::optional<wdtest::FakeClientEventSink::Event> fired;
      on([&](OpenPrimary& p) {
        p.wfc->set(kDeviceStatusEnabled, row.wifi);
        p.serviceRefresh(false, false);
        p.relay->setEntitlementResult(row.relay);
        p.relay->setServiceStatus(row.relayStatus);
        // The answers are fetched in the same queue step that fires the event, so the state behind
        // them cannot change in between through work on this queue.
        canSet = p.getServiceCanSet(s.service);
        status = p.getServiceStatus(s.service);
        // Taken on the queue, before any later work there can send another capability event;
        // other queues may still send their own events to clients meanwhile.
        const size_t before = fSink.events().size();
        p.fireEventAboutCapability(s.service, true);
        const auto events = fSink.events();
        for (size_t i = before; i < events.size(); ++i) {
          // Other events can land in the sink at the same time, so those of a different kind are
          // passed over. A second capability event is a failure, since the first could then no
          // longer be told apart as the one fired here.
          if (events[i].event != kHvEventCallCapabilitiesChanged) continue;
          if (fired) {
            ADD_FAILURE() << "a second capability event";
            break;
          }
          fired = events[i];
        }
      });
      ASSERT_TRUE(fired);
      const auto& event = *fired;
      EXPECT_EQ(event.event, kHvEventCallCapabilitiesChanged);
      EXPECT_EQ(event.data.keys(), std::vector<std::string>{s.outer});
      const vemo::dict inner = event.data.getDict(s.outer);
      ASSERT_TRUE(inner.isDictionary());
      // The presence and type of both flags are checked before their values, because a read with a
      // fallback could hide a missing entry.
      ASSERT_TRUE(inner.get_value(kHvCapabilityCanSet).isBool());
      ASSERT_TRUE(inner.get_value(kHvCapabilityStatus).isBool());
      EXPECT_EQ(inner.getBool(kHvCapabilityCanSet), canSet.value);
      EXPECT_EQ(inner.getBool(kHvCapabilityStatus), status.value);
      // What the settability answer gave first, then what only the status gave.
      for (const auto* info : {&canSet.info, &status.info}) {
        // An answer may come without a dictionary, and then it adds nothing to compare.
        if (!*info) continue;
        vemo::dict(hvu::ts_to_vemo(info->get())).forEach([&](const std::string& key, const vemo::object& value) {
          // The two flags were already compared with the answers' values, so entries of the same
          // name in the dictionaries are left out.
          if (key == kHvCapabilityCanSet || key == kHvCapabilityStatus) return true;
          // When both dictionaries hold a key, the settability's value is the one that goes into
          // the event. The status's value for that key is skipped here, since it may rightly
          // differ from what was sent.
          if (info == &status.info && canSet.info && TsDictionaryGetValueForKey(canSet.info.get(), key.c_str())) {
            return true;
          }
          EXPECT_TRUE(inner.get_value(key) == value) << key;
          return true;
        });
      }
      // Wi-Fi calling that can be set tells its account provisioning status.
      if (s.service == PhoneServicesInterface::kServiceWiFiCalling && canSet.value) {
        EXPECT_FALSE(inner.getString(kHvProvisioningStatus).empty());
      }
    }
  }
}

TEST_F(PrimaryServicesTest, EnablingOrDisablingADeviceEndsInTheRelaysRefusal) {
  start();
  const struct {
    const char* name;
    // A pointer to a member function lets one loop run both operations, which share a signature.
    void (PhoneServicesPrimary::*operation)(PhoneServicesInterface::Service, const std::optional<std::string>&,
                                            const std::optional<std::string>&);
    PhoneServicesInterface::Service service;
    const char* line;
  } rows[] = {
      {"enableDevice", &PhoneServicesPrimary::enableDevice_sync, PhoneServicesInterface::kServiceWiFiCalling,
       "[WiFiCalling] acc, dev"},
      {"enableDevice", &PhoneServicesPrimary::enableDevice_sync, PhoneServicesInterface::kServiceKeswold,
       "[Keswold] acc, dev"},
      {"disableDevice", &PhoneServicesPrimary::disableDevice_sync, PhoneServicesInterface::kServiceKeswold,
       "[Keswold] acc, dev"},
  };
  // The first row names Wi-Fi calling and still expects the relay's line: these operations go to
  // the relay control whichever of the two services is given.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line + std::string(" ") + row.name);
    fLog.capture().clear();
    on([&](OpenPrimary& p) { (p.*row.operation)(row.service, std::string("acc"), std::string("dev")); });
    std::vector<std::pair<std::string, std::string>> seen;
    // Collects what the primary and the relay logged, with names and texts. Equality with two
    // pairs shows that the primary spoke first, the relay refused, and neither logged more.
    for (const auto& l : fLog.capture().lines()) {
      if (l.name.rfind("ps.prm:", 0) == 0 || l.name.rfind("ps.kwp:", 0) == 0) seen.emplace_back(l.name, l.text);
    }
    const std::string refusal = std::string(row.name) + " IS NOT SUPPORTED on primary device";
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {std::string("ps.prm:") + row.name, row.line}, {std::string("ps.kwp:") + row.name, refusal}}));
  }
}

TEST_F(PrimaryServicesTest, ForcedCleanUpEmptiesTheRelaysRecordsTransports) {
  nimbrel::testing::resetDefaultStore();  // the store under this test's root
  // Has to be set before start, because the object is made there and passes the choice on to the
  // relay's transports.
  fRealCloud = true;
  start();
  std::shared_ptr<nimbrel::KeyValueStore> store = nimbrel::KeyValueStore::defaultStore();
  auto one = hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt64(1));
  // Two records of different kinds are placed in the store directly, so that the clean-up has
  // something to remove and its log can be checked record by record.
  store->setObject(TSSTR("device.acct.dev"), one.get());
  store->setObject(TSSTR("assignments.acct"), one.get());
  fLog.capture().clear();
  on([](OpenPrimary& p) {
    // Start-up may already have used both channels, so their records are emptied to leave just the
    // calls of the clean-up.
    p.relay->settingsSync->clearCalls();
    p.relay->keysSync->clearCalls();
    p.forceCleanUp_sync();
    // The settings channel carries records too; the keys channel carries secrets only.
    EXPECT_EQ(p.relay->settingsSync->calls(), std::vector<std::string>{"forceCleanUp"});
    EXPECT_EQ(p.relay->keysSync->calls(), std::vector<std::string>{});
  });
  auto left = hvu::ts::TsDictionarySharedRef::adopt(store->copyDictionaryRepresentation());
  EXPECT_EQ(TsDictionaryGetCount(left.get()), 0);
  // No link to the cloud service here: the removal is not taken up yet.
  EXPECT_EQ(fLog.count("nmbr", "forceCleanUp complete (0)"), 1u);
  EXPECT_EQ(fLog.count("nmbr", "remove from nimbrel device.acct.dev"), 1u);
  EXPECT_EQ(fLog.count("nmbr", "remove from nimbrel assignments.acct"), 1u);
  // The object is stopped before the store is reset, so the relay no longer works on it, and the
  // next test does not inherit a store tied to this root.
  stop();
  nimbrel::testing::resetDefaultStore();
}

TEST_F(PrimaryServicesTest, RestoredFromBackupDropsTheAccountStatusThenTellsWiFiCallingThenTheRelay) {
  start();
  // The status is planted in storage here and in memory on the next line, since a restore has to
  // drop both.
  store("onfile.status", "x");
  on([](OpenPrimary& p) { p.setSipUserName("i"); });
  fLog.capture().clear();
  on([](OpenPrimary& p) {
    p.handleRestoredFromBackup_sync();
    EXPECT_FALSE(p.addr911Status_sync());
  });
  EXPECT_FALSE(stored("onfile.status"));
  std::vector<std::string> order;
  for (const auto& l : fLog.capture().lines()) {
    // For two of the loggers a particular text is asked for as well, so that other lines they
    // write do not add further entries to the order.
    if ((l.name == "ps.ctl:dropAccountInfo" && l.text == "PhoneServices account status dropped") ||
        l.name == "ps.wfc:handleRestoredFromBackup" ||
        (l.name == "ps.kwp:handleRestoredFromBackup" && l.text == "credentials are going to be invalidated")) {
      order.push_back(l.name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ps.ctl:dropAccountInfo", "ps.wfc:handleRestoredFromBackup",
                                             "ps.kwp:handleRestoredFromBackup"}));
}

TEST_F(PrimaryServicesTest, ResettingTheThrottleAlsoResetsTheCellularDriversFailures) {
  start();
  // The cellular controller has made its driver once it has started.
  auto controller = entitlements::CarrierEntitlementsControllerCell::getInstance();
  controller->executeSync([] {});
  auto driver = cellDriver();
  ASSERT_TRUE(driver);
  // The driver may already have been reset by earlier work, so the wait below looks for one more
  // than this count.
  const size_t before = driver->record.count("resetFailures");
  // The field is changed on the driver's own queue, where the driver uses it. Any count above zero
  // would do; 4 simply has to become 0.
  driver->onQueue([&] { driver->fFailures = 4; });
  on([](OpenPrimary& p) {
    // Closes the primary's own throttle, so the test sees both effects of the reset: this one at
    // once, the driver's after two more queues.
    p.throttling_sync().reportFailure(true);
    EXPECT_FALSE(p.throttling_sync().canRequest());
    p.resetThrottling();
    EXPECT_TRUE(p.throttling_sync().canRequest());
  });
  ASSERT_TRUE(driver->record.waitFor("resetFailures", before + 1));
  // The controller's step that told the driver has posted the driver's own reset by now.
  controller->executeSync([] {});
  // This step lines up behind the reset that has been posted to the driver's queue, so it reads
  // the count after the reset and not the 4.
  driver->onQueue([&] { EXPECT_EQ(driver->fFailures, 0); });
}

TEST_F(PrimaryServicesTest, WithoutControlsEveryForwardDoesNothing) {
  // Both control pointers are null here, so each call below shows what the primary answers on its
  // own.
  start(false);
  on([](OpenPrimary& p) {
    // Dialling is the exception among the answers: without a control it is permitted, while the
    // status and provisioning questions get no.
    EXPECT_TRUE(p.canDialNumber("911"));
    p.setServiceEnabled(PhoneServicesInterface::kServiceWiFiCalling, true, nullptr);
    p.addDevice_sync(PhoneServicesInterface::kServiceKeswold, std::string("a"), std::string("d"));
    p.forceCleanUp_sync();
    EXPECT_FALSE(p.copyAccountDetails(PhoneServicesInterface::kServiceKeswold));
    EXPECT_FALSE(p.checkOnDemandProvisioningIfNeeded(PhoneServicesInterface::kServiceKeswold));
    EXPECT_FALSE(p.checkOnDemandProvisioningIfNeeded(PhoneServicesInterface::kServiceWiFiCalling));
    EXPECT_FALSE(p.getServiceCanSet(PhoneServicesInterface::kServiceKeswold).value);
    // Forcing does not help when the service is not supported at all. In the gate table a forced
    // request does go out for a service that is supported but not allowed.
    EXPECT_FALSE(p.updateRegisteredLocationStatus_sync(true));
    p.handleDumpState();
  });
  EXPECT_TRUE(lines("ps.prm:canDialNumber", "Warning: fWiFiCalling is not valid. Default canDialNumber to true"));
  EXPECT_TRUE(lines(kUpdate,
                    "service is not allowed - getPSAS ignored (supported:false, available:false, allowed:false, "
                    "forced:true)"));
  EXPECT_TRUE(lines("ps.prm:addDevice", "[Keswold] a, d"));
}

TEST_F(PrimaryServicesTest, AfterShutdownBeginsTheBannerStaysButNoControlRefreshes) {
  start();
  on([](OpenPrimary& p) { p.setShuttingDown(true); });
  fLog.capture().clear();
  // The update is published as an event and not called directly, so this also covers the object's
  // subscription, which is still active after the flag is set.
  event::entitlement_changed({}, {}, {}, entitlements::EntitlementResults());
  // An empty step on the queue, so that the handler for the event just published has run before
  // the test goes on.
  on([](OpenPrimary&) {});
  on([](OpenPrimary& p) { p.handleIMSInfoAvailable(ims("i")); });
  EXPECT_TRUE(lines("ps.prm:handleEntitlementUpdate",
                    "================================ Evaluate Entitlement Update ================================"));
  // The count covers both the entitlement event and the IMS information: neither may refresh the
  // relay once shutdown has begun.
  EXPECT_EQ(lines("ps.kwp:serviceRefresh", "userAction = false, reprovisioning = false"), 0u);
}

}  // namespace
