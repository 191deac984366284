#pragma once
// The access points device management provisions by OMA-DM: an array of comma-separated texts
// kept as received under "apns" in the preferences domain "com.vorlane.wendmire.omadm_apns"
// (current user and host; owner-only, the texts hold passwords), parsed into records when the
// carrier enables OMA-DM APN values. Look-ups take name and credentials from these records and
// the connection types and protocol masks from the carrier bundle's.
//
//   "1,internet,internet.example,IPv4v6,300,LTE,CHAP,user,secret"   // enabled,type,name,ip,
//                                                                  // inactivity,bearer,auth,user,password

#include <mutex>
#include <string>

#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNStorageSupport.h"

inline constexpr const char* kOMADMAPNsDomain = "com.vorlane.wendmire.omadm_apns";

// A record read from one text; only valid ones (enabled field "1") are kept.
struct OMA_APNInfo : APNInfo {
  bool fValid = false;
};

// The record of one text, numbered `id` (30 plus the valid ones before it); invalid when its
// enabled field is not "1". Nothing is logged.
OMA_APNInfo parseOMAAPNText(const std::string& text, int32_t id);
// The text with its ninth field (the password) and anything after it replaced by "<redacted>".
std::string redactOMAAPNText(const std::string& text);

class OMADM_APN_StorageImpl final : public OMADM_APN_Storage {
 public:
  OMADM_APN_StorageImpl();  // refreshes at once
  void refresh() override;
  bool setAPNs(TsArrayRef apns) override;
  std::shared_ptr<APNInfo> getAPN(uint32_t typeMask, uint32_t techMask, const std::shared_ptr<APNInfo>& reference) override;
  hvu::ts::TsSharedRef<TsDictionaryRef> copyCurrentAPNSettings() override;
  size_t getAPNCount() override;
  bool allowsWirelessModem() override;
  void dump() override;
  hvu::ts::TsSharedRef<TsDictionaryRef> copyAttachAPN() override;

 private:
  void apply_locked(TsArrayRef apns);

  std::mutex fLock;
  apn_storage::APNList fList;
  hvu::ts::TsSharedRef<TsArrayRef> fStored;  // the array last stored or read
};
