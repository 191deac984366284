// The secondary's entitlement provisioning: the relay entitlements controller provisioned from the
// relayed configuration, the individual IMS credentials from the slot, the local store or the
// server (get-provisioning), the device's own key pair and certificate request sent with
// set-provisioning, and the evaluation of both answers.

#include <mutex>
#include <string_view>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Source/Base/ModuleLoggers.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "entitlements/EntitlementRequestActions.h"
#include "entitlements/ParsedEntitlementResponses.h"
#include "relay/KeswoldHelpers.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/KeswoldSecondaryHelpers.h"
#include "relay/PhoneServicesSecondary.h"

namespace {

using hvu::ts::TsDataSharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;

using namespace keswold_secondary;

std::optional<std::string> textOf(TsTypeRef v) {
  if (TsGetTypeID(v) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
}

std::shared_ptr<entitlements::CarrierEntitlementsController> relayController() {
  return entitlements::CarrierEntitlementsControllerKeswold::getInstance();
}

}  // namespace

bool KeswoldSecondaryControl::isServiceAllowed() {
  return PhoneServicesControl::toServiceAllowed(fEntitlementResultForKeswold) == Tribool::kTrue;
}

bool KeswoldSecondaryControl::isServiceSupported() {
  return PhoneServicesControl::toServiceSupported(fEntitlementResultForKeswold) == Tribool::kTrue;
}

bool KeswoldSecondaryControl::isProvisioningRequestPending() {
  assertSynchronized();
  return fSecondaryOwner->isAwaitingGetPSAS() || fAwaitingGetProvisioning || fAwaitingSetProvisioning ||
         fGeneratingKeyAndCsr;
}

TsDictionarySharedRef KeswoldSecondaryControl::copyCarrierBundle() const {
  std::lock_guard<QrsMutex> held(fMutex);
  if (!fCarrierBundle) return {};
  return TsDictionarySharedRef::adopt(TsDictionaryCreateCopy(fCarrierBundle.get()));
}

// ---- the controller

bool KeswoldSecondaryControl::provisionEntitlementController(TsDictionaryRef configuration, TsDictionaryRef individual) {
  assertSynchronized();
  auto log = operationLogger("provisionEntitlementController");
  const auto subscriber = textOf(TsDictionaryGetValueForKey(configuration, "primarySubscriberId"));
  if (!subscriber) {
    HVU_LOG(log, kLevel, "No subscriber ID, secondary entitlement contoller cannot be provisioned");
    return false;
  }
  auto token = textOf(TsDictionaryGetValueForKey(configuration, "masterToken"));
  if (token) {
    HVU_LOG(log, kLevel, "Master service token found");
  } else if (individual) {
    token = textOf(TsDictionaryGetValueForKey(individual, "token"));
    if (token) HVU_LOG(log, kLevel, "Service token found");
  }
  if (!token) {
    HVU_LOG(log, kLevel, "No service-token found for the device, secondary entitlement controller cannot be provisioned");
    return false;
  }
  TsDictionaryRef root = asDictionary(TsDictionaryGetValueForKey(configuration, "CBRoot"));
  if (!root) return false;
  // The primary's carrier-bundle sections are the local bundle before anything is compiled.
  setupBasicCarrierBundle(root);
  auto controller = relayController();
  controller->setSubscriberId(*subscriber);
  controller->setServiceToken(*token);
  controller->clearPnrSignatureDeferred();
  return true;
}

void KeswoldSecondaryControl::setupBasicCarrierBundle(TsDictionaryRef root) {
  std::lock_guard<QrsMutex> held(fMutex);
  setupBasicCarrierBundle_noLock(root);
}

// ---- the individual credentials

bool KeswoldSecondaryControl::checkPreprovisioned(TsDictionaryRef configuration, bool allowRequest) {
  assertSynchronized();
  auto valid = [this] { return fIndividualCredentials && fIndividualCredentials->imsIndividualCredentials; };
  if (valid()) return true;
  const auto master = textOf(TsDictionaryGetValueForKey(configuration, "masterToken"));
  TsDictionarySharedRef individual;
  if (!master) individual = getIndividualCfgFromNimbrel(configuration);

  bool hasBundle = false;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    hasBundle = fCarrierBundle != nullptr;
  }
  // Read under the lock, called without it: provisioning takes the lock itself.
  if (!hasBundle && !provisionEntitlementController(configuration, individual.get())) return valid();

  if (!valid()) {
    if (master) {
      loadIndividualCredentials();
    } else if (individual) {
      auto credentials = std::make_shared<KeswoldIndividualCfg>();
      deserializeIndividualCredentials(*credentials, individual.get());
      fIndividualCredentials = std::move(credentials);
    }
  }

