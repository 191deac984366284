// The relay secondary's one-time notice and the relayed emergency numbers, on a temporary root
// with the real phone-services storage and crypto service, the secondary phone-services object as
// owner and the process-wide emergency-number store of the secondary device.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTransaction.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/PhoneServicesStandIn.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;
using Bytes = std::vector<uint8_t>;

constexpr const char* kAccount = "acctA";
constexpr const char* kDevice = "W1";
const Bytes kSecret(32, 0x5a);
const Bytes kIndividual(32, 0x21);

void processStore() {
  static bool made = [] {
    wdtest::useProcessRoot();
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    ZIVPersistentProperties::instance();
    return true;
  }();
  (void)made;
}

TsTypeSharedRef str(const std::string& s) { return TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(s).get()); }
TsTypeSharedRef num(int64_t v) { return TsTypeSharedRef::adopt(TsNumberCreateInt64(v)); }
TsTypeSharedRef data(const Bytes& b) { return TsTypeSharedRef::adopt(TsDataCreate(b.data(), b.size())); }
TsDictionarySharedRef dict(std::initializer_list<std::pair<const char*, TsTypeSharedRef>> entries) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : entries) {
    if (v) TsDictionarySetValueForKey(d.get(), k, v.get());
  }
  return TsDictionarySharedRef(d.get());
}
TsTypeSharedRef val(const TsDictionarySharedRef& d) { return TsTypeSharedRef(d.get()); }
TsTypeSharedRef arr(std::initializer_list<TsTypeSharedRef> values) {
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const auto& v : values) TsArrayAppendValue(a.get(), v.get());
  return TsTypeSharedRef(a.get());
}
TsTypeSharedRef sealed(const TsDictionarySharedRef& content, const Bytes& secret = kSecret) {
  return TsTypeSharedRef::adopt(encryptPropertyList(content.get(), secret));
}
void store(const std::string& key, const TsTypeSharedRef& value) {
  PhoneServicesStorage::getInstance()->setValue(hvu::ts::makeTsStringFromStdString(key).get(), value.get());
}

// Records the order in which the three streams are started.
class OrderedSync final : public wdtest::RecordingSync {
 public:
  OrderedSync(std::string name, std::vector<std::string>* order) : RecordingSync(name), fName(name), fOrder(order) {}
  void startSync(dispatch::QueueRef queue, RecordsCallback callback) override {
    fOrder->push_back(fName);
    RecordingSync::startSync(std::move(queue), std::move(callback));
  }

 private:
  std::string fName;
  std::vector<std::string>* fOrder;
};

// Counts the registered-location requests that reached the relay entitlements controller: with no
// command driver in a test each one is answered at once as cancelled.
class TestSecondary final : public KeswoldSecondaryControl {
 public:
  static std::shared_ptr<TestSecondary> make(PhoneServicesSecondary* owner) {
    return make_shared_ptr(new TestSecondary(owner));
  }
  void buildChannels() override {
    auto secrets = std::make_unique<OrderedSync>("[secrets]", &order);
    auto records = std::make_unique<OrderedSync>("[configs]", &order);
    auto messages = std::make_unique<OrderedSync>("[messages]", &order);
    fRecords = records.get();
    fMessages = messages.get();
    fCryptoService = NimbrelCryptoService::create(std::move(secrets));
    fCryptoService->importSecret(kAccount, kSecret);
    for (const char* other : {"acctB", "acctC", "acctD"}) fCryptoService->importSecret(other, kSecret);
    PhoneServicesStorage::getInstance()->setCryptoService(fCryptoService);
    fRecordsSync = std::move(records);
    fMessagesSync = std::move(messages);
  }
  void setDeviceId(const std::string& id) { fDeviceId = hvu::ts::makeTsStringFromStdString(id); }
  void setAccount(const std::string& a) { fAccountId = a; }
  const std::string& account() const { return fAccountId; }
  void setService(PSServiceStatus status, std::shared_ptr<PhoneServicesInterface::IMSInfo> ims) {
    std::lock_guard<QrsMutex> held(fMutex);
    fServiceStatus = status;
    fImsInfo = std::move(ims);
  }
  void setCredentials(std::shared_ptr<KeswoldIndividualCfg> c) { fIndividualCredentials = std::move(c); }
  void dropIndividualKey() { fIndividualKey.reset(); }
  void setEntitlementResult(entitlements::EntitlementResult r) { fEntitlementResultForKeswold = r; }
  void setResultData(std::optional<entitlements::CertificateProvisioningInfo> d) { fSetProvisioningResultData = std::move(d); }
  void setAwaiting(bool get, bool set) {
    fAwaitingGetProvisioning = get;
    fAwaitingSetProvisioning = set;
  }

