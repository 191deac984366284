// The secondary's compiled configuration: the primary's carrier-bundle sections, the common
// connectivity information and the device's own credentials and certificate made into one local
// carrier bundle (the Wi-Fi data path's IKE settings, the IMS daemon's settings) and one IMS
// identity; installed, stored across restarts, removed again, and read back by the rest of the
// daemon through the phone-services interface.
//
// fMutex is not recursive: every holder only swaps or copies the installed pointers, and all
// walking, copying, logging and storing happens after it is released. An installed bundle is
// never changed in place, so a copied pointer is a consistent bundle.

#include <cstring>
#include <mutex>
#include <string_view>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/KeswoldSecondaryHelpers.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableArraySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

using namespace keswold_secondary;

constexpr const char* kLocalIdentityLabel = "KeswoldLocalIdentity";
constexpr std::string_view kSubscriberIdToken = "$subscriber-id";
constexpr uint32_t kRelayedIMSType = 0x20000;

hvu::StaticLogger baseLogger() { return makeNamedLogger("ps.kws"); }

std::optional<std::string> textOf(TsTypeRef v) {
  if (TsGetTypeID(v) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
}

void setText(TsMutableDictionaryRef dict, const char* key, const std::string& text) {
  TsStringSharedRef value = hvu::ts::makeTsStringFromStdString(text);
  if (value) TsDictionarySetValueForKey(dict, key, value.get());
}

TsMutableDictionarySharedRef mutableCopyOf(TsTypeRef value) {
  TsDictionaryRef dict = asDictionary(value);
  return TsMutableDictionarySharedRef::adopt(dict ? TsDictionaryCreateMutableCopy(dict) : TsDictionaryCreateMutable());
}

// The value at `path` inside `bundle`: every key but the last leads to a dictionary. Borrowed.
TsTypeRef valueAt(TsDictionaryRef bundle, const std::vector<std::string>& path) {
  if (!bundle || path.empty()) return nullptr;
  TsDictionaryRef at = bundle;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    at = asDictionary(TsDictionaryGetValueForKey(at, path[i]));
    if (!at) return nullptr;
  }
  return TsDictionaryGetValueForKey(at, path.back());
}

// The installed section as the caller's own immutable copy, so that nothing it holds is shared
// with the installed bundle.
TsDictionaryRef copySection(TsDictionaryRef bundle, const char* section) {
  TsDictionaryRef found = asDictionary(TsDictionaryGetValueForKey(bundle, section));
  return found ? static_cast<TsDictionaryRef>(TsPropertyListCreateDeepCopy(found, kTsPropertyListImmutable)) : nullptr;
}

std::string describePath(const std::vector<std::string>& path) {
  auto list = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const std::string& key : path) {
    if (TsStringSharedRef text = hvu::ts::makeTsStringFromStdString(key)) TsArrayAppendValue(list.get(), text.get());
  }
  return describeRelayValue(list.get());
}

// The one level-20 line of a carrier-bundle look-up; values through the relay printer, which
// masks the gateway's user name and password.
void logLookUp(bool withBundle, const std::vector<std::string>& path, bool fromBundle, TsPropertyListRef result) {
  hvu::StaticLogger log = baseLogger();
  if (!log.enabled(20)) return;
  const std::string line =
      std::string("copyCBValue_safe, ") + (withBundle ? "with CB, " : "no CB, ") + describePath(path) +
      ", value from " + (fromBundle ? "CB: " : "default: ") +
      (!path.empty() && isMaskedRelayKey(path.back()) ? std::string(kRelayMaskedValue) : describeRelayValue(result));
  HVU_LOG(log, 20, "%s", line.c_str());
}

}  // namespace

// ---- applying and removing

