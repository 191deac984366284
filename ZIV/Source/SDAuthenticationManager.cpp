#include "ZIV/Source/SDAuthenticationManager.h"

#include "Source/Base/ImsAuthResponse.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"

namespace {

// Result 3: the SIM gave nothing.
std::unique_ptr<ims::aka::Response> emptyResponse(const ims::aka::Request& request) {
  auto response = std::make_unique<ims::aka::Response>();
  response->context = request.context;
  response->mode = request.mode;
  response->result = 3;
  response->transactionId = request.transactionId;
  return response;
}

void send(const AgentClientSharedRef& client, std::unique_ptr<ims::aka::Response> response) {
  ims::AuthChallengeResponse answer;
  answer.type = ims::kAuthTypeAka;
  answer.response = std::move(response);
  IMSSendAuthChallengeResponse(client, answer);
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

void SDAuthenticationManager::handleAuthChallenge(AgentClientRef handle, TsDictionaryRef challenge,
                                                  bool imsContext) {
  AgentClientSharedRef client(handle);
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
        send(client, emptyResponse(request));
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

void SDAuthenticationManager::requestAuthentication(const AgentClientSharedRef& client, subscriber::SimAuthType type,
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

void SDAuthenticationManager::handleAuthChallengeResponse(const AgentClientSharedRef& client,
                                                          subscriber::SimAuthType type,
                                                          const ims::aka::Request& request,
                                                          const subscriber::AuthInfoMap& result) {
  HVU_LOG(fLogger, 40, "Received callback for AuthChallenge");
  std::unique_ptr<ims::aka::Response> response = emptyResponse(request);
  switch (type) {
    case subscriber::kEAP_AKA:
    case subscriber::kIMS_AKA:
      if (const auto* res = find(result, subscriber::kUiccAuthRes)) {
        response->result = 1;
        response->success.res = *res;
      } else if (const auto* auts = find(result, subscriber::kUiccAuthAuts)) {
        response->result = 2;
        response->syncFailure.auts = *auts;
      }
      if (const auto* ck = find(result, subscriber::kUiccAuthCk)) response->success.ck = *ck;
      if (const auto* ik = find(result, subscriber::kUiccAuthIk)) response->success.ik = *ik;
      break;
    case subscriber::kIMS_GBA_BS:
      if (const auto* res = find(result, subscriber::kUiccAuthRes)) {
        response->result = 1;
        response->success.res = *res;
      }
      break;
    case subscriber::kIMS_GBA_NAF:
      if (const auto* ks = find(result, subscriber::kUiccAuthKsExtNaf)) {
        response->result = 1;
        response->success.ksExtNaf = *ks;
      }
      break;
    default:
      HVU_LOG_STREAM(fLogger, 80) << "Unknown Auth Context [" << asString(type) << "] - Ignoring Auth challenge response";
      break;
  }
  send(client, std::move(response));
}