  std::vector<std::string> order;
  wdtest::RecordingSync* fRecords = nullptr;
  wdtest::RecordingSync* fMessages = nullptr;

 private:
  explicit TestSecondary(PhoneServicesSecondary* owner) : KeswoldSecondaryControl(owner->getQueue(), owner) {}
};

class SecondaryTest : public ::testing::Test {
 protected:
  SecondaryTest() {
    processStore();
    fRoot = std::make_unique<wdtest::TempRoot>();
    ts::testing::resetPreferencesCache();
    std::filesystem::create_directories(fRoot->path() + "/var/wireless/Library/Preferences");
    std::filesystem::create_directories(fRoot->path() + "/sys/class/net");  // the Wi-Fi manager lists none
    config().fIsPrimaryDevice = false;
    config().fIsSecondaryDevice = true;
    fOwner = PhoneServicesSecondary::make_shared_ptr(new PhoneServicesSecondary("Wristlet4,2"));
  }
  ~SecondaryTest() override {
    if (fControl) fControl->executeSync([] {});
    fControl.reset();
    fOwner->executeSync([] {});
    fOwner.reset();
    PhoneServicesStorage::getInstance()->setCryptoService(nullptr);
    config().fIsSecondaryDevice = false;
  }
  static ProductConfiguration& config() { return getProductConfiguration(); }

  // The control, made with this device's identifier (none when empty), started when asked.
  TestSecondary& make(const std::string& deviceId = kDevice, bool start = true) {
    fControl = TestSecondary::make(fOwner.get());
    on([&](TestSecondary& c) {
      if (!deviceId.empty()) c.setDeviceId(deviceId);
      if (start) c.init_sync();
    });
    return *fControl;
  }
  template <typename F>
  void on(F f) {
    fControl->executeSync([&] { f(*fControl); });
  }
  size_t lines(const std::string& name, const std::string& needle) const {
    size_t n = 0;
    for (const std::string& line : fLog.texts(name)) n += line.find(needle) != std::string::npos;
    return n;
  }
  size_t anywhere(const std::string& needle) const { return fLog.capture().count(needle); }

  // The primary's records of an account that gives `device` the slot `slot`.
  void publishAccount(const std::string& account, const std::string& slot, const std::string& device,
                      const std::string& recordAccount, TsTypeSharedRef slots = {}) {
    store("assignments." + account,
          sealed(dict({{"ver", str("3.3")}, {"assignments", val(dict({{slot.c_str(), str(device)}}))}})));
    store("device." + device, sealed(dict({{"ver", str("3.3")}, {"account", str(recordAccount)}})));
    store("phone.services." + account,
          sealed(dict({{"ver", str("3.3")}, {"primaryDeviceId", str("P1")}, {"masterToken", str("tok-secret")},
                       {"cfgSlots", slots ? slots : arr({data(Bytes(4, 1))})}})));
  }
  void storeSecret(const Bytes& secret) {
    ASSERT_TRUE(writeKeychainCacheString(TSSTR("com.vorlane.kw"), "kw.individual", vemo::base64Encode(secret)));
  }

  std::unique_ptr<wdtest::TempRoot> fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  std::shared_ptr<PhoneServicesSecondary> fOwner;
  std::shared_ptr<TestSecondary> fControl;
};

// ---- the notice

