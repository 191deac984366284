#include "relay/KeswoldSecondaryControl.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoTransaction.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Nimbrel/CallServicesFilteredSync.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncSplitter.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"
#include "ZIV/Modules/Nimbrel/VyrConfigSync.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "relay/KeswoldHelpers.h"
#include "relay/KeswoldSecondaryHelpers.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

using namespace keswold_secondary;

hvu::StaticLogger baseLogger() { return makeNamedLogger("ps.kws"); }

const char* yesNo(bool b) { return b ? "true" : "false"; }

bool hasPrefix(TsStringRef key, std::string_view prefix) { return view(key).substr(0, prefix.size()) == prefix; }

// Without "cfgSlots" and "ts": what a main-configuration change is about.
TsDictionarySharedRef withoutSlotsAndStamp(TsDictionaryRef content) {
  auto copy = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(content));
  TsDictionaryRemoveValue(copy.get(), TSSTR(kKeswoldCfgSlots));
  TsDictionaryRemoveValue(copy.get(), TSSTR(kKeswoldTimeStampKey));
  return TsDictionarySharedRef(copy.get());
}

// The slot key of the first assignment naming the device; empty when there is none.
std::optional<std::string> slotKeyOf(TsDictionaryRef content, std::string_view deviceId) {
  std::optional<std::string> found;
  TsDictionaryApply(asDictionary(TsDictionaryGetValueForKey(content, kKeswoldAssignments)),
                    [&](TsStringRef slot, TsTypeRef device) {
                      if (!found && TsGetTypeID(device) == kTsTypeIDString && view(device) == deviceId) {
                        found = std::string(view(slot));
                      }
                    });
  return found;
}

}  // namespace


// ---- construction

std::shared_ptr<KeswoldSecondaryControl> KeswoldSecondaryControl::create(dispatch::QueueRef queue,
                                                                          PhoneServicesSecondary* owner) {
  return make_shared_ptr(new KeswoldSecondaryControl(std::move(queue), owner));
}

KeswoldSecondaryControl::KeswoldSecondaryControl(dispatch::QueueRef queue, PhoneServicesSecondary* owner)
    : KeswoldDataModel(1, std::move(queue), owner), fSecondaryOwner(owner) {}

KeswoldSecondaryControl::~KeswoldSecondaryControl() {
  if (fKeswoldIsNeeded) vemo::transactionEnd();
  SkeinwaveManagerClientRelease(fSkeinwaveManagerClient);
}

// ---- start-up

void KeswoldSecondaryControl::buildChannels() {
  std::weak_ptr<KeswoldDataModel> weak = weak_from_this();
  auto settings = VyrConfigSync::create(kRelaySettingsService, kRelaySettingsCodeName,
                                        [weak](TsStringRef key, TsPropertyListRef) {
                                          auto self = weak.lock();
                                          return self && self->isKeyForThisDevice(key);
                                        });
  auto splitter = CallServicesSyncSplitter::create(std::move(settings), kRelaySettingsSplitter);
  auto secrets = CallServicesFilteredSync::create(
      splitter, kRelaySecretsStream, [](TsStringRef key, TsPropertyListRef) { return hasPrefix(key, kRelaySecretKeyPrefix); });
  auto configs = CallServicesFilteredSync::create(splitter, kRelayConfigsStream, [](TsStringRef key, TsPropertyListRef) {
    return !hasPrefix(key, kRelaySecretKeyPrefix) && !hasPrefix(key, kRelayMessageKeyPrefix);
  });
  auto messages = CallServicesFilteredSync::create(
      splitter, kRelayMessagesStream, [](TsStringRef key, TsPropertyListRef) { return hasPrefix(key, kRelayMessageKeyPrefix); });
  fCryptoService = NimbrelCryptoService::create(std::move(secrets));
  PhoneServicesStorage::getInstance()->setCryptoService(fCryptoService);
  fRecordsSync = std::move(configs);
  fRecordsSync->setBootstrapInformation(copyLocalRecords().get());
  fMessagesSync = std::move(messages);
}

