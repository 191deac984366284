#include "Platform/Confluxa/QcxNetworkSet.h"

#include <mutex>

namespace {

struct Script {
  std::mutex lock;
  std::optional<std::vector<QcxNetworkService>> services;
  std::vector<std::string> clients;
};
Script& script() {
  static auto* s = new Script;  // never destroyed: read from any thread at exit
  return *s;
}

}  // namespace

std::vector<QcxNetworkService> QcxCopyCurrentSetServices(const char* clientName) {
  std::lock_guard<std::mutex> held(script().lock);
  if (!script().services) return {};
  script().clients.emplace_back(clientName ? clientName : "");
  return *script().services;
}

namespace qcx::testing {
void setCurrentSetServices(std::optional<std::vector<QcxNetworkService>> services) {
  std::lock_guard<std::mutex> held(script().lock);
  script().services = std::move(services);
  script().clients.clear();
}
std::vector<std::string> currentSetClients() {
  std::lock_guard<std::mutex> held(script().lock);
  return script().clients;
}
}  // namespace qcx::testing
