#include "entitlements/BaseCommandDriver.h"

#include <exception>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/Rest/WdRestServer.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/EAPPayload.h"

namespace entitlements {

namespace {

using namespace hvu::ts;

constexpr hvu::LogLevel kTrace = 10;
constexpr hvu::LogLevel kDetail = 20;
constexpr hvu::LogLevel kInfo = 40;
constexpr hvu::LogLevel kError = 80;
constexpr hvu::LogLevel kFatal = 100;

constexpr const char* kImsiKey = "$IMSI";
constexpr const char* kMccKey = "$MCC";
constexpr const char* kMncKey = "$MNC";

}  // namespace

const char* asString(TransactionType type) {
  switch (type) {
    case kTransactionNone: return "None";
    case kTransactionEntitlementQuery: return "Entitlement Query";
    case kTransactionPhoneNumberQuery: return "Phone Number Query";
    case kTransactionSubscriptionUsageStatusQuery: return "Subscription / Usage Status Query";
    case kTransactionUpdatePushTokenQuery: return "Update Push Token Query";
  }
  return "???";
}

hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, TransactionType type) { return out << asString(type); }

hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, AuthenticationType type) {
  return out << asString(type);
}

BaseCommandDriver::BaseCommandDriver(std::string name, const std::string& loggerName, int configSource,
                                     TsStringRef bundleDomain)
    : SharedLoggable(dispatch::createSerialQueue(name), loggerName, loggerName, factoryLogServer()),
      fName(std::move(name)),
      fRestModule(std::make_shared<hvu::RestModule>(fQueue, fName)),
      fConfigSource(configSource),
      fBundleDomain(bundleDomain) {}

BaseCommandDriver::~BaseCommandDriver() = default;

void BaseCommandDriver::setClient(std::shared_ptr<ICommandDriverClient> client) {
  execute([this, client = std::move(client)]() mutable { fClient = std::move(client); });
}

void BaseCommandDriver::reset(int reason) {
  execute([this, reason] { reset_sync(reason); });
}

void BaseCommandDriver::flush() {
  executeSync([] {});
}

void BaseCommandDriver::dumpState() {
  execute([this] { dumpState_sync(); });
}

void BaseCommandDriver::resetFailureCounts() {
  execute([this] { clearFailureCounts(); });
}

void BaseCommandDriver::resetFailures() {
  execute([this] { clearFailureCounts(); });
}

void BaseCommandDriver::setServiceToken(const std::string& token) {
  execute([this, token] { updateServiceToken_sync(token); });
}

void BaseCommandDriver::setSubscriberId(const std::string& subscriberId) {
  execute([this, subscriberId] { updateSubscriberId_sync(subscriberId); });
}

void BaseCommandDriver::setUniqueId(const std::string& uniqueId, const std::string& deviceAccountId) {
  execute([this, uniqueId, deviceAccountId] { updateUniqueId_sync(uniqueId, deviceAccountId); });
}

void BaseCommandDriver::setAuthenticationToken(const std::vector<uint8_t>& token) {
  execute([this, token] { updateAuthenticationToken_sync(token); });
}

void BaseCommandDriver::setWaitForToken(bool wait) {
  execute([this, wait] { setWaitForToken_sync(wait); });
}

void BaseCommandDriver::setWaitForServiceToken(bool wait) {
  execute([this, wait] { setWaitForServiceToken_sync(wait); });
}

void BaseCommandDriver::setWaitForSubscriberId(bool wait) {
  execute([this, wait] { setWaitForSubscriberId_sync(wait); });
}

std::string BaseCommandDriver::getEapIdentity() {
  return executeSync([this] { return fEapIdentity; });
}

void BaseCommandDriver::start() {
  execute([this] {
    fRestModule->connect(WdRestServer::getEndpoint());
    init_sync();
  });
}

void BaseCommandDriver::reset_sync(int) {
  assertSynchronized();
  clearFailureCounts();
  fPendingTransactions.clear();
  fAuthStage = 0;
  fUserName.clear();
  fAuthToken.clear();
  const std::string imsi = fCurrentImsi;  // the evaluation may clear it
  updateAuthenticationSettings_sync(imsi);
}

