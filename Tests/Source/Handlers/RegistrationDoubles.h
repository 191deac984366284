#pragma once
// A registration model that answers what a test sets and records what it is asked to change,
// and a radio module that hands it out. Install the radio with installed() before the first
// getRadioModule of the process.

#include <atomic>
#include <map>
#include <string>

#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Source/Base/UpwardFacades.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"

namespace wdtest {

// What the fake model answers; a test sets these.
struct RegistrationAnswers {
  int32_t dataMode = 0;
  int32_t rat = 0;
  RegistrationInterface::RATSelection selection{0, 0, 15};
  bool answersRATSelection = false;  // false: the caller's defaults stay
  uint32_t status = 0;
  uint32_t displayStatus = 0;
  std::string operatorName;
  std::string providerName;
  uint32_t mcc = RegistrationInterface::kUnknownCode;
  uint32_t lastMcc = RegistrationInterface::kUnknownCode;
  uint32_t mnc = RegistrationInterface::kUnknownCode;
  uint32_t networkCount = 0;
  std::map<uint32_t, RegistrationInterface::NetworkInfo> networks;  // indices without an entry fail
};

class FakeRegistration final : public RegistrationInterface, public RegistrationAnswers {
 public:
  CallRecord record;

  int32_t getDataMode() override { return dataMode; }
  int32_t getRegistrationCauseCode() override { return 0; }
  int32_t getRadioAccessTechnology() override { return rat; }
  void getRATSelection(RATSelection& s) override {
    if (answersRATSelection) s = selection;
  }
  bool setRATSelection(RATSelection& s) override {
    record.add("setRATSelection " + std::to_string(s.fSelection) + " " + std::to_string(s.fPreferred) + " " +
               std::to_string(s.fBands));
    return true;
  }
  uint32_t getRegistrationStatus() override { return status; }
  uint32_t getRegistrationDisplayStatus() override { return displayStatus; }
  bool isForcedRegisteredHome() override { return false; }
  bool isDataAttached() override { return true; }
  std::string getOperatorName() override { return operatorName; }
  std::string getOperatorShortName() override { return {}; }
  std::string getServiceProviderName() override { return providerName; }
  uint32_t countAvailableNetworks() override { return networkCount; }
  bool getNetworkInfo(uint32_t index, NetworkInfo& info) override {
    record.add("getNetworkInfo " + std::to_string(index));
    auto it = networks.find(index);
    if (it == networks.end()) return false;
    info = it->second;
    return true;
  }
  int32_t getNetworkSelectionMode() override { return 0; }
  int32_t getNetworkSelectionState() override { return 0; }
  std::string getServingPLMN() override { return {}; }
  uint32_t getMobileCountryCode() override { return mcc; }
  uint32_t getLastKnownMobileCountryCode() override { return lastMcc; }
  uint32_t getMobileNetworkCode() override { return mnc; }
  bool isEmergencyCallBackMode() override { return false; }
  void enableEmergencyCallBackMode(bool on) override { record.add(std::string("enableECBM ") + (on ? "1" : "0")); }
  bool getEnableOnlyHomeNetwork() override { return false; }
  void setEnableOnlyHomeNetwork(bool on) override { record.add(std::string("onlyHome ") + (on ? "1" : "0")); }
  void selectNetwork(const std::string& code) override { record.add("selectNetwork " + code); }
  void automaticallySelectNetwork() override { record.add("automaticallySelectNetwork"); }
  void fetchNetworkList() override { record.add("fetchNetworkList"); }
  void resetNetworkSettings(dispatch::GroupHold) override { record.add("resetNetworkSettings"); }

  // Back to a model that knows nothing, for the next case.
  void reset() {
    static_cast<RegistrationAnswers&>(*this) = RegistrationAnswers();
    record.clear();
  }
};

// Call control's emergency-call answer with at most one emergency call, of the type set (0:
// none); bound as the query while it lives.
class FakeCallController final {
 public:
  FakeCallController() {
    instance() = this;
    bindEmergencyCallActiveQuery(&answer);
  }
  ~FakeCallController() {
    bindEmergencyCallActiveQuery(nullptr);
    instance() = nullptr;
  }
  std::atomic<uint32_t> emergencyCallType{0};

 private:
  static FakeCallController*& instance() {
    static FakeCallController* current = nullptr;
    return current;
  }
  static bool answer(uint32_t callType) {
    FakeCallController* fake = instance();
    return fake && fake->emergencyCallType != 0 && fake->emergencyCallType == callType;
  }
};

class RegistrationRadio final : public FakeRadioModule {
 public:
  FakeRegistration registration;
  std::shared_ptr<FakeCallController> calls = std::make_shared<FakeCallController>();
  // The model lives as long as this radio, which lives as long as the process.
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override {
    return std::shared_ptr<RegistrationInterface>(std::shared_ptr<void>(), &registration);
  }

  // The process's one radio, installed as its radio module on first use.
  static RegistrationRadio& installed() {
    static RegistrationRadio* radio = [] {
      auto* r = new RegistrationRadio;  // lives as long as the process, as the real module
      installRadioModuleForTesting(r);
      return r;
    }();
    return *radio;
  }
};

}  // namespace wdtest
