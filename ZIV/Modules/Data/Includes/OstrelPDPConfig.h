#pragma once
// The packet-data platform's APN configuration and NAI source choice, as stand-ins until that
// subsystem exists: each call is logged on "pdp.cfg" and recorded (PacketDataStandIns.h); no APN
// storage or NAI source exists to change.
//
//   OstrelPDPConfig::instance()->refresh(0);
//   if (NAISelector::isSelectionAllowed())
//     NAISelector::setNAISelection(NAISelector::getInstance(), NAISelector::getDefaultNAISource());

#include <memory>
#include <mutex>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

#include "Platform/libhvutil/Singleton.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

class OstrelPDPConfig : public hvu::Singleton<OstrelPDPConfig> {
 public:
  static std::shared_ptr<OstrelPDPConfig> create();
  // Refreshes every APN storage and rebuilds the APN list; `caller` names who asks, or null.
  void refresh(const char* caller);
  // Rebuilds the APN list for the technology (forced: even when nothing changed); true when the
  // list changed (the stand-in answers false).
  bool reconfigure(WirelessTechnology technology, bool forced);
  // Refreshes the user-edited APN storage for the subscriber data identity; true when it
  // changed (the stand-in answers what testing::setRefreshUIStorageAnswer set, false by default).
  bool refreshUIStorage(const std::string& subscriberId);
};

namespace ostrel_pdp_config::testing {
void setRefreshUIStorageAnswer(bool changed);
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