void KeswoldSecondaryControl::applyNewConfiguration(bool apply, TsDictionaryRef configuration) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("applyNewConfiguration");
  auto storage = PhoneServicesStorage::getInstance();
  bool applied = false;
  if (apply) {
    TsDictionaryRef common = asDictionary(TsDictionaryGetValueForKey(configuration, "imsCommonCredentials"));
    if (!common) {
      HVU_LOG(log, kLevel, "ims common credentials are unavailable");
    } else {
      entitlements::AuthenticationResponseData connectivity;
      deserializeConnectivityInfo(connectivity, common);
      std::optional<std::string> subject;
      if (fSetProvisioningResultData && fSetProvisioningResultData->certificate) {
        subject = installClientCertificates(*fSetProvisioningResultData->certificate);
        HVU_LOG(log, kLevel, "certificate subj: '%s'", subject ? subject->c_str() : "not present");
      }
      const std::optional<std::string> authority = installCACertificates(configuration);
      if (authority) HVU_LOG(log, kLevel, "CA name: '%s'", authority->c_str());
      TsDictionarySharedRef bundle = compileLocalCBAndIMSInfo(configuration, subject, authority, connectivity);
      if (!bundle) {
        HVU_LOG(log, kLevel, "Unable to compile CB - bailout");
      } else {
        std::shared_ptr<PhoneServicesInterface::IMSInfo> ims;
        {
          std::lock_guard<QrsMutex> held(fMutex);
          fCarrierBundle = bundle;
          ims = fImsInfo;
        }
        storage->setValue(TSSTR(kCarrierBundleKey), bundle.get(), true);
        // Without an identity an earlier one must not stay stored beside the new bundle.
        auto form = ims ? TsTypeSharedRef::adopt(serializeIMSInfo(*ims)) : TsTypeSharedRef();
        storage->setValue(TSSTR(kIMSInfoKey), form.get(), true);
        HVU_LOG(log, kLevel, "Keswold provisioning applied");
        applied = true;
      }
    }
  }
  if (!applied) {
    {
      std::lock_guard<QrsMutex> held(fMutex);
      fImsInfo.reset();
      // A fresh copy of what is installed; the held pointer keeps it alive across the swap.
      TsDictionarySharedRef current = fCarrierBundle;
      setupBasicCarrierBundle_noLock(current.get());
    }
    storage->setValue(TSSTR(kCarrierBundleKey), nullptr);
    storage->setValue(TSSTR(kIMSInfoKey), nullptr);
    fSetProvisioningResultData.reset();
    HVU_LOG(log, kLevel, "Keswold provisioning %s", apply ? "cannot be applied" : "removed");
  }
  fProvisioningApplied = applied;
  storage->setValue(TSSTR(kProvisioningAppliedKey), applied ? kTsBooleanTrue : nullptr);
  event::keswold_carrier_bundle_setup(kBundleChangeTypeUpdate, WirelessTechnologyList(), kBundleTechnologyTypeUnknown);
  clientEventSink().sendEventToClients(kHvEventVoiceCarrierBundleChanged, vemo::dict::nullDict(), vemo::object());
}

void KeswoldSecondaryControl::setupBasicCarrierBundle_noLock(TsDictionaryRef root) {
  // Without a root there stays no bundle, so that the next pass provisions the controller again.
  fCarrierBundle =
      root ? TsDictionarySharedRef(TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(root)).get())
           : TsDictionarySharedRef();
  // Printed masked: a compiled bundle carries the gateway's user name and password.
  HVU_LOG(operationLogger("setupBasicCarrierBundle_noLock"), kLevel, "Setup basic carrier bundle dictionary: %s",
          describeRelayValue(fCarrierBundle.get()).c_str());
}

void KeswoldSecondaryControl::resetLocalConfiguration() {
  assertSynchronized();
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kCarrierBundleKey), nullptr);
  {
    std::lock_guard<QrsMutex> held(fMutex);
    fCarrierBundle.reset();
  }
  fIndividualCredentials.reset();
  saveIndividualCredentials(nullptr);
  fEntitlementResultForKeswold = entitlements::kEntitlementResultAllowed;
  fSecondaryOwner->dropAccountInfo();
}

// ---- certificates

