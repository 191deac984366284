#pragma once
// The IMS client library's authentication records as the SIM authentication for IMS system
// determination reads and fills them: the challenge (ims::aka::Request, decoded from the
// dictionary the IMS daemon sends) and the flat response handed back to the IMS daemon
// (ims::AuthChallengeResponse, sent with IMSSendAuthChallengeResponse,
// Source/Base/ImsAuthResponse.h). Pure values; any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"

namespace ims {

// The IMS client library's handle of the connection that sent a challenge.
struct AgentClient {
  std::string name;
};
using AgentClientRef = std::shared_ptr<AgentClient>;

namespace aka {

enum Mode : uint8_t { kModeAka = 0, kModeGbaBs = 1, kModeGbaNaf = 2, kModeGbaMe = 3 };
// "AKA", "GBA-BS", "GBA-NAF", "GBA-ME"; "" for any other value.
std::string asString(Mode mode);

inline constexpr const char* kRequestContextKey = "kRegKeyAuthRequestContext";
inline constexpr const char* kRequestModeKey = "kRegKeyAuthRequestMode";
inline constexpr const char* kRequestRandKey = "kRegKeyAuthRequestRand";
inline constexpr const char* kRequestTokenKey = "kRegKeyAuthRequestToken";
inline constexpr const char* kRequestNafIdKey = "kIMSRegKeyAuthRequestNafId";
inline constexpr const char* kRequestGbaBTidKey = "kIMSRegKeyAuthRequestGbaBTid";
inline constexpr const char* kRequestGbaKeyLifetimeKey = "kIMSRegKeyAuthRequestGbaKeyLifetime";
inline constexpr const char* kTransactionIdKey = "kRegKeyAuthTransactionId";

struct Request {
  uint8_t context = 0;
  Mode mode = kModeAka;
  std::vector<uint8_t> rand;
  std::vector<uint8_t> autn;
  std::vector<uint8_t> nafId;
  std::vector<uint8_t> btid;
  std::vector<uint8_t> keyLifetime;
  uint32_t transactionId = 0;

  // False for a null dictionary. Reads context and mode when present, then the byte fields of
  // the mode held (a field only when its key holds data), then the transaction identifier.
  bool Deserialize(TsDictionaryRef dict);
  // Mode 2 needs the NAF identifier, RAND, B-TID and key lifetime; modes 0, 1 and 3 need RAND
  // and the token; any other mode is not valid.
  bool isValid() const;
};

}  // namespace aka

// The response to one challenge: status 3 when nothing was obtained, 1 success, 2
// synchronisation failure.
struct AuthChallengeResponse {
  uint8_t context = 0;
  aka::Mode mode = aka::kModeAka;
  int32_t status = 3;
  std::vector<uint8_t> res;
  std::vector<uint8_t> ck;
  std::vector<uint8_t> ik;
  std::vector<uint8_t> ksExtNaf;
  std::vector<uint8_t> auts;
  uint32_t transactionId = 0;
};

}  // namespace ims
