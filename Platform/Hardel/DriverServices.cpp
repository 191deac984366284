/*
 * Keeps a process-wide table of service functions by class name; registration changes it under one
 * mutex, and a call looks its function up under the same mutex but runs it after letting go.
 */
#include <cerrno>
#include <map>
#include <mutex>

#include "Platform/Hardel/Hardel.h"

namespace hardel {
namespace {
std::mutex gServicesLock;
// Callers hold gServicesLock while they use the returned reference.
std::map<std::string, DriverServiceMethod>& services() {
  static auto* table = new std::map<std::string, DriverServiceMethod>;  // lives as long as the process
  return *table;
}
}  // namespace

void registerDriverService(const std::string& className, DriverServiceMethod method) {
  std::lock_guard<std::mutex> held(gServicesLock);
  if (method) {
    services()[className] = std::move(method);
  } else {
    services().erase(className);
  }
}

int callDriverServiceMethod(const std::string& className, uint32_t method, const std::vector<uint64_t>& inputs) {
  DriverServiceMethod service;
  {
    std::lock_guard<std::mutex> held(gServicesLock);
    auto found = services().find(className);
    if (found == services().end()) return ENOENT;
    service = found->second;  // called unlocked: a service may register another
  }
  // Removing the class meanwhile does not stop this call.
  return service(method, inputs);
}

}  // namespace hardel
