#pragma once
// The IMS connectivity helper without an IMS PDN of its own: IMS runs over Wi-Fi when the iRAT
// link preference of the voice application type is Wi-Fi (Tech) and Wi-Fi is available, or as
// SIP over TLS through the cellular Internet connection ("SIP/TLS over Cellular") when the
// preference is cellular (BB), the carrier allows it and the user lets the calling application
// use cellular data. It tells the manager the service mask and P-CSCF override to use, and asks
// it to take IMS down when the preferred link changes under a path that is up (after the call,
// during one). Like the cellular helper it lives on the manager's queue.

#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Events/Signal.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAssertion.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Source/Common/ZIVError.h"
#include "ims/IMSConnectivityHelperInterface.h"

class IMSConnectivityHelperWifi final : public IMSConnectivityHelperInterface,
                                        public hvu::SharedLoggable<IMSConnectivityHelperWifi> {
 public:
  static std::shared_ptr<IMSConnectivityHelperWifi> create(dispatch::QueueRef managerQueue,
                                                            IMSConnHelperManagerInterface* manager);
  ~IMSConnectivityHelperWifi() override;

  void start() override;
  void stop() override;
  void activatePDN() override;
  void deactivatePDN() override;
  bool clearBackoffTimer() override { return false; }
  std::string getNetworkInterfaceName() override;
  void resetServiceMasks() override;
  bool resetUnsubscribe() override;
  DataContextType getTransportType() override { return fTransportType; }

 private:
  IMSConnectivityHelperWifi(dispatch::QueueRef queue, IMSConnHelperManagerInterface* manager);

  template <typename Event, typename F>
  event::Connection subscribe(Event& event, F handler);

  bool connectivityOf(bool wifi, bool cellularInternet, DataContextType link, bool userAllows) const;
  bool isConnectivityAvailable() const;
  void reportConnectivity();
  void changeWifiConnectivity(bool wifi, bool cellularInternet, DataContextType link, bool userAllows);

  void handleWifiAvailable(bool available, const std::vector<std::string>& interfaces);
  void handleiRatChange_sync(int applicationType, int linkType);
  void handleCallInactive_sync();
  void handleConnectionAvailability(const std::vector<DataConnectionAvailability>& list);
  void handleInternetContextState(packet::State state, int mask);
  void handleInternetActivateError(ZIVError error, int mask);
  void handleBlacklistedAppsChanged();

  void dataConnectionUp(DataContextType link);
  void dataConnectionDown();
  void postDataConnectionUp(DataContextType link);
  void postDataConnectionDown();

  bool fWifiAvailable = false;
  bool fCellularInternetAvailable = false;
  DataContextType fLinkType;
  // The Wi-Fi data interface: the one the Wi-Fi monitor follows, or the one "wakeOnWifiChanged"
  // names.
  std::string fWifiInterfaceName;
  bool fCallActive = false;
  int fInternetContextState = 0;
  DataContextType fTransportType = kDataContextUnknown;
  std::shared_ptr<DataConnectionAssertion> fInternetAssertion;
  hvu::RestModule fRestModule;
  rest::property_sink_t<rest::cellular_data_blacklisted_apps> fBlacklistedApps;
  bool fUserAllowsIWLanOverCell = true;
  event::Connection fWakeOnWifiConnection;
  std::vector<event::Connection> fConnections;
};