std::optional<std::string> KeswoldSecondaryControl::installClientCertificates(const std::string& pem) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("installClientCertificates");
  KeswoldCertificateList chain = parsePemCertificateChain(pem);
  if (!chain || chain->empty()) {
    HVU_LOG(log, kLevel, "failed to convert certificate from PEM");
    return std::nullopt;
  }
  const std::string subject = copySubjectSummary(chain->front());
  if (subject.empty()) {
    HVU_LOG(log, kLevel, "certificate subj is not in place");
    return std::nullopt;
  }
  HVU_LOG(log, kLevel, "certificate subj: %s", subject.c_str());
  if (!fIdentityKeys || !fIdentityKeys->privateKey) {
    HVU_LOG(log, kLevel, "identity private key is missing");
    return std::nullopt;
  }
  const bool ok = saveIdentity(kLocalIdentityLabel, chain->front(), fIdentityKeys->privateKey);
  HVU_LOG(log, kLevel, "identity installation %s", ok ? "success" : "failure");
  if (!ok) return std::nullopt;
  if (chain->size() > 1) {
    auto rest = std::make_shared<std::vector<KeswoldCertificate>>(chain->begin() + 1, chain->end());
    std::vector<std::string> summaries;
    saveCertificate(rest, summaries);
    for (const std::string& installed : summaries) HVU_LOG(log, kLevel, "installed as chain: %s", installed.c_str());
  }
  return subject;
}

std::optional<std::string> KeswoldSecondaryControl::installCACertificates(TsDictionaryRef configuration) {
  assertSynchronized();
  TsTypeRef value = TsDictionaryGetValueForKey(configuration, "ePdgCACert");
  if (TsGetTypeID(value) != kTsTypeIDData) return std::nullopt;
  auto data = static_cast<TsDataRef>(value);
  const char* bytes = reinterpret_cast<const char*>(TsDataGetBytePtr(data));
  const size_t length = bytes ? ::strnlen(bytes, TsDataGetLength(data)) : 0;
  KeswoldCertificateList authorities = parsePemCertificateChain(std::string(bytes ? bytes : "", length));
  if (!authorities || authorities->empty()) return std::nullopt;
  const std::string first = copySubjectSummary(authorities->front());
  std::vector<std::string> summaries;
  saveCertificate(authorities, summaries);
  hvu::StaticLogger log = operationLogger("installCACertificates");
  for (const std::string& installed : summaries) {
    HVU_LOG(log, kLevel, "installed ca certificates: %s", installed.c_str());
  }
  return first;
}

// ---- compiling

TsDictionarySharedRef KeswoldSecondaryControl::compileLocalCBAndIMSInfo(
    TsDictionaryRef configuration, const std::optional<std::string>& subject,
    const std::optional<std::string>& authority, const entitlements::AuthenticationResponseData& connectivity) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("compileLocalCBAndIMSInfo");
  TsDictionaryRef root = asDictionary(TsDictionaryGetValueForKey(configuration, "CBRoot"));
  if (!root) {
    HVU_LOG(log, kLevel, "missing CB in nimbrel - bailout");
    return {};
  }
  auto bundle = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(root));
  if (TsTypeRef tech = TsDictionaryGetValueForKey(root, "TechSettings")) {
    TsDictionarySharedRef compiled = compileIWLanConfig(asDictionary(tech), subject, authority, connectivity);
    if (compiled) {
      TsDictionarySetValueForKey(bundle.get(), "TechSettings", compiled.get());
    } else {
      HVU_LOG(log, kLevel, "failed to create %s override ", "TechSettings");
    }
  } else {
    HVU_LOG(log, kLevel, "missing %s in CB", "TechSettings");
  }
  if (TsTypeRef ims = TsDictionaryGetValueForKey(root, "IMSConfig")) {
    TsDictionarySharedRef compiled = compileIMSInfo(configuration, asDictionary(ims));
    if (compiled) {
      TsDictionarySetValueForKey(bundle.get(), "IMSConfig", compiled.get());
    } else {
      HVU_LOG(log, kLevel, "failed to create %s override", "IMSConfig");
    }
  } else {
    HVU_LOG(log, kLevel, "missing %s in CB", "IMSConfig");
  }
  return TsDictionarySharedRef(bundle.get());
}

