#pragma once
// The carrier-entitlement server's address for a source and a carrier-bundle domain, for the
// code below the entitlements subsystem (the phone-number signature's header). The entitlements
// library binds its configuration accessor here at static initialisation; unbound, the answer
// is empty. A non-empty address a test sets wins over the binding.

#include <string>

namespace entitlements {

std::string getServerAddress(int source, const std::string& bundleDomain);
void setServerAddressForTesting(const std::string& address);

using ServerAddressSource = std::string (*)(int source, const std::string& bundleDomain);
void bindServerAddressSource(ServerAddressSource source);  // null unbinds

}  // namespace entitlements
