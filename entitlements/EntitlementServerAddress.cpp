#include "entitlements/EntitlementServerAddress.h"

#include <mutex>

namespace entitlements {

namespace {
std::mutex gLock;
std::string* gAddress = new std::string;  // never freed
}  // namespace

std::string getServerAddress(int, const std::string&) {
  std::lock_guard<std::mutex> lock(gLock);
  return *gAddress;
}

void setServerAddressForTesting(const std::string& address) {
  std::lock_guard<std::mutex> lock(gLock);
  *gAddress = address;
}

}  // namespace entitlements
