#include "Source/Handlers/SubscriberHandlers.h"

#include <algorithm>
#include <optional>
#include <string>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/Base/SenderPermission.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/ZIVRadioModule.h"

using namespace handler_values;

namespace {

constexpr uint32_t kZivModuleSubscr = 31;
constexpr uint32_t kMaskSimModel = 0x8000;
constexpr uint32_t kMaskSubscriberInfo = 0x1000;

constexpr int64_t kNoSubscriberService = 19;  // ENODEV on the wire
constexpr int64_t kInvalidInput = 22;         // EINVAL
constexpr int64_t kNoSimModel = 45;           // the wire's ENOTSUP (not Linux's 95)
constexpr int64_t kReadySimCode = 8;

constexpr const char* kSresKey = "kHvSimSupportSIMAuthenticationSres";
constexpr const char* kKcKey = "kHvSimSupportSIMAuthenticationKc";

hvu::StaticLogger subscr() { return makeModuleLogger(kZivModuleSubscr); }

bool hasSimModel() { return modelMaskContains(kMaskSimModel); }
bool hasSubscriberInfo() { return modelMaskContains(kMaskSubscriberInfo); }

// The radio module's SIM model under bit 0x8000, else null.
std::shared_ptr<SimModel> simModel() {
  if (!hasSimModel()) return nullptr;
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getSimModel() : nullptr;
}

vemo::object dataObject(const subscriber::Bytes& bytes) { return vemo::makeData(bytes); }

void handleGetSimState(const vemo::dict&, vemo::dict& reply) {
  int64_t code = kReadySimCode;
  if (hasSimModel()) {
    // A SIM model promised by the mask but missing answers as without the bit.
    if (std::shared_ptr<SimModel> sim = simModel()) code = subscriber::getSimStateCode(*sim);
  }
  setInt(reply, "kSubscriberSimState", code);
}

void handleGetSimTrayStatus(const vemo::dict&, vemo::dict& reply) {
  std::shared_ptr<SubscriberInterface> s = getSubscriberInterface();
  setInt(reply, "kSubscriberSimTrayStatus", s ? subscriber::getSimTrayStatus(*s) : 0);
}

void handleGetMobileEquipmentInfo(const vemo::dict&, vemo::dict& reply) {
  if (!hasSubscriberInfo()) return;
  ZIVRadioModule* radio = getRadioModule();
  if (!radio) return;
  TsDictionaryRef info = radio->copyMobileEquipmentInfo();
  if (!info) return;
  vemo::object converted = hvu::ts_to_vemo(info);
  TsRelease(info);
  if (!converted.isDictionary()) return;
  // The embedded-SIM interface's record would join here; it never exists on this device.
  HVU_LOG(subscr(), 40, "Response to kSubscriberGetMobileEquipmentInfo: %s", converted.description().c_str());
  reply.set_value("kSubscriberInfoDictionary", converted);
}

void handleGetFirmwareUpdateData(const vemo::dict&, vemo::dict&) {
  // Needs the embedded-SIM setting and interface, neither of which exists here: an empty reply.
}

void handleGetIdentityProperty(const vemo::dict& request, vemo::dict& reply) {
  std::shared_ptr<SimModel> sim = simModel();
  if (!sim) return;
  if (request.contains("kSubscriberImsi")) setString(reply, "kSubscriberImsi", subscriber::copyImsi(*sim));
  if (request.contains("kSubscriberIccid")) setString(reply, "kSubscriberIccid", subscriber::copyIccid(*sim));
  // Byte vectors: a GID of any length arrives whole.
  if (request.contains("kSubscriberGid1")) {
    subscriber::Bytes gid = subscriber::copyGid1(*sim);
    if (!gid.empty()) reply.set_value("kSubscriberGid1", dataObject(gid));
  }
  if (request.contains("kSubscriberGid2")) {
    subscriber::Bytes gid = subscriber::copyGid2(*sim);
    if (!gid.empty()) reply.set_value("kSubscriberGid2", dataObject(gid));
  }
}

void handleGetPublicProperty(const vemo::dict& request, vemo::dict& reply) {
  if (request.contains("kSubscriberMnc") && hasSubscriberInfo()) setString(reply, "kSubscriberMnc", subscriberMnc());
}

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  std::shared_ptr<SimModel> sim = simModel();
  if (sim) {
    if (request.contains("kSubscriberPinRetryCount") || request.contains("kSubscriberPukRetryCount")) {
      const uint64_t counts = subscriber::getPinPukRetryCounts(*sim);
      if (request.contains("kSubscriberPinRetryCount")) {
        setInt(reply, "kSubscriberPinRetryCount", static_cast<int64_t>(counts & 0xFFFFFFFFu));
      }
      if (request.contains("kSubscriberPukRetryCount")) {
        setInt(reply, "kSubscriberPukRetryCount", static_cast<int64_t>(counts >> 32));
      }
    }
    // SRES and Kc are authentication secrets: only for a sender that may authenticate.
    if (request.contains("kSubscriberAuthInfo") && senderPermissionQuery()(request, kPermissionSimAuthentication)) {
      subscriber::Bytes first, sres, kc;
      if (subscriber::getAuthInfo(*sim, first, sres, kc)) {
        vemo::dict info;
        info.set_value(kSresKey, dataObject(sres));
        info.set_value(kKcKey, dataObject(kc));
        reply.set_value("kSubscriberAuthInfo", info);
      }
    }
  }
  if (hasSubscriberInfo()) {
    if (request.contains("kSubscriberMcc")) setString(reply, "kSubscriberMcc", subscriberMcc());
    if (request.contains("kSubscriberLastKnownMcc")) setString(reply, "kSubscriberLastKnownMcc", lastKnownSubscriberMcc());
  }
  if (sim && request.contains("kSubscriberNetworkSelectionMenuAvailable")) {
    ZIVRadioModule* radio = getRadioModule();
    std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
    setBool(reply, "kSubscriberNetworkSelectionMenuAvailable",
            registration && subscriber::isNetworkSelectionMenuAvailable(*registration));
  }
}