void KeswoldSecondaryControl::init_sync() {
  assertSynchronized();
  KeswoldDataModel::init_sync();
  recoverKeswoldKeepAlive();

  std::weak_ptr<KeswoldSecondaryControl> weak =
      std::static_pointer_cast<KeswoldSecondaryControl>(shared_from_this());
  std::weak_ptr<void> tracked = weak;
  event::service_token_expired_kw.connect(hvu::makeDispatchSlot(fQueue,
                                                                [weak](const std::string& token) {
                                                                  if (auto self = weak.lock()) {
                                                                    self->handleServiceTokenExpired(token);
                                                                  }
                                                                }),
                                          tracked);
  event::get_provisioning_update_kw.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](entitlements::EventCause cause,
                                   const std::shared_ptr<const entitlements::GetProvisioningResults>& results) {
                              if (auto self = weak.lock()) self->handleGetProvisioning(cause, results);
                            }),
      tracked);
  event::set_keswold_provisioning_update_kw.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](entitlements::EventCause cause,
                                   const std::shared_ptr<const entitlements::SetProvisioningResults>& results) {
                              if (auto self = weak.lock()) self->handleSetProvisioning(cause, results);
                            }),
      tracked);
  event::entitlement_changed_kw.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](const entitlements::EntitlementTypeSet& changed,
                                   const entitlements::EntitlementTypeSet& queried,
                                   const entitlements::EntitlementTypeSet& supported,
                                   const entitlements::EntitlementResults& results) {
                              if (auto self = weak.lock()) self->handleEntitlementUpdate(changed, queried, supported, results);
                            }),
      tracked);

  if (getSyncMode() == 1) {
    HVU_LOG(baseLogger(), kLevel, "Using Vyr for Keswold settings sync!");
    buildChannels();
  }
  if (fCryptoService) {
    fCryptoService->setBootstrapDictionary(fQueue, [weak](std::shared_ptr<std::vector<std::string>>) {
      if (auto self = weak.lock()) self->onSecretsChanged();
    });
  }
  if (fRecordsSync) {
    fRecordsSync->startSync(fQueue, [weak](const TsDictionarySharedRef& records, const TsArraySharedRef& keys) {
      if (auto self = weak.lock()) self->onConfigRecords(records, keys);
    });
  }
  if (fMessagesSync) {
    fMessagesSync->startSync(fQueue, [weak](const TsDictionarySharedRef& records, const TsArraySharedRef& keys) {
      if (auto self = weak.lock()) self->handleMessage(keys, records);
    });
  }

  auto storage = PhoneServicesStorage::getInstance();
  auto last = TsTypeSharedRef::adopt(storage->copyValue(TSSTR(kLastAccountKey)));
  fAccountId = std::string(view(last.get()));
  if (!fAccountId.empty() && fCryptoService) fCryptoService->setActiveSecret(fAccountId);

  setDeviceStatus(readDeviceRecordStatus().second);
  fEntitlementResultForKeswold = entitlements::kEntitlementResultAllowed;
  auto associated = TsTypeSharedRef::adopt(storage->copyValue(TSSTR(kAssociatedAccountKey)));
  if (TsGetTypeID(associated.get()) == kTsTypeIDString) {
    fAssociatedAccountID = std::string(view(associated.get()));
  } else {
    fAssociatedAccountID.reset();
  }

  if (!fAccountId.empty()) {
    hvu::StaticLogger log = operationLogger("init_sync");
    // Read outside the lock: decrypting may log and call the crypto service.
    auto applied = TsTypeSharedRef::adopt(storage->copyValue(TSSTR(kProvisioningAppliedKey)));
    const bool wasApplied = TsGetTypeID(applied.get()) == kTsTypeIDBoolean &&
                            TsBooleanGetValue(static_cast<TsBooleanRef>(applied.get()));
    TsDictionarySharedRef bundle;
    std::shared_ptr<PhoneServicesInterface::IMSInfo> ims;
    if (wasApplied) {
      bundle = copyDecryptedDictionary(TSSTR(kCarrierBundleKey));
      if (bundle) {
        HVU_LOG(log, kLevel, "Loaded CB from local store");
        if (TsDictionarySharedRef form = copyDecryptedDictionary(TSSTR(kIMSInfoKey))) {
          ims = std::make_shared<PhoneServicesInterface::IMSInfo>();
          ims->allowNoDns = true;
          deserializeIMSInfo(*ims, form.get());
          HVU_LOG(log, kLevel, "Loaded IMS credentials from local store");
        }
      }
    }
    const bool complete = wasApplied && bundle && ims;
    {
      std::lock_guard<QrsMutex> held(fMutex);
      fProvisioningApplied = complete;
      fCarrierBundle = complete ? bundle : TsDictionarySharedRef();
      if (complete) fImsInfo = ims;
    }
    if (complete) {
      event::keswold_carrier_bundle_setup(kBundleChangeTypeCarrierChange, WirelessTechnologyList(),
                                          kBundleTechnologyTypeUnknown);
      clientEventSink().sendEventToClients(kHvEventVoiceCarrierBundleChanged, vemo::dict::nullDict(), vemo::object());
    }
  }

  HVU_LOG(operationLogger("init_sync"), kLevel, "Bootup switch is:%s, account ID:%s, fProvisioningApplied:%s",
          asString(fDeviceStatus), fAccountId.c_str(), yesNo(fProvisioningApplied));

  dispatch::globalQueue()->async([weak, queue = fQueue] {
    queue->async([weak] {
      if (auto self = weak.lock()) self->serviceRefresh(false, false);
    });
  });

  if (std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny()) {
    connection->RegisterQueriableMetricCallbackForIdentifier(
        [weak](uint32_t) {
          if (auto self = weak.lock()) self->execute([s = self.get()] { s->submitHomeCarrierMetric(); });
        },
        kHomeCarrierMetricId);
  }
  HVU_LOG(baseLogger(), kLevel, "Created");
}

