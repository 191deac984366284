#pragma once
// The maximum data rate and the 3G/LTE switches: whether the carrier and the device let the
// user switch 3G and LTE off (the switch support), what the user chose (the preference), the
// rate both give, and the radio selection and settings that apply a new rate. State lives on
// the queue "MaxDataRateManager" (logger of the same name); the public operations hop onto it
// and must not be called from it. MaxDataRateManager::getInstance makes the one instance.
//
//   auto m = MaxDataRateController::create();
//   m->setMaxDataRate(DataRate::kDataRate3G);     // saves 3G on / LTE off, sends the selection

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsUserNotification.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"
#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

enum class DataRateSwitchSupport : uint8_t { kUnknown = 0, kNotValid = 1, kSupported = 2, kNotSupported = 3 };
enum class DataRateUserPreference : uint8_t { kUnknown = 0, kNotValid = 1, kEnabled = 2, kDisabled = 3 };
const char* asString(DataRateSwitchSupport value);
const char* asString(DataRateUserPreference value);

// The metric ids of the two switches.
inline constexpr uint32_t kLTESwitchMetricId = 0x8004E;  // 524366
inline constexpr uint32_t k3GSwitchMetricId = 0x80061;   // 524385

class MaxDataRateController final : public MaxDataRateManager, public hvu::SharedLoggable<MaxDataRateController> {
 public:
  // A new manager, its initialisation posted to its queue.
  static std::shared_ptr<MaxDataRateController> create();
  ~MaxDataRateController() override;

  DataRate getMaxDataRate() override;
  std::vector<DataRate> getAvailableDataRates() override;
  bool setMaxDataRate(DataRate rate) override;
  void resetNetworkSettings(dispatch::GroupHold hold) override;

  // The LTE warning's alert: header, message, default and alternate button in, response flags
  // out. Tests replace the platform's (which answers at once) to hold or choose the answer; an
  // empty function restores it.
  using AlertPresenter = std::function<TsOptionFlags(const std::string& header, const std::string& message,
                                                     const std::string& defaultButton,
                                                     const std::string& alternateButton)>;
  static void setAlertPresenterForTesting(AlertPresenter presenter);

  // On the queue (tests reach them through executeSync).
  bool setMaxDataRate_sync(DataRate rate, SetMaxRateSource source);
  void evaluateSwitches_sync(bool force);
  DataRateSwitchSupport storedLTESwitchSupport_sync() const {
    assertSynchronized();
    return fModel.fLTESupport.fValue;
  }
  DataRateSwitchSupport stored3GSwitchSupport_sync() const {
    assertSynchronized();
    return fModel.f3GSupport.fValue;
  }
  DataRateUserPreference lteUserPreference_sync() const {
    assertSynchronized();
    return fModel.fLTEPreference.fValue;
  }
  DataRateUserPreference userPreference3G_sync() const {
    assertSynchronized();
    return fModel.f3GPreference.fValue;
  }

 private:
  struct SwitchEntry {
    DataRate fRate;
    const char* fKey;
    DataRateSwitchSupport fValue = DataRateSwitchSupport::kUnknown;
  };
  struct PreferenceEntry {
    DataRate fRate;
    const char* fKey;
    DataRateUserPreference fValue = DataRateUserPreference::kUnknown;
  };
  struct DataRateModel {
    SwitchEntry fLTESupport{DataRate::kDataRate4G, "MaxDataRateManager::EnableLTESwitchSupport"};
    SwitchEntry f3GSupport{DataRate::kDataRate3G, "MaxDataRateManager::Enable3GSwitchSupport"};
    PreferenceEntry fLTEPreference{DataRate::kDataRate4G, "MaxDataRateManager::EnableLTE"};
    PreferenceEntry f3GPreference{DataRate::kDataRate3G, "MaxDataRateManager::Enable3G"};
  };
  struct Presence {
    bool fDecided = false;
    bool fPresent = false;
  };

  MaxDataRateController();
  void init_sync();

  static std::string entryText(const SwitchEntry& entry);
  static std::string entryText(DataRate rate, DataRateSwitchSupport value);
  static std::string entryText(const PreferenceEntry& entry);
  void log(int level, const std::string& text) const;

  // Carrier values of the current radio SIM mode's domain.
  std::optional<bool> carrierBool_sync(const char* key) const;
  DataRateUserPreference evaluateUserPreference_sync(const SwitchEntry& support, const PreferenceEntry& preference);
  DataRateUserPreference evaluateLTEUserPreference_sync();
  DataRateUserPreference evaluate3GUserPreference_sync();
  void evaluateUserPreferences_sync();
  Presence checkLTESwitchPresence_sync();
  DataRateSwitchSupport evaluateLTESwitchSupport_sync();
  DataRateSwitchSupport evaluate3GSwitchSupport_sync();
  DataRate getMaxDataRate_sync();
  std::vector<DataRate> getAvailableDataRates_sync();
  void dumpState_sync();

  void handleCarrierBundleSetup_sync(BundleChangeType, WirelessTechnologyList, BundleTechnologyType type);
  void handleSecondaryCarrierBundleSetup_sync(BundleChangeType, WirelessTechnologyList, BundleTechnologyType type);
  void evaluateForBundle_sync(const char* which);
  void handleRadioSimModeChanged_sync(RadioSimMode previous);
  void handleRegDataDriverInstanceChanged_sync(NetworkInstance previous);
  void handlePdcRefreshComplete_sync(uint8_t result);
  void checkRadioSimModeState_sync();

  void submitLTESwitchMetric_sync();
  void submit3GSwitchMetric_sync();
  void submitSwitchMetric_sync(uint32_t id, const SwitchEntry& support, const PreferenceEntry& preference);

  void send3GAndLTEUserPreference_sync(DataRate rate, SetMaxRateSource source);
  void set3GEnabled_sync(bool enabled, SetMaxRateSource source);
  void setLTEEnabled_sync(bool enabled, SetMaxRateSource source);
  void showLTEWarningIfNeeded_sync(SetMaxRateSource source, bool enable, std::function<void(bool accepted)> completion);
  void savePreference_sync(PreferenceEntry& entry, bool enabled);
  void sendSettings_sync(SetMaxRateSource source);
  void sendRATSelection_sync(uint32_t selection);

  DataRateModel fModel;
  uint8_t fCarrierBundleType[2] = {0, 0};
  hvu::RestModule fRestModule;
  rest::property_sink_t<rest::radio_mode> fRadioSimMode;
  NetworkInstance fRegDataDriverInstance = NetworkInstance::kOne;
};
