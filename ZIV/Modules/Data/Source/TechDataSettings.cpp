/*
 * Specialises DataSettings so that the type mask comes from the APN and a failed activation ends
 * in the idle state.
 */
#include "ZIV/Modules/Data/Includes/TechDataSettings.h"

TechDataSettings::TechDataSettings(const std::shared_ptr<APNInfo>& apn, DataContextInterface& context, std::string kind,
                                   uint32_t priority)
    : DataSettings(context, std::move(kind), priority) {
  refreshDataSettings(apn, &context);
}

uint32_t TechDataSettings::getTypeMask() { return fAPN ? fAPN->fTechTypeMask : 0; }

bool TechDataSettings::handleDataContextActivateFailed(ZIVError error, uint64_t techError) {
  const bool handled = DataSettings::handleDataContextActivateFailed(error, techError);
  // Comes after the base call, so idle is the final state whatever the base returned.
  setDataSettingsState(kDataSettingsStateIdle);
  return handled;
}
