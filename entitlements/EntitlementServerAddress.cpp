#include "entitlements/EntitlementServerAddress.h"

#include <atomic>
#include <mutex>

namespace entitlements {

namespace {
std::mutex gLock;
std::string* gAddress = new std::string;  // never freed
// Constant-initialised, so a binding made by another unit's static initialiser is never lost.
std::atomic<ServerAddressSource> gSource{nullptr};
}  // namespace

std::string getServerAddress(int source, const std::string& bundleDomain) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gAddress->empty()) return *gAddress;
  }
  ServerAddressSource bound = gSource.load();
  return bound ? bound(source, bundleDomain) : std::string();
}

void setServerAddressForTesting(const std::string& address) {
  std::lock_guard<std::mutex> lock(gLock);
  *gAddress = address;
}

void bindServerAddressSource(ServerAddressSource source) { gSource.store(source); }

}  // namespace entitlements