void BaseCommandDriver::dumpState_sync() {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, kInfo) << "Phone Number: " << fPhoneNumberInfo.phoneNumber;
  HVU_LOG_STREAM(fLogger, kInfo) << "Signature: " << (fPhoneNumberInfo.signature.empty() ? "" : "********");
  HVU_LOG_STREAM(fLogger, kInfo) << "Authentication Type: " << fAuthType;
  HVU_LOG_STREAM(fLogger, kInfo) << "Authentication Username: " << fUserName;
  HVU_LOG_STREAM(fLogger, kInfo) << fFailures << " Failures, " << fInterimFailures << " interim failures";
  HVU_LOG_STREAM(fLogger, kInfo) << fPendingTransactions.size() << " Pending Transactions";
  HVU_LOG_STREAM(fLogger, kInfo) << "Current IMSI: " << fCurrentImsi;
  for (TransactionType type : fPendingTransactions) HVU_LOG_STREAM(fLogger, kInfo) << type;
}

void BaseCommandDriver::clearFailureCounts() {
  assertSynchronized();
  fFailures = 0;
  fInterimFailures = 0;
}

bool BaseCommandDriver::isFailureLimitReached() const {
  assertSynchronized();
  return fFailures >= kFailureLimit;
}

void BaseCommandDriver::updateServiceToken_sync(const std::string& token) {
  assertSynchronized();
  setWaitForServiceToken_sync(false);
  if (token == fServiceToken) {
    HVU_LOG(fLogger, kInfo, "service token update ignored - no change");
    return;
  }
  HVU_LOG(fLogger, kInfo, "Changing service token");
  fServiceToken = token;
}

