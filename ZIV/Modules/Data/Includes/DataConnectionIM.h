#pragma once
// The IMS connection ("Connection:iw5"), which carries IMS signalling and calls. It picks between
// cellular and Wi-Fi by the IMS preference mask each context's settings report, keeps a call
// where it is unless the carrier allows in-call handover to a context that can keep it,
// remembers a not-subscribed refusal until resetUnsubscribe, reports its link to the inter-RAT
// controller and publishes the active mask as "updateImsPref". It stays up through cellular data
// off and is never brought back by the generic reactivation.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionIM : public DataConnection {
 public:
  explicit DataConnectionIM(DataConnectionObserver& observer);

  void setDeactivateDelay(bool delay) override;
  bool allowsGeneralTraffic() override;
  void handleCallInactive() override;
  bool resetUnsubscribe() override;
  DataContextType handoverPossible(DataContextType target) override;
  void updateCurrentImsPref(const DataSettingsRef& settings, bool value) override;
  bool hasDataAssertionsTrigger(bool& asserted) override;
  bool allowedWithCellularDataOff(bool dataOff, bool value) override;
  bool activateFailedTrigger(ZIVError error, uint64_t imsPrefMask) override;
  bool activatedTrigger(const DataSettingsRef& settings) override;
  bool otherSettingsActivatedTrigger(const DataSettingsRef& settings) override;
  bool handoverFailedTrigger(const DataSettingsRef& settings) override;
  bool mobikeDoneTrigger(const DataSettingsRef& settings, bool succeeded) override;
  bool deactivatedTrigger() override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
  bool dataOffTrigger() override;
  bool bearerUnavailabilityTrigger() override;
  bool canActivateTrigger(int32_t& code) override;
  bool refuseActivationTrigger(int32_t& code) override;
  DataContextType contextSelectionTrigger(DataContextType proposed) override;
  void handOverNotPossibleTrigger(DataProtocolFamily family, const std::string& reason) override;
  bool requiresImsPref() override;
  bool allowsReactivation() override;
  bool getDeactivateDelay(int32_t& milliseconds) override;
  bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) override;
  bool isImsService() override;
  int32_t reviseCanActivateResult(int32_t code, DataContextType type) override;
  bool isMOBIKEPossibleTo(DataContextType type, bool& possible) override;
  bool shouldActOnTransportTypeChangeTo(DataContextType type) override;

  static constexpr int32_t kDeactivateDelayMsec = 2000;

 protected:
  bool fDeactivateDelay = false;
  bool fUnsubscribed = false;

 private:
  // The IMS preference mask of the enabled settings of `type`; 0 without them.
  uint64_t imsPrefOf(DataContextType type);
  // The link of `settings` to the inter-RAT controller.
  void reportLink(const DataSettingsRef& settings);
  // A call is up and the carrier does not let it move.
  static bool callHoldsTheConnection();
};