TsDictionarySharedRef KeswoldSecondaryControl::compileIWLanConfig(
    TsDictionaryRef techSettings, const std::optional<std::string>& subject,
    const std::optional<std::string>& authority, const entitlements::AuthenticationResponseData& connectivity) {
  assertSynchronized();
  if (!techSettings) return {};
  hvu::StaticLogger log = operationLogger("compileIWLanConfig");
  TsMutableDictionarySharedRef tech = mutableCopyOf(techSettings);
  TsMutableDictionarySharedRef ike = mutableCopyOf(TsDictionaryGetValueForKey(techSettings, "IKE"));
  const KeswoldIndividualCfg none;
  const KeswoldIndividualCfg& individual = fIndividualCredentials ? *fIndividualCredentials : none;
  const entitlements::KeswoldIMSCredential noCredential;
  const entitlements::KeswoldIMSCredential& credential =
      individual.imsIndividualCredentials ? *individual.imsIndividualCredentials : noCredential;

  const std::optional<std::string> local = subject ? subject : individual.subscriberId;
  if (!local) {
    HVU_LOG(log, kLevel, "No LocalIdentifier created");
  } else {
    std::string identifier = *local;
    if (std::optional<std::string> relayed = textOf(TsDictionaryGetValueForKey(ike.get(), "LocalIdentifier"))) {
      if (replaceSubstitutionToken(*relayed, kSubscriberIdToken, [&] { return local; })) identifier = *relayed;
    }
    setText(ike.get(), "LocalIdentifier", identifier);
  }
  if (credential.apn) setText(ike.get(), "RemoteIdentifier", *credential.apn);
  if (subject) setText(ike.get(), "LocalCertificate", *subject);
  if (individual.gatewayUsername) setText(ike.get(), "Username", *individual.gatewayUsername);
  if (individual.gatewayPassword) setText(ike.get(), "Password", *individual.gatewayPassword);
  if (authority) setText(ike.get(), "RemoteCertificateAuthorityName", *authority);
  TsTypeRef keep = TsDictionaryGetValueForKey(techSettings, "DoNotUseEPDGFromEntitlements");
  const bool keepRelayedGateway =
      TsGetTypeID(keep) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(keep));
  if (connectivity.gateway && !keepRelayedGateway) {
    setText(ike.get(), "RemoteAddress", *connectivity.gateway);
    setText(ike.get(), "RemoteCertificateHostname", *connectivity.gateway);
  }
  TsTypeRef proposals = TsDictionaryGetValueForKey(ike.get(), "Proposals");
  if (connectivity.authType && TsGetTypeID(proposals) == kTsTypeIDArray) {
    TsStringSharedRef method = hvu::ts::makeTsStringFromStdString(*connectivity.authType);
    auto rewritten = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayApply(static_cast<TsArrayRef>(proposals), [&](TsTypeRef element) {
      if (!asDictionary(element) || !method) {
        TsArrayAppendValue(rewritten.get(), element);
        return;
      }
      TsMutableDictionarySharedRef proposal = mutableCopyOf(element);
      TsDictionarySetValueForKey(proposal.get(), "EAPMethod", method.get());
      TsArrayAppendValue(rewritten.get(), proposal.get());
    });
    TsDictionarySetValueForKey(ike.get(), "Proposals", rewritten.get());
  }
  TsDictionarySetValueForKey(tech.get(), "IKE", ike.get());
  return TsDictionarySharedRef(tech.get());
}

