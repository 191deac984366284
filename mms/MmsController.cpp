#include "mms/MmsController.h"

#include <cctype>
#include <fstream>
#include <limits>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/SettingsServices.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/MmsEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SimFileEvents.h"
#include "Source/Events/SmsEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/Rest/WdRestServer.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "mms/MessageOperation.h"
#include "mms/MmsCharsets.h"
#include "mms/MmsMessage.h"
#include "mms/MmsTransactions.h"
#include "mms/OperationWorker.h"

namespace mms {
namespace {

constexpr int32_t kUnusableDataActivationFailed = -2;
constexpr int32_t kUnusableCallActive = -7;
constexpr uint32_t kMmsConnectionMask = 4;
constexpr uint32_t kCallStateMask = 15;
constexpr uint32_t kKoreanEncodingA = 1058;
constexpr uint32_t kKoreanEncodingB = 2368;
constexpr uint32_t kCharsetKorean = 36;
constexpr uint32_t kCharsetUtf8 = 106;
constexpr const char* kProvisioningMarkerPrefix = "mms.provisioned.";

const char* boolText(bool value) { return value ? "true" : "false"; }

void moveToEnd(std::deque<std::shared_ptr<MmsOperation>>& from, std::deque<std::shared_ptr<MmsOperation>>& to) {
  for (auto& operation : from) to.push_back(std::move(operation));
  from.clear();
}

// Fails and removes the operations `drop` picks.
template <typename Pick>
void failWhere(std::deque<std::shared_ptr<MmsOperation>>& list, Pick drop) {
  std::deque<std::shared_ptr<MmsOperation>> kept;
  for (auto& operation : list) {
    if (drop(*operation)) {
      operation->fail(0, 0);
    } else {
      kept.push_back(std::move(operation));
    }
  }
  list.swap(kept);
}

std::vector<uint32_t> ids(const std::deque<std::shared_ptr<MmsOperation>>& list) {
  std::vector<uint32_t> out;
  for (const auto& operation : list) out.push_back(operation->fMessageId);
  return out;
}

bool isProvisioningSeparator(char c) { return c == '#' || c == ',' || c == ' '; }

}  // namespace

Controller::Controller()
    : SharedLoggable(dispatch::createSerialQueue("mms::Controller"), "mms.controller", "mms.controller") {}

Controller::~Controller() = default;

std::shared_ptr<Controller> Controller::create() {
  std::shared_ptr<Controller> controller = make_shared_ptr(new Controller());
  controller->execute([c = controller.get()] { c->bootstrap_sync(); });
  return controller;
}

void Controller::bootstrap_sync() {
  assertSynchronized();
  fWorker = OperationWorker::create(shared_from_this());
  subscribe_sync();
  if (getProductConfiguration().radioSimModeSwitching()) {
    RadioModeManager::instance();  // its start publishes the property
    fRestModule = std::make_unique<hvu::RestModule>(getQueue(), "mms.controller");
    fRestModule->connect(WdRestServer::getEndpoint());
    fRadioSimMode.bind_impl(*fRestModule, this, &Controller::handleRadioSimModeChanged_sync, std::true_type{});
    fDataUsageStatus.bind_impl(*fRestModule, this, &Controller::handleDataUsageChanged_sync, std::true_type{});
  }
  ZIVRadioModule* radio = getRadioModule();
  if (radio) {
    if (std::shared_ptr<CallController> calls = radio->getCallModel()) {
      fCallActive = calls->anyCallsConnected(kCallStateMask);
    }
  }
  event::recalculateConnectionAvailability(true, "MMS Data Context");
  fProvisioned = isProvisioned_sync();
  if (radio) {
    if (std::shared_ptr<RegistrationInterface> registration = radio->getRegistrationModel()) {
      fDataAttached = registration->isDataAttached();
      const int32_t rat = registration->getRadioAccessTechnology();
      fRegistered = rat != -1 && rat != 10;
    }
  }
  if (std::shared_ptr<sms::Controller> facade = sms::Controller::instance()) {
    fSmsOnline = facade->isSmsServiceOnline();
    checkProvisioning_sync();
    fSmscAvailable = facade->isServiceCenterAddressAvailable();
    checkProvisioning_sync();
  }
  fDataContextUsable = false;
  fUnusableReason = 1;
  checkProvisioning_sync();
  reevaluateQueues_sync();
  updateCharset_sync();
  reloadSettings_sync();
}

void Controller::subscribe_sync() {
  assertSynchronized();
  hvu::connect(*this, event::connectionAvailability, &Controller::handleConnectionAvailability_sync);
  hvu::connect(*this, event::carrier_bundle_setup, &Controller::handleCarrierBundleSetup_sync);
  hvu::connect(*this, event::RATChanged, &Controller::handleRatChanged_sync);
  hvu::connect(*this, event::smsOnline, &Controller::handleSmsOnline_sync);
  hvu::connect(*this, event::smscAddressAvailable, &Controller::handleSmscAvailable_sync);
  hvu::connect(*this, event::smscFetchError, &Controller::handleSmscFetchError_sync);
  hvu::connect(*this, event::info_available, &Controller::handleInfoAvailable_sync);
  hvu::connect(*this, event::dumpState, &Controller::dump_sync);
  hvu::connect(*this, event::dataAttached, &Controller::handleDataAttached_sync);
  hvu::connect(*this, event::dataNotAttached, &Controller::handleDataNotAttached_sync);
}

// --- settings ------------------------------------------------------------------------------------

void Controller::reloadSettings_sync() {
  assertSynchronized();
  fPolicy = MmsSettingsPolicy();
  if (getProductConfiguration().fSupportsMMS) {
    fMmsServer = MMSSettings::instance()->load(fPolicy);
  } else {
    HVU_LOG(fLogger, 40, "Device doesn't support MMS");
    fMmsServer.reset();
  }
  if (fWorker) fWorker->updateCallWaitInfo(fCallActive, fPolicy.fMaxCallWaitPeriod);
  updateOperationAllowed_sync();
  if (std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance()) {
    model->notifyMmsConfigurationChanged(fMmsServer != nullptr);
  }
}

void Controller::updateOperationAllowed_sync() {
  assertSynchronized();
  fOperationAllowed = fMmsServer != nullptr && fUserEnabled;
  event::mms_ready(fOperationAllowed);
  reevaluateQueues_sync();
  HVU_LOG(fLogger, 40, "MMS operation is enabled: %s", boolText(fOperationAllowed));
}

void Controller::updateCharset_sync() {
  assertSynchronized();
  const unsigned long encoding = getSmsEncodingSetting();
  fDefaultCharset = encoding == kKoreanEncodingA || encoding == kKoreanEncodingB ? kCharsetKorean : kCharsetUtf8;
  HVU_LOG(fLogger, 40, "Updated mms char set to: %s", mmsCharsetName(fDefaultCharset));
}

void Controller::setMmsEnabledByUser(bool enabled) {
  execute([this, enabled] {
    fUserEnabled = enabled;
    updateOperationAllowed_sync();
  });
}

void Controller::resetMmsSettings(dispatch::GroupHold hold) {
  execute([this, hold = std::move(hold)] {
    MMSSettings::instance()->clearOverride();
    reloadSettings_sync();
    (void)hold;  // whoever waits on the group waits for the reload
  });
}

// --- decisions -----------------------------------------------------------------------------------

bool Controller::overInternet_sync() const {
  assertSynchronized();
  return fInternetAvailable && fPolicy.fAllowedOverInternet && getProductConfiguration().radioSimModeSwitching() &&
         fRadioSimMode.get() == RadioSimMode::kModeTwo;
}

bool Controller::needsSingleRadioMode_sync() {
  assertSynchronized();
  if (!getProductConfiguration().radioSimModeSwitching() || fSingleRadioModeAssertion) return false;
  if (overInternet_sync()) {
    HVU_LOG(fLogger, 20, "Not switching to single mode since MMS is supported over Internet");
    return false;
  }
  return fRadioSimMode.get() == RadioSimMode::kModeTwo && fPolicy.fAllowedWhileDataRoaming;
}

Controller::Decision Controller::decideIncoming_sync() {
  assertSynchronized();
  if (!fOperationAllowed) return kDrop;
  if (overInternet_sync()) return kRun;
  if (needsSingleRadioMode_sync()) return kDeferForSingleMode;
  const bool deferByUser = readWendmireBoolPreference(TSSTR("MMSFetchDeferred"), false);
  HVU_LOG(fLogger, 40, "User preference to defer mms: %s", boolText(deferByUser));
  if (deferByUser) return kDefer;
  return fDataContextUsable ? kRun : kDefer;
}

Controller::Decision Controller::decideOutgoing_sync(bool requeue) {
  assertSynchronized();
  if (!fOperationAllowed) return kDrop;
  if (overInternet_sync()) return kRun;
  if (needsSingleRadioMode_sync()) return kDeferForSingleMode;
  if (fDataContextUsable) return kRun;
  if (!requeue) return kDrop;
  // The worker waits for the call in the way to end.
  return fCallActive && fPolicy.fMaxCallWaitPeriod >= 0 ? kRun : kDrop;
}

Controller::Decision Controller::enqueueOperation_sync(const std::shared_ptr<MmsOperation>& operation, bool front) {
  assertSynchronized();
  auto insert = [front, &operation](List& list) {
    if (front) {
      list.push_front(operation);
    } else {
      list.push_back(operation);
    }
  };
  Decision decision;
  if (operation->isOutgoing()) {
    decision = decideOutgoing_sync(front);
    if (decision == kDrop) {
      operation->fail(0, 0);
    } else if (decision == kDeferForSingleMode) {
      if (operation->isDeferrable()) {
        insert(fDeferredOutgoing);
      } else {
        operation->fail(0, 0);
      }
    } else {
      insert(fPendingOutgoing);
    }
  } else {
    decision = decideIncoming_sync();
    if (decision == kRun) {
      insert(fPendingIncoming);
    } else if (decision == kDrop) {
      if (std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance()) {
        model->removeMmsNotification(operation->fMessageId);
      }
    } else if (operation->isDeferrable()) {
      insert(fDeferredIncoming);
    }
    // An acknowledge or notify response that cannot run now is of no use later.
  }
  kickWorker_sync();
  return decision;
}

void Controller::removeStoredNotifications_sync(List& list) {
  assertSynchronized();
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  for (const auto& operation : list) {
    if (model) model->removeMmsNotification(operation->fMessageId);
  }
  list.clear();
}

void Controller::reevaluateQueues_sync() {
  assertSynchronized();
  switch (decideOutgoing_sync(true)) {
    case kDeferForSingleMode:
      moveToEnd(fPendingOutgoing, fDeferredOutgoing);
      break;
    case kDrop:
      failWhere(fPendingOutgoing, [](const MmsOperation&) { return true; });
      failWhere(fDeferredOutgoing, [](const MmsOperation&) { return true; });
      break;
    case kRun:
      moveToEnd(fDeferredOutgoing, fPendingOutgoing);
      break;
    case kDefer:
      break;
  }
  switch (decideIncoming_sync()) {
    case kDefer:
    case kDeferForSingleMode:
      moveToEnd(fPendingIncoming, fDeferredIncoming);
      break;
    case kDrop:
      removeStoredNotifications_sync(fPendingIncoming);
      removeStoredNotifications_sync(fDeferredIncoming);
      break;
    case kRun:
      moveToEnd(fDeferredIncoming, fPendingIncoming);
      break;
  }
  kickWorker_sync();
}

void Controller::kickWorker_sync() {
  assertSynchronized();
  if (peekNextOperation_sync(false)) {
    if (fWorker) {
      fWorker->setPendingConnectionType(overInternet_sync() ? kDataConnectionInternet : kDataConnectionMMS);
      fWorker->start();
    }
  } else if (!fDeferredIncoming.empty() || !fDeferredOutgoing.empty()) {
    acquireSingleRadioModeAssertion_sync();
  } else {
    releaseSingleRadioModeAssertion_sync();
  }
}

void Controller::acquireSingleRadioModeAssertion_sync() {
  assertSynchronized();
  if (!needsSingleRadioMode_sync()) return;
  const bool idle = fDataUsageStatus.get().fStatus == 0;
  if (fDeferredOutgoing.empty() && (fDeferredIncoming.empty() || !idle)) return;
  fSingleRadioModeAssertion = RadioModeManager::instance()->createAssertion(RadioSimMode::kModeOne, "mms::Controller");
}

void Controller::releaseSingleRadioModeAssertion_sync() {
  assertSynchronized();
  if (!fSingleRadioModeAssertion) return;
  HVU_LOG(fLogger, 40, "Releasing single radio mode assertion");
  fSingleRadioModeAssertion.reset();
}

// --- operations ----------------------------------------------------------------------------------

void Controller::queueOperation(const std::shared_ptr<MmsOperation>& operation) {
  if (!operation) return;
  execute([this, operation] {
    operation->fReadyTime = dispatch::Time::now().nanos();
    enqueueOperation_sync(operation, false);
  });
}

void Controller::releaseSpooledMessages() {
  execute([this] {
    for (const auto& operation : fPendingIncoming) operation->releaseSpooledMessage();
    for (const auto& operation : fPendingOutgoing) operation->releaseSpooledMessage();
  });
}

void Controller::handleMmsNotification(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId,
                                       int64_t receivedTime) {
  if (!notification) return;
  execute([this, notification, messageId, receivedTime] {
    handleMmsNotification_sync(notification, messageId, receivedTime);
  });
}

void Controller::handleMmsNotification_sync(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId,
                                            int64_t receivedTime) {
  assertSynchronized();
  if (!fOperationAllowed) {
    HVU_LOG(fLogger, 80, "MMS operation is not allowed");
    kmd::metrics::MetricCounters::instance()->getMTMMSRecvFailedCounter().increment();
    kmd::metrics::submitMmsRetState(0, 192, fMmsServer ? 9 : 8);
    return;
  }
  std::string location;
  if (!notification->getHeaderValueString("X-Mms-Content-Location", location) || location.empty()) {
    HVU_LOG(fLogger, 80, "no %s header in MMS notification", "X-Mms-Content-Location");
    sendNotifyResponse_sync(notification, "Rejected", "");
    return;
  }
  const uint32_t size = notification->getIntegerValue("X-Mms-Message-Size");
  if (fMmsServer->fRejectIfTooLarge && fMmsServer->fMaxMmsSize < size) {
    HVU_LOG(fLogger, 40, "Rejecting MMS notification, msgSize: %umax allowable size: %u", size,
            fMmsServer->fMaxMmsSize);
    sendNotifyResponse_sync(notification, "Rejected", location.substr(0, location.find('?')));
    kmd::metrics::submitMmsRetState(7, 229, 16);
    return;
  }
  auto fetch = std::make_shared<MmsFetchOperation>(notification, fMmsServer, receivedTime);
  if (fetch->isExpired()) {
    HVU_LOG(fLogger, 40, "Received time is: %lld Expiry time is: %lld", static_cast<long long>(receivedTime),
            static_cast<long long>(fetch->fExpiry));
    return;
  }
  for (const List* list : {&fPendingIncoming, &fDeferredIncoming}) {
    for (const auto& queued : *list) {
      if (queued->isSameAs(*fetch)) {
        HVU_LOG(fLogger, 40, "Fetch operation is already queued");
        return;
      }
    }
  }
  fetch->fMessageId = messageId;
  fetch->fReadyTime = dispatch::Time::now().nanos();
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  if (model) model->storeMmsNotification(fetch);
  if (enqueueOperation_sync(fetch, false) == kDefer && fUnusableReason == kUnusableDataActivationFailed && model) {
    model->notifyMessageReceiveDeferred(messageId);
  }
  std::string version;
  notification->getHeaderValueString("X-Mms-MMS-Version", version);
  kmd::metrics::submitMmsNotifReceived(version, static_cast<int>(size));
}

void Controller::fetchMms(const std::shared_ptr<MmsMessage>& notification, uint32_t messageId, int64_t receivedTime) {
  execute([this, notification, messageId, receivedTime] {
    auto fetch = std::make_shared<MmsFetchOperation>(notification, fMmsServer, receivedTime);
    fetch->fMessageId = messageId;
    fetch->fReadyTime = dispatch::Time::now().nanos();
    enqueueOperation_sync(fetch, false);
  });
}

void Controller::sendNotifyResponse(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                                    const std::string& hostingUrl) {
  execute([this, notification, status, hostingUrl] { sendNotifyResponse_sync(notification, status, hostingUrl); });
}

void Controller::sendNotifyResponse_sync(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                                         const std::string& hostingUrl) {
  assertSynchronized();
  // A reload may have taken the server away since the response was asked for.
  if (!fMmsServer) {
    HVU_LOG(fLogger, 40, "M-Notify.ind not sent: MMS is not configured");
    return;
  }
  if (!fMmsServer->fEnableNotifyResponse) {
    HVU_LOG(fLogger, 40, "M-Notify.ind not enabled for this carrier");
    return;
  }
  std::string transaction;
  if (!notification || !notification->getHeaderValueString("X-Mms-Transaction-ID", transaction) ||
      transaction.empty()) {
    HVU_LOG(fLogger, 80, "M-Notify.ind missing transactionId, can't send response");
    return;
  }
  std::shared_ptr<MmsServer> server = fMmsServer;
  if (!hostingUrl.empty()) {
    HVU_LOG(fLogger, 40, "Updating mmsc url as specified in the WAP push notification");
    server = std::make_shared<MmsServer>(*fMmsServer);
    server->setUrl(hostingUrl.c_str());
  }
  auto response = std::make_shared<MmsNotifyResponseOperation>(status, transaction, server);
  response->fReadyTime = dispatch::Time::now().nanos();
  enqueueOperation_sync(response, false);
}

// --- provisioning --------------------------------------------------------------------------------

bool Controller::handleProvisioningMessage(uint32_t messageId, bool success) {
  if (messageId != kProvisioningMessageId) return false;
  execute([this, success] { markProvisioned_sync(success); });
  return true;
}

std::string Controller::provisioningMarkerPath_sync() {
  assertSynchronized();
  std::string iccid;
  if (ZIVRadioModule* radio = getRadioModule()) {
    if (std::shared_ptr<SimModel> sim = radio->getSimModel()) iccid = subscriber::copyIccid(*sim);
  }
  // The ICCID names a file: anything but digits and letters names none.
  for (char c : iccid) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  }
  return std::string(_GetWirelessUserDirectory()) + "/" + kProvisioningMarkerPrefix + iccid;
}

