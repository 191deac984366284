#pragma once
// The carrier-entitlement server's address for a source and a carrier-bundle domain. Empty until
// the entitlements subsystem answers it (a test may set it).

#include <string>

namespace entitlements {

std::string getServerAddress(int source, const std::string& bundleDomain);
void setServerAddressForTesting(const std::string& address);

}  // namespace entitlements
