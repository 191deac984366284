#pragma once
// The emergency connection ("Connection:Em"), for emergency calls over IMS. It picks its context
// itself: cellular when the registration allows the emergency PDN there, else Wi-Fi while the
// device is not registered on cellular; it falls back from a failed cellular activation to
// Wi-Fi under the same rule, stays up through data off, roaming switches and no-data, and never
// follows the inter-RAT controller.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionEm : public DataConnection {
 public:
  explicit DataConnectionEm(DataConnectionObserver& observer);

  void activateConnection(DataProtocolFamily family, const std::string& reason, const std::string& requester) override;
  bool allowsGeneralTraffic() override;
  bool handleDataSettingsActivateFailed(const DataSettingsRef& settings, ZIVError error, uint64_t imsPrefMask) override;
  bool hasDataAssertionsTrigger(bool& asserted) override;
  bool allowedWithCellularDataOff(bool first, bool second) override;
  bool dataOffTrigger() override;
  bool requiresImsPref() override;
  bool allowsReactivation() override;
  bool skipsIPv6DataModeCheck() override;
  bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) override;
  bool isImsService() override;
  DataContextType getPreferredLinkType() override;

  // The refusals of an activation no context can take.
  static constexpr int32_t kNoSettings = -8;
  static constexpr int32_t kCellularNotAllowed = -5;
  static constexpr int32_t kRegisteredOnCellular = -1;

 private:
  // Registration statuses up to Denied (3) are not registered on cellular.
  static bool registeredOnCellular();
};