bool Controller::isProvisioned_sync() {
  assertSynchronized();
  const std::string marker = provisioningMarkerPath_sync();
  if (marker.empty()) return false;
  std::ifstream file(plat::path(marker));
  return file.good();
}

void Controller::markProvisioned_sync(bool success) {
  assertSynchronized();
  fProvisioningUnderWay = false;
  fProvisioned = success;
  if (!success) return;
  const std::string marker = provisioningMarkerPath_sync();
  const bool created = !marker.empty() && plat::files::replaceFile(plat::files::At::device(marker), "") == 0;
  if (!created) HVU_LOG(fLogger, 40, "Failed to create mms provisioning file");
}

void Controller::checkProvisioning_sync() {
  assertSynchronized();
  if (fProvisioned) {
    HVU_LOG(fLogger, 40, "Provisioning request already sent");
    return;
  }
  const int type = fPolicy.fProvisioningMessageType;
  if ((type != 1 && type != 2) || fPolicy.fProvisioningAddress.empty()) return;
  // One message outstanding until its result comes back.
  if (fProvisioningUnderWay) return;
  const char* missing = !fRegistered          ? "Device has not camped on the network"
                        : !fDataContextUsable ? "Can't use data context"
                        : !fSmsOnline         ? "Sms is not available"
                        : !fSmscAvailable     ? "Service center address not available"
                                              : nullptr;
  if (missing) {
    HVU_LOG(fLogger, 40, "%s", missing);
    return;
  }
  std::string imei, os, iccid, imsi;
  if (ZIVRadioModule* radio = getRadioModule()) {
    imei = radio->getDeviceId();
    os = radio->getOsVersion();
    if (std::shared_ptr<SimModel> sim = radio->getSimModel()) {
      iccid = subscriber::copyIccid(*sim);
      imsi = subscriber::copyImsi(*sim);
    }
  }
  std::string body;
  const std::string& format = fPolicy.fProvisioningMessageFormat;
  if (format.empty()) {
    body = imei + "#" + iccid + "#" + imsi + "#" + os;
  } else {
    size_t i = 0;
    bool first = true;
    while (i < format.size()) {
      while (i < format.size() && isProvisioningSeparator(format[i])) ++i;
      if (i >= format.size()) break;
      size_t end = i;
      while (end < format.size() && !isProvisioningSeparator(format[end])) ++end;
      std::string token = format.substr(i, end - i);
      i = end;
      if (token == "imei") token = imei;
      else if (token == "iccid") token = iccid;
      else if (token == "imsi") token = imsi;
      else if (token == "os") token = os;
      if (!first) body += "#";
      body += token;
      first = false;
    }
  }
  std::shared_ptr<MessageOperation> operation;
  if (type == 2) {
    auto message = std::make_shared<MmsMessage>();
    message->setMessageType(0x80);
    message->addTo(fPolicy.fProvisioningAddress, true);
    message->createPart(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain");
    operation = std::make_shared<MmsSendOperation>(message, fMmsServer);
  } else {
    operation = std::make_shared<SmsSendOperation>(fPolicy.fProvisioningAddress, body, "", 0, 0);
  }
  operation->fMessageId = kProvisioningMessageId;
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  if (!model) return;
  fProvisioningUnderWay = true;
  model->queueMessage(operation, false);
}

// --- events --------------------------------------------------------------------------------------

void Controller::handleConnectionAvailability_sync(bool, std::vector<DataConnectionAvailability> records) {
  assertSynchronized();
  if (!records.empty()) {
    const bool available = records[0].fCode == 0;
    if (available != fInternetAvailable) {
      fInternetAvailable = available;
      HVU_LOG(fLogger, 40, "Internet availability is changing to: %s", boolText(available));
    }
  }
  if (records.size() < 3) {
    HVU_LOG(fLogger, 80, "Connection vector doesn't contain information for mms data connection");
    return;
  }
  fUnusableReason = records[2].fCode;
  fCallActive = fUnusableReason == kUnusableCallActive;
  if (fWorker) fWorker->updateCallWaitInfo(fCallActive, fPolicy.fMaxCallWaitPeriod);
  const bool usable = fUnusableReason == 0;
  if (usable != fDataContextUsable) {
    fDataContextUsable = usable;
    checkProvisioning_sync();
    reevaluateQueues_sync();
  }
}

void Controller::handleCarrierBundleSetup_sync(BundleChangeType type, WirelessTechnologyList,
                                               BundleTechnologyType) {
  assertSynchronized();
  // Types 1 to 4 are a linked bundle; no change and a set-up error leave the settings.
  if (type < kBundleChangeTypeUpdate || type > kBundleChangeTypeOverrideSwitch) return;
  MMSSettings::instance()->clearOverride();
  reloadSettings_sync();
  updateCharset_sync();
}

void Controller::handleRatChanged_sync(RadioAccessTechnology rat) {
  assertSynchronized();
  fRegistered = rat != 10 && rat != -1;
  checkProvisioning_sync();
}

void Controller::handleSmsOnline_sync(bool online) {
  assertSynchronized();
  fSmsOnline = online;
  checkProvisioning_sync();
}

void Controller::handleSmscAvailable_sync() {
  assertSynchronized();
  fSmscAvailable = true;
  checkProvisioning_sync();
}

void Controller::handleSmscFetchError_sync() {
  assertSynchronized();
  fSmscAvailable = false;
  checkProvisioning_sync();
}

void Controller::handleInfoAvailable_sync() {
  assertSynchronized();
  fProvisioned = isProvisioned_sync();
  checkProvisioning_sync();
}

void Controller::handleDataAttached_sync() {
  assertSynchronized();
  fDataAttached = true;
}

void Controller::handleDataNotAttached_sync() {
  assertSynchronized();
  fDataAttached = false;
}

void Controller::handleRadioSimModeChanged_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 10, "Radio SIM mode: %d", static_cast<int>(fRadioSimMode.get()));
  reevaluateQueues_sync();
}

