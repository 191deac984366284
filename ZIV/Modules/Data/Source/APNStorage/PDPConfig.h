#pragma once
// Which APN each PDP context uses: one list merged from the carrier bundle, the user, the
// managed cellular profile, OMA-DM, the relayed IMS settings and the Wi-Fi tech settings for the
// current wireless technology; entry i is the APN of context i. Created once, through
// OstrelPDPConfig::instance(); it migrates older settings and builds the list at creation.
//
//   OstrelPDPConfig::instance()->refresh(nullptr);                    // sources re-read
//   if (OstrelPDPConfig::instance()->reconfigure(kWirelessTechnologyLte, false)) ...;
//
// Every field is guarded by one mutex; the storages are asked under it while the list is
// rebuilt, and without it while they refresh and dump.

#include <mutex>

#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNStorageSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/CBAPNStorage.h"

// The storages a configuration reads; the process's by default, a test's doubles otherwise.
struct PDPConfigSources {
  std::shared_ptr<CB_APN_Storage> fCB;
  std::shared_ptr<OMADM_APN_Storage> fOMA;
  std::shared_ptr<UI_APN_Storage> fUI;
  std::shared_ptr<EULBO_APN_Storage> fEULBO;
  std::shared_ptr<VIRU_CellProfile> fVIRU;
  static PDPConfigSources process();
};

class OstrelPDPConfigImpl final : public OstrelPDPConfig {
 public:
  explicit OstrelPDPConfigImpl(PDPConfigSources sources = PDPConfigSources::process());
  void refresh(const char* iccid) override;
  bool reconfigure(WirelessTechnology technology, bool forced) override;
  bool refreshUIStorage(const std::string& subscriberId) override;
  void dump() override;
  // True when user APNs were found in the store's older settings.
  bool migrateUISettingsIfNeeded();
  void migrateOMADMSettingsIfNeeded();

 protected:
  std::shared_ptr<APNInfo> apnAtIndex(int index) override;

 private:
  std::shared_ptr<APNInfo> chooseCellular_locked(uint32_t bit, uint32_t technology);
  std::shared_ptr<APNInfo> chooseWifi_locked(uint32_t bit, uint32_t technology);
  void merge_locked(apn_storage::APNList& list, const std::shared_ptr<APNInfo>& chosen, uint32_t bit, bool wifi) const;
  bool isCorporate_locked(const std::shared_ptr<APNInfo>& internet, uint32_t technology);

  const PDPConfigSources fSources;
  std::mutex fLock;
  apn_storage::APNList fApnList;
  uint32_t fTechnology = 0;
  uint32_t fCompatibleTechnologies = 0;
  bool fAllowsDupApnNames = false;
  bool fIsInHomeCountry = false;
  bool fIsCorporateInternetAPN = false;
};
