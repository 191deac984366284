#pragma once
// The packet-data platform's APN configuration and NAI source choice, as stand-ins until that
// subsystem exists: each call is logged on "pdp.cfg" and recorded (PacketDataStandIns.h); no APN
// storage or NAI source exists to change.
//
//   OstrelPDPConfig::instance()->refresh(0);
//   if (NAISelector::isSelectionAllowed())
//     NAISelector::setNAISelection(NAISelector::getInstance(), NAISelector::getDefaultNAISource());

#include <memory>
#include <optional>
#include <string>

#include "Platform/libhvutil/Singleton.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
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
  // The APN of PDP context `index`, or null past the end of the list (the stand-in has no list:
  // null unless a test installed one).
  std::shared_ptr<APNInfo> getAPNAtIndex(int index);
};

namespace ostrel_pdp_config::testing {
void setRefreshUIStorageAnswer(bool changed);
// Installs the APN that getAPNAtIndex(index) answers, before any list; nullopt removes it.
void setAPNAtIndex(int index, std::optional<APNInfo> apn);
}  // namespace ostrel_pdp_config::testing

class NAISelector {
 public:
  static std::shared_ptr<NAISelector> getInstance();
  // The carrier setting "AllowNAISelection" is the boolean true (absent: false).
  static bool isSelectionAllowed();
  static std::string getDefaultNAISource();  // "standard"
  static void setNAISelection(const std::shared_ptr<NAISelector>& selector, const std::string& source);
};
