#pragma once
// Answers the IMS daemon's authentication challenges through the SIM: an ims::aka::Request
// becomes a UICC authentication request on the subscriber interface, and the SIM's result an
// ims::AuthChallengeResponse sent back with IMSSendAuthChallengeResponse. For GBA with a network
// application function the bootstrapping parameters are first written to EF-GBABP. The
// system-determination manager makes one and calls handleAuthChallenge on its own queue; the
// completions run wherever the subscriber interface calls them, holding a retain of the client. Queue "SDAuthenticationManager"
// (unused by this flow), logger "5wiAuth". No line logs an authentication value.
//
//   manager->handleAuthChallenge(client, challengeDictionary, imsContext);

#include <memory>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ims/ImsAuthTypes.h"

class SDAuthenticationManager : public hvu::SharedLoggable<SDAuthenticationManager> {
 public:
  static std::shared_ptr<SDAuthenticationManager> create();
  ~SDAuthenticationManager() override;

  // `imsContext` selects kIMS_AKA rather than kEAP_AKA for the mode "AKA".
  void handleAuthChallenge(AgentClientRef client, TsDictionaryRef challenge, bool imsContext);

  // EF-GBABP: each of RAND, B-TID and key lifetime after a byte holding its length.
  static constexpr size_t kMaxGbaParameterLength = 255;
  static constexpr int32_t kWriteGbaBootstrappingParameters = 32;

 private:
  SDAuthenticationManager();
  void requestAuthentication(const AgentClientSharedRef& client, subscriber::SimAuthType type,
                             const subscriber::AuthInfoMap& input, const ims::aka::Request& request);
  void handleAuthChallengeResponse(const AgentClientSharedRef& client, subscriber::SimAuthType type,
                                   const ims::aka::Request& request, const subscriber::AuthInfoMap& result);

  const std::string fName = "SDAuthenticationManager";
};
