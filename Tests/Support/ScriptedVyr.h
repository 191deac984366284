#pragma once
// A backend of the identity service for tests: devices and accounts per service as the test sets
// them, sends recorded and answered as scripted (accepted "msg-<n>", or refused), and the
// service's notifications delivered to the delegates of every live service of a name.
//
//   auto vyr = wdtest::ScriptedVyr::install();              // bound until the object goes
//   vyr->setDevices(kService, {{"dev1", true, true, "Watch", "Wristlet4,2", "dest1"}});
//   vyr->notify(kService, [&](vyr::ServiceDelegate& d) { d.devicesChanged(vyr->devices(kService)); });

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Vyr/Vyr.h"

namespace wdtest {

class ScriptedVyr : public vyr::Backend {
 public:
  struct Send {
    std::string service;
    hvu::ts::TsDictionarySharedRef message;
    std::string account;
    std::set<std::string> destinations;
    int priority = 0;
    bool hadOptions = false;
    std::string identifier;  // empty when refused
  };

  static std::shared_ptr<ScriptedVyr> install() {
    auto b = std::make_shared<ScriptedVyr>();
    vyr::setBackend(b);
    return b;
  }
  ~ScriptedVyr() override = default;

  void setDevices(const std::string& service, std::vector<vyr::Device> devices) {
    std::lock_guard<std::mutex> held(fLock);
    fDevices[service] = std::make_shared<const std::vector<vyr::Device>>(std::move(devices));
  }
  // The next sends are refused with `error` (empty: accepted again).
  void refuseSends(std::string error) {
    std::lock_guard<std::mutex> held(fLock);
    fRefusal = std::move(error);
  }
  std::vector<Send> sends() const {
    std::lock_guard<std::mutex> held(fLock);
    return fSends;
  }
  template <typename F>
  void notify(const std::string& service, F f) {
    for (const auto& s : vyr::servicesNamed(service)) s->notify(f);
  }

  vyr::DeviceList devices(const std::string& service) override {
    std::lock_guard<std::mutex> held(fLock);
    auto it = fDevices.find(service);
    return it != fDevices.end() ? it->second : std::make_shared<const std::vector<vyr::Device>>();
  }
  std::vector<std::string> accounts(const std::string&) override { return {"account-1"}; }
  vyr::SendResult send(const std::string& service, TsDictionaryRef message, const std::string& account,
                       const std::set<std::string>& destinations, int priority, TsDictionaryRef options) override {
    std::lock_guard<std::mutex> held(fLock);
    Send s{service, hvu::ts::TsDictionarySharedRef::adopt(TsDictionaryCreateCopy(message)), account, destinations,
           priority, options != nullptr, ""};
    vyr::SendResult result;
    if (fRefusal.empty()) {
      s.identifier = "msg-" + std::to_string(++fCount);
      result = {true, s.identifier, ""};
    } else {
      result = {false, "", fRefusal};
    }
    fSends.push_back(std::move(s));
    return result;
  }
  std::string localDeviceId() override { return "local-device-1"; }

 private:
  mutable std::mutex fLock;
  std::map<std::string, vyr::DeviceList> fDevices;
  std::vector<Send> fSends;
  std::string fRefusal;
  int fCount = 0;
};

}  // namespace wdtest
