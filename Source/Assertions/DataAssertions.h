#pragma once
// The data and registration client assertions: while a client holds one, the packet-data
// service, the radio module or a named event is told. Start-up creates them and registers them
// with the request server by name (getName); clients take and release them through requests.
//
//   WdVemoServer::registerAssertion(TetheringAssertion::create());
//   WdVemoServer::addAssertion(TetheringAssertion::getName(), connection, clientName);
//
// A hook whose data service (getDataServiceInterface) or radio module is missing skips its calls
// and still accepts the addition.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Source/Assertions/WdVemoAssertionBase.h"

class DataServiceInterface;

// Connection-type masks of the data service (1 << connection type).
inline constexpr uint32_t kAssertionMaskInternet = 1;                // internet
inline constexpr uint32_t kAssertionMaskWirelessModemTraffic = 16;   // tethered traffic
inline constexpr uint32_t kAssertionMaskOTAActivation = 512;         // OTA activation

// "reg": keeps registration notifications on in low power.
class RegNotificationAssertion : public WdVemoAssertion<RegNotificationAssertion> {
 public:
  static const char* getName() { return "reg"; }
  static std::shared_ptr<RegNotificationAssertion> create();

 private:
  friend class WdVemoAssertion<RegNotificationAssertion>;
  RegNotificationAssertion();
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;
};

// "tethering": tethered traffic is asserted while held.
class TetheringAssertion : public WdVemoAssertion<TetheringAssertion> {
 public:
  static const char* getName() { return "tethering"; }
  // Releases the tethering connection's assertion first, as nobody holds it yet.
  static std::shared_ptr<TetheringAssertion> create();

 private:
  friend class WdVemoAssertion<TetheringAssertion>;
  TetheringAssertion();
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;
};

// "suspend dormancy": fast dormancy stays suspended while held.
class SuspendDormancyAssertion : public WdVemoAssertion<SuspendDormancyAssertion> {
 public:
  static const char* getName() { return "suspend dormancy"; }
  static std::shared_ptr<SuspendDormancyAssertion> create();

 private:
  friend class WdVemoAssertion<SuspendDormancyAssertion>;
  SuspendDormancyAssertion();
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;
};

// "ota activation": the OTA activation connection is wanted while held.
class OTAActivationAssertion : public WdVemoAssertion<OTAActivationAssertion> {
 public:
  static const char* getName() { return "ota activation"; }
  static std::shared_ptr<OTAActivationAssertion> create();

 private:
  friend class WdVemoAssertion<OTAActivationAssertion>;
  OTAActivationAssertion();
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;
};

// "popup-suppression": only logged; nothing reads its holders.
class DataActivationPopupAssertion : public WdVemoAssertion<DataActivationPopupAssertion> {
 public:
  static const char* getName() { return "popup-suppression"; }
  static std::shared_ptr<DataActivationPopupAssertion> create();

 private:
  friend class WdVemoAssertion<DataActivationPopupAssertion>;
  DataActivationPopupAssertion();
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;
};

// "pdp <index>": keeps one PDP context up while held. The data service is given each change of
// the holder list (one name at a time), so that it holds the list as it stands after the change.
class PDPAssertion : public WdVemoAssertion<PDPAssertion> {
 public:
  static std::string getName(int32_t contextIndex) { return "pdp " + std::to_string(contextIndex); }
  static std::shared_ptr<PDPAssertion> create(int32_t contextIndex);
  // The holders of the context's assertion, as the request server has them; never call it from
  // that assertion's queue.
  static std::vector<std::string> copyHolders(int32_t contextIndex);

 private:
  friend class WdVemoAssertion<PDPAssertion>;
  explicit PDPAssertion(int32_t contextIndex);
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;
  // `change` to the context's holders, then the connections' assertion updates.
  void updateDataService_sync(const std::function<void(DataServiceInterface&)>& change) const;

  int32_t fContextIndex;
};

// "high speed cellular data": every addition and the last removal fire named events.
class HighSpeedCellularDataAssertion : public WdVemoAssertion<HighSpeedCellularDataAssertion> {
 public:
  static const char* getName() { return "high speed cellular data"; }
  static std::shared_ptr<HighSpeedCellularDataAssertion> create();

 private:
  friend class WdVemoAssertion<HighSpeedCellularDataAssertion>;
  HighSpeedCellularDataAssertion();
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;
};

// "high priority cellular data": the data service is told when the first holder comes and the
// last goes.
class HighPriorityCellularDataAssertion : public WdVemoAssertion<HighPriorityCellularDataAssertion> {
 public:
  static const char* getName() { return "high priority cellular data"; }
  static std::shared_ptr<HighPriorityCellularDataAssertion> create();

 private:
  friend class WdVemoAssertion<HighPriorityCellularDataAssertion>;
  HighPriorityCellularDataAssertion();
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;
};
