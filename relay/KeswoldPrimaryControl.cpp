#include "relay/KeswoldPrimaryControl.h"

#include <string_view>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/PhoneNumberEvents.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Nimbrel/CallServicesDualSync.h"
#include "ZIV/Modules/Nimbrel/CallServicesFilteredSync.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncSplitter.h"
#include "ZIV/Modules/Nimbrel/NimbrelConfigSync.h"
#include "ZIV/Modules/Nimbrel/VyrConfigSync.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "relay/KeswoldPrimaryHelpers.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

using namespace keswold_primary;

using Model = std::weak_ptr<KeswoldDataModel>;

// A key filter that passes only while the model lives.
RecordFilter whileAlive(const Model& model, std::function<bool(TsStringRef)> test) {
  return [model, test = std::move(test)](TsStringRef key, TsPropertyListRef) {
    return !model.expired() && test(key);
  };
}

}  // namespace

// ---- construction

std::shared_ptr<KeswoldPrimaryControl> KeswoldPrimaryControl::create(dispatch::QueueRef queue,
                                                                      PhoneServicesControl* owner) {
  return make_shared_ptr(new KeswoldPrimaryControl(std::move(queue), owner));
}

KeswoldPrimaryControl::KeswoldPrimaryControl(dispatch::QueueRef queue, PhoneServicesControl* owner)
    : KeswoldDataModel(0, std::move(queue), owner) {}

KeswoldPrimaryControl::~KeswoldPrimaryControl() {
  fSecretRequestCounts.clear();
  fImsCredentials.reset();
  fProvisioningWebSheet.reset();
  fAuthenticationResponse.reset();
}

// ---- the channels

KeswoldPrimaryControl::Channels KeswoldPrimaryControl::makeChannels(const Model& model, Transports transports) {
  auto w = CallServicesSyncSplitter::create(std::move(transports.settings), kRelaySettingsSplitter);
  auto i = CallServicesSyncSplitter::create(std::move(transports.keys), kRelayKeysSplitter);
  auto isSecret = [](TsStringRef key) { return hasPrefix(key, kRelaySecretKeyPrefix); };
  auto isMessage = [](TsStringRef key) { return hasPrefix(key, kRelayMessageKeyPrefix); };
  auto isConfig = [](TsStringRef key) {
    return !hasPrefix(key, kRelaySecretKeyPrefix) && !hasPrefix(key, kRelayMessageKeyPrefix);
  };
  auto nothing = [](TsStringRef, TsPropertyListRef) { return false; };

  Channels channels;
  channels.secrets = CallServicesDualSync::create(
      CallServicesFilteredSync::create(i, kRelaySecretsStream, whileAlive(model, isSecret)),
      CallServicesFilteredSync::create(w, kRelaySecretsStream, whileAlive(model, isSecret)), nothing);
  channels.records = CallServicesDualSync::create(
      std::move(transports.cloud), CallServicesFilteredSync::create(w, kRelayConfigsStream, whileAlive(model, isConfig)),
      [model](TsStringRef key, TsPropertyListRef value) {
        std::shared_ptr<KeswoldDataModel> self = model.lock();
        if (!self) return false;
        const std::string account = copyAccountFromRecordKey(key);
        return self->evaluateUpdate(key, value, account.empty() ? Account() : Account(account)).accepted;
      });
  channels.messages = CallServicesDualSync::create(
      CallServicesFilteredSync::create(i, kRelayMessagesStream, whileAlive(model, isMessage)),
      CallServicesFilteredSync::create(w, kRelayMessagesStream, whileAlive(model, isMessage)), nothing);
  return channels;
}

KeswoldPrimaryControl::Transports KeswoldPrimaryControl::makeTransports() {
  Model model = weak_from_this();
  auto everyKey = [model](TsStringRef, TsPropertyListRef) { return !model.expired(); };
  Transports transports;
  transports.cloud = NimbrelConfigSync::create();
  transports.settings = VyrConfigSync::create(kRelaySettingsService, kRelaySettingsCodeName, everyKey);
  transports.keys = VyrConfigSync::create(kRelayKeysService, kRelayKeysCodeName, everyKey);
  return transports;
}

