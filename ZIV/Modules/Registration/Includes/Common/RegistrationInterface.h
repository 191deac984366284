#pragma once
// The radio module's registration model, as the client request handlers read and change it:
// network registration, radio-technology selection, network selection and the home-only and
// emergency-callback switches. A radio module without one answers null from
// ZIVRadioModule::getRegistrationModel; the model mask's bit 0x2000 tells callers it exists.

#include <cstdint>
#include <string>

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

  virtual int32_t getDataMode() = 0;
  virtual int32_t getRegistrationCauseCode() = 0;
  virtual int32_t getRadioAccessTechnology() = 0;
  virtual void getRATSelection(RATSelection& selection) = 0;
  virtual void setRATSelection(const RATSelection& selection) = 0;
  virtual uint32_t getRegistrationStatus() = 0;
  virtual uint32_t getDisplayRegistrationStatus() = 0;
  virtual bool isForcedRegisteredHome() = 0;
  virtual bool isDataAttached() = 0;
  virtual std::string getOperatorName() = 0;
  virtual std::string getOperatorShortName() = 0;
  virtual std::string getServiceProviderName() = 0;
  virtual uint32_t countAvailableNetworks() = 0;
  // False when the model has no network at `index`; the index equal to the count is the
  // current selection.
  virtual bool getNetworkInfo(uint32_t index, NetworkInfo& info) = 0;
  virtual int32_t getNetworkSelectionMode() = 0;
  virtual int32_t getNetworkSelectionState() = 0;
  virtual std::string getServingPLMN() = 0;
  virtual uint32_t getMobileCountryCode() = 0;
  virtual uint32_t getLastKnownMobileCountryCode() = 0;
  virtual uint32_t getMobileNetworkCode() = 0;
  virtual bool isEmergencyCallBackMode() = 0;
  virtual void enableEmergencyCallBackMode(bool on) = 0;
  virtual bool getEnableOnlyHomeNetwork() = 0;
  virtual void setEnableOnlyHomeNetwork(bool on) = 0;
  virtual void selectNetwork(const std::string& code) = 0;
  virtual void automaticallySelectNetwork() = 0;
  // Starts a scan; the list arrives later through registration events.
  virtual void fetchNetworkList() = 0;
};
