#pragma once
// Stand-ins around the Wi-Fi data driver: an observer that refuses or ignores every request but the
// two a test steers (the Internet interface's name and whether the Internet connection is
// supported), and a context that does nothing on any call, for a test to override the one it
// watches.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/TechDataContextInterface.h"
#include "ZIV/Modules/Data/Source/TechDataDriver.h"

namespace wdtest::data {

class TechDriverObserver : public DataDriverObserver {
 public:
  bool setDataSettingsForConnection(DataDriverInterface*, DataConnectionType, const std::shared_ptr<DataSettings>&,
                                    bool&) override {
    return false;
  }
  void dataServiceConfigStateDidChange(DataDriverInterface*, DataConnectionType) override {}
  void deactivateNonAssertedDone() override {}
  void handleDataAttachChanged(bool) override {}
  void reactivateConnection(DataConnectionType) override {}
  bool recalculateConnectionAvailability(const std::string&) override { return true; }
  bool isDataServiceController() override { return true; }
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override { return nullptr; }
  std::shared_ptr<iWLANPolicyInterface> getPolicyController() override { return nullptr; }
  std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() override { return nullptr; }
  void createTechKeepAliveController(int32_t) override {}
  bool isContextConfiguredByConnection_sync(DataConnectionType, DataContextType) override { return false; }
  int32_t getConnectionAvailabilityCode(DataConnectionType, bool) override { return -3; }
  std::string getNetworkInterfaceByConnection(DataConnectionType) override { return fInternet; }
  void setConnectionActive(uint32_t, bool, DataProtocolFamily, const std::string&) override {}
  void setAsserted(DataConnectionType, bool) override {}
  bool isConnectionSupported(DataConnectionType) override { return fInternetSupported; }
  void checkContextsDown() override {}

  std::string fInternet;
  std::atomic<bool> fInternetSupported{true};
};

// A driver's context, child of the driver's monitor, that ignores every call.
class QuietTechContext : public TestContext, public TechDataContextInterface {
 public:
  QuietTechContext(int32_t index, TechDataDriverInterface& driver) : TestContext(index, &driver) {}
  void sendKeepAlive(bool) override {}
  bool startUsing() override { return true; }
  void stopUsing() override {}
  int32_t handleEnterLowPower() override { return 0; }
  void handleExitLowPower() override {}
  void handleePDGResolved(const std::string&) override {}
  void iWLanPolicyChanged(uint32_t, bool) override {}
  std::string getActiveInterfaceName() override { return {}; }
  void reservedTechOperation() override {}
  void handleWifiAvailable(bool, const std::vector<std::string>&) override {}
  void handleInternetActivated() override {}
  void handleInternetDeactivated() override {}
  void handleUserAllowsIWLanOverCellularChanged(bool) override {}
  void ipv6ServiceUp(const ZIVPacketAddress&) override {}
  using TestContext::ipv6ServiceUp;
  void updateImsPref() override {}
};

}  // namespace wdtest::data
