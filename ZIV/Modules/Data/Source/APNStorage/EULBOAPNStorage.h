#pragma once
// The EU local-breakout access points used while roaming in the EU, with the user's switch kept
// as "EULBOEnabled" in the persistent store.

#include <mutex>

#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNStorageSupport.h"

class EULBO_APN_StorageImpl final : public EULBO_APN_Storage {
 public:
  bool refresh(bool atHome, bool force) override;
  std::shared_ptr<APNInfo> getAPN(uint32_t typeMask, uint32_t ignored, bool useTechTypeMask) override;
  void dump() override;
  bool setEnabled(bool enabled) override;
  bool isEnabled() override;
  bool isAllowed() override;

 private:
  std::mutex fLock;
  apn_storage::APNList fList;
  bool fEnabled = false;
  uint32_t fAllowed = 0;  // DataConnectionType mask of the reroutable services; 0: not allowed
  bool fInitialised = false;
};
