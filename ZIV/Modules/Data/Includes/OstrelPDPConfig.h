#pragma once
// The packet-data platform's APN configuration (which APN each PDP context uses) and the NAI
// source choice, as the layers below it reach them. The platform binds its configuration at
// static initialisation; without it a recording stand-in logs each call on "pdp.cfg" and records
// it (PacketDataStandIns.h).
//
//   OstrelPDPConfig::instance()->refresh(0);
//   auto apn = OstrelPDPConfig::instance()->getAPNAtIndex(0);
//   if (NAISelector::isSelectionAllowed())
//     NAISelector::setNAISelection(NAISelector::getInstance(), NAISelector::getDefaultNAISource());

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Singleton.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"

class OstrelPDPConfig : public hvu::Singleton<OstrelPDPConfig> {
 public:
  virtual ~OstrelPDPConfig() = default;
  // What the bound maker makes; the recording stand-in when none is bound.
  static std::shared_ptr<OstrelPDPConfig> create();
  using Maker = std::shared_ptr<OstrelPDPConfig> (*)();
  // Bound by the packet-data platform at static initialisation.
  static void bindMaker(Maker maker);

  // Makes every APN storage re-read its source, the user's for `iccid` (null: the current
  // subscriber stays); the list changes at the next reconfigure.
  virtual void refresh(const char* iccid);
  // Rebuilds the APN list for the technology (0: the last one) when it is not known to fit or
  // when forced; true when the list changed (the stand-in answers false).
  virtual bool reconfigure(WirelessTechnology technology, bool forced);
  // Refreshes the user-edited APN storage for the subscriber data identity; true when it is a
  // new subscriber (the stand-in answers what testing::setRefreshUIStorageAnswer set).
  virtual bool refreshUIStorage(const std::string& subscriberId);
  // The APN of PDP context `index` (a test's installed one first); null past the list's end.
  std::shared_ptr<APNInfo> getAPNAtIndex(int index);
  virtual void dump();

 protected:
  virtual std::shared_ptr<APNInfo> apnAtIndex(int index);  // the stand-in has none
};

namespace ostrel_pdp_config::testing {
void setRefreshUIStorageAnswer(bool changed);
// An installed APN is what getAPNAtIndex(index) answers, beating the list; nullopt removes it.
void setAPNAtIndex(int index, std::optional<APNInfo> apn);
}  // namespace ostrel_pdp_config::testing

// The NAI source the primary context uses on CDMA, "standard" or "custom", kept as
// "current_NAI_src" in the persistent store (absent or empty: standard). Lives in the daemon
// core; any thread.
class NAISelector {
 public:
  static std::shared_ptr<NAISelector> getInstance();
  // The carrier setting "AllowNAISelection" is the boolean true (absent: false).
  static bool isSelectionAllowed();
  static std::string getDefaultNAISource();  // "standard"
  // Stores "standard" for exactly that name, else "custom"; true when the stored selection
  // changed (the packet-data request stops there on false).
  static bool setNAISelection(const std::shared_ptr<NAISelector>& selector, const std::string& source);
  // "custom": the managed profile's APN dictionary; otherwise the carrier's first "nais"
  // element. Null when there is none.
  static hvu::ts::TsSharedRef<TsDictionaryRef> copySelectedNAI(const std::shared_ptr<NAISelector>& selector);

 private:
  std::mutex fLock;
};
