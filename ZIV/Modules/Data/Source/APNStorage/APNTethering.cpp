#include "ZIV/Modules/Data/Source/APNStorage/APNTethering.h"

#include <mutex>

#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/APNValidationBypass.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/DaemonUtilities.h"
#include "Source/ProductConfiguration.h"

namespace {

constexpr const char* kTetheringOverrideDomain = "com.vorlane.tethering_override";

bool tetheringOverride() {
  TsStringRef domain = TsStringGetConstant(kTetheringOverrideDomain);
  TsStringRef user = _TsStringGetMobileUser();
  TsPreferencesSynchronize(domain, user, kTsPreferencesCurrentHost);
  // The value is read for any host: that domain is synchronised too, or the cache would never
  // see a later change.
  TsPreferencesSynchronize(domain, user, kTsPreferencesAnyHost);
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      TsPreferencesCopyValue(TsStringGetConstant("AllowTethering"), domain, user, kTsPreferencesAnyHost));
  TsBooleanRef b = hvu::ts::as<TsBooleanRef>(value.get());
  return b && TsBooleanGetValue(b);
}

bool bypassAPNValidation() {
  static std::once_flag asked;
  static bool bypass = false;
  std::call_once(asked, [] { bypass = shouldBypassAPNValidation(); });
  return bypass;
}

}  // namespace

bool isWirelessModemAllowed(const APNInfo& apn) {
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  const std::string name = apn.shortName();
  const ProductConfiguration& product = getProductConfiguration();
  if (tetheringOverride() && !product.supportsVoiceCall() && (_IsCarrierBuild() || _IsInternalBuild())) {
    HVU_LOG(log, 40, "%s, Validation of wireless modem connection was not necessary because: tethering override is in place",
            name.c_str());
    return true;
  }
  if (!product.supportsWirelessModem()) {
    HVU_LOG(log, 40, "%s, Failed to validate wireless modem connection: it is not supported", name.c_str());
    return false;
  }
  if (bypassAPNValidation()) {
    HVU_LOG(log, 40, "%s, Validation of wireless modem connection ignored because: carrier settings override", name.c_str());
    return true;
  }
  if (isMandatoryVerifyBundle()) {
    HVU_LOG(log, 40, "%s, Tethering editing supported, so wireless modem allowed", name.c_str());
    return true;
  }
  switch (apn.fSource) {
    case kAPNInfoSourceUI:
      HVU_LOG(log, 40, "%s, Tethering alteration prohibited, so wireless modem is not allowed", name.c_str());
      return false;
    case kAPNInfoSourceVIRU:
    case kAPNInfoSourceOMA:
      HVU_LOG(log, 40, "%s, No tethering validation for OMA/VIRU APNs, so wireless modem allowed", name.c_str());
      return true;
    case kAPNInfoSourceEULBO:
    case kAPNInfoSourceCB:
      HVU_LOG(log, 40, "%s, wireless modem allowed", name.c_str());
      return true;
    case kAPNInfoSourceSpecial:
      break;
  }
  return false;
}

void restrictWirelessModemTypes(APNInfo& apn) {
  if ((apn.fTypeMask & kWirelessModemTypeMask) && !isWirelessModemAllowed(apn)) apn.fTypeMask &= ~kWirelessModemTypeMask;
}
