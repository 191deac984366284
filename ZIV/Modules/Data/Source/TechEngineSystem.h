#pragma once
// The tunnel engine's system operations (nethrel::EngineSystem) over the root helper, bound as the
// tunnel's engine backend (nethrel::useEngineBackend) wherever this library is linked: the engine
// instance of each unit, its link, steering and policy rules are the helper's (WdRootHelper.h);
// the interface's service is published here, in the process's network configuration store, as
// "State:/Network/Service/com.vorlane.Wendmire.tech<unit>/<entity>" (IPv4, IPv6, DNS
// "ServerAddresses" and Interface with the delegate), so the resolver export writes its file.
//
//   auto system = std::make_shared<TechEngineSystem>();
//   nethrel::EngineInstance engine;
//   if (int err = system->startEngine(0, &engine)) ...   // errno values, as the interface says
//
// Helper answers become errno values: EINVAL for what it does not take (and what cannot be
// sent), ENOENT for a unit without an engine, ENOTSUP where the engine is not installed, EIO for
// a refusal of the system, ECONNRESET when the helper went away (the next call connects anew).

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Platform/Nethrel/NethrelEngineSystem.h"

class TechEngineSystem final : public nethrel::EngineSystem {
 public:
  // `helper`: the root helper's client to use; null connects on first use.
  explicit TechEngineSystem(WdHelperRef helper = nullptr);

  int startEngine(uint32_t unit, nethrel::EngineInstance* out) override;
  int stopEngine(uint32_t unit) override;
  int setLinkMtu(uint32_t unit, const std::string& interfaceName, uint32_t mtu) override;
  int addAddress(uint32_t unit, const std::string& interfaceName, const std::string& address,
                 uint32_t prefixLength) override;
  int removeAllAddresses(uint32_t unit, const std::string& interfaceName) override;
  int setSteering(uint32_t unit, const std::string& epdgAddress, const std::string& interfaceName) override;
  int clearSteering(uint32_t unit) override;
  int applyPolicies(uint32_t unit, const std::string& tunnelInterface,
                    const std::vector<nethrel::EngineRule>& rules) override;
  int publishService(uint32_t unit, const nethrel::EngineService& service) override;
  int withdrawService(uint32_t unit) override;

  // The service ID of the unit's interface: "com.vorlane.Wendmire.tech<unit>".
  static std::string serviceID(uint32_t unit);

 private:
  // The helper's client; a connection whose helper went away is replaced.
  WdHelperRef client();
  // The unit's link as its engine's start named it; a name that differs from it is refused.
  bool isUnitLink(uint32_t unit, const std::string& interfaceName);

  std::mutex fLock;  // guards the two fields below, never held across a helper call
  WdHelperRef fHelper;
  std::array<std::string, nethrel::kEngineUnits> fLinks;
};