// ---- the streams

void KeswoldSecondaryControl::onSecretsChanged() {
  assertSynchronized();
  getDeviceId();
  serviceRefresh(false, false);
}

void KeswoldSecondaryControl::onConfigRecords(const TsDictionarySharedRef& records, const TsArraySharedRef& changedKeys) {
  assertSynchronized();
  auto description = TsStringSharedRef::adopt(fRecordsSync ? fRecordsSync->copyDescription() : nullptr);
  HVU_LOG(makeNamedLogger("nmbr"), kLevel, "Received %ld record(s) via %s",
          static_cast<long>(TsArrayGetCount(changedKeys.get())), std::string(view(description.get())).c_str());
  processNimbrelData(records, changedKeys);
}

void KeswoldSecondaryControl::handleMessage(const TsArraySharedRef& changedKeys, const TsDictionarySharedRef& records) {
  assertSynchronized();
  if (!changedKeys || !records) return;
  hvu::StaticLogger log = baseLogger();
  if (!TsArrayContainsValue(changedKeys.get(), TSSTR(kKeswoldMessagePrefix))) {
    HVU_LOG(log, kLevel, "Unknown message received. changes: %s, dict: %s",
            describeRelayValue(changedKeys.get()).c_str(), describeRelayValue(records.get()).c_str());
    return;
  }
  TsTypeRef value = TsDictionaryGetValueForKey(records.get(), kKeswoldMessagePrefix);
  TsDictionaryRef message = asDictionary(value);
  if (!message) {
    HVU_LOG(log, kLevel, "Message is invalid or of wrong type: %s", describeRelayValue(value).c_str());
    return;
  }
  TsTypeRef cmd = TsDictionaryGetValueForKey(message, "cmd");
  if (TsGetTypeID(cmd) != kTsTypeIDString) {
    HVU_LOG(log, kLevel, "Message cmd is invalid or of wrong type: %s", describeRelayValue(cmd).c_str());
    return;
  }
  const std::string_view command = view(cmd);
  if (command == "dumpState") {
    TsTypeRef reason = TsDictionaryGetValueForKey(message, "reason");
    const std::string text =
        "[Companion] " + (TsGetTypeID(reason) == kTsTypeIDString ? std::string(view(reason)) : "--missing reason--");
    if (ZIVRadioModule* radio = getRadioModule()) radio->requestDumpState(text.c_str(), true, 0, 0);
    return;
  }
  if (command == "individualSecret") {
    TsTypeRef secret = TsDictionaryGetValueForKey(message, "value");
    // An empty or short value would replace the good secret in the credential store with one
    // that can open nothing: its first 16 bytes are the cipher key.
    if (TsGetTypeID(secret) != kTsTypeIDData ||
        TsDataGetLength(static_cast<TsDataRef>(secret)) < kMinimumSecretLength) {
      HVU_LOG(log, kLevel, "Message 'individualSecret' is of invalid format");
      return;
    }
    auto data = static_cast<TsDataRef>(secret);
    if (isCurrentIndividualKey(data)) {
      HVU_LOG(log, kLevel, "Received duplicated individual encryption key");
      return;
    }
    HVU_LOG(log, kLevel, "Received new individual encryption key");
    saveIndividualEncryptionKey(data);
    serviceRefresh(false, false);
    return;
  }
  HVU_LOG(log, kLevel, "Message cmd is not recognized: %s", describeRelayValue(cmd).c_str());
}

// ---- keep-alive

