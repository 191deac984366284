#pragma once
// Pieces of the REST property decoding that several subsystems share: the two list fields of the
// SIM records of "/wd/props/sims", the status dictionaries ("/wd/props/data_usage_status") and
// the binding callback of a property sink (decode the new value, then run the owner's member).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {
class object;
class dict;
}
enum class NetworkInstance : uint32_t;
struct SubscriberDataIdState;

// Whether the dictionary's value for `key` is a string equal to `text`; false for a missing key
// or another kind of value.
bool vemoEqualsString(const vemo::dict& message, std::string_view key, std::string_view text);

namespace rest {

// One "np" element of a SIM record: a tag (always 0 when decoded) and its bytes.
struct sim_np_entry {
  uint32_t fTag = 0;
  std::vector<uint8_t> fBytes;

  bool operator==(const sim_np_entry& other) const = default;
};

// One SIM of "/wd/props/sims", one field per key of the SIM's dictionary.
struct sim_record {
  std::string fId;                 // "id"
  uint32_t fState = 0;             // "state" (64-bit integer, low 32 bits)
  std::vector<uint32_t> fTypes;    // "types"
  std::vector<sim_np_entry> fNp;   // "np"
  uint8_t fIsPellack = 0;          // "is_pellack"
  uint8_t fHasPin = 0;             // "has_pin"
  uint8_t fRetries = 0;            // "retries" (low 8 bits)
  uint8_t fPukRetries = 0;         // "puk_retries" (low 8 bits)
  std::string fIccid;              // "iccid"
  std::string fImsi;               // "imsi"
  std::string fGid1;               // "gid1"
  std::string fGid2;               // "gid2"

  sim_record() = default;
  sim_record(const sim_record&) = default;
  sim_record& operator=(const sim_record&) = default;
  sim_record(sim_record&& other) noexcept { *this = std::move(other); }
  // Member by member: strings and lists move (the source is left empty), flags, counts and the
  // state are copied.
  sim_record& operator=(sim_record&& other) noexcept;

  bool operator==(const sim_record& other) const = default;
};
using sims = std::vector<sim_record>;

// One entry of "/wd/props/cellular_data_blacklisted_apps": an application and whether it may
// use cellular data.
struct blacklisted_app {
  std::string fBundleID;      // "bundleID"; "" when missing
  bool fDataAllowed = false;  // "dataAllowed"; false when missing

  bool operator==(const blacklisted_app& other) const = default;
};
using blacklisted_apps = std::vector<blacklisted_app>;

// Replaces the list by one value per element of the "types" array (an element that is no
// integer gives 0); a value that is no array leaves the list empty.
void decodeSimTypes(std::vector<uint32_t>& list, const vemo::object& value);
// Replaces the list by one entry per element of the "np" array, filled by decodeSimNpEntry.
void decodeSimNpEntries(std::vector<sim_np_entry>& list, const vemo::object& value);
// A null element leaves the entry unchanged; otherwise tag 0 and the element's bytes when it is
// data, no bytes for any other kind.
void decodeSimNpEntry(sim_np_entry& entry, const vemo::object& element);

// The value of "/wd/props/data_usage_status"; 0 means idle data usage.
struct data_usage_status {
  uint8_t fStatus = 0;
};

// A status dictionary {"status": "<decimal>"}: the number's low 8 bits replace `status`. A value
// that is no dictionary, or whose "status" is missing, not decimal or out of range, leaves it
// unchanged (the bad forms are logged). Returns whether it was replaced.
bool readStatusDictionary(const vemo::object& value, uint8_t& status, const char* path);
void from_vemo(data_usage_status& stored, const vemo::object& value);

// The value of "/wd/props/sms_status", a status dictionary like data_usage_status.
struct sms_status {
  uint8_t fStatus = 0;
};
void from_vemo(sms_status& stored, const vemo::object& value);

// The cipher domain of "/wd/props/cipher_domain".
struct cipher_domain {
  int32_t fDomain = 0;
};
// {"domain": "<decimal>"} ("/wd/props/cipher_domain") and {"instance": "<decimal>"}
// ("/wd/props/reg_data_driver_instance"): a value that is no dictionary, or whose field is
// missing, empty or not a decimal number, leaves the stored value as it was.
void from_vemo(cipher_domain& stored, const vemo::object& value);
void from_vemo(NetworkInstance& stored, const vemo::object& value);
// {"effective", "real"} of "/wd/props/subscriber_data_id_state" (readSubscriberDataIdState).
void from_vemo(SubscriberDataIdState& stored, const vemo::object& value);

// An observer keeping the last value of a property. The stored value comes first.
template <typename T>
struct property_sink_t {
  T fValue{};
  const T& get() const { return fValue; }
};

// The binding callback of a sink: decodes each new value into the sink, then runs the owner's
// member, whether or not the value changed. It holds plain references: sink and owner outlive
// the binding (the owner owns both).
template <typename T, typename Owner>
std::function<void(const vemo::object&)> makeSinkBindingCallback(property_sink_t<T>& sink,
                                                                 Owner& owner,
                                                                 void (Owner::*member)()) {
  property_sink_t<T>* s = &sink;
  Owner* o = &owner;
  return [s, o, member](const vemo::object& value) {
    from_vemo(s->fValue, value);
    (o->*member)();
  };
}

}  // namespace rest
