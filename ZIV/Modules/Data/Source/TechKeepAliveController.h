#pragma once
// The keep-alive controller of the Wi-Fi data path: a scheduler per data context, Wake-on-Wi-Fi
// at the Wi-Fi manager while any context keeps its tunnel alive, and a watch of the Wi-Fi
// interface's sleep support in the network configuration store ("wakeOnWifiChanged").
//
//   TechKeepAliveInterface::bindMaker(...);              // done by this library when it is linked
//   auto keepAlive = TechKeepAliveInterface::create(4);  // a TechKeepAliveController
//
// Every public operation posts its work to the controller's queue "DATA:TechKeepAlive". The Wi-Fi
// manager's attachment callback comes on the main run loop and only posts; the store's
// notifications and the schedulers' events arrive on the queue. Logs on
// "DATA:TechKeepAlive:<method>" at level 40.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Skeinwave/Skeinwave.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"

class TechKeepAliveScheduler;

class TechKeepAliveController final : public TechKeepAliveInterface {
 public:
  static constexpr const char* kName = "TechKeepAlive";
  static constexpr double kDefaultMaxInterval = 3600.0;
  static std::shared_ptr<TechKeepAliveController> create(int32_t contextCount);
  ~TechKeepAliveController() override;

  void createScheduler(int32_t contextId) override;
  void releaseScheduler(int32_t contextId) override;
  void startKeepAlive(int32_t contextId) override;
  void stopKeepAlive(int32_t contextId) override;
  void growKeepAliveInterval(int32_t contextId) override;
  void shrinkKeepAliveInterval(int32_t contextId) override;

  // Read once at construction.
  double getMaxInterval() const { return fMaxInterval; }

 private:
  explicit TechKeepAliveController(int32_t contextCount);
  template <typename Action>
  void post(int32_t contextId, Action action);
  void createScheduler_sync(int32_t contextId);
  template <typename Action>
  void callToScheduler_sync(int32_t contextId, Action action);
  void releaseScheduler_sync(TechKeepAliveScheduler& scheduler);
  void startKeepAlive_sync(TechKeepAliveScheduler& scheduler);
  void stopKeepAlive_sync(TechKeepAliveScheduler& scheduler);
  void switchWakeOnWifi_sync(bool enabled);
  void setupWoWMonitoring_sync();
  void continueSetupWoWMonitoring_sync(const std::string& interfaceName);
  void woWSupportChanged_sync();
  static void woWSupportChanged(QcxDynamicStoreRef store, TsArrayRef changedKeys, void* info);
  static void wifiDeviceAttached(SkeinwaveManagerClientRef client, SkeinwaveDeviceRef device, void* context);

  const int32_t fContextCount;
  std::vector<std::unique_ptr<TechKeepAliveScheduler>> fSchedulers;
  double fMaxInterval = kDefaultMaxInterval;
  std::vector<bool> fKeepAliveContexts;
  SkeinwaveManagerClientRef fWifiClient = nullptr;
  std::string fWifiInterfaceName = "en0";
  bool fIsWoWSupported = false;
  QcxDynamicStoreRef fDynamicStore = nullptr;
  TsStringRef fWoWServiceKey = nullptr;
};
