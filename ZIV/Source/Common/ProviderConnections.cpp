#include "ZIV/Source/Common/ProviderConnections.h"

#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex gLock;
std::map<std::string, vemo::object>& providers() {
  static auto* list = new std::map<std::string, vemo::object>;  // lives as long as the process
  return *list;
}
std::string keyOf(const uint8_t* uuid, size_t length) {
  return uuid ? std::string(reinterpret_cast<const char*>(uuid), length) : std::string();
}
}  // namespace

void registerProviderConnection(const vemo::object& connection, const uint8_t* uuid, size_t length) {
  std::lock_guard<std::mutex> held(gLock);
  providers()[keyOf(uuid, length)] = connection;
}

void unregisterProviderConnection(const uint8_t* uuid, size_t length) {
  std::lock_guard<std::mutex> held(gLock);
  providers().erase(keyOf(uuid, length));
}

size_t providerConnectionCount() {
  std::lock_guard<std::mutex> held(gLock);
  return providers().size();
}
