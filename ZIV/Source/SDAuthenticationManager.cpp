#include "ZIV/Source/SDAuthenticationManager.h"

#include "Source/Base/ImsAuthResponse.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"

namespace {

ims::AuthChallengeResponse emptyResponse(const ims::aka::Request& request) {
  ims::AuthChallengeResponse response;
  response.context = request.context;
  response.mode = request.mode;
  response.status = 3;
  response.transactionId = request.transactionId;
  return response;
}

const subscriber::Bytes* find(const subscriber::AuthInfoMap& result, subscriber::UiccAuthKey key) {
  auto it = result.find(key);
  return it == result.end() ? nullptr : &it->second;
}

}  // namespace

SDAuthenticationManager::SDAuthenticationManager() : SharedLoggable("SDAuthenticationManager", "5wiAuth") {}

SDAuthenticationManager::~SDAuthenticationManager() = default;

std::shared_ptr<SDAuthenticationManager> SDAuthenticationManager::create() {
  return make_shared_ptr(new SDAuthenticationManager);
}

void SDAuthenticationManager::handleAuthChallenge(const ims::AgentClientRef& client, TsDictionaryRef challenge,
                                                  bool imsContext) {
  if (!client) {
    HVU_LOG(fLogger, 80, "handleAuthChallenge. Invalid client handle. Ignoring AUTH request");
    return;
  }
  ims::aka::Request request;
  if (!request.Deserialize(challenge) || !request.isValid()) {
    HVU_LOG(fLogger, 80, "Failed to deserialize Auth challenge. Can't authenticate");
    return;
  }
  std::shared_ptr<SubscriberInterface> sim = getSubscriberInterface();
  switch (request.mode) {
    case ims::aka::kModeAka:
    case ims::aka::kModeGbaBs:
    case ims::aka::kModeGbaMe: {
      subscriber::AuthInfoMap input{{subscriber::kUiccAuthRand, request.rand}, {subscriber::kUiccAuthAutn, request.autn}};
      subscriber::SimAuthType type = subscriber::kEAP_AKA;
      if (request.mode == ims::aka::kModeAka && imsContext) type = subscriber::kIMS_AKA;
      if (request.mode == ims::aka::kModeGbaBs) type = subscriber::kIMS_GBA_BS;
      requestAuthentication(client, type, input, request);
      return;
    }
    case ims::aka::kModeGbaNaf: {
      // A length that does not fit its byte would corrupt the file: refuse the challenge.
      if (request.rand.size() > kMaxGbaParameterLength || request.btid.size() > kMaxGbaParameterLength ||
          request.keyLifetime.size() > kMaxGbaParameterLength) {
        HVU_LOG(fLogger, 80, "Can't authenticate. EF-GBABP parameter longer than 255 bytes");
        IMSSendAuthChallengeResponse(client, emptyResponse(request));
        return;
      }
      subscriber::Bytes parameters;
      for (const subscriber::Bytes* part : {&request.rand, &request.btid, &request.keyLifetime}) {
        parameters.push_back(static_cast<uint8_t>(part->size()));
        parameters.insert(parameters.end(), part->begin(), part->end());
      }
      subscriber::AuthInfoMap input{{subscriber::kUiccAuthNafId, request.nafId}};
      if (!sim) return;  // no SIM to write to or ask
      std::shared_ptr<SDAuthenticationManager> self = shared_from_this();
      subscriber::authenticate(*sim, kWriteGbaBootstrappingParameters, parameters,
                               [self, client, input, request](bool succeeded) {
                                 if (succeeded) {
                                   HVU_LOG(self->fLogger, 40, "Successful write to EF-GBABP (Bootstrapping parameters)");
                                 } else {
                                   HVU_LOG(self->fLogger, 80, "Failed to write to EF-GBABP (Bootstrapping parameters)");
                                 }
                                 self->requestAuthentication(client, subscriber::kIMS_GBA_NAF, input, request);
                               });
      return;
    }
  }
  // Unreachable while isValid accepts only the four modes; kept for a mode added later.
  HVU_LOG_STREAM(fLogger, 80) << "Can't authenticate. Auth Mode [" << ims::aka::asString(request.mode)
                              << "] not handled";
}

void SDAuthenticationManager::requestAuthentication(const ims::AgentClientRef& client, subscriber::SimAuthType type,
                                                    const subscriber::AuthInfoMap& input,
                                                    const ims::aka::Request& request) {
  HVU_LOG_STREAM(fLogger, 40) << "Received challenge for context " << asString(type);
  std::shared_ptr<SubscriberInterface> sim = getSubscriberInterface();
  if (!sim) return;
  std::shared_ptr<SDAuthenticationManager> self = shared_from_this();
  subscriber::requestUiccAuthentication(*sim, "system-determination", type, input,
                                        [self, client, type, request](const subscriber::AuthInfoMap& result) {
                                          self->handleAuthChallengeResponse(client, type, request, result);
                                        });
}

void SDAuthenticationManager::handleAuthChallengeResponse(const ims::AgentClientRef& client,
                                                          subscriber::SimAuthType type,
                                                          const ims::aka::Request& request,
                                                          const subscriber::AuthInfoMap& result) {
  HVU_LOG(fLogger, 40, "Received callback for AuthChallenge");
  ims::AuthChallengeResponse response = emptyResponse(request);
  switch (type) {
    case subscriber::kEAP_AKA:
    case subscriber::kIMS_AKA:
      if (const auto* res = find(result, subscriber::kUiccAuthRes)) {
        response.status = 1;
        response.res = *res;
      } else if (const auto* auts = find(result, subscriber::kUiccAuthAuts)) {
        response.status = 2;
        response.auts = *auts;
      }
      if (const auto* ck = find(result, subscriber::kUiccAuthCk)) response.ck = *ck;
      if (const auto* ik = find(result, subscriber::kUiccAuthIk)) response.ik = *ik;
      break;
    case subscriber::kIMS_GBA_BS:
      if (const auto* res = find(result, subscriber::kUiccAuthRes)) {
        response.status = 1;
        response.res = *res;
      }
      break;
    case subscriber::kIMS_GBA_NAF:
      if (const auto* ks = find(result, subscriber::kUiccAuthKsExtNaf)) {
        response.status = 1;
        response.ksExtNaf = *ks;
      }
      break;
    default:
      HVU_LOG_STREAM(fLogger, 80) << "Unknown Auth Context [" << asString(type) << "] - Ignoring Auth challenge response";
      break;
  }
  IMSSendAuthChallengeResponse(client, response);
}