void KeswoldSecondaryControl::setKeswoldKeepAlive(bool needed) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("setKeswoldKeepAlive");
  if (needed) {
    HVU_LOG(log, kLevel, "Somebody wants us to stay alive");
    if (createEmptyFile(kKeepAliveFile)) {
      HVU_LOG(log, kLevel, "KeepAlive file touched");
    } else {
      HVU_LOG(log, kLevel, "failed to touch KeepAlive file");
    }
    if (fKeswoldIsNeeded) {
      HVU_LOG(log, kLevel, "Pruvel assertion already taken");
      return;
    }
    vemo::transactionBegin();
    HVU_LOG(log, kLevel, " Pruvel assertion taken");
    fKeswoldIsNeeded = true;
    fSkeinwaveManagerClient = SkeinwaveManagerClientCreate();
    if (fSkeinwaveManagerClient) {
      HVU_LOG(log, kLevel, "SkeinwaveManager client created to keep WiFi up");
    } else {
      HVU_LOG(log, kLevel, "SkeinwaveManagerClientCreate failed");
    }
    return;
  }
  HVU_LOG(log, kLevel, "We don't need to stay alive");
  // No marker is what was asked for: only a marker that stays is a failure.
  const int removed = removeFileAtPath(kKeepAliveFile);
  if (removed != 0 && removed != ENOENT) {
    HVU_LOG(log, kLevel, "failed to remove KeepAlive file");
  } else {
    HVU_LOG(log, kLevel, "KeepAlive file removed");
  }
  if (!fKeswoldIsNeeded) {
    HVU_LOG(log, kLevel, "Pruvel assertion wasn't taken");
    return;
  }
  fKeswoldIsNeeded = false;
  vemo::transactionEnd();
  HVU_LOG(log, kLevel, "Pruvel assertion removed");
  if (fSkeinwaveManagerClient) {
    SkeinwaveManagerClientRelease(fSkeinwaveManagerClient);
    fSkeinwaveManagerClient = nullptr;
    HVU_LOG(log, kLevel, "SkeinwaveManager released");
  } else {
    HVU_LOG(log, kLevel, "SkeinwaveManager was not present");
  }
}

void KeswoldSecondaryControl::recoverKeswoldKeepAlive() {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("recoverKeswoldKeepAlive");
  if (fileExists(kKeepAliveFile)) {
    HVU_LOG(log, kLevel, "KeepAlive file found");
    setKeswoldKeepAlive(true);
  } else {
    HVU_LOG(log, kLevel, "KeepAlive file not found");
    setKeswoldKeepAlive(false);
  }
}

// ---- the user switch

std::pair<bool, PSDeviceStatus> KeswoldSecondaryControl::readDeviceRecordStatus() {
  assertSynchronized();
  if (!getDeviceId()) return {false, kDeviceStatusDefault};
  TsDictionarySharedRef record = copyDecryptedDictionary(copyDeviceKey().get());
  if (!record) return {false, kDeviceStatusDefault};
  if (view(TsDictionaryGetValueForKey(record.get(), kKeswoldDeviceAccount)) != fAccountId) {
    return {true, kDeviceStatusDefault};
  }
  TsTypeRef enable = TsDictionaryGetValueForKey(record.get(), kKeswoldDeviceEnable);
  if (!enable) return {true, kDeviceStatusDefault};
  if (TsGetTypeID(enable) != kTsTypeIDBoolean) return {true, kDeviceStatusDisabled};
  return {true, TsBooleanGetValue(static_cast<TsBooleanRef>(enable)) ? kDeviceStatusEnabled : kDeviceStatusDisabled};
}

bool KeswoldSecondaryControl::setDeviceStatus(PSDeviceStatus status) {
  assertSynchronized();
  return keswold::switchDeviceStatus(fDeviceStatus, status, operationLogger("setDeviceStatus"), kLevel);
}

void KeswoldSecondaryControl::handleRestoredFromBackup() {
  assertSynchronized();
  HVU_LOG(operationLogger("handleRestoredFromBackup"), kLevel, "%s", "");
  serviceRefresh(false, false);
}

// ---- absorbing records

bool KeswoldSecondaryControl::absorbNimbrelMainConfigUpdate(TsStringRef key, TsDictionaryRef newContent,
                                                            TsDictionaryRef oldContent) {
  assertSynchronized();
  const std::string account = accountFromMainConfigKey(key);
  if (fAccountId.empty()) return true;
  if (account != fAccountId) return false;
  if (!newContent || !oldContent) return true;
  if (!TsEqual(withoutSlotsAndStamp(newContent).get(), withoutSlotsAndStamp(oldContent).get())) return true;
  const int slot = findDeviceSlot(account, getDeviceId());
  if (slot == -1) return true;
  TsTypeRef a = TsDictionaryGetValueForKey(newContent, kKeswoldCfgSlots);
  TsTypeRef b = TsDictionaryGetValueForKey(oldContent, kKeswoldCfgSlots);
  if (TsGetTypeID(a) != kTsTypeIDArray || TsGetTypeID(b) != kTsTypeIDArray || slot < 0) return true;
  auto first = static_cast<TsArrayRef>(a);
  auto second = static_cast<TsArrayRef>(b);
  if (slot >= TsArrayGetCount(first) || slot >= TsArrayGetCount(second)) return true;
  TsTypeRef x = TsArrayGetValueAtIndex(first, slot);
  TsTypeRef y = TsArrayGetValueAtIndex(second, slot);
  if (TsGetTypeID(x) != kTsTypeIDData || TsGetTypeID(y) != kTsTypeIDData) return true;
  return !TsEqual(x, y);
}

