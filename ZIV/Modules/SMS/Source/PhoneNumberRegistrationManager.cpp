#include "ZIV/Modules/SMS/Source/PhoneNumberRegistrationManager.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/ModelMask.h"
#include "ZIV/Source/Common/ClientEventNotification.h"

namespace {

constexpr uint32_t kMaskInternetServicesCapability = 0x1000;
constexpr int64_t kPhoneNumberServiceOnInternet = 0x8000;

const char* boolText(bool value) { return value ? "true" : "false"; }

// Internet services count as allowed unless the capability bit asks the carrier's mask.
bool internetServicesAllowed() {
  if (!modelMaskContains(kMaskInternetServicesCapability)) return true;
  hvu::ts::TsTypeSharedRef mask = CarrierSettingsBase::getShared()->copyValue(
      "com.vorlane.carrier", "AllowedServicesTypeMaskOnInternet", nullptr, false);
  int64_t value = 0;
  if (TsGetTypeID(mask.get()) != kTsTypeIDNumber || !TsNumberGetInt64(static_cast<TsNumberRef>(mask.get()), &value)) {
    return false;
  }
  return (value & kPhoneNumberServiceOnInternet) != 0;
}

const bool kBound = [] {
  bindRadioStartService(RadioStartService::kPhoneNumberRegistration,
                        [] { hvu::Singleton<PhoneNumberRegistrationManager>::instance(); });
  return true;
}();

}  // namespace

PhoneNumberRegistrationManager::PhoneNumberRegistrationManager()
    : SharedLoggable(dispatch::createSerialQueue("PhoneNumberRegistrationManager"), "PhoneNumberRegistrationManager",
                     "pnr.mgr") {}

PhoneNumberRegistrationManager::~PhoneNumberRegistrationManager() = default;

std::shared_ptr<PhoneNumberRegistrationManager> PhoneNumberRegistrationManager::create() {
  (void)kBound;
  std::shared_ptr<PhoneNumberRegistrationManager> manager = make_shared_ptr(new PhoneNumberRegistrationManager());
  manager->execute([m = manager.get()] { m->start_sync(); });
  return manager;
}

void PhoneNumberRegistrationManager::start_sync() {
  assertSynchronized();
  fRestModule = std::make_unique<hvu::RestModule>(getQueue(), "PhoneNumberRegistrationManager");
  fRestModule->connect(restEndpoint());
  fRegNetInfo.bind_impl(*fRestModule, this, &PhoneNumberRegistrationManager::evaluate_sync, std::true_type{});
  fSmsStatus.bind_impl(*fRestModule, this, &PhoneNumberRegistrationManager::evaluate_sync, std::true_type{});
  fPhoneNumber.bind_impl(*fRestModule, this, &PhoneNumberRegistrationManager::evaluate_sync, std::true_type{});
  fWifiStatus.bind_impl(*fRestModule, this, &PhoneNumberRegistrationManager::evaluate_sync, std::true_type{});
  hvu::connect(*this, event::carrier_bundle_setup, &PhoneNumberRegistrationManager::handleBundleSetup_sync);
}

void PhoneNumberRegistrationManager::handleBundleSetup_sync(BundleChangeType type, WirelessTechnologyList,
                                                            BundleTechnologyType) {
  assertSynchronized();
  if (type < kBundleChangeTypeUpdate || type > kBundleChangeTypeOverrideSwitch) return;
  evaluate_sync();
}

void PhoneNumberRegistrationManager::evaluate_sync() {
  assertSynchronized();
  bool state = false;
  const RegistrationStatus status = fRegNetInfo.get().fRegistrationStatus;
  if (!fPhoneNumber.get().fRead) {
    HVU_LOG(fLogger, 40, "Phone number hasn't been read");
  } else if (entitlements::getSupportedEntitlements(1, "com.vorlane.carrier")
                 .test(entitlements::kEntitlementPhoneNumber) &&
             internetServicesAllowed() && fWifiStatus.get().fStatus == 1) {
    HVU_LOG(fLogger, 40, "PNR can be performed over Wi-Fi");
    state = true;
  } else if (fSmsStatus.get().fStatus == 1 &&
             (status == kRegistrationStatusRegisteredHome || status == kRegistrationStatusRegisteredRoaming)) {
    HVU_LOG(fLogger, 40, "PNR is allowed via SMS");
    state = true;
  }
  if (state == fPnrState) return;
  HVU_LOG(fLogger, 40, "PNR state is changing from: %s, to: %s", boolText(fPnrState), boolText(state));
  fPnrState = state;
  sendPhoneNumberRegistrationState(state);
}

bool PhoneNumberRegistrationManager::getPhoneNumberRegistrationState() {
  return executeSync([this] { return fPnrState; });
}
