#include "ZIV/Source/Common/RestValueHelpers.h"

#include <cstdint>
#include <stdexcept>

#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/Logger.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/Common/SubscriberDataId.h"

bool vemoEqualsString(const vemo::dict& message, std::string_view key, std::string_view text) {
  vemo::object value = message.get_value(key);
  return value.isString() && value.stringValue() == text;
}

namespace rest {

namespace {

template <typename T>
T take(T& from) {
  T out = std::move(from);
  from.clear();
  return out;
}

}  // namespace

sim_record& sim_record::operator=(sim_record&& other) noexcept {
  if (this == &other) return *this;
  fId = take(other.fId);
  fState = other.fState;
  fTypes = take(other.fTypes);
  fNp = take(other.fNp);
  fIsPellack = other.fIsPellack;
  fHasPin = other.fHasPin;
  fRetries = other.fRetries;
  fPukRetries = other.fPukRetries;
  fIccid = take(other.fIccid);
  fImsi = take(other.fImsi);
  fGid1 = take(other.fGid1);
  fGid2 = take(other.fGid2);
  return *this;
}

void decodeSimTypes(std::vector<uint32_t>& list, const vemo::object& value) {
  list.clear();
  if (!value.isArray()) return;
  size_t count = vemo::array(value).size();
  list.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    int64_t v = vemo::dyn_cast_or_default<int64_t>(vemo::arrayValueAt(value, i), 0);
    list.push_back(static_cast<uint32_t>(v));
  }
}

void decodeSimNpEntries(std::vector<sim_np_entry>& list, const vemo::object& value) {
  while (!list.empty()) list.pop_back();  // last first
  if (!value.isArray()) return;
  size_t count = vemo::array(value).size();
  list.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    list.emplace_back();
    decodeSimNpEntry(list.back(), vemo::arrayValueAt(value, i));
  }
}

void decodeSimNpEntry(sim_np_entry& entry, const vemo::object& element) {
  if (element.isNull()) return;
  entry.fTag = 0;
  entry.fBytes = element.isData() ? element.dataValue() : std::vector<uint8_t>();
}

bool readStatusDictionary(const vemo::object& value, uint8_t& status, const char* path) {
  vemo::dict d(value);
  if (!d) return false;
  vemo::object text = d.get_value("status");
  // The number conversion of the status is kept as it is (leading blanks and a sign are taken,
  // reading stops at the first non-digit, only the low 8 bits are kept); what it refuses is
  // input from another process and leaves the stored value as it was.
  try {
    int number = std::stoi(text.stringValue());
    status = static_cast<uint8_t>(number);
    return true;
  } catch (const std::logic_error&) {  // std::invalid_argument, std::out_of_range
    hvu::StaticLogger logger("rest");
    HVU_LOG(logger, hvu::kLogLevelWarning, "%s: ignoring status %s; keeping %u", path,
            text.isNull() ? "(missing)" : text.description().c_str(), static_cast<unsigned>(status));
    return false;
  }
}

void from_vemo(data_usage_status& stored, const vemo::object& value) {
  readStatusDictionary(value, stored.fStatus, "/wd/props/data_usage_status");
}

void from_vemo(sms_status& stored, const vemo::object& value) {
  readStatusDictionary(value, stored.fStatus, "/wd/props/sms_status");
}

namespace {
// The decimal text of the dictionary's `key`: optional sign, then digits only, within 32 bits.
bool readDecimalField(const vemo::object& value, const char* key, int64_t& out) {
  vemo::dict d(value);
  if (!d) return false;
  vemo::object field = d.get_value(key);
  const std::string text = field.isString() ? field.stringValue() : std::string();
  size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (at == text.size() || text.size() - at > 10) return false;
  int64_t n = 0;
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  if (text[0] == '-') n = -n;
  if (n < INT32_MIN || n > static_cast<int64_t>(UINT32_MAX)) return false;
  out = n;
  return true;
}
}  // namespace

void from_vemo(cipher_domain& stored, const vemo::object& value) {
  int64_t n = 0;
  if (readDecimalField(value, "domain", n)) stored.fDomain = static_cast<int32_t>(n);
}

void from_vemo(NetworkInstance& stored, const vemo::object& value) {
  int64_t n = 0;
  if (readDecimalField(value, "instance", n)) stored = static_cast<NetworkInstance>(static_cast<uint32_t>(n));
}

void from_vemo(SubscriberDataIdState& stored, const vemo::object& value) { stored = readSubscriberDataIdState(value); }

}  // namespace rest
