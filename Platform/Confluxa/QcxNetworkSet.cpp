/*
 * Lists the current set's services, either from a scripted list or from a preferences session
 * opened, read and released within the one call. A script takes precedence, and only then are
 * client names recorded. One mutex guards both the script and those names, and it is dropped
 * before the file is read.
 */
#include "Platform/Confluxa/QcxNetworkSet.h"

#include <mutex>

#include "Platform/Confluxa/QcxNetworkConfiguration.h"

namespace {

struct Script {
  std::mutex lock;
  // Null means the file is read; an engaged but empty vector is itself an answer, that of a set
  // without services.
  std::optional<std::vector<QcxNetworkService>> services;
  std::vector<std::string> clients;
};
Script& script() {
  static auto* s = new Script;  // never destroyed: read from any thread at exit
  return *s;
}

}  // namespace

std::vector<QcxNetworkService> QcxCopyCurrentSetServices(const char* clientName) {
  {
    std::lock_guard<std::mutex> held(script().lock);
    if (script().services) {
      script().clients.emplace_back(clientName ? clientName : "");
      return *script().services;
    }
  }
  // A read: a missing current set is not made here, so nothing is ever committed.
  std::vector<QcxNetworkService> out;
  QcxPreferencesRef prefs = QcxPreferencesCreate(clientName, nullptr);
  if (!prefs) return out;
  // A failed read gives the same empty list as a missing set, so callers cannot tell the two
  // apart.
  if (QcxPreferencesSynchronize(prefs)) {
    if (auto set = QcxNetworkSetCopyCurrent(prefs)) {
      for (const std::string& id : QcxNetworkSetCopyServices(prefs, *set).value_or(std::vector<std::string>{})) {
        QcxNetworkService service;
        service.fServiceID = id;
        // A service without an interface stays in the list with an empty type.
        if (auto interface = QcxNetworkServiceGetInterface(prefs, id)) service.fInterfaceType = interface->fType;
        service.fInterfaceConfiguration =
            hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(QcxNetworkInterfaceCopyConfiguration(prefs, id));
        out.push_back(std::move(service));
      }
    }
  }
  QcxPreferencesRelease(prefs);
  return out;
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
