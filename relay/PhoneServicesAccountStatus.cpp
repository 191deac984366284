// The phone-services account status (emergency address, terms, provisioning): its evaluation,
// its storage, the answers of the entitlement controller and the re-requests while the carrier
// reports it in progress.

#include <algorithm>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesStorage.h"

using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

hvu::StaticLogger methodLogger(const char* method) { return makeNamedLogger((std::string("ps.ctl:") + method).c_str()); }

constexpr int64_t kMinuteMicros = 60'000'000;

// Covers 6001 to 6005, 6008 and 6300 to 6302. Token expiry, 6006, is left out because it ends the
// requests instead of delaying them; a code such as 6007 matches no case and leaves the held
// status as it is.
bool isTemporaryFailure(int32_t status) {
  return (status >= 6001 && status <= 6005) || status == 6008 || (status >= 6300 && status <= 6302);
}

constexpr int32_t kStatusSuccess = 6000;
constexpr int32_t kStatusTokenExpired = 6006;

template <typename E>
std::optional<int32_t> asValue(const std::optional<E>& e) {
  // An absent value stays absent and does not become 0, which statusOf would read as incomplete.
  if (!e) return std::nullopt;
  return static_cast<int32_t>(*e);
}

}  // namespace

// ---- evaluation

PhoneServicesControl::AccountStatus PhoneServicesControl::statusOf(std::optional<int32_t> value) const {
  // Comes first, so a carrier that needs no entitlement counts as good even when no status was
  // ever received.
  if (isWiFiCallingAllowedWithoutEntitlement()) return kAccountGood;
  if (!fAddr911Status || !value) return kAccountPending;
  if (*value == 0) return kAccountIncomplete;
  if (*value == 1 || *value == 2) return kAccountGood;
  // Takes in 3, the in-progress value, and values not known here: neither good nor a reason to
  // call the account incomplete.
  return kAccountPending;
}

PhoneServicesControl::AccountStatus PhoneServicesControl::getAddressStatus() const {
  return statusOf(fAddr911Status ? asValue(fAddr911Status->fAddressStatus) : std::nullopt);
}
PhoneServicesControl::AccountStatus PhoneServicesControl::getTcStatus() const {
  return statusOf(fAddr911Status ? asValue(fAddr911Status->fTcStatus) : std::nullopt);
}
PhoneServicesControl::AccountStatus PhoneServicesControl::getProvisioningStatus() const {
  return statusOf(fAddr911Status ? asValue(fAddr911Status->fProviStatus) : std::nullopt);
}

PhoneServicesControl::AccountStatus PhoneServicesControl::getAccountStatus() const {
  // The smallest of the three decides, so this relies on the numeric order of AccountStatus: a
  // value that should outweigh another must be the lower one.
  return std::min({getAddressStatus(), getTcStatus(), getProvisioningStatus()});
}

bool PhoneServicesControl::isAccountStatusInProgress(entitlements::EntitlementResult result) const {
  if (result == entitlements::kEntitlementResultProvisioning) return true;
  if (!fAddr911Status) return false;
  constexpr int32_t kInProgress = 3;
  // An absent field compares unequal to 3, so only a status that the carrier really sent counts as
  // in progress.
  return asValue(fAddr911Status->fAddressStatus) == kInProgress || asValue(fAddr911Status->fTcStatus) == kInProgress ||
         asValue(fAddr911Status->fProviStatus) == kInProgress;
}

// Returns the held status directly only when it exists, was confirmed since the last refresh mark
// was cleared, and is either good or not being forced. Otherwise an update is requested first.
// `force` matters for a confirmed status that is not good: without it, that status is returned as
// it stands.
PhoneServicesControl::AccountStatus PhoneServicesControl::validateAccountStatus(bool force) {
  assertSynchronized();
  hvu::StaticLogger log = methodLogger("validateAccountStatus");
  if (!fAddr911Status) {
    HVU_LOG(log, 40, "PhoneServices account status is not present");
  } else if (!fAddr911RefreshedOnBoot) {
    HVU_LOG(log, 40, "PhoneServices account status need to be refreshed, it's time to");
  } else if (force && getAccountStatus() != kAccountGood) {
    HVU_LOG(log, 40,
            "PhoneServices account status re-requested because: is911AddrStatusOK:%s, isTcStatusOK:%s, "
            "isAccountProvisioned:%s",
            accountStatusName(getAddressStatus()), accountStatusName(getTcStatus()),
            accountStatusName(getProvisioningStatus()));
  } else {
    return getAccountStatus();
  }
  updateRegisteredLocationStatus_sync(force);
  return getAccountStatus();
}

