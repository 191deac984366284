#pragma once
// The access points the user (or a configuration profile) entered, kept per SIM (ICCID) in the
// preferences domain "com.vorlane.wendmire.user_apns" of the current user and host. The domain
// holds passwords, so its file is owner-only.

#include <mutex>
#include <string>

#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNStorageSupport.h"

inline constexpr const char* kUserAPNsDomain = "com.vorlane.wendmire.user_apns";

class UI_APN_StorageImpl final : public UI_APN_Storage {
 public:
  UI_APN_StorageImpl();  // refreshes with the stored "last.iccid"
  bool refresh(const std::string& iccid) override;
  bool setAPNs(TsDictionaryRef apns) override;
  hvu::ts::TsSharedRef<TsDictionaryRef> getAPNs() override;
  std::shared_ptr<APNInfo> getAPN(uint32_t typeMask, uint32_t techMask, const std::shared_ptr<APNInfo>& reference,
                                  bool useTechTypeMask) override;
  std::shared_ptr<APNInfo> getAttachAPN() override;
  void dump() override;

 private:
  hvu::ts::TsSharedRef<TsDictionaryRef> load_locked();
  bool save_locked(TsDictionaryRef apns);
  void apply_locked(TsDictionaryRef apns);

  std::mutex fLock;
  apn_storage::APNList fList;
  std::string fIccid;
};
