// Binds the configuration accessors to the base library's seams, so code below this library
// (the phone-number signature's header, messaging) reads the real carrier configuration.
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/UpwardFacades.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/EntitlementServerAddress.h"

namespace {

hvu::ts::TsStringSharedRef domainOf(const std::string& bundleDomain) {
  return hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(bundleDomain));
}

std::string serverAddress(int source, const std::string& bundleDomain) {
  auto domain = domainOf(bundleDomain);
  return domain ? entitlements::getServerAddress(source, domain.get()) : std::string();
}

entitlements::EntitlementTypeSet supportedEntitlements(int source, const std::string& bundleDomain) {
  auto domain = domainOf(bundleDomain);
  return domain ? entitlements::getSupportedEntitlements(source, domain.get()) : entitlements::EntitlementTypeSet();
}

[[maybe_unused]] const bool gBound = [] {
  entitlements::bindServerAddressSource(&serverAddress);
  entitlements::bindSupportedEntitlements(&supportedEntitlements);
  return true;
}();

}  // namespace
