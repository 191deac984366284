// The recording stand-in of the tunnel's data context, for tests of the driver: a DataContext
// that stays idle, needs no time for low power and records each call the driver makes of it.
#include <atomic>

#include "ZIV/Modules/Data/Includes/DataContext.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/TechDataContextInterface.h"
#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"

namespace {

// Calls that tell the context something are mostly recorded, while queries answer fixed idle
// values without a trace. The two bases each declare an ipv6ServiceUp; the one taking an address
// is recorded, the one taking a protocol family is not.
class TechDataContextStandIn final : public DataContext, public TechDataContextInterface {
 public:
  TechDataContextStandIn(int32_t index, TechDataDriverInterface& driver) : DataContext(index, &driver) {
    // Index 2 gives the name "TechContext:2" and the logger "DATA:TechContext:2". The name also
    // starts each recorded entry, as in "TechContext:2::stopUsing".
    fName = "TechContext:" + std::to_string(index);
    fLoggerName = "DATA:" + fName;
  }

  // TechDataContextInterface.
  void sendKeepAlive(bool scheduled) override { record(std::string("sendKeepAlive(") + text(scheduled) + ")"); }
  // The comma operator records first and then yields the answer, so the call is in the list before
  // the driver goes on.
  bool startUsing() override { return record("startUsing"), true; }
  void stopUsing() override { record("stopUsing"); }
  // The driver's enterLowPower waits only for contexts that answer 1. With 0 from each context it
  // completes at once, and no lowPowerDone is needed.
  int32_t handleEnterLowPower() override { return record("handleEnterLowPower"), 0; }
  void handleExitLowPower() override { record("handleExitLowPower"); }
  void handleePDGResolved(const std::string& address) override { record("handleePDGResolved(" + address + ")"); }
  void iWLanPolicyChanged(uint32_t mask, bool flag) override {
    record("iWLanPolicyChanged(" + std::to_string(mask) + ", " + text(flag) + ")");
  }
  std::string getActiveInterfaceName() override { return {}; }
  void reservedTechOperation() override {}
  void handleWifiAvailable(bool available, const std::vector<std::string>& interfaces) override {
    std::string names;
    // Names are joined by single spaces: en0 and en1 are recorded as "handleWifiAvailable(true,
    // [en0 en1])", and an empty list as "[]".
    for (const auto& n : interfaces) names += (names.empty() ? "" : " ") + n;
    record(std::string("handleWifiAvailable(") + text(available) + ", [" + names + "])");
  }
  void handleInternetActivated() override { record("handleInternetActivated"); }
  void handleInternetDeactivated() override { record("handleInternetDeactivated"); }
  void handleUserAllowsIWLanOverCellularChanged(bool allowed) override {
    record(std::string("handleUserAllowsIWLanOverCellularChanged(") + text(allowed) + ")");
  }
  void ipv6ServiceUp(const ZIVPacketAddress& address) override { record("ipv6ServiceUp(" + address.toString() + ")"); }
  void updateImsPref() override { record("updateImsPref"); }

  // DataContext.
  DataContextState getContextState(DataProtocolFamily) override { return kDataContextStateIdle; }
  // Leaves a record but changes no state: getContextState answers idle before and after.
  bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                             const std::string& requester) override {
    record(std::string("deactivateDataContext(") + asString(family) + ", " + asString(reason) + ", " + requester + ")");
    return false;
  }
  uint64_t getImsPref() override { return 0; }
  int32_t requestQos(uint32_t, uint32_t, const vemo::dict&, int32_t) override { return 0; }
  void setPacketNotificationFilter(uint32_t, const vemo::dict&) override {}
  void dropIPPackets(const vemo::array&) override {}
  int32_t setQuality(uint32_t, uint32_t) override { return 0; }
  void reservedOperation(int32_t) override {}
  ZIVError canActivate(const DataSettingsInterfaceRef&, int32_t, int32_t, int32_t, int32_t) override {
    return kNoError;
  }
  bool reservedContextQuery() override { return false; }
  DataProtocolFamily getSwitchOverFamily() override { return kDataProtocolFamilyAny; }
  void activateDataContext(DataProtocolFamily, const std::string&, const std::string&, bool) override {}
  uint64_t getTechError() override { return 0; }
  void ipv6ServiceUp(DataProtocolFamily) override {}
  uint32_t getContextPriority() override { return 0; }
  bool shouldHandoverBePended() override { return false; }
  void suspendDataContext() override {}
  void resumeDataContext() override {}
  DataContextType getContextType() override { return kDataContextTech; }
  uint32_t getActiveIPFamilies() override { return 0; }
  bool isTransitionalState() override { return false; }
  bool isTearDownOnAssertionGone() override { return false; }
  uint32_t getProtocolMask() override { return 0; }
  IPAddress getIPAddress(DataProtocolFamily) override { return {}; }
  IPAddress getDNS1Address(DataProtocolFamily) override { return {}; }
  IPAddress getDNS2Address(DataProtocolFamily) override { return {}; }
  uint64_t getDataContextStateInfo() override { return 0; }
  uint64_t getDataContextStateFlags() override { return 0; }
  DataContextMetricInfo getContextMetricInfo(DataProtocolFamily) override { return {}; }
  void handlePeerOnline() override {}
  ZIVError checkCanActivate() override { return kNoError; }

 private:
  static const char* text(bool value) { return value ? "true" : "false"; }
  // All contexts write to one shared list; the name in front tells their entries apart.
  void record(const std::string& call) { recordPacketDataStandInCall(fName + "::" + call); }
};

// Constant-initialised, so a maker bound by another unit's static initialiser is not overwritten
// when this unit is initialised.
std::atomic<TechDataContext::Maker> gMaker{nullptr};

}  // namespace

// The tunnel's context (IWLANDataContext.cpp).
std::unique_ptr<TechDataContextInterface> makeTechDataContextImpl(int32_t index, TechDataDriverInterface& driver);

std::unique_ptr<TechDataContextInterface> TechDataContext::create(int32_t index, TechDataDriverInterface& driver) {
  if (Maker maker = gMaker.load()) return maker(index, driver);
  return makeTechDataContextImpl(index, driver);
}

// Ignores the bound maker, so the result is the recording context whatever is bound.
std::unique_ptr<TechDataContextInterface> TechDataContext::createStandIn(int32_t index,
                                                                         TechDataDriverInterface& driver) {
  return std::make_unique<TechDataContextStandIn>(index, driver);
}

// Affects later create calls only. The driver creates its contexts in init, so a maker has to be
// bound before the driver is made; binding null brings back the tunnel's context.
void TechDataContext::bindMaker(Maker maker) { gMaker.store(maker); }