void Controller::handleDataUsageChanged_sync() {
  assertSynchronized();
  if (fDataUsageStatus.get().fStatus != 0) return;
  HVU_LOG(fLogger, 40, "Data usage is idle, checking if SS assertion is required");
  acquireSingleRadioModeAssertion_sync();
}

void Controller::dump_sync() {
  assertSynchronized();
  auto list = [this](const char* title, const List& operations) {
    HVU_LOG(fLogger, 40, "%s", title);
    for (const auto& operation : operations) {
      HVU_LOG(fLogger, 40, "%s %u", operation->getName(), operation->fMessageId);
    }
  };
  list("Pending MT MMS: ", fPendingIncoming);
  list("Pending MO MMS: ", fPendingOutgoing);
  list("Deferred MT MMS: ", fDeferredIncoming);
  if (fMmsServer) fMmsServer->dump();
  HVU_LOG(fLogger, 40, "User enable MMS: %s", boolText(fUserEnabled));
  HVU_LOG(fLogger, 40, "SMS service online: %s", boolText(fSmsOnline));
  HVU_LOG(fLogger, 40, "SMSC address available: %s", boolText(fSmscAvailable));
  HVU_LOG(fLogger, 40, "Provisioning request sent: %s", boolText(fProvisioned));
  HVU_LOG(fLogger, 40, "Registered: %s", boolText(fRegistered));
  HVU_LOG(fLogger, 40, "MMS operation allowed: %s", boolText(fOperationAllowed));
  HVU_LOG(fLogger, 40, "Default char set: %s", mmsCharsetName(fDefaultCharset));
  HVU_LOG(fLogger, 40, "Data context can be used: %s", boolText(fDataContextUsable));
  HVU_LOG(fLogger, 40, "Data context not usable reason: %d", fUnusableReason);
  HVU_LOG(fLogger, 40, "Call wait info: Call active: %s Max call wait period: %d", boolText(fCallActive),
          fPolicy.fMaxCallWaitPeriod);
  HVU_LOG(fLogger, 40, "MMS allowed while data roaming: %s", boolText(fPolicy.fAllowedWhileDataRoaming));
  HVU_LOG(fLogger, 40, "MMS allowed while data off: %s", boolText(fPolicy.fAllowedWhileDataOff));
  HVU_LOG(fLogger, 40, "MMS provisioning address: %s", fPolicy.fProvisioningAddress.c_str());
  HVU_LOG(fLogger, 40, "MMS provisioning message type: %d", fPolicy.fProvisioningMessageType);
  HVU_LOG(fLogger, 40, "MMS provisioning message format: %s", fPolicy.fProvisioningMessageFormat.c_str());
}

