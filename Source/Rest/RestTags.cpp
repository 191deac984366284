#include "Source/Rest/RestTags.h"

#include <string>

namespace rest {

vemo::object to_vemo(bool value) { return vemo::makeBool(value); }
vemo::object to_vemo(int64_t value) { return vemo::makeInt64(value); }
vemo::object to_vemo(RadioSimMode value) { return vemo::makeInt64(static_cast<int64_t>(value)); }
vemo::object to_vemo(const std::string& value) { return vemo::makeString(value); }

void from_vemo(bool& stored, const vemo::object& value) { stored = value.isBool() && value.boolValue(); }
void from_vemo(int64_t& stored, const vemo::object& value) { stored = value.isInt64() ? value.int64Value() : 0; }
void from_vemo(RadioSimMode& stored, const vemo::object& value) {
  int64_t n = 0;
  from_vemo(n, value);
  stored = static_cast<RadioSimMode>(static_cast<uint8_t>(n));
}
void from_vemo(std::string& stored, const vemo::object& value) { stored = value.isString() ? value.stringValue() : ""; }

namespace {
vemo::object statusDictionary(uint8_t status) {
  vemo::dict d;
  d.set_value("status", vemo::makeString(std::to_string(status)));
  return d;
}
}  // namespace

vemo::object to_vemo(const data_usage_status& value) { return statusDictionary(value.fStatus); }
// "<number>:<name>" ("0:kUnavailable", "1:kAvailable", "???" for a value outside them).
vemo::object to_vemo(const wifi_status& value) {
  const char* name = value.fStatus == 0 ? "kUnavailable" : value.fStatus == 1 ? "kAvailable" : "???";
  vemo::dict d;
  d.set_value("status", vemo::makeString(std::to_string(value.fStatus) + ":" + name));
  return d;
}
void from_vemo(phone_number_status& stored, const vemo::object& value) {
  vemo::dict d(value);
  vemo::object read = d ? d.get_value("read") : vemo::object();
  stored.fRead = read.isBool() && read.boolValue();
}

void from_vemo(wifi_status& stored, const vemo::object& value) {
  readStatusDictionary(value, stored.fStatus, tag_traits<wifi_status>::kPath);
}

void from_vemo(sim_record& record, const vemo::object& element) {
  vemo::dict d(element);
  if (!d) {
    record = sim_record();
    return;
  }
  record.fId = d.getString("id");
  record.fState = static_cast<uint32_t>(d.getInt64("state"));
  decodeSimTypes(record.fTypes, d.get_value("types"));
  record.fNp.clear();
  vemo::object np = d.get_value("np");
  if (np.isArray()) {
    vemo::array entries(np);
    for (size_t i = 0; i < entries.size(); ++i) {
      vemo::object element = entries.at(i);
      if (element.isNull()) continue;  // no entry for a null element
      record.fNp.emplace_back();
      decodeSimNpEntry(record.fNp.back(), element);
    }
  }
  record.fIsPellack = d.getBool("is_pellack") ? 1 : 0;
  record.fHasPin = d.getBool("has_pin") ? 1 : 0;
  record.fRetries = static_cast<uint8_t>(d.getInt64("retries"));
  record.fPukRetries = static_cast<uint8_t>(d.getInt64("puk_retries"));
  record.fIccid = d.getString("iccid");
  record.fImsi = d.getString("imsi");
  record.fGid1 = d.getString("gid1");
  record.fGid2 = d.getString("gid2");
}

void from_vemo(sims& stored, const vemo::object& value) {
  stored.clear();
  if (!value.isArray()) return;
  vemo::array list(value);
  stored.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    sim_record record;
    from_vemo(record, list.at(i));
    stored.push_back(std::move(record));
  }
}

void from_vemo(blacklisted_app& entry, const vemo::object& element) {
  vemo::dict d(element);
  entry = blacklisted_app();
  if (!d) return;
  entry.fBundleID = d.getString("bundleID");
  entry.fDataAllowed = d.getBool("dataAllowed");
}

void from_vemo(blacklisted_apps& stored, const vemo::object& value) {
  stored.clear();
  if (!value.isArray()) return;
  vemo::array list(value);
  stored.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    blacklisted_app entry;
    from_vemo(entry, list.at(i));
    stored.push_back(std::move(entry));
  }
}

vemo::object to_vemo(const sims& value) {
  vemo::array list;
  for (const sim_record& r : value) {
    vemo::dict d;
    d.set_value("id", vemo::makeString(r.fId));
    d.set_value("state", vemo::makeInt64(r.fState));
    vemo::array types;
    for (uint32_t t : r.fTypes) types.append(vemo::makeInt64(t));
    d.set_value("types", types);
    vemo::array np;
    for (const sim_np_entry& e : r.fNp) np.append(vemo::makeData(e.fBytes));
    d.set_value("np", np);
    d.set_value("is_pellack", vemo::makeBool(r.fIsPellack != 0));
    d.set_value("has_pin", vemo::makeBool(r.fHasPin != 0));
    d.set_value("retries", vemo::makeInt64(r.fRetries));
    d.set_value("puk_retries", vemo::makeInt64(r.fPukRetries));
    d.set_value("iccid", vemo::makeString(r.fIccid));
    d.set_value("imsi", vemo::makeString(r.fImsi));
    d.set_value("gid1", vemo::makeString(r.fGid1));
    d.set_value("gid2", vemo::makeString(r.fGid2));
    list.append(d);
  }
  return list;
}

}  // namespace rest

namespace radio_sim_mode {
RadioSimMode pure::derive(const vemo::object& update, RadioSimMode stored) {
  int64_t n = update.isInt64() ? update.int64Value() : 0;
  return n == 0 ? stored : static_cast<RadioSimMode>(static_cast<uint8_t>(n));
}
}  // namespace radio_sim_mode