void PhoneServicesControl::resetAccountStatusRequests() {
  assertSynchronized();
  fAwaitingGetPSAS = false;
  fInProgressRetries = 0;
  resetThrottling();
}

hvu::ts::TsMutableDictionarySharedRef PhoneServicesControl::buildProvisioningInfo() const {
  auto info = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  // The result is an empty dictionary rather than null when there is no address URL to offer, so
  // callers can use it without a check.
  if (!fAddr911Status || isWiFiCallingAllowedWithoutEntitlement() || !fAddr911Status->fAddressUpdateURL) return info;
  auto sheet = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  auto url = TsTypeSharedRef::adopt(TsStringCreateWithCString(fAddr911Status->fAddressUpdateURL->c_str()));
  TsDictionarySetValueForKey(sheet.get(), kHvWebSheetURL, url.get());
  if (const auto& token = fAddr911Status->fAddressUpdateToken) {
    // The token's bytes as they are; a carrier's token is ASCII, and anything else goes unchanged.
    auto data = TsTypeSharedRef::adopt(
        TsDataCreate(token->data(), token->size()));
    TsDictionarySetValueForKey(sheet.get(), kHvWebSheetPostData, data.get());
  }
  TsDictionarySetValueForKey(info.get(), kHvProvisioningURL, sheet.get());
  return info;
}

// ---- the controller's events

void PhoneServicesControl::handleRefreshEntitlementCache() {
  assertSynchronized();
  HVU_LOG(methodLogger("handleRefreshEntitlementCache"), 40, "refresh PhoneServices account status");
  // Retry count, throttle and refresh mark are cleared before the request, so that earlier
  // failures do not hold it back. The mark stays false until a successful answer, which makes
  // validateAccountStatus keep asking.
  fInProgressRetries = 0;
  fThrottling.reset();
  fAddr911RefreshedOnBoot = false;
  updateRegisteredLocationStatus_sync(false);
}

void PhoneServicesControl::handlePSASChangedNotification() {
  assertSynchronized();
  HVU_LOG(methodLogger("handlePSASChangedNotification"), 40, "%s", "");
  updateRegisteredLocationStatus_sync(false);
}

void PhoneServicesControl::handleRegisteredLocationStatusUpdate(
    entitlements::EventCause cause, std::shared_ptr<const entitlements::GetPSASResult> result) {
  assertSynchronized();
  if (!result) {
    // The cause is still evaluated without a result, since a failed request must end the wait and
    // inform the throttle.
    evaluateAccountStatusUpdate(cause, nullptr);
    return;
  }
  // The values are matched by position, so their order must follow the fields of
  // AccountStatusAnswer.
  const AccountStatusAnswer answer{result->serverStatus,    result->addressUpdateUrl,
                                   result->addressUpdateUrlPostData, result->addressStatus,
                                   result->tcStatus,        result->provisioningStatus,
                                   result->addressReferenceId, result->addressReferenceIdExpiry};
  evaluateAccountStatusUpdate(cause, &answer);
}

// Clears the status in memory and in storage together, so the two do not disagree.
void PhoneServicesControl::dropAccountInfo() {
  assertSynchronized();
  HVU_LOG(methodLogger("dropAccountInfo"), 40, "PhoneServices account status dropped");
  fAddr911Status.reset();
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kOnFileStatusKey), nullptr);
}

