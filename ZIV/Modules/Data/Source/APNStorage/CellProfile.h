#pragma once
// The managed cellular profile a device-management server pushes, kept under "profile" in the
// preferences domain "com.vorlane.wendmire.cellular_profile" (current user and host; owner-only,
// the APNs hold passwords). Its first APN becomes a record of source VIRU; an older system's
// profile file is read when the stored one has no APN.
//
//   getCellProfile()->addProfile(profile);   // stored, then refreshed
//   auto apn = getCellProfile()->getAPN(1, kWirelessTechnologyLte);

#include <mutex>

#include "ZIV/Modules/Data/Includes/APNStorage.h"

inline constexpr const char* kCellProfileDomain = "com.vorlane.wendmire.cellular_profile";
inline constexpr const char* kOldStyleProfilePath = "/Library/Managed Preferences/mobile/com.vorlane.managedCarrier.plist";

class VIRU_CellProfileImpl final : public VIRU_CellProfile {
 public:
  VIRU_CellProfileImpl();  // refreshes at once
  hvu::ts::TsSharedRef<TsDictionaryRef> copyAPNDictionary(bool forAttach) override;
  hvu::ts::TsSharedRef<TsDictionaryRef> readAttachAPN() override;
  std::shared_ptr<APNInfo> getAPN(uint32_t typeBit, uint32_t techMask) override;
  bool addProfile(TsDictionaryRef profile) override;
  bool delProfile() override;
  hvu::ts::TsSharedRef<TsDictionaryRef> copyProfile() override;
  void refresh() override;
  void dump() override;

 private:
  hvu::ts::TsSharedRef<TsDictionaryRef> readAPN_locked();
  hvu::ts::TsSharedRef<TsDictionaryRef> readAttachAPN_locked();
  void store_locked(TsDictionaryRef profile);

  std::mutex fLock;
  std::shared_ptr<APNInfo> fAPN;  // handed out as is: replaced, never changed
  uint32_t fVIRUApnTypemask = 1;
  bool fIPFamilyFromCB = false;
};
