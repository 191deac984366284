// The fixture of the primary's relay control tests on a temporary root, with a phone's product
// configuration: the real phone-services storage, preferences and crypto service, a test owner
// (a phone-services object whose refresh and dump reach the control), and a radio double whose
// settings model answers the phone number a test gives. `TestPrimary` opens the control's state
// to the tests and runs it over recording transports unless a test asks for the real ones.

#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/relay/RelayRecordValues.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "ZIV/Source/ZIVSettingsModel.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesStorage.h"

namespace primarytest {

using namespace relaytest;

class TestPrimary;

// The phone's phone-services object as the control sees it.
class TestOwner final : public PhoneServicesMockService {
 public:
  TestOwner() : PhoneServicesMockService("Handrel14,2") {}
  void init_sync() override { PhoneServicesControl::init_sync(); }
  void serviceRefresh(bool userAction, bool reprovisioning) override;
  void handleDumpState() override;
  void setShuttingDown(bool on) { fShuttingDown = on; }
  std::shared_ptr<subscriber::t_ims_info> copyIMSSIMInfo() override { return sim; }
  // The next capability fire finds a change, so that it reaches the clients.
  void forgetCapabilities() {
    std::lock_guard<QrsMutex> held(fCapabilitiesLock);
    fCapabilities.clear();
  }

  std::shared_ptr<subscriber::t_ims_info> sim;  // the SIM's IMS identities (none by default)

  std::shared_ptr<TestPrimary> fControl;
};

class TestPrimary final : public KeswoldPrimaryControl {
 public:
  static std::shared_ptr<TestPrimary> make(TestOwner* owner, bool realTransports) {
    auto control = make_shared_ptr(new TestPrimary(owner));
    control->fReal = realTransports;
    return control;
  }
  Transports makeTransports() override {
    if (fReal) return KeswoldPrimaryControl::makeTransports();
    Transports t;
    t.cloud = std::make_unique<wdtest::RecordingSync>("KVS");
    t.settings = std::make_unique<wdtest::RecordingSync>("[w]");
    t.keys = std::make_unique<wdtest::RecordingSync>("[i]");
    cloud = static_cast<wdtest::RecordingSync*>(t.cloud.get());
    settings = static_cast<wdtest::RecordingSync*>(t.settings.get());
    keys = static_cast<wdtest::RecordingSync*>(t.keys.get());
    return t;
  }

  const std::string& account() const { return fAccountId; }
  void setAccount(const std::string& a) { fAccountId = a; }
  const std::string& phoneNumber() const { return fPhoneNumber; }
  uint32_t lastNimbrelVer() const { return fLastNimbrelVer; }
  void setLastNimbrelVer(uint32_t v) { fLastNimbrelVer = v; }
  PSDeviceStatus deviceStatus() const { return fDeviceStatus; }
  bool invalidationForced() const { return fAccountInvalidationForced; }
  entitlements::EntitlementResult entitlementResult() const { return fEntitlementResultForKeswold; }
  void setEntitlementResult(entitlements::EntitlementResult r) { fEntitlementResultForKeswold = r; }
  void setServiceStatus(PSServiceStatus s) { fServiceStatus = s; }
  void setAuthenticationResponse(std::optional<entitlements::AuthenticationResponseData> r) {
    fAuthenticationResponse = std::move(r);
  }
  void setAwaiting(bool get, bool set) {
    fAwaitingGetProvisioning = get;
    fAwaitingSetProvisioning = set;
  }
  void setCheckTokensOnce(bool on) { fCheckTokensOnce = on; }
  void setWebSheet(std::optional<WebSheet> sheet) { fProvisioningWebSheet = std::move(sheet); }
  PSServiceStatus serviceStatus() const { return fServiceStatus; }
  void setForced(bool on) { fAccountInvalidationForced = on; }
  const std::optional<entitlements::AuthenticationResponseData>& authenticationResponse() const {
    return fAuthenticationResponse;
  }
  void setDeviceId(const std::string& id) { fDeviceId = hvu::ts::makeTsStringFromStdString(id); }
  void setImsCredentials(std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>> c) {
    fImsCredentials = std::move(c);
  }
  const std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>>& imsCredentials() const {
    return fImsCredentials;
  }
  const std::optional<WebSheet>& webSheet() const { return fProvisioningWebSheet; }
  bool awaitingGet() const { return fAwaitingGetProvisioning; }
  bool awaitingSet() const { return fAwaitingSetProvisioning; }
  bool awaitingDisable() const { return fAwaitingDisable; }
  bool invalidationNeeded() const { return fAccountInvalidationNeeded; }
  void setInvalidation(bool needed, bool forced) {
    fAccountInvalidationNeeded = needed;
    fAccountInvalidationForced = forced;
  }
  NimbrelCryptoService* crypto() const { return fCryptoService.get(); }
  CallServicesSyncBase* records() const { return fRecordsSync.get(); }
  CallServicesSyncBase* messages() const { return fMessagesSync.get(); }

