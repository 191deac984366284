#include "ZIV/Source/Common/RestValueHelpers.h"

#include <stdexcept>

#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/Logger.h"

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

}  // namespace rest
