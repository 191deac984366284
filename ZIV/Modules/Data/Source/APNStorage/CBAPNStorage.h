#pragma once
// The access points of the carrier bundle: of the SIM that carries data ("com.vorlane.carrier.data")
// and, when the linked carrier bundle is another one, of that bundle too ("dual bundle").
//
//   auto apn = getCBAPNStorage()->getAPN(1, kWirelessTechnologyLte, false);   // the stored record
//
// Records handed out are never changed afterwards: the Internet fallback of getAPN stores a
// changed copy in the record's place.

#include <memory>
#include <mutex>

#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNStorageSupport.h"

class CB_APN_Storage {
 public:
  virtual ~CB_APN_Storage() = default;
  virtual void refresh() = 0;
  virtual std::shared_ptr<APNInfo> getAPN(uint32_t typeMask, uint32_t techMask, bool useTechTypeMask) = 0;
  virtual bool isLegacy() = 0;
  virtual void dump() = 0;
  virtual WirelessTechnology getTechnology() = 0;
};

class CB_APN_StorageImpl final : public CB_APN_Storage {
 public:
  CB_APN_StorageImpl();  // refreshes at once
  void refresh() override;
  std::shared_ptr<APNInfo> getAPN(uint32_t typeMask, uint32_t techMask, bool useTechTypeMask) override;
  bool isLegacy() override;
  void dump() override;
  WirelessTechnology getTechnology() override;

 private:
  std::mutex fLock;
  apn_storage::APNList fList;
  bool fIsLegacy = false;
};

// The process's storage, made on first use.
std::shared_ptr<CB_APN_Storage> getCBAPNStorage();
