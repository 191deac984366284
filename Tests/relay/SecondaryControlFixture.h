// The fixture of the secondary's relay control tests on a temporary root: the real phone-services
// storage and preferences, the real crypto service over a recording secrets stream that holds the
// test accounts' secret, recording records and messages streams, and the secondary phone-services
// object as owner. `TestSecondary` opens the control's state to the tests; `SecondaryTest` makes
// it, runs code on its queue, counts log lines and publishes the primary's records of an account.

#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/relay/RelayRecordValues.h"
#include "entitlements/ParsedEntitlementResponses.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace relaytest {

inline constexpr const char* kAccount = "acctA";
inline constexpr const char* kDevice = "W1";
inline const Bytes kIndividual(32, 0x21);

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
  void setServiceStatus(PSServiceStatus status) {
    std::lock_guard<QrsMutex> held(fMutex);
    fServiceStatus = status;
  }
  std::shared_ptr<PhoneServicesInterface::IMSInfo> imsInfo() {
    std::lock_guard<QrsMutex> held(fMutex);
    return fImsInfo;
  }
  void setCredentials(std::shared_ptr<KeswoldIndividualCfg> c) { fIndividualCredentials = std::move(c); }
  void dropIndividualKey() { fIndividualKey.reset(); }
  void setEntitlementResult(entitlements::EntitlementResult r) { fEntitlementResultForKeswold = r; }
  void setResultData(std::optional<entitlements::CertificateProvisioningInfo> d) { fSetProvisioningResultData = std::move(d); }
  void setAwaiting(bool get, bool set) {
    fAwaitingGetProvisioning = get;
    fAwaitingSetProvisioning = set;
  }
  void setGeneratingKey(bool generating) { fGeneratingKeyAndCsr = generating; }
  void setReprovisioning(bool on) { fReprovisioning = on; }
  bool reprovisioning() const { return fReprovisioning; }
  void setAssociatedAccount(std::optional<std::string> account) { fAssociatedAccountID = std::move(account); }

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

}  // namespace relaytest