void PhoneServicesControl::evaluateAccountStatusUpdate(entitlements::EventCause cause,
                                                       const AccountStatusAnswer* answer) {
  assertSynchronized();
  // Leaves before fAwaitingGetPSAS is cleared: after a failed attempt the request still counts as
  // outstanding.
  if (cause == entitlements::kAttemptFailed) return;
  hvu::StaticLogger log = methodLogger("handleRegisteredLocationStatusUpdate");
  HVU_LOG(log, 40,
          "================================ Evaluate Phone Services Account Status Update ==(cause:%s)"
          "==============================",
          entitlements::asString(cause));
  fAwaitingGetPSAS = false;
  // Arms the throttle's timer but asks for no refresh; when it fires, requests merely become
  // possible again.
  if (cause == entitlements::kRequestFailed) fThrottling.reportFailure(false);
  if (cause == entitlements::kComplete && answer && answer->fServerStatus) {
    const int32_t status = *answer->fServerStatus;
    HVU_LOG(log, 40, "response code %d", status);
    if (status == kStatusSuccess) {
      fThrottling.reset();
      // Only a successful answer sets this, so a failure leaves the status due for a refresh.
      fAddr911RefreshedOnBoot = true;
      if (!fAddr911Status) fAddr911Status.emplace();
      // The answer is copied field by field instead of replacing the structure, because the
      // display name and SIP user name are not part of it and would be lost.
      E911AddressInfo& held = *fAddr911Status;
      held.fAddressUpdateURL = answer->fAddressUpdateURL;
      held.fAddressUpdateToken = answer->fAddressUpdateToken;
      held.fAddressStatus = answer->fAddressStatus;
      held.fTcStatus = answer->fTcStatus;
      held.fProviStatus = answer->fProviStatus;
      held.fAddressRefId = answer->fAddressRefId;
      held.fAddressRefIdExpiry = answer->fAddressRefIdExpiry;
      auto form = TsMutableDictionarySharedRef::adopt(serializeE911AddressInfo(fAddr911Status));
      HVU_LOG(log, 40, "PSAS: %s", TsDescription(form.get()).c_str());
      PhoneServicesStorage::getInstance()->setValue(TSSTR(kOnFileStatusKey), form.get());
      publishAddressReference(held);
    } else if (isTemporaryFailure(status)) {
      fThrottling.reportFailure(false);
      // reportFailure has already armed the timer if a retry was left, so this call finds it
      // waiting and only adds the refresh request; one failure uses one retry, not two.
      fThrottling.scheduleRetryWithRefresh();
      HVU_LOG(log, 40, "Carrier reported temporary failure, need to retry");
    } else if (status == kStatusTokenExpired) {
      HVU_LOG(log, 40, "Service token is expired");
      // A permanent failure blocks further requests until the throttle is reset.
      fThrottling.reportFailure(true);
      if (fAddr911Status) {
        HVU_LOG(log, 40, "PhoneServices account status result reset");
        // Only the two names outlive the expired token; addresses, states and the update token go.
        E911AddressInfo namesOnly;
        namesOnly.fDisplayName = fAddr911Status->fDisplayName;
        namesOnly.fSipUserName = fAddr911Status->fSipUserName;
        fAddr911Status = namesOnly;
      }
      PhoneServicesStorage::getInstance()->setValue(TSSTR(kOnFileStatusKey), nullptr);
    }
  }
  // Asked with the unknown result, so the answer rests on the held status alone.
  if (isAccountStatusInProgress(entitlements::kEntitlementResultUnknown)) {
    // The count starts at 3 and drops by one per in-progress answer, but not while a timer waits,
    // so extra updates in between do not shorten the series.
    if (!fInProgressTimer) fInProgressRetries = fInProgressRetries == 0 ? 3 : fInProgressRetries - 1;
  } else {
    fInProgressRetries = 0;
    if (fInProgressTimer) fInProgressTimer->cancel();
    fInProgressTimer.reset();
  }
  serviceRefresh(false, false);
  // The flag was cleared above, so if it is set now, serviceRefresh has sent a request whose
  // answer will bring control back here, and no timer is needed.
  if (!fAwaitingGetPSAS && fInProgressRetries != 0 && !fInProgressTimer) {
    std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
    // The wait grows as the count falls: 4 - 3 = 1 minute, then 2, then 3. At count 0 no timer is
    // armed, and the next in-progress answer starts again at 3.
    fInProgressTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
        "RegisteredProvisioningStatus::kInProgress retry", hvu::TimerService::kMonotonic,
        int64_t{4 - static_cast<int64_t>(fInProgressRetries)} * kMinuteMicros, fQueue, [weak] {
          auto self = weak.lock();
          if (!self) return;
          // Cleared first, because the evaluation of the next answer counts down and arms a new
          // timer only when none is set.
          self->fInProgressTimer.reset();
          // The count may have been set to 0 during the wait, for instance by
          // resetAccountStatusRequests; the update is then made without force.
          self->updateRegisteredLocationStatus_sync(self->fInProgressRetries != 0);
        });
  }
}
