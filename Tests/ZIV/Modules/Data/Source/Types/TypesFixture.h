#pragma once
// The connection types on a test observer, with doubles for what they consult: the carrier
// values, the IMS configuration, the registration model, the data service's PDP assertions and
// the heart-beat switch. `Open<T>` reaches a connection's protected members:
//
//   Open<DataConnectionMMS> mms(fObserver);
//   run([&] { mms.fActivateOriginator = true; });

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NoOpDataService.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateDoubles.h"
#include "ZIV/Modules/Data/Includes/DataConnection.h"

namespace wdtest::types {

template <typename Connection>
class Open : public Connection {
 public:
  using Connection::Connection;
  using Connection::fActivateOriginator;
  using Connection::fCurrentDataContextType;
};

class TypesRegistration final : public RegistrationInterface {
 public:
  std::atomic<uint32_t> fStatus{4};
  std::atomic<bool> fAttached{false};
  std::atomic<bool> fEmergencyOverIMS{true};
  std::atomic<bool> fLimited{false};
  std::atomic<int32_t> fRat{7};
  uint32_t getRegistrationStatus() override { return fStatus.load(); }
  bool isDataAttached() override { return fAttached.load(); }
  bool isEmergencyOverIMSEnabled() override { return fEmergencyOverIMS.load(); }
  bool isLteLimitedService() override { return fLimited.load(); }
  int32_t getRadioAccessTechnology() override { return fRat.load(); }
};

// The PDP assertions by context index, and the last Internet errors handed over.
class AssertionService final : public wdtest::NoOpDataService {
 public:
  std::vector<std::string> copyContextAssertions(int32_t index) override {
    std::lock_guard<std::mutex> held(fLock);
    auto found = fHolders.find(index);
    return found == fHolders.end() ? std::vector<std::string>{} : found->second;
  }
  void setLastInternetActivateError(ZIVError error) override {
    std::lock_guard<std::mutex> held(fLock);
    fErrors.push_back(static_cast<int32_t>(error));
  }
  bool getTetheringAssertion() override { return fTetheringAssertion.load(); }
  bool isInCallHandoverBlocked() override { return fInCallHandoverBlocked.load(); }
  std::mutex fLock;
  std::atomic<bool> fTetheringAssertion{false};
  std::atomic<bool> fInCallHandoverBlocked{false};
  std::map<int32_t, std::vector<std::string>> fHolders;
  std::vector<int32_t> fErrors;
};

class TypesRadio : public wdtest::FakeRadioModule {
 public:
  std::shared_ptr<TypesRegistration> fRegistration = std::make_shared<TypesRegistration>();
  AssertionService fService;
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override { return fRegistration; }
  DataServiceInterface* getDataServiceInterface() override { return &fService; }
};
inline TypesRadio& radio() { return wdtest::FakeRadioModule::installedRadio<TypesRadio>(); }

// Records the OTA APN switches and answers as set.
class TypesObserver : public wdtest::data::TestConnectionObserver {
 public:
  int32_t handleOTAAPNSettingsChange(int32_t value) override {
    fOTASwitches.push_back(value);
    return fOTAAnswer;
  }
  void handleActivateConnectionFailed(DataConnectionType type, ZIVError error, DataContextType over) override {
    fFailures.push_back(std::to_string(type) + ", " + std::to_string(static_cast<int32_t>(error)) + ", " +
                        asString(over));
  }
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override { return fIRat; }
  std::vector<int32_t> fOTASwitches;
  std::vector<std::string> fFailures;
  int32_t fOTAAnswer = 0;
  std::shared_ptr<DataiRatControllerInterface> fIRat;  // none unless a test sets one
};

class ImsValues final : public ImsConfigLookup {
 public:
  TsTypeRef copyValue(TsStringRef section, TsStringRef key, TsTypeRef defaultValue, bool) override {
    auto found = fValues.find(std::string(TsStringGetView(section)) + "/" + std::string(TsStringGetView(key)));
    if (found == fValues.end()) return TsRetain(defaultValue);
    return TsRetain(TsBooleanGet(found->second));
  }
  std::map<std::string, bool> fValues;
};

class TypesTest : public ::testing::Test {
 public:
  void SetUp() override {
    radio();
    radio().fRegistration->fStatus = 4;
    radio().fRegistration->fAttached = false;
    radio().fRegistration->fEmergencyOverIMS = true;
    radio().fRegistration->fLimited = false;
    radio().fRegistration->fRat = 7;
    {
      std::lock_guard<std::mutex> held(radio().fService.fLock);
      radio().fService.fHolders.clear();
      radio().fService.fErrors.clear();
    }
    radio().fService.fTetheringAssertion = false;
    radio().fService.fInCallHandoverBlocked = false;
    getProductConfiguration().fPdpContextCount = 4;
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    bindCarrierSettings(&fCarrier);
    bindImsConfigLookup(&fIms);
    fLog->clear();
  }
  void TearDown() override {
    getProductConfiguration().fIsPhoneClass = fWasPhone;
    bindCarrierSettings(nullptr);
    bindImsConfigLookup(nullptr);
  }
  void run(const std::function<void()>& work) { fObserver.run(work); }
  // The carrier bundle's "TechSettings" dictionary of `body`, read as a phone reads its own;
  // null: the bundle has none.
  void techSettings(const char* body) {
    getProductConfiguration().fIsPhoneClass = true;
    if (!body) {
      fCarrier.set("TechSettings", nullptr);
      return;
    }
    const std::string text =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") + body +
        "</dict></plist>";
    fCarrier.set("TechSettings",
                 TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr));
  }
  // The texts of logger `name`, in order.
  std::vector<std::string> lines(const std::string& name) { return fLog->textsOf(name); }

  wdtest::data::ScopedCollocations fCollocations;
  wdtest::ScopedLogCapture fLog;
  maxratetest::FakeCarrier fCarrier;
  ImsValues fIms;
  TypesObserver fObserver;
  bool fWasPhone = false;
};

}  // namespace wdtest::types
