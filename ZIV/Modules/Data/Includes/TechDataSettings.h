#pragma once
// The data settings of the Wi-Fi data path: one APN served over the tunnel of a tech data
// context. The tech data driver makes one per context whose APN serves the tech transport.
//
//   auto settings = std::make_shared<TechDataSettings>(apn, context, "tech", 0);
//   settings->getTypeMask();             // the APN's tech-type mask

#include <memory>
#include <string>

#include "ZIV/Modules/Data/Includes/DataSettings.h"

class TechDataSettings : public DataSettings {
 public:
  // Builds the base, then refreshes from `apn` (null: none yet).
  TechDataSettings(const std::shared_ptr<APNInfo>& apn, DataContextInterface& context, std::string kind, uint32_t priority);

  DataContextType getDataContextType() override { return kDataContextTech; }
  // The APN's tech-type mask; 0 without an APN.
  uint32_t getTypeMask() override;
  // The base's failure, then back to Idle: a tunnel that failed leaves nothing half up.
  bool handleDataContextActivateFailed(ZIVError error, uint64_t techError) override;
  // The two reserved queries the base answers false.
  bool reservedQuery() override { return true; }
  bool reservedCheckHook() override { return true; }
};
