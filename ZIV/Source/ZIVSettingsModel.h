#pragma once
// The radio's settings model: the SMS service-centre address the radio reported. This form only
// keeps what it is told; the radio-module subsystem fills it.

#include <mutex>
#include <optional>

#include "ZIV/Source/Common/ZIVPhoneNumber.h"

class ZIVSettingsModel {
 public:
  // True with the address once the radio reported one.
  bool getServiceCenterAddress(ZIVPhoneNumber* address) const {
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