TsDictionarySharedRef KeswoldSecondaryControl::compileIMSInfo(TsDictionaryRef configuration, TsDictionaryRef ims) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("compileIMSInfo");
  HVU_LOG(log, kLevel, "sipvale orig cfg: %s", describeRelayValue(ims).c_str());
  if (!ims) return {};
  TsMutableDictionarySharedRef result = mutableCopyOf(ims);
  if (!fIndividualCredentials) {
    HVU_LOG(log, kLevel, "fIndividualCredentials is invalid");
    return TsDictionarySharedRef(result.get());
  }
  if (!fIndividualCredentials->imsIndividualCredentials) {
    HVU_LOG(log, kLevel, "ims credentials are not present");
    return TsDictionarySharedRef(result.get());
  }
  const entitlements::KeswoldIMSCredential& credential = *fIndividualCredentials->imsIndividualCredentials;
  TsDictionaryRef signaling = asDictionary(TsDictionaryGetValueForKey(ims, "Signaling"));
  if (credential.proxyAddress) {
    TsMutableDictionarySharedRef sipvale = mutableCopyOf(TsDictionaryGetValueForKey(ims, "Sipvale"));
    setText(sipvale.get(), "pcscf", *credential.proxyAddress);
    TsDictionarySetValueForKey(result.get(), "Sipvale", sipvale.get());
    HVU_LOG(log, kLevel, "PCSCF address [%s] override from getProvisioning applied", credential.proxyAddress->c_str());
  }

  auto info = std::make_shared<PhoneServicesInterface::IMSInfo>();
  const auto& provisioning = fSetProvisioningResultData;
  info->imsi = credential.imsi.value_or("");
  if (provisioning && provisioning->imsPrivateIdentity) {
    info->impi = *provisioning->imsPrivateIdentity;
  } else {
    info->impi = credential.sipUsername.value_or("-missing-impi-");
  }
  if (provisioning && provisioning->imsPublicIdentity) {
    info->impus = {*provisioning->imsPublicIdentity};
  } else if (credential.publicIdentity) {
    info->impus = {*credential.publicIdentity};
  } else if (TsTypeRef list = TsDictionaryGetValueForKey(configuration, "impu"); TsGetTypeID(list) == kTsTypeIDArray) {
    TsArrayApply(static_cast<TsArrayRef>(list), [&](TsTypeRef element) {
      if (std::optional<std::string> text = textOf(element)) info->impus.push_back(*text);
    });
  }
  info->mdn = textOf(TsDictionaryGetValueForKey(configuration, "phoneNumber")).value_or("");
  if (credential.sipRegistrationUri) {
    info->realm = *credential.sipRegistrationUri;
  } else {
    info->realm = textOf(TsDictionaryGetValueForKey(signaling, "outgoingDomain")).value_or("");
  }
  info->apn = credential.apn.value_or("");
  TsTypeRef mask = TsDictionaryGetValueForKey(signaling, "AllowedPdpTypeMask");
  int64_t pdpTypes = 0;
  info->ipVersion = TsGetTypeID(mask) == kTsTypeIDNumber && TsNumberGetInt64(static_cast<TsNumberRef>(mask), &pdpTypes)
                        ? static_cast<uint32_t>(pdpTypes)
                        : 1;
  info->password = credential.sipPassword.value_or("-missing-password-");
  TsTypeRef noDns = TsDictionaryGetValueForKey(signaling, "AllowNoDNS");
  info->allowNoDns =
      TsGetTypeID(noDns) == kTsTypeIDBoolean ? TsBooleanGetValue(static_cast<TsBooleanRef>(noDns)) : true;
  info->mcc = textOf(TsDictionaryGetValueForKey(configuration, "carrierMCC")).value_or("");
  info->mnc = textOf(TsDictionaryGetValueForKey(configuration, "carrierMNC")).value_or("");

  auto given = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional<std::string>(text); };
  const std::optional<std::string> impi = given(info->impi);
  const std::optional<std::string> impu = given(info->impus.empty() ? std::string() : info->impus.front());
  const std::optional<std::string> imsi = given(info->imsi);
  {
    std::lock_guard<QrsMutex> held(fMutex);
    fImsInfo = std::move(info);
  }
  publishDeviceRecord(nullptr, impi, impu, imsi, std::nullopt);
  return TsDictionarySharedRef(result.get());
}

// ---- the relayed settings, from any thread

TsDictionaryRef KeswoldSecondaryControl::copyTechSettings() {
  TsDictionarySharedRef bundle;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    bundle = fCarrierBundle;
  }
  return copySection(bundle.get(), "TechSettings");
}

