#pragma once
// The IMS client library's handle and the records that cross its protocol during IMS
// authentication, as the SIM authentication for IMS system determination reads and fills them:
// the challenge (ims::aka::Request, decoded from the dictionary the IMS daemon sends with
// EventAuthenticate), the answer (an ims::aka::Response inside an ims::AuthChallengeResponse,
// sent with IMSSendAuthChallengeResponse, Source/Base/ImsAuthResponse.h) and the IMS identity
// read from the ISIM (ims::IsimFiles). Pure values; any thread. The protocol's key strings are in
// ims/ImsProtocolKeys.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

// The client handle made by IMSClientCreate (ims/IMSClient.h): a Tessaline object of the runtime
// class "TelephonyClient", retained and released with TsRetain / TsRelease.
struct AgentClient;
using AgentClientRef = AgentClient*;
using AgentClientSharedRef = hvu::ts::TsSharedRef<AgentClientRef>;

namespace ims {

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
inline constexpr const char* kResultKey = "kRegKeyAuthResult";
inline constexpr const char* kResultSuccessKey = "kRegKeyAuthResultSuccess";
inline constexpr const char* kResultSyncFailureKey = "kRegKeyAuthResultSFailure";
inline constexpr const char* kResultResKey = "kRegKeyAuthResultResp";
inline constexpr const char* kResultIkKey = "kRegKeyAuthResultInteg";
inline constexpr const char* kResultCkKey = "kRegKeyAuthResultCipher";
inline constexpr const char* kResultKsExtNafKey = "kIMSRegKeyAuthResultExtNaf";
inline constexpr const char* kResultAutsKey = "kRegKeyAuthResultAuts";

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

// The SIM's keys of a successful authentication; which of them a mode needs is isValid's.
struct AuthSuccess {
  std::vector<uint8_t> res;
  std::vector<uint8_t> ik;
  std::vector<uint8_t> ck;
  std::vector<uint8_t> ksExtNaf;

  // Modes 0 and 3 need RES, IK and CK; mode 1 RES; mode 2 Ks_ext_NAF; other modes none.
  bool isValid(const Mode& mode) const;
  // Null when not valid for the mode; otherwise the mode's keys as data.
  hvu::ts::TsSharedRef<TsDictionaryRef> Serialize(const Mode& mode) const;
  // False for a null dictionary; reads the mode's keys that are present.
  bool Deserialize(const Mode& mode, TsDictionaryRef dict);
};

// AUTS: the SIM rejected the challenge's sequence number.
struct AuthSyncFailure {
  std::vector<uint8_t> auts;

  hvu::ts::TsSharedRef<TsDictionaryRef> Serialize() const;  // null when AUTS is empty
  bool Deserialize(TsDictionaryRef dict);
};

}  // namespace aka

// An answer to an authentication challenge, in its dictionary form.
class AuthResponse {
 public:
  virtual ~AuthResponse() = default;
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> Serialize() const = 0;
  virtual bool Deserialize(TsDictionaryRef dict) = 0;
};

namespace aka {

// The answer to one AKA or GBA challenge. Result 1 success, 2 synchronisation failure, any
// other value failure (3 when the SIM gave nothing).
class Response final : public AuthResponse {
 public:
  uint8_t context = 0;
  Mode mode = kModeAka;
  int32_t result = 0;
  AuthSuccess success;
  AuthSyncFailure syncFailure;
  uint32_t transactionId = 0;

  // Context, mode, result and transaction identifier as numbers; the success keys for result 1
  // and the AUTS for result 2 when they serialise.
  hvu::ts::TsSharedRef<TsDictionaryRef> Serialize() const override;
  // False for a null dictionary or one without the result or the transaction identifier; result
  // 1 and 2 also need their nested dictionary.
  bool Deserialize(TsDictionaryRef dict) override;
};

}  // namespace aka

inline constexpr int32_t kAuthTypeAka = 1;  // the only type that carries a response record

// What IMSSendAuthChallengeResponse sends under "kRegAuthInfo".
struct AuthChallengeResponse {
  int32_t type = kAuthTypeAka;
  std::unique_ptr<AuthResponse> response;

  // {"kRegKeyAuthType": type}, with "kRegKeyAuthResult" for type 1 when the response serialises.
  hvu::ts::TsSharedRef<TsDictionaryRef> Serialize() const;
};

// The IMS identity of the subscription as read from the ISIM, with the proxy addresses.
struct IsimFiles {
  std::string privateIdentity;                 // IMPI
  std::vector<std::string> publicIdentities;   // IMPU, in order
  std::string domain;                          // home network domain
  std::vector<std::string> simProxies;         // P-CSCF addresses read from the SIM
  std::vector<std::string> pcoProxies;         // P-CSCF addresses of the IMS connection

  // Every non-empty field: strings as strings, lists as arrays in their order. Never null.
  hvu::ts::TsSharedRef<TsDictionaryRef> Serialize() const;
};

}  // namespace ims
