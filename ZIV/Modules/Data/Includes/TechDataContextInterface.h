#pragma once
// A data context of the Wi-Fi data path as the tech data driver reaches it: the context's own
// operations beside those of every data context.
//
//   auto context = TechDataContext::create(0, driver);   // one per PDP context index
//   context->startUsing();                                // an APN now serves the tunnel
//
// TechDataContext::create makes the tunnel's context (IWLANDataContext.h). Tests of the driver bind
// createStandIn instead: a DataContext that stays idle, needs no time to enter low power, and
// records each call in the packet-data stand-ins' record as "TechContext:<index>::<call>".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZIV/Modules/Data/Includes/DataContextInterface.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"

class TechDataDriverInterface;

class TechDataContextInterface : public virtual DataContextInterface {
 public:
  virtual ~TechDataContextInterface() = default;
  // A dead-peer probe; `scheduled` when the keep-alive scheduler asked for it.
  virtual void sendKeepAlive(bool scheduled) = 0;
  // True when the context took the settings the driver just pushed.
  virtual bool startUsing() = 0;
  virtual void stopUsing() = 0;
  // 1 when the context finishes later (it calls the driver's lowPowerDone), else 0.
  virtual int32_t handleEnterLowPower() = 0;
  virtual void handleExitLowPower() = 0;
  // The ePDG's address, empty when the name did not resolve.
  virtual void handleePDGResolved(const std::string& address) = 0;
  virtual void iWLanPolicyChanged(uint32_t typeMask, bool flag) = 0;
  virtual std::string getActiveInterfaceName() = 0;
  virtual void reservedTechOperation() = 0;
  virtual void handleWifiAvailable(bool available, const std::vector<std::string>& interfaces) = 0;
  virtual void handleInternetActivated() = 0;
  virtual void handleInternetDeactivated() = 0;
  virtual void handleUserAllowsIWLanOverCellularChanged(bool allowed) = 0;
  // The address form the driver calls on "IPv6ServiceUp".
  virtual void ipv6ServiceUp(const ZIVPacketAddress& address) = 0;
  using DataContextInterface::ipv6ServiceUp;
  // The connections the active settings serve publish their IMS preferences again.
  virtual void updateImsPref() = 0;
};

namespace TechDataContext {
// The context of PDP context index `index` (which must have a collocation) for `driver`, its
// monitor a child of the driver's.
std::unique_ptr<TechDataContextInterface> create(int32_t index, TechDataDriverInterface& driver);
using Maker = std::unique_ptr<TechDataContextInterface> (*)(int32_t index, TechDataDriverInterface& driver);
// Bound by a test; null restores the tunnel's context.
void bindMaker(Maker maker);
// The recording stand-in.
std::unique_ptr<TechDataContextInterface> createStandIn(int32_t index, TechDataDriverInterface& driver);
}  // namespace TechDataContext
