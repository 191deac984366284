#include "ZIV/Modules/Data/Source/DataiRatController/IRatMessage.h"

#include <limits>

namespace irat {

namespace {

constexpr const char* kMessageIdKey = "kMessageId";
constexpr const char* kMessageArgsKey = "kMessageArgs";
constexpr const char* kListKey = "kZbrApplicationTypeList";

void setUnsigned(const vemo::dict& entry, const char* key, int32_t value) {
  if (value >= 0) entry.set_value(key, vemo::makeUInt64(static_cast<uint64_t>(value)));
}

// Either integer form; beyond int32 reads as -1, so no range check can take it for 0 to 2.
int32_t readInt32(const vemo::dict& entry, const char* key) {
  const vemo::object value = entry.get_value(key);
  if (value.isInt64()) {
    const int64_t v = value.int64Value();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(v);
  }
  if (value.isUInt64()) {
    const uint64_t v = value.uint64Value();
    return v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(v);
  }
  return 0;  // missing or another type
}

}  // namespace

vemo::dict makeRegisterMessage() {
  vemo::dict args;
  args.set_value("kQvtRegisterProcess_ProcessId", vemo::makeUInt64(kIRatRegisterProcessId));
  vemo::dict message;
  message.set_value(kMessageIdKey, vemo::makeUInt64(kIRatMsgRegister));
  message.set_value(kMessageArgsKey, args);
  return message;
}

vemo::dict encodeEntry(const IRatMessage& m) {
  if (m.fAppType < 0) return vemo::dict::nullDict();
  vemo::dict entry;
  setUnsigned(entry, "kZbrApplicationType", m.fAppType);
  setUnsigned(entry, "kZbrLinkType", m.fLinkeType);
  if (!m.fConnIdentifier.empty()) entry.set_value("kZbrConnIdentifier", vemo::makeString(m.fConnIdentifier));
  setUnsigned(entry, "kZbrDesiredLinkQoS", m.fDesiredLinkQoS);
  setUnsigned(entry, "kZbrDesiredBandwidth", m.fDesiredBandwidth);
  setUnsigned(entry, "kZbrServiceStatus", m.fServiceStatus);
  if (m.fHoAlgorithmType >= 0 || m.fPolicyServiceType >= 0) {
    vemo::dict policy;
    if (m.fHoAlgorithmType >= 0) {
      // The manager knows algorithms 0 to 2 only.
      const int64_t algorithm = m.fHoAlgorithmType > 2 ? 0 : m.fHoAlgorithmType;
      policy.set_value("kZbrPolicyInfoHoAlgorithmType", vemo::makeInt64(algorithm));
    }
    setUnsigned(policy, "kZbrPolicyInfoServiceType", m.fPolicyServiceType);
    entry.set_value("kZbrPolicyInfo", policy);
  }
  return entry;
}

vemo::dict makeAppTypeListMessage(uint64_t id, const IRatMessageList& list) {
  vemo::array entries;
  for (const IRatMessageRef& m : list) {
    if (!m) continue;
    vemo::dict entry = encodeEntry(*m);
    if (entry) entries.append(entry);
  }
  vemo::dict args;
  args.set_value(kListKey, entries);
  vemo::dict message;
  message.set_value(kMessageIdKey, vemo::makeUInt64(id));
  message.set_value(kMessageArgsKey, args);
  return message;
}

uint64_t messageId(const vemo::dict& message) {
  const vemo::object id = message.get_value(kMessageIdKey);
  if (id.isUInt64()) return id.uint64Value();
  if (id.isInt64() && id.int64Value() >= 0) return static_cast<uint64_t>(id.int64Value());
  return 0;
}

IRatMessageList decodeAppTypeList(const vemo::dict& message) {
  IRatMessageList out;
  const vemo::array entries = message.getDict(kMessageArgsKey).getArray(kListKey);
  for (size_t i = 0; i < entries.size(); ++i) {
    const vemo::dict entry(entries.at(i));
    if (!entry) continue;
    auto m = std::make_shared<IRatMessage>();
    m->fAppType = readInt32(entry, "kZbrApplicationType");
    m->fLinkeType = readInt32(entry, "kZbrLinkType");
    m->fReasonCode = readInt32(entry, "kZbrLinkTypeChangeReasonCode");
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace irat