TsDictionaryRef KeswoldSecondaryControl::copyIMSConfig() {
  TsDictionarySharedRef bundle;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    bundle = fCarrierBundle;
  }
  return copySection(bundle.get(), "IMSConfig");
}

vemo::object KeswoldSecondaryControl::copyCBValue_safe(const std::vector<std::string>& keyPath,
                                                       const vemo::object& defaultValue) {
  TsDictionarySharedRef bundle;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    bundle = fCarrierBundle;
  }
  TsTypeRef found = valueAt(bundle.get(), keyPath);
  // Both answers are deep copies: the caller never shares the installed bundle or its default.
  vemo::object result = found ? hvu::ts_to_vemo(found) : defaultValue.copy();
  auto printed = TsTypeSharedRef::adopt(vemo::bridge(result));
  logLookUp(bundle != nullptr, keyPath, found != nullptr, printed.get());
  return result;
}

TsTypeRef KeswoldSecondaryControl::copyIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef defaultValue) {
  std::vector<std::string> path;
  path.reserve(keyPath.size() + 1);
  path.emplace_back("IMSConfig");
  path.insert(path.end(), keyPath.begin(), keyPath.end());
  TsDictionarySharedRef bundle;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    bundle = fCarrierBundle;
  }
  TsTypeRef found = valueAt(bundle.get(), path);
  TsTypeRef result = found          ? TsPropertyListCreateDeepCopy(found, kTsPropertyListMutableContainers)
                     : defaultValue ? TsPropertyListCreateDeepCopy(defaultValue, kTsPropertyListMutableContainers)
                                    : nullptr;
  logLookUp(bundle != nullptr, path, found != nullptr, result);
  return result;
}

bool KeswoldSecondaryControl::copyIMSInfo_safe(PhoneServicesInterface::IMSInfo& out) {
  std::shared_ptr<PhoneServicesInterface::IMSInfo> ims;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    if (fServiceStatus != kServiceStatusActive) return false;
    ims = fImsInfo;
  }
  hvu::StaticLogger log = operationLogger("copyIMSInfo_safe");
  if (!ims) {
    HVU_LOG(log, kLevel, "fImsInfo is not present");
    return false;
  }
  HVU_LOG(log, kLevel, "imsi:'%s', impi:'%s', mdn:'%s', realm:'%s', apn:'%s', ip:%u, allowNoDNS:%s, mcc:%s, mnc:%s",
          ims->imsi.c_str(), ims->impi.c_str(), ims->mdn.c_str(), ims->realm.c_str(), ims->apn.c_str(), ims->ipVersion,
          ims->allowNoDns ? "true" : "false", ims->mcc.c_str(), ims->mnc.c_str());
  for (size_t i = 0; i < ims->impus.size(); ++i) HVU_LOG(log, kLevel, "impu.%zu:'%s'", i, ims->impus[i].c_str());
  out = *ims;
  return true;
}

std::shared_ptr<APNInfo> KeswoldSecondaryControl::getIMSAPNSettings(uint32_t typeMask, uint32_t,
                                                                    const std::shared_ptr<APNInfo>&) {
  if ((typeMask & kRelayedIMSType) == 0) return nullptr;
  std::shared_ptr<PhoneServicesInterface::IMSInfo> ims;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    if (fServiceStatus != kServiceStatusActive) return nullptr;
    ims = fImsInfo;
  }
  if (!ims) return nullptr;
  auto empty = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  std::shared_ptr<APNInfo> apn = APNInfo::fromDictionary(kAPNInfoSourceSpecial, empty.get(), 0);
  if (!apn) return nullptr;
  apn->fApn = ims->apn;
  apn->fUsername.clear();
  apn->fPassword.clear();
  apn->fAuthType = "PAP";
  apn->fTypeMask = 0;
  apn->fTechTypeMask = kRelayedIMSType;
  apn->fAllowedProtocolMask = ims->ipVersion;
  apn->fAllowedProtocolMaskInRoaming = ims->ipVersion;
  apn->fDefaultProtocolMask = ims->ipVersion;
  apn->fAllowNoDNS = ims->allowNoDns;
  apn->fSupportSwitchOver = true;
  return apn;
}