  // The recording transports (null with the real ones).
  wdtest::RecordingSync* cloud = nullptr;
  wdtest::RecordingSync* settings = nullptr;
  wdtest::RecordingSync* keys = nullptr;

 private:
  explicit TestPrimary(TestOwner* owner) : KeswoldPrimaryControl(owner->getQueue(), owner) {}
  bool fReal = false;
};

inline void TestOwner::serviceRefresh(bool userAction, bool reprovisioning) {
  if (fControl) fControl->serviceRefresh(userAction, reprovisioning);
}
inline void TestOwner::handleDumpState() {
  PhoneServicesControl::handleDumpState();
  if (fControl) fControl->dumpState();
}

// A settings model that answers one number for line 0 (none while empty).
class NumberSettings final : public ZIVSettingsModel {
 public:
  bool getPhoneNumber(uint32_t index, PhoneNumberEntry& entry) override {
    if (index != 0 || number.empty()) return false;
    entry.fNumber = ZIVPhoneNumber(number);
    entry.fFound = true;
    return true;
  }
  std::string number;
};

class PrimaryTest : public ::testing::Test {
 protected:
  PrimaryTest() {
    processStore();
    fRoot = std::make_unique<wdtest::TempRoot>();
    ts::testing::resetPreferencesCache();
    std::filesystem::create_directories(fRoot->path() + "/var/wireless/Library/Preferences");
    config().fIsPrimaryDevice = true;
    config().fIsSecondaryDevice = false;
    wdtest::FakeRadioModule::installed().settings = fSettings;
    fOwner = TestOwner::make_shared_ptr(new TestOwner());
    fOwner->executeSync([o = fOwner.get()] { o->init_sync(); });
  }
  ~PrimaryTest() override {
    drop();
    fOwner->executeSync([] {});
    fOwner.reset();
    PhoneServicesStorage::getInstance()->setCryptoService(nullptr);
    CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundle/none.plist");
    wdtest::FakeRadioModule::installed().settings = std::make_shared<ZIVSettingsModel>();
    ZIVPersistentProperties::instance()->remove(KeswoldPrimaryControl::kAccountInvalidationForcedKey);
    config().fIsPrimaryDevice = false;
  }
  static ProductConfiguration& config() { return getProductConfiguration(); }

  // The control, owned by the owner, started when asked.
  TestPrimary& make(bool start = true, bool realTransports = false) {
    fControl = TestPrimary::make(fOwner.get(), realTransports);
    fOwner->executeSync([&] { fOwner->fControl = fControl; });
    if (start) on([](TestPrimary& c) { c.init_sync(); });
    return *fControl;
  }
  // The control goes, once what it queued has run.
  void drop() {
    if (!fControl) return;
    fOwner->executeSync([&] { fOwner->fControl.reset(); });
    fControl->executeSync([] {});
    fControl.reset();
  }
  template <typename F>
  void on(F f) {
    fControl->executeSync([&] { f(*fControl); });
  }
  std::vector<std::string> lines(const std::string& name) const { return fLog.texts(name); }
  // The carrier bundle's "PrimaryDeviceGetsProvisioningInformation" and "CarrierEntitlements" /
  // "DisableSecondaryCredentials" (none: not in the bundle), and a "DeviceManagement" section when
  // the carrier uses OMA-DM.
  void carrierFlags(std::optional<bool> primaryGets, std::optional<bool> canDisable, bool omadm = false) {
    const std::string file = "/bundle/carrier.plist";
    std::filesystem::create_directories(std::filesystem::path((*fRoot)(file)).parent_path());
    auto flag = [](bool b) { return b ? "<true/>" : "<false/>"; };
    std::ofstream out((*fRoot)(file));
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    if (primaryGets) out << "<key>PrimaryDeviceGetsProvisioningInformation</key>" << flag(*primaryGets);
    if (canDisable) {
      out << "<key>CarrierEntitlements</key><dict><key>DisableSecondaryCredentials</key>" << flag(*canDisable)
          << "</dict>";
    }
    if (omadm) out << "<key>DeviceManagement</key><dict/>";
    out << "</dict></plist>\n";
    out.close();
    CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsCarrierDomain, file);
  }
  bool has(const std::string& name, const std::string& text) const { return fLog.has(name, text); }
  // The refreshes that ran, by their first line.
  std::vector<std::string> refreshes() const {
    std::vector<std::string> out;
    for (std::string& line : lines("ps.kwp:serviceRefresh")) {
      if (line.rfind("userAction = ", 0) == 0) out.push_back(std::move(line));
    }
    return out;
  }

  std::unique_ptr<wdtest::TempRoot> fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  std::shared_ptr<NumberSettings> fSettings = std::make_shared<NumberSettings>();
  std::shared_ptr<TestOwner> fOwner;
  std::shared_ptr<TestPrimary> fControl;
};

}  // namespace primarytest