TEST_F(SecondaryTest, TheNoticeIsShownOnceUntilTheServiceWasActive) {
  make();
  const std::string shown = "Showing UI popup";
  struct Row {
    const char* name;
    bool switchOn, paired, inUse, active, pending, inProgress;
    bool shows;
  };
  const std::vector<Row> rows = {
      {"all hold", true, true, true, false, false, false, true},
      {"switch off", false, true, true, false, false, false, false},
      {"not paired", true, false, true, false, false, false, false},
      {"not in use", true, true, false, false, false, false, false},
      {"active", true, true, true, true, false, false, false},
      {"request pending", true, true, true, false, true, false, false},
      {"account status in progress", true, true, true, false, false, true, false},
  };
  tstest::LogCapture platform;
  for (const Row& r : rows) {
    fLog.capture().clear();
    platform.clear();
    on([&](TestSecondary& m) {
      m.setService(r.active ? kServiceStatusActive : kServiceStatusDisabled, nullptr);
      m.setAwaiting(r.pending, false);
      m.setEntitlementResult(r.inProgress ? entitlements::kEntitlementResultProvisioning
                                          : entitlements::kEntitlementResultForbidden);
      // Two failing passes show it once.
      m.showPopupIfNeeded(r.switchOn, r.paired, r.inUse);
      m.showPopupIfNeeded(r.switchOn, r.paired, r.inUse);
      EXPECT_EQ(m.provisioningFailedAlertShown_sync(), r.shows) << r.name;
    });
    EXPECT_EQ(fLog.capture().count(shown), r.shows ? 1u : 0u) << r.name;
    size_t notices = 0;
    for (const std::string& line : platform.lines()) {
      if (line.find("User notification:") == std::string::npos) continue;
      ++notices;
      EXPECT_NE(line.find("header \"Cannot Activate Wi-Fi Calling\", message \"To enable Wi-Fi Calls on this "
                          "account, contact your primary device carrier\", buttons \"OK\""),
                std::string::npos)
          << line;
    }
    EXPECT_EQ(notices, r.shows ? 1u : 0u) << r.name;
    // A pass with the switch on and the service not active keeps the flag; an off or active pass clears it.
    on([&](TestSecondary& m) {
      const bool before = m.provisioningFailedAlertShown_sync();
      m.setAwaiting(true, false);
      m.showPopupIfNeeded(true, true, true);
      EXPECT_EQ(m.provisioningFailedAlertShown_sync(), before && !r.active) << r.name;
      m.setService(kServiceStatusActive, nullptr);
      m.showPopupIfNeeded(true, true, true);
      EXPECT_FALSE(m.provisioningFailedAlertShown_sync()) << r.name;
      m.setAwaiting(false, false);
    });
  }
  // After an active pass the next failure shows it again.
  fLog.capture().clear();
  on([&](TestSecondary& m) {
    m.setEntitlementResult(entitlements::kEntitlementResultForbidden);
    m.setService(kServiceStatusDisabled, nullptr);
    m.showPopupIfNeeded(true, true, true);
    m.setService(kServiceStatusActive, nullptr);
    m.showPopupIfNeeded(true, true, true);
    m.setService(kServiceStatusDisabled, nullptr);
    m.showPopupIfNeeded(true, true, true);
  });
  EXPECT_EQ(fLog.capture().count(shown), 2u);
}

TEST_F(SecondaryTest, TheNoticeNamesTheRelayedCarrier) {
  make();
  auto standIn = std::make_shared<PhoneServicesStandIn>();
  PhoneServicesInterface::bind(standIn);
  struct Row {
    const char* name;
    TsDictionarySharedRef imsConfig;
    const char* carrier;
  };
  const std::vector<Row> rows = {
      {"named", dict({{"CarrierName", str("Acme Mobile")}}), "Acme Mobile"},
      {"not a string", dict({{"CarrierName", num(5)}}), "carrier"},
      {"no configuration", {}, "carrier"},
  };
  // The message of the carrier bundle's table, with the placeholder and a second format.
  const std::string folder = fRoot->path() + CarrierBundleInterface::getDefaultBundlePath();
  for (const char* localization : {"en.lproj", "Base.lproj"}) {
    std::filesystem::create_directories(folder + "/" + localization);
    std::ofstream(folder + "/" + localization + "/AlertDialog.strings")
        << "\"CONTACT_CARRIER_TO_ENABLE_WIFI_CALLS_FORMAT\" = \"100%s %d\";\n";
  }
  tstest::LogCapture platform;
  for (const Row& r : rows) {
    platform.clear();
    standIn->setIMSConfig(r.imsConfig.get());
    on([&](TestSecondary& m) {
      m.setEntitlementResult(entitlements::kEntitlementResultForbidden);
      m.setService(kServiceStatusActive, nullptr);
      m.showPopupIfNeeded(true, true, true);  // clears the shown flag
      m.setService(kServiceStatusDisabled, nullptr);
      m.showPopupIfNeeded(true, true, true);
    });
    EXPECT_TRUE(platform.contains("message \"100" + std::string(r.carrier) + " %d\"")) << r.name;
  }
  PhoneServicesInterface::bind(nullptr);
}

