#pragma once
// One entry of an application-type list exchanged with the wireless coexistence manager, and its
// wire form. Every integer field uses -1 for "not set" (a negative value counts as not set).
//
//   message  {"kMessageId": uint64, "kMessageArgs": {"kZbrApplicationTypeList": [entry, ...]}}
//   entry    "kZbrApplicationType", "kZbrLinkType", "kZbrConnIdentifier", "kZbrDesiredLinkQoS",
//            "kZbrDesiredBandwidth", "kZbrServiceStatus", "kZbrPolicyInfo" {
//            "kZbrPolicyInfoHoAlgorithmType" (int64), "kZbrPolicyInfoServiceType"}, each when set;
//            incoming: "kZbrApplicationType", "kZbrLinkType", "kZbrLinkTypeChangeReasonCode".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"

struct IRatMessage {
  int32_t fAppType = -1;
  int32_t fLinkeType = -1;  // a DataContextType value
  std::string fConnIdentifier;  // empty: not set
  int32_t fDesiredLinkQoS = -1;
  int32_t fDesiredBandwidth = -1;
  int32_t fServiceStatus = -1;
  int32_t fHoAlgorithmType = -1;
  int32_t fPolicyServiceType = -1;
  int32_t fReasonCode = -1;  // incoming only
};

using IRatMessageRef = std::shared_ptr<const IRatMessage>;
using IRatMessageList = std::vector<IRatMessageRef>;
using IRatMessageListRef = std::shared_ptr<const IRatMessageList>;

inline constexpr uint64_t kIRatMsgRegister = 1;
inline constexpr uint64_t kIRatMsgSubscription = 400;
inline constexpr uint64_t kIRatMsgStatus = 401;
inline constexpr uint64_t kIRatMsgLinkPreference = 1300;
// The process identifier the daemon registers under.
inline constexpr uint64_t kIRatRegisterProcessId = 7;

namespace irat {

// {"kMessageId": 1, "kMessageArgs": {"kQvtRegisterProcess_ProcessId": 7}}.
vemo::dict makeRegisterMessage();
// The entry of one message; the null object when its application type is negative.
vemo::dict encodeEntry(const IRatMessage& message);
// {"kMessageId": id, "kMessageArgs": {"kZbrApplicationTypeList": entries in list order}}.
vemo::dict makeAppTypeListMessage(uint64_t id, const IRatMessageList& list);

// "kMessageId" of a received message; 0 when missing or not a non-negative integer.
uint64_t messageId(const vemo::dict& message);
// The entries of a received message's "kMessageArgs": elements that are not dictionaries are
// skipped, a list that is not an array counts as empty. A missing value reads as 0, one beyond
// int32 as -1 (out of every range), one of another type as 0.
IRatMessageList decodeAppTypeList(const vemo::dict& message);

}  // namespace irat