// --- synchronous answers -------------------------------------------------------------------------

std::shared_ptr<MmsOperation> Controller::findDeferredMms(uint32_t messageId) {
  return executeSync([this, messageId]() -> std::shared_ptr<MmsOperation> {
    for (const auto& operation : fDeferredIncoming) {
      if (operation->fMessageId == messageId) return operation;
    }
    return nullptr;
  });
}

std::shared_ptr<MmsServer> Controller::getMmsServer() {
  if (isSynchronized()) return fMmsServer;
  return executeSync([this] { return fMmsServer; });
}

uint32_t Controller::getDefaultCharset() {
  if (isSynchronized()) return fDefaultCharset;
  return executeSync([this] { return fDefaultCharset; });
}

bool Controller::isMmsOperationAllowed() {
  return executeSync([this] { return fOperationAllowed; });
}
bool Controller::isMmsConfigured() {
  return executeSync([this] { return fMmsServer != nullptr; });
}
bool Controller::isMmsEnabledByUser() {
  return executeSync([this] { return fUserEnabled; });
}
int64_t Controller::getMaxMmsSize() {
  return executeSync([this] { return fMmsServer ? static_cast<int64_t>(fMmsServer->fMaxMmsSize) : int64_t{-1}; });
}
bool Controller::isMmsAllowedWhileDataRoaming() {
  return executeSync([this] { return fPolicy.fAllowedWhileDataRoaming; });
}
bool Controller::isMmsAllowedWhileDataOff() {
  return executeSync([this] { return fPolicy.fAllowedWhileDataOff; });
}

