#pragma once
// The radio's settings model: supplementary services, the subscriber's numbers, the SMS
// service-centre address, baseband settings and capabilities. `SettingsModelInterface` is what
// the settings requests call; every operation answers "nothing" unless a radio overrides it.
// `ZIVSettingsModel` keeps the service-centre address the radio reported; the radio-module
// subsystem fills it. Fetch results reach clients later as events of the model.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

class SettingsModelInterface {
 public:
  struct PhoneNumberEntry {
    std::string fLabel;
    ZIVPhoneNumber fNumber;
    bool fFound = false;
    bool fEditable = false;
    bool fFlag = false;
  };

  virtual ~SettingsModelInterface() = default;

  virtual void fetchCallForwardingValue(int64_t /*reason*/, int32_t /*serviceClass*/) {}
  virtual void saveCallForwardingValue(bool /*enabled*/, const std::optional<ZIVPhoneNumber>& /*number*/,
                                       std::optional<int64_t> /*noReplyTime*/, int64_t /*reason*/,
                                       int32_t /*serviceClass*/) {}
  virtual bool isUnconditionalCallForwardingActive() { return false; }
  virtual void fetchCallBarringValue(const std::string& /*pin2*/, int32_t /*serviceClass*/, int64_t /*facility*/) {}
  virtual void saveCallBarringValue(bool /*enabled*/, const std::string& /*pin2*/, int64_t /*facility*/,
                                    int32_t /*serviceClass*/) {}
  virtual void fetchFixedDialingValue(const std::string& /*pin*/, int32_t /*serviceClass*/) {}
  virtual void saveFixedDialingValue(bool /*enabled*/, const std::string& /*pin2*/, int32_t /*serviceClass*/) {}
  virtual void fetchCallWaitingValue(int32_t /*serviceClass*/) {}
  virtual void saveCallWaitingValue(bool /*enabled*/, int32_t /*serviceClass*/) {}
  // Fills `enabled` with the stored call-waiting setting of the class; without one it is left alone.
  virtual void getCallWaitingEnabled(bool& /*enabled*/, int32_t /*serviceClass*/) {}
  virtual void fetchLinePresentationValue(int64_t /*value*/) {}
  virtual void fetchConnectedLineIdRestrictionValue() {}
  virtual void fetchCallingLineIdRestrictionValue() {}
  virtual void saveCallingLineIdRestrictionValue(int64_t /*value*/) {}
  // The subscriber's stored CLIR state (1 restricts the caller's identity); none when unknown.
  virtual std::optional<int32_t> getCallingLineIdRestrictionState() { return std::nullopt; }
  // Whether the radio runs a 3GPP technology (USSD needs one); unknown reads as false.
  virtual bool isUsing3GPPTechnology() { return false; }
  virtual void fetchServiceCenterAddressValue() {}
  virtual bool getServiceCenterAddress(ZIVPhoneNumber* /*address*/) const { return false; }
  virtual void saveServiceCenterAddressValue(const ZIVPhoneNumber& /*address*/) {}
  // The call's success; `entry` holds what the slot has.
  virtual bool getPhoneNumber(uint32_t /*index*/, PhoneNumberEntry& /*entry*/) { return false; }
  virtual bool getVoiceMailNumber(ZIVPhoneNumber* /*number*/) { return false; }
  virtual void setSPC(int32_t /*first*/, int32_t /*second*/) {}
  // The stored settings as property-list bytes; empty when there are none.
  virtual std::vector<uint8_t> copyBasebandSettings() { return {}; }
  virtual void setBasebandSettings(const std::vector<uint8_t>& /*bytes*/) {}
  // The value of a capability key, owned by the caller (one retain), or null.
  virtual TsTypeRef copyCapability(const std::string& /*key*/) { return nullptr; }
};

class ZIVSettingsModel : public SettingsModelInterface {
 public:
  // True with the address once the radio reported one.
  bool getServiceCenterAddress(ZIVPhoneNumber* address) const override {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fServiceCenter) return false;
    if (address) *address = *fServiceCenter;
    return true;
  }
  void setServiceCenterAddress(const ZIVPhoneNumber& address) {
    std::lock_guard<std::mutex> lock(fLock);
    fServiceCenter = address;
  }

 private:
  mutable std::mutex fLock;
  std::optional<ZIVPhoneNumber> fServiceCenter;
};
