/*
 * Translates two property dictionaries into one nested vici section. Small readers turn an entry
 * of the wrong type into an empty optional or list, and the builder then decides key by key
 * whether to omit the setting, use a default or fail. The checks that can fail run before the
 * section is built, and the result is moved to the caller last, so a failed call leaves its output
 * as it was.
 */
#include "Platform/Nethrel/NethrelIkeConnection.h"

#include <cctype>
#include <optional>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

namespace nethrel {
namespace {

constexpr uint32_t kTrafficClassVoice = 800;
// The six DSCP bits written as binary text: 32 + 8 + 4 + 2 = 46.
constexpr const char* kVoiceDscp = "101110";

// Lets a caller set the reason and return false in one statement. With a null why the text is
// dropped.
bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

std::optional<std::string> text(TsDictionaryRef dict, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(dict, key);
  if (TsGetTypeID(v) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
}

// Only a real boolean counts. A number 1 has another type and gives nullopt, so the caller's
// default applies.
std::optional<bool> flag(TsDictionaryRef dict, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(dict, key);
  if (TsGetTypeID(v) != kTsTypeIDBoolean) return std::nullopt;
  return v == kTsBooleanTrue;
}

std::optional<int64_t> number(TsDictionaryRef dict, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(dict, key);
  int64_t n = 0;
  if (TsGetTypeID(v) != kTsTypeIDNumber || !TsNumberGetInt64(static_cast<TsNumberRef>(v), &n)) return std::nullopt;
  return n;
}

// A string or an array of strings.
std::vector<std::string> strings(TsDictionaryRef dict, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(dict, key);
  std::vector<std::string> out;
  if (TsGetTypeID(v) == kTsTypeIDString) out.emplace_back(TsStringGetView(static_cast<TsStringRef>(v)));
  if (TsGetTypeID(v) == kTsTypeIDArray) {
    for (TsIndex i = 0; i < TsArrayGetCount(static_cast<TsArrayRef>(v)); ++i) {
      TsTypeRef s = TsArrayGetValueAtIndex(static_cast<TsArrayRef>(v), i);
      // Items that are no strings are skipped without an error, so the result can be shorter than
      // the array.
      if (TsGetTypeID(s) == kTsTypeIDString) out.emplace_back(TsStringGetView(static_cast<TsStringRef>(s)));
    }
  }
  return out;
}

// "EAP-MSCHAPv2" -> "eap-mschapv2"; "Any" -> "eap" (the peer picks).
std::optional<std::string> engineAuth(const char* canonical) {
  std::string method = canonical;
  // The builder treats this nullopt like an unknown method, so "None" makes the whole call fail.
  if (method == "None") return std::nullopt;
  if (method == "Any") return std::string("eap");
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return method;
}

// A traffic selector as the engine writes one: "start-end" or "start", then "[proto/ports]".
bool selector(TsTypeRef value, std::string* out, std::string* why) {
  if (TsGetTypeID(value) != kTsTypeIDDictionary) return fail(why, "a traffic selector that is no dictionary");
  auto ts = static_cast<TsDictionaryRef>(value);
  const std::optional<std::string> type = text(ts, "TSType");
  // An empty optional equals neither literal, so a missing type fails here too and is reported as
  // "(none)".
  if (type != "IPv4" && type != "IPv6") return fail(why, "a traffic selector of type " + type.value_or("(none)"));
  const std::optional<std::string> start = text(ts, "TSStartAddress");
  if (!start) return fail(why, "a traffic selector without TSStartAddress");
  std::string s = *start;
  if (auto end = text(ts, "TSEndAddress")) s.append("-").append(*end);
  const int64_t protocol = number(ts, "TSProtocol").value_or(0);
  const std::optional<int64_t> startPort = number(ts, "TSStartPort");
  const std::optional<int64_t> endPort = number(ts, "TSEndPort");
  std::string ports;
  // Protocol 17 with ports 5060 and 5061 ends up as "[17/5060-5061]", and with 5060 twice as
  // "[17/5060]". Port 5060 without a protocol gives "[%any/5060]", and with neither protocol nor
  // port the brackets are left out.
  if (startPort) {
    ports = std::to_string(*startPort);
    if (endPort && *endPort != *startPort) ports.append("-").append(std::to_string(*endPort));
  }
  if (protocol > 0 || !ports.empty()) {
    s.append("[").append(protocol > 0 ? std::to_string(protocol) : std::string("%any"));
    if (!ports.empty()) s += "/" + ports;
    s += "]";
  }
  *out = std::move(s);
  return true;
}

// Appends in list order and stops at the first bad selector. The ones converted before it stay in
// out, which does no harm in ikeConnectionFor() because it passes local vectors and drops them on
// failure.
bool selectors(TsDictionaryRef child, const char* key, std::vector<std::string>* out, std::string* why) {
  TsTypeRef list = TsDictionaryGetValueForKey(child, key);
  for (TsIndex i = 0; i < TsArrayGetCount(TsGetTypeID(list) == kTsTypeIDArray ? static_cast<TsArrayRef>(list) : nullptr);
       ++i) {
    std::string s;
    if (!selector(TsArrayGetValueAtIndex(static_cast<TsArrayRef>(list), i), &s, why)) return false;
    out->push_back(std::move(s));
  }
  return true;
}

}  // namespace

std::string ikeConnectionName(uint32_t unit) { return "tech" + std::to_string(unit); }

// Checks the address, then the EAP method, then both selector lists, so why names the first
// problem in that order.
bool ikeConnectionFor(TsDictionaryRef ike, TsDictionaryRef firstChild, const IkeConnectionOptions& options,
                      const EapMethodCanonicaliser& canonical, vici::Section* out, std::string* why) {
  const std::optional<std::string> remoteAddress = text(ike, "RemoteAddress");
  if (!remoteAddress || remoteAddress->empty()) return fail(why, "no RemoteAddress");
  const std::string method = text(ike, "AuthenticationMethod").value_or("EAP-AKA");
  // Calling an empty std::function throws, so without a canonicaliser the method is treated as
  // unknown instead. The default "EAP-AKA" passes through the same lookup.
  const char* canonicalMethod = canonical ? canonical(method) : nullptr;
  const std::optional<std::string> auth = canonicalMethod ? engineAuth(canonicalMethod) : std::nullopt;
  if (!auth) return fail(why, "unknown EAP method " + method);
  std::vector<std::string> localTs, remoteTs;
  if (!selectors(firstChild, "TrafficSelectorsLocal", &localTs, why) ||
      !selectors(firstChild, "TrafficSelectorsRemote", &remoteTs, why))
    return false;

  vici::Section body;
  vici::Section& conn = body.addSection(ikeConnectionName(options.unit));
  conn.add("version", "2");
  conn.addList("remote_addrs", {*remoteAddress});
  conn.add("encap", "yes");
  conn.add("mobike", flag(ike, "MOBIKESupported").value_or(false) ? "yes" : "no");
  // Three outcomes: true gives "no", false gives "never", and an absent flag writes nothing, which
  // leaves the choice to the engine.
  if (auto initial = flag(ike, "InitialContact")) conn.add("unique", *initial ? "no" : "never");
  conn.add("dpd_delay", "0");
  std::vector<std::string> vips;
  TsTypeRef attributes = TsDictionaryGetValueForKey(ike, "ConfigurationAttributeRequest");
  if (TsGetTypeID(attributes) == kTsTypeIDArray) {
    for (TsIndex i = 0; i < TsArrayGetCount(static_cast<TsArrayRef>(attributes)); ++i) {
      TsTypeRef item = TsArrayGetValueAtIndex(static_cast<TsArrayRef>(attributes), i);
      if (TsGetTypeID(item) != kTsTypeIDDictionary) continue;
      const std::optional<std::string> name = text(static_cast<TsDictionaryRef>(item), "Name");
      const std::optional<std::string> address = text(static_cast<TsDictionaryRef>(item), "Address");
      // Each matching item adds one entry, so asking for both families gives two vips in the order
      // of the request. Items with other names are ignored.
      if (name == "AssignedIPv4Address") vips.push_back(address.value_or("0.0.0.0"));
      if (name == "AssignedIPv6Address") vips.push_back(address.value_or("::"));
    }
  }
  if (!vips.empty()) conn.addList("vips", vips);
  const std::vector<std::string> proposals = strings(ike, "Proposals");
  if (!proposals.empty()) conn.addList("proposals", proposals);
  if (options.trafficClass == kTrafficClassVoice) conn.add("dscp", kVoiceDscp);
  vici::Section& local = conn.addSection("local");
  local.add("auth", *auth);
  if (auto id = text(ike, "LocalIdentifier")) {
    local.add("id", *id);
    local.add("eap_id", *id);
  }
  vici::Section& remote = conn.addSection("remote");
  remote.add("auth", "pubkey");
  if (auto id = text(ike, "RemoteIdentifier")) remote.add("id", *id);
  vici::Section& child = conn.addSection("children").addSection("first");
  child.addList("local_ts", localTs);
  child.addList("remote_ts", remoteTs);
  const std::vector<std::string> esp = strings(ike, "ESPProposals");
  if (!esp.empty()) child.addList("esp_proposals", esp);
  *out = std::move(body);
  return true;
}

}  // namespace nethrel