bool Controller::canUseDataContext() {
  return executeSync([this] { return canUseDataContext_sync(); });
}

bool Controller::canUseDataContext_sync() {
  assertSynchronized();
  if (overInternet_sync()) return true;
  if (fUnusableReason != kUnusableDataActivationFailed) return fDataContextUsable || needsSingleRadioMode_sync();
  const bool attached = fDataAttached;
  dispatch::globalQueue()->async([attached] {
    DataServiceInterface* data = getDataServiceInterface();
    const int32_t context = data ? data->getIdByMask(kMmsConnectionMask) : -1;
    if (std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance()) {
      model->notifyDataActivateFailed(context, attached);
    }
  });
  return fDataContextUsable;
}

std::shared_ptr<OperationWorker> Controller::getWorker() {
  return executeSync([this] { return fWorker; });
}

Controller::Lists Controller::copyListsForTesting() {
  return executeSync([this] {
    return Lists{ids(fPendingIncoming), ids(fPendingOutgoing), ids(fDeferredIncoming), ids(fDeferredOutgoing)};
  });
}

void Controller::allowEverythingForTesting() {
  executeSync([this] {
    fOperationAllowed = true;
    fDataContextUsable = true;
    fUnusableReason = 0;
  });
}

bool Controller::holdsSingleRadioModeAssertionForTesting() {
  return executeSync([this] { return fSingleRadioModeAssertion != nullptr; });
}