// ---- the emergency numbers

TEST_F(SecondaryTest, RelayedEmergencyNumbersFollowTheService) {
  make();
  auto numbers = EmergencyNumbers::instance();
  ASSERT_TRUE(numbers);
  const std::string log = "ps.kws:nimbrelEmergencyNumbersRefresh";
  auto list = [&](EmergencyNumbersListType type) {
    auto all = numbers->getAllEmergencyNumbers();
    auto it = all.find(type);
    return it == all.end() ? std::vector<std::string>() : it->second;
  };
  auto publish = [&](TsTypeSharedRef ver, TsTypeSharedRef emergency) {
    store("phone.services." + std::string(kAccount),
          sealed(dict({{"ver", ver}, {"emergencyNumbers", emergency}})));
  };
  numbers->clearEmergencyNumbers(EmergencyNumbersListType::kNimbrel);
  numbers->clearEmergencyNumbers(EmergencyNumbersListType::kTest);

  publish(str("3.3"), val(dict({{"1", arr({str("911"), str("112")})}, {"2", arr({str("112")})},
                               {"7", arr({str("933")})}})));
  on([&](TestSecondary& m) {
    m.setAccount(kAccount);
    m.nimbrelEmergencyNumbersRefresh(true);
  });
  EXPECT_TRUE(fLog.has(log, "Setting 1 test and 2 Nimbrel emergency number(s)"));
  EXPECT_TRUE(fLog.has(log, "LocalShortCodeNumbers missing!!!"));
  const auto relay = list(EmergencyNumbersListType::kNimbrel);
  const auto test = list(EmergencyNumbersListType::kTest);
  ASSERT_EQ(relay.size(), 2u);
  EXPECT_EQ(relay[0].rfind("911,", 0), 0u) << relay[0];
  EXPECT_EQ(relay[1].rfind("112,", 0), 0u) << relay[1];
  ASSERT_EQ(test.size(), 1u);
  EXPECT_EQ(test[0].rfind("933,", 0), 0u) << test[0];

  // Categories in byte order ("10" before "2"); "07" is the test category.
  fLog.capture().clear();
  publish(str("3.3"), val(dict({{"2", arr({str("999"), str("000")})}, {"10", arr({str("000"), str("118")})},
                               {"07", arr({str("944"), str("944")})}, {"3", num(4)}})));
  on([&](TestSecondary& m) { m.nimbrelEmergencyNumbersRefresh(true); });
  EXPECT_TRUE(fLog.has(log, "Setting 2 test and 3 Nimbrel emergency number(s)"));
  const auto ordered = list(EmergencyNumbersListType::kNimbrel);
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].rfind("000,", 0), 0u);
  EXPECT_EQ(ordered[1].rfind("118,", 0), 0u);
  EXPECT_EQ(ordered[2].rfind("999,", 0), 0u);
  EXPECT_EQ(list(EmergencyNumbersListType::kTest).size(), 2u);

  // No version, or a rejected one: nothing changes.
  for (TsTypeSharedRef ver : {TsTypeSharedRef(), str("9.0")}) {
    fLog.capture().clear();
    publish(ver, val(dict({{"1", arr({str("555")})}})));
    on([&](TestSecondary& m) { m.nimbrelEmergencyNumbersRefresh(true); });
    EXPECT_TRUE(fLog.texts(log).empty());
    EXPECT_EQ(list(EmergencyNumbersListType::kNimbrel), ordered);
  }

  // Off: the relay list goes, the test list stays.
  on([&](TestSecondary& m) { m.nimbrelEmergencyNumbersRefresh(false); });
  EXPECT_TRUE(fLog.has(log, "Nimbrel emergency number(s) removed"));
  EXPECT_TRUE(list(EmergencyNumbersListType::kNimbrel).empty());
  EXPECT_EQ(list(EmergencyNumbersListType::kTest).size(), 2u);
}

}  // namespace
