#pragma once
// The radio module's registration model (ZIVRadioModule::getRegistrationModel), as the rest of
// the daemon reads and changes it: network registration, radio-technology selection, network
// selection, the home-only and emergency-callback switches and registration notifications. The
// model mask's bit 0x2000 tells callers whether a real model stands behind it; each operation
// answers as a model that knows nothing unless a model says otherwise.

#include <cstdint>
#include <string>

#include "Platform/Dispatch/GroupHold.h"

class RegistrationInterface {
 public:
  // The radio-technology selection; a caller fills it with its defaults before a query and the
  // model overwrites what it knows.
  struct RATSelection {
    uint8_t fSelectedRAT = 0;
    uint8_t fPreferredRAT = 0;
    uint32_t fBandMask = 15;
  };
  // One available network of the last scan.
  struct NetworkInfo {
    std::string fName;
    std::string fCode;
    int32_t fRat = 0;
  };

  // An MCC or MNC the model does not know.
  static constexpr uint32_t kUnknownCode = 0xFFFF;

  virtual ~RegistrationInterface() = default;

  virtual int32_t getDataMode() { return 0; }
  virtual int32_t getRegistrationCauseCode() { return 0; }
  virtual int32_t getRadioAccessTechnology() { return 0; }
  virtual void getRATSelection(RATSelection&) {}
  virtual void setRATSelection(const RATSelection&) {}
  virtual uint32_t getRegistrationStatus() { return 0; }
  virtual uint32_t getDisplayRegistrationStatus() { return 0; }
  virtual bool isForcedRegisteredHome() { return false; }
  virtual bool isDataAttached() { return false; }
  virtual std::string getOperatorName() { return {}; }
  virtual std::string getOperatorShortName() { return {}; }
  virtual std::string getServiceProviderName() { return {}; }
  virtual uint32_t countAvailableNetworks() { return 0; }
  // False when the model has no network at `index`; the index equal to the count is the
  // current selection.
  virtual bool getNetworkInfo(uint32_t, NetworkInfo&) { return false; }
  virtual int32_t getNetworkSelectionMode() { return 0; }
  virtual int32_t getNetworkSelectionState() { return 0; }
  virtual std::string getServingPLMN() { return {}; }
  virtual uint32_t getMobileCountryCode() { return kUnknownCode; }
  virtual uint32_t getLastKnownMobileCountryCode() { return kUnknownCode; }
  virtual uint32_t getMobileNetworkCode() { return kUnknownCode; }
  virtual bool isEmergencyCallBackMode() { return false; }
  virtual void enableEmergencyCallBackMode(bool) {}
  virtual bool getEnableOnlyHomeNetwork() { return false; }
  virtual void setEnableOnlyHomeNetwork(bool) {}
  virtual bool isNetworkSelectionMenuEnabled() { return false; }
  virtual void selectNetwork(const std::string&) {}
  virtual void automaticallySelectNetwork() {}
  // Starts a scan; the list arrives later through registration events.
  virtual void fetchNetworkList() {}
  // Keeps registration notifications on (true) while the device is in low power.
  virtual void setRegNotificationStatus(bool) {}
  // Resets the registration preferences, holding `hold` until done; nothing without a baseband.
  virtual void resetNetworkSettings(dispatch::GroupHold) {}
};
