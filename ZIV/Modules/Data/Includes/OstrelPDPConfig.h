#pragma once
// The packet-data platform's APN configuration and NAI source choice, as stand-ins until that
// subsystem exists: each call is logged on "pdp.cfg" and recorded (PacketDataStandIns.h); no APN
// storage or NAI source exists to change.
//
//   OstrelPDPConfig::instance()->refresh(0);
//   if (NAISelector::isSelectionAllowed())
//     NAISelector::setNAISelection(NAISelector::getInstance(), NAISelector::getDefaultNAISource());

#include <memory>
#include <string>

#include "Platform/libhvutil/Singleton.h"

class OstrelPDPConfig : public hvu::Singleton<OstrelPDPConfig> {
 public:
  static std::shared_ptr<OstrelPDPConfig> create();
  // Refreshes every APN storage and rebuilds the APN list.
  void refresh(int reason);
};

class NAISelector {
 public:
  static std::shared_ptr<NAISelector> getInstance();
  // The carrier setting "AllowNAISelection" is the boolean true (absent: false).
  static bool isSelectionAllowed();
  static std::string getDefaultNAISource();  // "standard"
  static void setNAISelection(const std::shared_ptr<NAISelector>& selector, const std::string& source);
};