void KeswoldPrimaryControl::buildChannels() {
  Channels channels = makeChannels(weak_from_this(), makeTransports());
  fCryptoService = NimbrelCryptoService::create(std::move(channels.secrets));
  PhoneServicesStorage::getInstance()->setCryptoService(fCryptoService);
  fRecordsSync = std::move(channels.records);
  fRecordsSync->setBootstrapInformation(copyLocalRecords().get());
  fMessagesSync = std::move(channels.messages);
}

void KeswoldPrimaryControl::onConfigRecords(const TsDictionarySharedRef& records, const TsArraySharedRef& changedKeys) {
  assertSynchronized();
  auto description = hvu::ts::TsStringSharedRef::adopt(fRecordsSync ? fRecordsSync->copyDescription() : nullptr);
  HVU_LOG(makeNamedLogger("nmbr"), kLevel, "Received %ld record(s) via %s",
          static_cast<long>(TsArrayGetCount(changedKeys.get())), std::string(view(description.get())).c_str());
  processNimbrelData(records, changedKeys);
}

// ---- start-up

void KeswoldPrimaryControl::init_sync() {
  assertSynchronized();
  KeswoldDataModel::init_sync();
  setDeviceStatus(kDeviceStatusDefault);
  restoreLastNimbrelVersion();

  std::weak_ptr<KeswoldPrimaryControl> weak = std::static_pointer_cast<KeswoldPrimaryControl>(shared_from_this());
  std::weak_ptr<void> tracked = weak;
  event::PhoneNumberAvailable.connect(hvu::makeDispatchSlot(fQueue,
                                                            [weak](const std::shared_ptr<ZIVPhoneNumber>& number) {
                                                              if (auto self = weak.lock()) {
                                                                self->handlePhoneNumberAvailable(number);
                                                              }
                                                            }),
                                      tracked);
  event::authentication_response_data.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](const boost::optional<entitlements::AuthenticationResponseData>& data) {
                              if (auto self = weak.lock()) self->handleAuthenticationResponse(data);
                            }),
      tracked);
  event::get_provisioning_update.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](entitlements::EventCause cause,
                                   const std::shared_ptr<const entitlements::GetProvisioningResults>& results) {
                              if (auto self = weak.lock()) self->handleGetProvisioning(cause, results);
                            }),
      tracked);
  event::set_keswold_provisioning_update.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](entitlements::EventCause cause,
                                   const std::shared_ptr<const entitlements::SetProvisioningResults>& results) {
                              if (auto self = weak.lock()) self->handleSetProvisioning(cause, results);
                            }),
      tracked);
  // The completion flag says nothing the check needs.
  event::omadmComplete.connect(hvu::makeDispatchSlot(fQueue,
                                                     [weak](bool) {
                                                       if (auto self = weak.lock()) self->handleOmadmComplete();
                                                     }),
                               tracked);

  HVU_LOG(operationLogger("init_sync"), kLevel, "Using both Nimbrel and Vyr for Keswold settings sync!");
  buildChannels();
  fCryptoService->setBootstrapDictionary(fQueue, [weak](std::shared_ptr<std::vector<std::string>>) {
    if (auto self = weak.lock()) self->serviceRefresh(false, false);
  });
  fRecordsSync->startSync(fQueue, [weak](const TsDictionarySharedRef& records, const TsArraySharedRef& keys) {
    if (auto self = weak.lock()) self->onConfigRecords(records, keys);
  });
  fMessagesSync->startSync(fQueue, [weak](const TsDictionarySharedRef& records, const TsArraySharedRef& keys) {
    if (auto self = weak.lock()) self->handleMessage(keys, records);
  });

  if (ZIVRadioModule* radio = getRadioModule()) {
    if (std::shared_ptr<ZIVSettingsModel> settings = radio->getSettingsModel()) {
      SettingsModelInterface::PhoneNumberEntry entry;
      if (settings->getPhoneNumber(0, entry) && entry.fFound) {
        const std::string dial = entry.fNumber.getDialString();
        if (!dial.empty()) adoptPhoneNumber(dial, "init_sync");
      }
    }
  }

  fEntitlementResultForKeswold = entitlements::CarrierEntitlementsControllerCell::getInstance()
                                     ->getEntitlementResults()
                                     .results.getResult(entitlements::kEntitlementKeswold);

  bool forced = false;
  fAccountInvalidationForced =
      ZIVPersistentProperties::instance()->getPersistentHexByte(kAccountInvalidationForcedKey, forced) && forced;
  if (fAccountInvalidationForced) {
    HVU_LOG(operationLogger("init_sync"), kLevel, "fAccountInvalidationForced is true at bootup!");
  }

  if (std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny()) {
    connection->RegisterQueriableMetricCallbackForIdentifier(
        [weak](uint32_t) {
          if (auto self = weak.lock()) self->execute([s = self.get()] { s->submitSwitchMetric(); });
        },
        kSwitchMetricId);
  }
  HVU_LOG(operationLogger("init_sync"), kLevel, "Created, status:%s",
          entitlements::asString(fEntitlementResultForKeswold));
}

