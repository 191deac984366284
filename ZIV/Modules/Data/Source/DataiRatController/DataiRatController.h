#pragma once
// The inter-RAT controller: keeps the coexistence manager's preferred link and reason code per
// application type, announces each new preference as "iRatChange", and announces it again on a
// back-off ("iRat Change checking timer": 5, 5, 10, 30, 60, 120, 240, then every 300 s) while a
// critical type's connection does not use the preferred link it may use. Quiet in low power.

#include <array>
#include <cstdint>

#include "ZIV/Modules/Data/Includes/DataTimer.h"
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatControllerBase.h"

class DataiRatController final : public DataiRatControllerBase, public DataTimerObserver {
 public:
  DataiRatController(DataServiceInterface& service, const hvu::concurrency::Monitor* parent,
                     const ClientMaker& maker = {});
  ~DataiRatController() override;

  dispatch::QueueRef getTimerQueue() override { return getQueue(); }

 protected:
  DataContextType getiRatAppLinkType_sync(int32_t applicationType) override;
  int32_t getPolicyServiceType() override;
  bool reportConnStatus_sync(DataConnectionType type, DataContextType contextType, DataContextType transportType,
                             const std::string& identifier) override;
  void handleVEMORegistered_sync() override;
  void handleNewiRatMsg_sync(const IRatMessage& message) override;

 private:
  struct LinkPref {
    DataContextType fLinkType = kDataContextUnknown;
    int32_t fReasonCode = 0;
  };

  bool checkiRatChangeNeeded_sync(int32_t applicationType);
  void createIRatChangeTimer_sync();
  void handleiRatChangeTimer_sync();
  void triggeriRatChangeEvent(int32_t applicationType);
  void resetBackOff_sync();
  void handlePolicyChanged_sync(unsigned int mask, bool allowed);
  void handleLowPowerChanged_sync(bool inLowPower);
  void handleImsFeatureChanged_sync(int feature, int value);

  std::array<LinkPref, kiRatTypeTotal> fLinkPrefs;
  DataTimer* fiRatChangeTimer = nullptr;
  bool fLowPower = false;
  uint32_t fTimerAttempt = 0;
  int32_t fImsFeature = 0;
};