void handlePinUnlock(const vemo::dict& request) {
  const std::string pin = stringArg(request, "kSubscriberPin");
  if (std::shared_ptr<SimModel> sim = simModel()) subscriber::unlockPin(*sim, pin);
}

void handlePukUnlock(const vemo::dict& request) {
  const std::string newPin = stringArg(request, "kSubscriberPin");
  const std::string puk = stringArg(request, "kSubscriberPuk");
  if (std::shared_ptr<SimModel> sim = simModel()) subscriber::unlockPuk(*sim, puk, newPin);
}

void handleAuthenticate(const vemo::dict& request, vemo::dict& reply) {
  if (!hasSimModel()) return;
  vemo::object challengeValue = request.get_value("kSubscriberAuthChallenge");
  if (!challengeValue.isData()) return;
  const subscriber::Bytes challenge = challengeValue.dataValue();
  vemo::connection client = request.remoteConnection();
  const size_t randLength = std::min(challenge.size(), subscriber::maxAuthChallengeLength());
  subscriber::Bytes rand(challenge.begin(), challenge.begin() + static_cast<std::ptrdiff_t>(randLength));
  rand.insert(rand.end(), 4, 0);
  std::shared_ptr<SubscriberInterface> s = getSubscriberInterface();
  if (!s) {
    HVU_LOG(subscr(), 40, "Subscriber service is not running");
    setInt(reply, "kPosixError", kNoSubscriberService);
    return;
  }
  subscriber::authenticateForClient(*s, "vemo", rand, challenge, [client](const subscriber::AuthInfoMap& result) {
    auto sres = result.find(subscriber::kUiccAuthSres);
    auto kc = result.find(subscriber::kUiccAuthKc);
    if (sres != result.end() && kc != result.end()) {
      HVU_LOG(subscr(), 40, "EAP-SIM result success");
      vemo::dict info;
      info.set_value(kSresKey, dataObject(sres->second));
      info.set_value(kKcKey, dataObject(kc->second));
      WdVemoServer::sendEventToConnection(client, kHvEventSIMAuthenticationInfo, info, vemo::object());
    } else {
      HVU_LOG(subscr(), 40, "EAP-SIM result missing info: (sres=%d, kc=%d)", sres != result.end() ? 1 : 0,
              kc != result.end() ? 1 : 0);
      WdVemoServer::sendEventToConnection(client, kHvEventSIMAuthenticateFailed, vemo::dict::nullDict(), vemo::object());
    }
  });
}