void BaseCommandDriver::updateSubscriberId_sync(const std::string& subscriberId) {
  assertSynchronized();
  setWaitForSubscriberId_sync(false);
  if (subscriberId == fSubscriberId) {
    HVU_LOG(fLogger, kInfo, "Subscriber ID update ignored - no change");
    return;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "Changing Subscriber ID from " << fSubscriberId << " to " << subscriberId;
  fSubscriberId = subscriberId;
}

void BaseCommandDriver::updateUniqueId_sync(const std::string& uniqueId, const std::string& deviceAccountId) {
  assertSynchronized();
  setWaitForUniqueId_sync(false);
  if (uniqueId == fUniqueId && deviceAccountId == fDeviceAccountId) {
    HVU_LOG(fLogger, kInfo, "Unique ID update ignored - no change");
    return;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "Changing Unique ID from " << fUniqueId << " to " << uniqueId
                                 << ", deviceAccountId from " << fDeviceAccountId << " to " << deviceAccountId;
  fUniqueId = uniqueId;
  fDeviceAccountId = deviceAccountId;
}

void BaseCommandDriver::updateAuthenticationToken_sync(const std::vector<uint8_t>& token) {
  assertSynchronized();
  setWaitForToken_sync(false);
  HVU_LOG_STREAM(fLogger, kDetail) << "Received authentication token of " << token.size() << " bytes";
  fAuthToken = vemo::base64Encode(token);
  if (fAuthToken.empty() && !token.empty()) HVU_LOG(fLogger, kError, "Failed to convert token to base 64");
}

void BaseCommandDriver::setWaitForToken_sync(bool wait) {
  assertSynchronized();
  if (wait == fWaitForToken) return;
  HVU_LOG_STREAM(fLogger, kDetail) << "Setting wait for token:" << wait;
  fWaitForToken = wait;
}

void BaseCommandDriver::setWaitForServiceToken_sync(bool wait) {
  assertSynchronized();
  if (wait == fWaitForServiceToken) return;
  HVU_LOG_STREAM(fLogger, kDetail) << "Setting wait for service token:" << wait;
  fWaitForServiceToken = wait;
}

void BaseCommandDriver::setWaitForSubscriberId_sync(bool wait) {
  assertSynchronized();
  if (wait == fWaitForSubscriberId) return;
  HVU_LOG_STREAM(fLogger, kDetail) << "Setting wait for Subscriber ID from " << fWaitForSubscriberId << " to " << wait;
  fWaitForSubscriberId = wait;
}

void BaseCommandDriver::setWaitForUniqueId_sync(bool wait) {
  assertSynchronized();
  // Every call is logged: the unique ID is the one identifier a fresh driver waits for.
  HVU_LOG_STREAM(fLogger, kDetail) << "Setting wait for Unique ID from " << fWaitForUniqueId << " to " << wait;
  fWaitForUniqueId = wait;
}

void BaseCommandDriver::updateAuthenticationSettings_sync(const std::string& imsi) {
  assertSynchronized();
  fAuthSettingsReady = true;
  auto settings = TsDictionarySharedRef::adopt(copyAuthenticationSettings(fConfigSource, fBundleDomain.get()));
  if (!settings) {
    HVU_LOG(fLogger, kDetail, "No Authentication Settings for Entitlements Server");
    disableAuthentication_sync();
    return;
  }
  TsTypeRef typeValue = TsDictionaryGetValueForKey(settings.get(), "Type");
  int32_t type = 0;
  if (TsGetTypeID(typeValue) != kTsTypeIDNumber || !convert_copy(typeValue, type) ||
      type != kAuthenticationTypeEapAka) {
    HVU_LOG(fLogger, kError, "Unsupported Authentication Type for Entitlements Server");
    disableAuthentication_sync();
    return;
  }

  // EAP-AKA: requests wait until the identity has been built.
  fAuthSettingsReady = false;
  std::string userName;
  convert_copy(TsDictionaryGetValueForKey(settings.get(), "Username"), userName);
  fUserName = userName;
  if (!fUserName.empty()) {
    size_t at = fUserName.find(kImsiKey);
    if (at == std::string::npos) {
      HVU_LOG(fLogger, kError, "Unable to find subscriber key for replacement");
      disableAuthentication_sync();
      return;
    }
    ZIVRadioModule* radio = getRadioModule();
    auto equipment = TsDictionarySharedRef::adopt(radio ? radio->copyMobileEquipmentInfo() : nullptr);
    if (!equipment) {
      HVU_LOG(fLogger, kError, "No subscriber information dictionary available");
      disableAuthentication_sync();
      return;
    }
    if (imsi.empty()) {
      HVU_LOG(fLogger, kError, "No IMSI is available");
      disableAuthentication_sync();
      return;
    }
    fUserName.replace(at, std::char_traits<char>::length(kImsiKey), imsi);
    if (fUserName.empty()) {
      HVU_LOG(fLogger, kError, "Unable to replace subscriber identifier");
      disableAuthentication_sync();
      return;
    }

    const bool usesMcc = fUserName.find(kMccKey) != std::string::npos;
    const bool usesMnc = fUserName.find(kMncKey) != std::string::npos;
    if (usesMcc || usesMnc) {
      auto [mcc, mnc] = copyMccMncStringsFromImsi(imsi);
      if (usesMcc) {
        HVU_LOG(fLogger, kTrace, "Carrier uses MCC in user name");
        if (mcc.empty()) {
          HVU_LOG(fLogger, kError, "Required MCC not found");
          disableAuthentication_sync();
          return;
        }
        fUserName.replace(fUserName.find(kMccKey), std::char_traits<char>::length(kMccKey), mcc);
      }
      if (usesMnc) {
        HVU_LOG(fLogger, kTrace, "Carrier uses MNC in user name");
        if (mnc.empty()) {
          HVU_LOG(fLogger, kError, "Required MNC not found");
          disableAuthentication_sync();
          return;
        }
        if (mnc.size() < 3) mnc.insert(0, 3 - mnc.size(), '0');
        // Searched again: the country code is in place by now.
        size_t mncAt = fUserName.find(kMncKey);
        if (mncAt != std::string::npos) fUserName.replace(mncAt, std::char_traits<char>::length(kMncKey), mnc);
      }
    }

    HVU_LOG(fLogger, kDetail, "User name is %s", fUserName.c_str());
    std::vector<uint8_t> packet;
    try {
      EAP::ReqRespPayload identity(false, EAP::kTypeIdentity, 0,
                                   std::vector<uint8_t>(fUserName.begin(), fUserName.end()));
      packet = identity.getBytes();
    } catch (const std::exception& e) {
      HVU_LOG(fLogger, kFatal, "Error serializing EAP Identity Payload:%s", e.what());
      packet.clear();
    }
    if (packet.empty()) {
      HVU_LOG(fLogger, kError, "Invalid Identity Data");
      disableAuthentication_sync();
      return;
    }
    std::string identityText = vemo::base64Encode(packet);
    if (identityText.empty()) {
      HVU_LOG(fLogger, kError, "Invalid User Name");
      disableAuthentication_sync();
      return;
    }
    fEapIdentity = std::move(identityText);
  }

  HVU_LOG(fLogger, kInfo, "Using EAP-AKA for authentication");
  fAuthType = kAuthenticationTypeEapAka;
  fAuthSettingsReady = true;
  fCurrentImsi = imsi;
}

void BaseCommandDriver::disableAuthentication_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, kTrace, "Authentication is disabled");
  fAuthType = kAuthenticationTypeNone;
  fUserName.clear();
  fCurrentImsi.clear();
}

}  // namespace entitlements