  if (valid()) {
    std::string imsi, impi, impu;
    {
      std::lock_guard<QrsMutex> held(fMutex);
      if (fImsInfo) {
        imsi = fImsInfo->imsi;
        impi = fImsInfo->impi;
        if (!fImsInfo->impus.empty()) impu = fImsInfo->impus.front();
      }
    }
    if (impi.empty()) {
      const auto& credential = *fIndividualCredentials->imsIndividualCredentials;
      if (fSetProvisioningResultData && fSetProvisioningResultData->imsPrivateIdentity) {
        impi = *fSetProvisioningResultData->imsPrivateIdentity;
      } else {
        impi = credential.sipUsername.value_or("");
      }
      imsi = credential.imsi.value_or("");
      if (fSetProvisioningResultData && fSetProvisioningResultData->imsPublicIdentity) {
        impu = *fSetProvisioningResultData->imsPublicIdentity;
      } else if (credential.publicIdentity) {
        impu = *credential.publicIdentity;
      } else {
        TsTypeRef list = TsDictionaryGetValueForKey(configuration, "impu");
        impu.clear();
        if (TsGetTypeID(list) == kTsTypeIDArray && TsArrayGetCount(static_cast<TsArrayRef>(list)) > 0) {
          impu = textOf(TsArrayGetValueAtIndex(static_cast<TsArrayRef>(list), 0)).value_or("");
        }
      }
    }
    publishDeviceRecord(nullptr, impi, impu, imsi, std::nullopt);
    configureGetPSAS();
  } else if (master && allowRequest) {
    requestIMSCredentialFromEntitlements();
  }
  return valid();
}

void KeswoldSecondaryControl::configureGetPSAS() {
  assertSynchronized();
  if (fIndividualCredentials && fIndividualCredentials->imsIndividualCredentials &&
      fIndividualCredentials->imsIndividualCredentials->sipUsername) {
    const std::string& name = *fIndividualCredentials->imsIndividualCredentials->sipUsername;
    HVU_LOG(operationLogger("configureGetPSAS"), kLevel, "Assigned SIP username: %s", name.c_str());
    fSecondaryOwner->setSipUsername(name, false);
  }
  checkForCompatibleVersion();
}

void KeswoldSecondaryControl::requestIMSCredentialFromEntitlements() {
  assertSynchronized();
  auto log = operationLogger("requestIMSCredentialFromEntitlements");
  if (fAwaitingGetProvisioning) {
    HVU_LOG(log, kLevel, "getProvisioning call in progress - bailout");
    return;
  }
  auto& throttling = fSecondaryOwner->throttling_sync();
  if (throttling.canRequest()) {
    HVU_LOG(log, kLevel,
            "================================ Call Get Provisiong Data Update ================================");
    relayController()->getProvisioning(entitlements::EntitlementTypeSet().add(entitlements::kEntitlementKeswold));
    fAwaitingGetProvisioning = true;
  } else {
    HVU_LOG(log, kLevel, "Request throttled, scheduling service refresh");
    throttling.scheduleRetryWithRefresh();
  }
}

// ---- the certificate and set-provisioning

bool KeswoldSecondaryControl::checkProvisioned(TsDictionaryRef configuration, bool allowRequest) {
  assertSynchronized();
  auto log = operationLogger("checkProvisioned");
  if (!allowRequest || fSetProvisioningResultData) return fSetProvisioningResultData.has_value();
  if (fAwaitingSetProvisioning) {
    HVU_LOG(log, kLevel, "setProvisioning call in progress - bailout");
    return fSetProvisioningResultData.has_value();
  }
  TsDictionaryRef common = asDictionary(TsDictionaryGetValueForKey(configuration, "imsCommonCredentials"));
  if (!common || !fIndividualCredentials || !fIndividualCredentials->imsIndividualCredentials) {
    return fSetProvisioningResultData.has_value();
  }
  entitlements::AuthenticationResponseData connectivity;
  deserializeConnectivityInfo(connectivity, common);
  entitlements::KeswoldIMSCredential request = *fIndividualCredentials->imsIndividualCredentials;

  if (connectivity.certificateInfo) {
    // While the flag is set the capability answer reports the provisioning as in process.
    fGeneratingKeyAndCsr = true;
    fSecondaryOwner->fireEventAboutCapability(PhoneServicesInterface::kServiceKeswold, false);
    std::string commonName;
    if (fIndividualCredentials->subscriberId) {
      commonName = *fIndividualCredentials->subscriberId;
    } else if (request.imsi) {
      commonName = *request.imsi;
    }
    TsDataSharedRef csr = generatePEMCSR(commonName, *connectivity.certificateInfo);
    if (csr) {
      request.csr = std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(csr.get())), TsDataGetLength(csr.get()));
      HVU_LOG(log, kLevel, "CSR: %s", request.csr->c_str());
    } else {
      HVU_LOG(log, kLevel, "Failed to generate CSR");
    }
    fGeneratingKeyAndCsr = false;
  } else {
    HVU_LOG(log, kLevel, "No certificate info provided, CSR is not generated");
  }

  auto& throttling = fSecondaryOwner->throttling_sync();
  if (throttling.canRequest()) {
    HVU_LOG(log, kLevel,
            "================================ Call Set Provisiong Data Update ================================");
    entitlements::SetProvisioningRequest provisioning;
    provisioning[entitlements::kEntitlementKeswold].credential = request;
    relayController()->setProvisioning(provisioning);
    fAwaitingSetProvisioning = true;
  } else {
    HVU_LOG(log, kLevel, "Request throttled, scheduling service refresh");
    throttling.scheduleRetryWithRefresh();
  }
  return fSetProvisioningResultData.has_value();
}