// --- the worker's calls ----------------------------------------------------------------------------

std::shared_ptr<MmsOperation> Controller::peekNextOperation_sync(bool readyOnly) {
  assertSynchronized();
  std::shared_ptr<MmsOperation> incoming = fPendingIncoming.empty() ? nullptr : fPendingIncoming.front();
  std::shared_ptr<MmsOperation> outgoing = fPendingOutgoing.empty() ? nullptr : fPendingOutgoing.front();
  if (readyOnly) {
    if (incoming && !incoming->isReady()) incoming.reset();
    if (outgoing && !outgoing->isReady()) outgoing.reset();
  }
  if (!incoming) return outgoing;
  if (!outgoing) return incoming;
  // A tie goes to the outgoing one.
  return incoming->fReadyTime < outgoing->fReadyTime ? incoming : outgoing;
}

std::shared_ptr<MmsOperation> Controller::peekNextOperation() {
  return executeSync([this] { return peekNextOperation_sync(false); });
}

std::shared_ptr<MmsOperation> Controller::takeReadyOperation() {
  return executeSync([this]() -> std::shared_ptr<MmsOperation> {
    std::shared_ptr<MmsOperation> next = peekNextOperation_sync(true);
    if (!next) return nullptr;
    List& list = next->isOutgoing() ? fPendingOutgoing : fPendingIncoming;
    list.pop_front();
    return next;
  });
}