void KeswoldPrimaryControl::adoptPhoneNumber(const std::string& dialString, const char* operation) {
  assertSynchronized();
  fPhoneNumber = dialString;
  fAccountId = sha1Hex(fPhoneNumber);
  HVU_LOG(operationLogger(operation), kLevel, "phone number is: %s, set account id: %s", fPhoneNumber.c_str(),
          fAccountId.c_str());
  if (fCryptoService) fCryptoService->setActiveSecret(fAccountId);
  setDeviceStatus(restoreDeviceStatus());
}

void KeswoldPrimaryControl::restoreLastNimbrelVersion() {
  assertSynchronized();
  auto stored = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(TSSTR(kLastNimbrelVerKey)));
  auto number = hvu::ts::cast<TsNumberRef>(stored.get());
  int64_t value = 0;
  if (!number || !TsNumberGetInt64(number, &value)) return;
  // A stored value outside the counter's range is not one this device wrote.
  if (value < 0 || value > static_cast<int64_t>(UINT32_MAX)) {
    HVU_LOG(operationLogger("restoreLastNimbrelVersion"), kLevel, "Ignored stored fLastNimbrelVer %lld",
            static_cast<long long>(value));
    return;
  }
  fLastNimbrelVer = static_cast<uint32_t>(value);
  HVU_LOG(operationLogger("restoreLastNimbrelVersion"), kLevel, "Restored fLastNimbrelVer %u", fLastNimbrelVer);
}

// ---- the metric

void KeswoldPrimaryControl::submitSwitchMetric() {
  assertSynchronized();
  kmd::metrics::ScopedMetric<kmd::metrics::WendmireKeswoldSwitch> metric(kSwitchMetricId);
  if (!metric) return;
  const uint32_t state = isServiceAllowed() == Tribool::kTrue ? (isEnabled().value ? 1u : 0u) : 2u;
  metric->set_switch_state(state);
}

// ---- dump

void KeswoldPrimaryControl::dumpState() {
  assertSynchronized();
  KeswoldDataModel::dumpState();
  hvu::StaticLogger log = operationLogger("dumpState");
  HVU_LOG(log, kLevel, "fDeviceStatus: %s, fServiceStatus: %s, fEntitlementResultForKeswold: %s",
          asString(fDeviceStatus), asString(fServiceStatus), entitlements::asString(fEntitlementResultForKeswold));
  HVU_LOG(log, kLevel, "fAwaitingGetProvisioning: %s, fAwaitingSetProvisioning: %s, fAuthenticationResponse: %s",
          yesNo(fAwaitingGetProvisioning), yesNo(fAwaitingSetProvisioning),
          entitlements::toString(fAuthenticationResponse).c_str());
  HVU_LOG(log, kLevel, "fReprovisioningRequested: %s, fAccountInvalidationNeeded: %s, fAccountInvalidationForced: %s",
          yesNo(fReprovisioningRequested), yesNo(fAccountInvalidationNeeded), yesNo(fAccountInvalidationForced));
  // The paired secondary dumps its own state with ours.
  requestDumpStateFromSecondary();
}
