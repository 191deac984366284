#pragma once
// The cellular carrier-entitlements controller as the carrier bundle handler reaches it: the
// controller bound to the carrier-entitlements facade (Source/Base/UpwardFacades.h), or its
// stand-in until the entitlements subsystem binds one.
//
//   entitlements::CarrierEntitlementsControllerCell::getInstance()->clearPnrSignature();

#include <memory>

#include "Source/Base/UpwardFacades.h"

namespace entitlements {

class CarrierEntitlementsControllerCell {
 public:
  static std::shared_ptr<CarrierEntitlementsInterface> getInstance() {
    return CarrierEntitlementsInterface::getInstance(true);
  }
};

}  // namespace entitlements