TsDataSharedRef KeswoldSecondaryControl::generatePEMCSR(const std::string& commonName,
                                                        const entitlements::CertificateInfo& info) {
  assertSynchronized();
  CsrSubject subject;
  subject.commonName = commonName;
  subject.organization = info.organization.value_or("");
  subject.organizationalUnit = info.department.value_or("");
  subject.locality = info.city.value_or("");
  subject.state = info.state.value_or("");
  subject.country = info.country.value_or("");
  subject.email = info.email.value_or("");
  fIdentityKeys = generateRSAKeyPair();
  if (!fIdentityKeys->publicKey || !fIdentityKeys->privateKey) {
    HVU_LOG(operationLogger("generatePEMCSR"), kLevel, "Failed to generate identity RSA keys");
  }
  return createCsrPemFromSubject(*fIdentityKeys, subject);
}

// ---- the answers

namespace {

// The failure part shared by both answers; true when the answer was a success to evaluate.
template <typename Results>
bool evaluateAnswer(PSThrottlingEntitlements& throttling, const hvu::StaticLogger& log, bool allowed,
                    entitlements::EventCause cause, const Results* results) {
  if (!allowed) {
    HVU_LOG(log, kLevel, "Service is not allowed - ignore");
    throttling.reset();
    return false;
  }
  const std::optional<int32_t> answered = keswold::answeredStatus(throttling, log, kLevel, cause, results);
  if (!answered) return false;
  const int32_t status = *answered;
  if (status == entitlements::kStatusSuccess) {
    throttling.reset();
    return true;
  }
  keswold::reportFailureStatus(throttling, log, kLevel, status);
  return false;
}

}  // namespace

void KeswoldSecondaryControl::handleGetProvisioning(entitlements::EventCause cause,
                                                    std::shared_ptr<const entitlements::GetProvisioningResults> results) {
  assertSynchronized();
  if (cause == entitlements::kAttemptFailed) return;  // another attempt follows
  auto log = operationLogger("handleGetProvisioning");
  HVU_LOG(log, kLevel,
          "================================ Evaluating Get Provisiong Data Update ==(cause:%s)==============================",
          entitlements::asString(cause));
  fAwaitingGetProvisioning = false;
  if (evaluateAnswer(fSecondaryOwner->throttling_sync(), log, isServiceAllowed(), cause, results.get()) &&
      results->records) {
    auto entry = results->records->find(entitlements::kEntitlementKeswold);
    if (entry != results->records->end()) {
      const auto& credentials = entry->second.credentials;
      if (credentials && !credentials->empty()) {
        if (!fIndividualCredentials) fIndividualCredentials = std::make_shared<KeswoldIndividualCfg>();
        fIndividualCredentials->imsIndividualCredentials = credentials->front();
        HVU_LOG(log, kLevel, "Received IMS credentials from server: %s",
                entitlements::toString(credentials->front()).c_str());
        saveIndividualCredentials(fIndividualCredentials);
        configureGetPSAS();
      } else {
        HVU_LOG(log, kLevel, "No IMS credentials attached to getProvisioning");
      }
    }
  }
  serviceRefresh(false, false);
}

void KeswoldSecondaryControl::handleSetProvisioning(entitlements::EventCause cause,
                                                    std::shared_ptr<const entitlements::SetProvisioningResults> results) {
  assertSynchronized();
  if (cause == entitlements::kAttemptFailed) return;  // another attempt follows
  auto log = operationLogger("handleSetProvisioning");
  HVU_LOG(log, kLevel,
          "================================ Evaluating Set Provisiong Data Update ==(cause:%s)==============================",
          entitlements::asString(cause));
  fAwaitingSetProvisioning = false;
  if (evaluateAnswer(fSecondaryOwner->throttling_sync(), log, isServiceAllowed(), cause, results.get()) &&
      results->certificates) {
    auto entry = results->certificates->find(entitlements::kEntitlementKeswold);
    if (entry != results->certificates->end()) {
      HVU_LOG(log, kLevel, "set provisioning succeed");
      fSetProvisioningResultData = entry->second;
    }
  }
  serviceRefresh(false, false);
}
