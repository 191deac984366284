/*
 * Answers the backend's system calls without touching the system: each override turns its
 * arguments into one text line and passes it to note(), which records the line and returns the
 * planted error or 0. startEngine also fills in the instance, and applyPolicies and publishService
 * keep the last argument that succeeded. A test plants failures before it drives the backend and
 * reads the results afterwards. One mutex guards all of this state, and the readers return copies,
 * so a test can look while another thread is calling.
 */
#pragma once
// The system seam of the tunnel's engine backend, recording each call as a line; a test makes
// the next call of an operation fail with an errno value.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelEngineSystem.h"

namespace wdtest {

class RecordingEngineSystem : public nethrel::EngineSystem {
 public:
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fLines;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(fLock);
    // Empties the lines only. Planted failures and the last rules and service stay.
    fLines.clear();
  }
  // The next call of `operation` ("startEngine", "setLinkMtu", ...) answers `error`.
  void failNext(const std::string& operation, int error) {
    std::lock_guard<std::mutex> guard(fLock);
    // Holds one error per operation, so planting twice before the call keeps the later one. After
    // failNext("setLinkMtu", 5) the next setLinkMtu returns 5 and the one after it returns 0.
    fFailures[operation] = error;
  }
  std::vector<nethrel::EngineRule> lastRules() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fRules;
  }
  nethrel::EngineService lastService() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fService;
  }

  // Fills in the instance before note() decides the result, so the names are set even when a
  // failure is planted. Unit 3 gets the tunnel name "ipsec3" and the socket
  // "/var/run/wendmire/ike/3/charon.vici".
  int startEngine(uint32_t unit, nethrel::EngineInstance* out) override {
    const std::string folder = "/var/run/wendmire/ike/" + std::to_string(unit);
    out->socketPath = folder + "/charon.vici";
    out->resolveFile = folder + "/resolv.conf";
    out->tunName = "ipsec" + std::to_string(unit);
    return note("startEngine", std::to_string(unit));
  }
  int stopEngine(uint32_t unit) override { return note("stopEngine", std::to_string(unit)); }
  int setLinkMtu(uint32_t unit, const std::string& name, uint32_t mtu) override {
    return note("setLinkMtu", std::to_string(unit) + " " + name + " " + std::to_string(mtu));
  }
  int addAddress(uint32_t unit, const std::string& name, const std::string& address, uint32_t length) override {
    return note("addAddress", std::to_string(unit) + " " + name + " " + address + "/" + std::to_string(length));
  }
  int removeAllAddresses(uint32_t unit, const std::string& name) override {
    return note("removeAllAddresses", std::to_string(unit) + " " + name);
  }
  int setSteering(uint32_t unit, const std::string& epdg, const std::string& name) override {
    return note("setSteering", std::to_string(unit) + " " + epdg + " " + name);
  }
  int clearSteering(uint32_t unit) override { return note("clearSteering", std::to_string(unit)); }
  int applyPolicies(uint32_t unit, const std::string& tunnel, const std::vector<nethrel::EngineRule>& rules) override {
    std::string text = std::to_string(unit) + " [" + tunnel + "]";
    for (const auto& r : rules) {
      static const char* const kMatch[] = {"oif", "from", "to"};
      text += " " + std::to_string(r.priority) + ":" + kMatch[static_cast<int>(r.match)] + " " + r.value + " lookup " +
              std::to_string(r.table);
    }
    const int error = note("applyPolicies", text);
    // Taken only after note() has returned, because note() locks the same mutex and std::mutex
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> guard(fLock);
    // A failed call leaves the previous rules in place, so lastRules() tells what was last
    // applied, not what was last tried.
    if (!error) fRules = rules;
    return error;
  }
  int publishService(uint32_t unit, const nethrel::EngineService& s) override {
    std::string text = std::to_string(unit) + " " + s.interfaceName + " over=" + s.delegateInterface + " v4=";
    // Each entry ends with a comma, the last one too, and an empty list leaves just "v4=".
    // Expected lines in tests have to be written that way.
    for (const auto& a : s.ipv4) text += a.address + "/" + std::to_string(a.prefixLength) + ",";
    text += " v6=";
    for (const auto& a : s.ipv6) text += a.address + "/" + std::to_string(a.prefixLength) + ",";
    text += " dns=";
    for (const auto& d : s.dnsServers) text += d + ",";
    text += s.rankNever ? " never" : " default";
    const int error = note("publishService", text);
    std::lock_guard<std::mutex> guard(fLock);
    if (!error) fService = s;
    return error;
  }
  // Only records the call: lastService() still returns the last published service afterwards.
  int withdrawService(uint32_t unit) override { return note("withdrawService", std::to_string(unit)); }

 private:
  int note(const std::string& operation, const std::string& detail) {
    std::lock_guard<std::mutex> guard(fLock);
    int error = 0;
    if (auto it = fFailures.find(operation); it != fFailures.end()) {
      error = it->second;
      // A planted failure works once; without the erase, a retry in the backend could never
      // succeed.
      fFailures.erase(it);
    }
    // A failed call is recorded as well, with " failed" at the end, so a test sees the attempt in
    // its place in the order.
    fLines.push_back(operation + " " + detail + (error ? " failed" : ""));
    return error;
  }

  // Mutable because the const readers have to lock it too.
  mutable std::mutex fLock;
  std::vector<std::string> fLines;
  std::map<std::string, int> fFailures;
  std::vector<nethrel::EngineRule> fRules;
  nethrel::EngineService fService;
};

}  // namespace wdtest