int64_t Controller::getMinDataWaitLimit() {
  return executeSync([this] {
    int64_t limit = std::numeric_limits<int64_t>::max();
    for (const auto& operation : fPendingIncoming) limit = std::min(limit, operation->fDataWaitLimit);
    for (const auto& operation : fPendingOutgoing) limit = std::min(limit, operation->fDataWaitLimit);
    return limit;
  });
}

void Controller::failTimedOutOperations(int64_t elapsedSeconds) {
  executeSync([this, elapsedSeconds] {
    auto timedOut = [elapsedSeconds](const MmsOperation& o) { return o.fDataWaitLimit <= elapsedSeconds; };
    failWhere(fPendingIncoming, timedOut);
    failWhere(fPendingOutgoing, timedOut);
  });
}

void Controller::handleActivationError() {
  executeSync([this] {
    failWhere(fPendingOutgoing, [this](MmsOperation& o) {
      if (o.canRetry()) {
        o.scheduleRetry();
        return false;
      }
      HVU_LOG(fLogger, 80, "Data activation error, failing outgoing message %u", o.fMessageId);
      return true;
    });
  });
}

void Controller::failAllOperations() {
  executeSync([this] {
    auto all = [](const MmsOperation&) { return true; };
    failWhere(fPendingOutgoing, all);
    failWhere(fPendingIncoming, all);
  });
}

void Controller::requeueForRetry(const std::shared_ptr<MmsOperation>& operation) {
  executeSync([this, operation] {
    if (!fCallActive || fPolicy.fMaxCallWaitPeriod < 0) {
      operation->scheduleRetry();
    } else {
      HVU_LOG(fLogger, 40, "Not incrementing retry count because a call is active and we should wait for call to end");
    }
    enqueueOperation_sync(operation, true);
  });
}

void Controller::handleCallWaitTimeout() {
  executeSync([this] {
    auto giveUp = [](MmsOperation& o) {
      if (!o.isOutgoing() && o.canRetry()) {
        o.scheduleRetry();
        return false;
      }
      return true;
    };
    failWhere(fPendingIncoming, giveUp);
    failWhere(fPendingOutgoing, giveUp);
  });
}

void Controller::onQueueEmpty() {
  execute([this] { releaseSingleRadioModeAssertion_sync(); });
}

}  // namespace mms
