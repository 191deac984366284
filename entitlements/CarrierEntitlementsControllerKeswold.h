#pragma once
// The relay carrier-entitlements controller (the secondary's, for the services the paired phone
// relays) as its callers reach it: the relay controller bound to the carrier-entitlements facade
// (Source/Base/UpwardFacades.h) on a relay secondary, else the cellular one or its stand-in.
//
//   entitlements::CarrierEntitlementsControllerKeswold::getInstance()->resetDriverFailures();

#include <memory>

#include "Source/Base/UpwardFacades.h"

namespace entitlements {

class CarrierEntitlementsControllerKeswold {
 public:
  static std::shared_ptr<CarrierEntitlementsInterface> getInstance() {
    return CarrierEntitlementsInterface::getInstance(false);
  }
};

}  // namespace entitlements