void handleUiccAuthenticationInfo(const vemo::dict& request, vemo::dict& reply) {
  if (!hasSimModel()) {
    setInt(reply, "kPosixError", kNoSimModel);
    return;
  }
  vemo::dict info = dictArg(request, "kUICCAuthenticationInfo");
  if (!info) {
    HVU_LOG(subscr(), 40, "No UIM authentication info present");
    setInt(reply, "kPosixError", kInvalidInput);
    return;
  }
  vemo::connection client = request.remoteConnection();
  if (!client) {
    HVU_LOG(subscr(), 40, "Unable to cache remote connection");
    return;
  }
  std::shared_ptr<SubscriberInterface> s = getSubscriberInterface();
  if (!s) {
    HVU_LOG(subscr(), 40, "Subscriber service is not running");
    setInt(reply, "kPosixError", kNoSubscriberService);
    return;
  }
  vemo::object typeValue = info.get_value(subscriber::kUiccAuthTypeKey);
  if (!typeValue.isString()) {
    HVU_LOG(subscr(), 40, "No authentication type specified");
    setInt(reply, "kPosixError", kInvalidInput);
    return;
  }
  std::optional<subscriber::SimAuthType> type = subscriber::parseUiccAuthType(typeValue.stringValue());
  if (!type) {
    setInt(reply, "kPosixError", kInvalidInput);
    return;
  }
  subscriber::AuthInfoMap input;
  info.forEach([&](const std::string& key, const vemo::object& value) {
    std::optional<subscriber::UiccAuthKey> kind = subscriber::parseUiccAuthKey(key);
    if (!kind) {
      HVU_LOG(subscr(), 40, "Unable to convert auth info type");
      return true;
    }
    input[*kind] = value.dataValue();
    return true;
  });
  subscriber::requestUiccAuthentication(*s, "vemo", *type, input, [client](const subscriber::AuthInfoMap& result) {
    vemo::dict out;
    for (const auto& [kind, bytes] : result) {
      std::optional<std::string> key = subscriber::uiccAuthKeyName(kind);
      if (!key) {
        HVU_LOG(subscr(), 40, "Unable to find client key for auth info");
        continue;
      }
      vemo::object value = dataObject(bytes);
      if (!value) {
        HVU_LOG(subscr(), 40, "Unable to convert auth info data");
        continue;
      }
      out.set_value(*key, value);
    }
    WdVemoServer::sendEventToConnection(client, kHvEventUIMAuthenticationInfo, out, vemo::object());
  });
}

const bool kRegistered = registerRequestHandlerInstaller(&installSubscriberHandlers);

}  // namespace

void installSubscriberHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addReplyHandler("kSubscriberGetSimState", &handleGetSimState, kPermissionSpi);
  registry.addReplyHandler("kSubscriberGetSimTrayStatus", &handleGetSimTrayStatus, kPermissionSpi);
  registry.addReplyHandler("kSubscriberGetMobileEquipmentInfo", &handleGetMobileEquipmentInfo, kPermissionIdentity);
  registry.addReplyHandler("kSubscriberGetFirmwareUpdateData", &handleGetFirmwareUpdateData, kPermissionIdentity);
  registry.addReplyHandler("kSubscriberGetIdentityProperty", &handleGetIdentityProperty, kPermissionIdentity);
  registry.addReplyHandler("kSubscriberGetPublicProperty", &handleGetPublicProperty, kPermissionPublic);
  registry.addReplyHandler("kSubscriberGetProperty", &handleGetProperty, kPermissionSpi);
  registry.addHandler("kSubscriberPinUnlock", &handlePinUnlock, kPermissionSpi);
  registry.addHandler("kSubscriberPukUnlock", &handlePukUnlock, kPermissionSpi);
  registry.addReplyHandler("kSubscriberAuthenticate", &handleAuthenticate, kPermissionSimAuthentication);
  registry.addReplyHandler("kUICCAuthenticationInfo", &handleUiccAuthenticationInfo, kPermissionSimAuthentication);
}