bool KeswoldSecondaryControl::absorbNimbrelDeviceConfigUpdate(TsStringRef key, TsDictionaryRef newContent,
                                                              TsDictionaryRef) {
  assertSynchronized();
  if (!getDeviceId() || view(key) != view(copyDeviceKey().get())) return false;
  TsTypeRef enable = TsDictionaryGetValueForKey(newContent, kKeswoldDeviceEnable);
  PSDeviceStatus status = kDeviceStatusDefault;
  if (enable) {
    const bool on = TsGetTypeID(enable) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(enable));
    status = on ? kDeviceStatusEnabled : kDeviceStatusDisabled;
  }
  setDeviceStatus(status);
  return true;
}

bool KeswoldSecondaryControl::absorbNimbrelAssignmentsUpdate(TsStringRef, TsDictionaryRef newContent,
                                                             TsDictionaryRef oldContent) {
  assertSynchronized();
  TsStringRef own = getDeviceId();
  if (!own) return false;
  return slotKeyOf(newContent, view(own)) != slotKeyOf(oldContent, view(own));
}

// ---- the metric

void KeswoldSecondaryControl::submitHomeCarrierMetric() {
  assertSynchronized();
  kmd::metrics::ScopedMetric<kmd::metrics::WendmireKeswoldHomeCarrier> metric(kHomeCarrierMetricId);
  if (!metric) return;
  std::string mcc;
  std::string mnc;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    if (fServiceStatus == kServiceStatusActive && fImsInfo) {
      mcc = fImsInfo->mcc;
      mnc = fImsInfo->mnc;
    }
  }
  if (!mcc.empty() && !mnc.empty()) metric->set_home_carrier(mcc + "-" + mnc);
}

// ---- dump

void KeswoldSecondaryControl::dumpState() {
  assertSynchronized();
  KeswoldDataModel::dumpState();
  hvu::StaticLogger log = operationLogger("dumpState");
  PSServiceStatus service;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    service = fServiceStatus;
  }
  HVU_LOG(log, kLevel, "fDeviceStatus: %s, fServiceStatus: %s, fEntitlementResultForKeswold: %s, fProvisioningApplied: %s",
          asString(fDeviceStatus), asString(service), entitlements::asString(fEntitlementResultForKeswold),
          yesNo(fProvisioningApplied));
  HVU_LOG(log, kLevel, "fAssociatedAccountID: %s", fAssociatedAccountID ? fAssociatedAccountID->c_str() : "(null)");
  const std::string provisioning =
      "fSetProvisioningResultData: " +
      (fSetProvisioningResultData ? entitlements::toString(*fSetProvisioningResultData) : std::string("< Not Present >"));
  HVU_LOG(log, kLevel, "%s", provisioning.c_str());
  if (!fAccountId.empty() && getDeviceId() && findDeviceSlot(fAccountId, getDeviceId()) != -1) {
    TsDictionarySharedRef configuration = copyDecryptedDictionary(copyMainConfigKey().get());
    // Through the relay printer: the main configuration carries the master token.
    HVU_LOG(log, kLevel, "Account CFG: %s", describeRelayValue(configuration.get()).c_str());
  }
  HVU_LOG(log, kLevel, "fKeswoldIsNeeded: %s", yesNo(fKeswoldIsNeeded));
  HVU_LOG(log, kLevel,
          "fAwaitingGetProvisioning: %s, fAwaitingSetProvisioning: %s, fGeneratingKeyAndCsr: %s, "
          "ProvisioningFailedAlertShown: %s",
          yesNo(fAwaitingGetProvisioning), yesNo(fAwaitingSetProvisioning), yesNo(fGeneratingKeyAndCsr),
          yesNo(ProvisioningFailedAlertShown));
}

bool KeswoldSecondaryControl::hasCarrierBundle() const {
  std::lock_guard<QrsMutex> held(fMutex);
  return fCarrierBundle != nullptr;
}
bool KeswoldSecondaryControl::hasImsInfo() const {
  std::lock_guard<QrsMutex> held(fMutex);
  return fImsInfo != nullptr;
}
