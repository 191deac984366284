/*
 * Turns the merged tech settings into the IKE and first-child dictionaries for one tunnel by
 * editing that set in place. buildTechIkeSettings fills the tokens in identities and addresses,
 * picks the transport and its interface, and then lets addFamily merge each requested family into
 * lists that both families share. The two resulting dictionaries are parts of the same set, so an
 * edit through one reference shows in the other. A false return can leave the output partly
 * filled, as some fields are set before later checks.
 */
#include "ZIV/Modules/Data/Includes/TechIkeSettings.h"

#include <arpa/inet.h>

#include <cstring>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"

namespace {

using hvu::ts::TsSharedRef;

constexpr uint32_t kDataModule = 49;  // "data"
constexpr const char* kDaemonPreferencesDomain = "com.vorlane.wendmire";

#define IKE_LOG(...) HVU_LOG(makeModuleLogger(kDataModule), 40, __VA_ARGS__)

// The getters hand out const references, so the mutability test is what permits the cast. An
// immutable dictionary gives null just as a wrong type does, and the callers treat both as a
// missing key.
TsMutableDictionaryRef mutableDict(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDDictionary || !TsDictionaryIsMutable(static_cast<TsDictionaryRef>(value)))
    return nullptr;
  return const_cast<TsMutableDictionaryRef>(static_cast<TsDictionaryRef>(value));
}

TsMutableArrayRef mutableArray(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDArray || !TsArrayIsMutable(static_cast<TsArrayRef>(value))) return nullptr;
  return const_cast<TsMutableArrayRef>(static_cast<TsArrayRef>(value));
}

// A value of another type, such as a number under a text key, reads as absent and is not
// converted.
std::optional<std::string> stringOf(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(value)));
}

void setString(TsMutableDictionaryRef dict, const char* key, const std::string& value) {
  auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(value));
  TsDictionarySetValueForKey(dict, key, text.get());
}

// A value producer of a token: absent values leave the token.
SubstitutionValue value(std::optional<std::string> v) {
  // The inputs are asked when value(...) is called, before the text is searched for the token. The
  // closure owns the answer and just hands it back.
  return [v = std::move(v)] { return v; };
}

// "$mnc" is always three digits.
std::optional<std::string> paddedMnc(TechSettingsInputs& inputs) {
  std::optional<std::string> mnc = inputs.copyImsiMnc();
  // "26" becomes "026"; a three-digit "260" stays as it is, and so does a missing value.
  if (mnc && mnc->size() == 2) mnc = "0" + *mnc;
  return mnc;
}

// The first item named `name` of `items` gets the address (and for IPv6 its mask).
void fillAssignedAddress(TsArrayRef items, const char* name, const TechAddress& address, bool ipv6) {
  for (TsIndex i = 0; i < TsArrayGetCount(items); ++i) {
    TsMutableDictionaryRef item = mutableDict(TsArrayGetValueAtIndex(items, i));
    // An item without a "Name" yields an empty optional, which differs from every name, so it is
    // passed over like an immutable one.
    if (!item || stringOf(TsDictionaryGetValueForKey(item, "Name")) != name) continue;
    setString(item, "Address", address.fText);
    if (ipv6) setString(item, "Netmask", ipv6NetmaskText(address.fPrefixLength));
    return;
  }
}

// Steps 10 and 11 for one family.
bool addFamily(TsDictionaryRef settings, TsMutableArrayRef attributes, TsMutableArrayRef local, TsMutableArrayRef remote,
               bool ipv6, bool handoverAllowed, TechSettingsInputs& inputs) {
  // The suffix completes the key names, as in "ConfigurationAttributeRequestv4" and
  // "TrafficSelectorsv6".
  const char* suffix = ipv6 ? "v6" : "v4";
  const std::string requestKey = std::string("ConfigurationAttributeRequest") + suffix;
  TsArrayRef items = TsGetTypeID(TsDictionaryGetValueForKey(settings, requestKey)) == kTsTypeIDArray
                         ? static_cast<TsArrayRef>(TsDictionaryGetValueForKey(settings, requestKey))
                         : nullptr;
  // Items and selector are both checked before the shared lists are touched, so a family that
  // fails adds nothing to them.
  if (!items) {
    IKE_LOG("Failed to retrive %s key", requestKey.c_str());
    return false;
  }
  const std::string selectorKey = std::string("TrafficSelectors") + suffix;
  TsTypeRef selector = TsDictionaryGetValueForKey(settings, selectorKey);
  if (TsGetTypeID(selector) != kTsTypeIDDictionary) {
    IKE_LOG("Failed to retrive %s key", selectorKey.c_str());
    return false;
  }
  if (handoverAllowed) {
    // The address must be written before the items are appended below, so that the merged list
    // carries it. If the collocation has none for this family, the items go in as the settings
    // hold them.
    if (auto address = inputs.getCollocationAddress(ipv6 ? kDataProtocolFamilyIPv6 : kDataProtocolFamilyIPv4))
      fillAssignedAddress(items, ipv6 ? "AssignedIPv6Address" : "AssignedIPv4Address", *address, ipv6);
  } else {
    IKE_LOG("Initial bringUp %s", ipv6 ? "IPv6" : "IPv4");
  }
  TsArrayAppendArray(attributes, items);
  TsTypeRef extra = TsDictionaryGetValueForKey(settings, std::string("ExtraConfigurationAttributeRequest") + suffix);
  // The extra attributes are optional: a missing or mistyped entry is passed over without failing
  // the family.
  if (TsGetTypeID(extra) == kTsTypeIDArray) TsArrayAppendArray(attributes, static_cast<TsArrayRef>(extra));
  // The same selector serves both ends of the child SA.
  TsArrayAppendValue(local, selector);
  TsArrayAppendValue(remote, selector);
  return true;
}

}  // namespace

std::string ipv6NetmaskText(uint32_t prefixLength) {
  in6_addr mask{};
  // Sets one bit at a time from the top of each byte. For length 10, bits 0 to 7 make byte 0 0xff,
  // and bits 8 and 9 make byte 1 0xc0, which prints as "ffc0::". Lengths above 128 give the full
  // mask, because the second test keeps the index inside the 16 bytes.
  for (uint32_t bit = 0; bit < prefixLength && bit < 128; ++bit) mask.s6_addr[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &mask, text, sizeof text);
  return text;
}

std::string techOutgoingInterface(DataContextType transport, TechSettingsInputs& inputs) {
  // Every transport other than kDataContextBB goes out over Wi-Fi.
  return transport == kDataContextBB ? inputs.getInternetInterfaceName() : inputs.getWifiInterfaceName();
}

bool buildTechIkeSettings(TechSettingsInputs& inputs, uint32_t protocolMask, bool handover, TechIkeSettings& out) {
  // 1. A fresh merged set: every change below is made on it alone.
  out.fTechSettings = TsSharedRef<TsDictionaryRef>::adopt(copyTechSettings());
  if (!out.fTechSettings) {
    IKE_LOG("copyTechSettings failed");
    return false;
  }
  // This and the references taken from it below are borrowed from out.fTechSettings, which has to
  // stay in place while they are used.
  TsDictionaryRef settings = out.fTechSettings.get();
  TsMutableDictionaryRef ike = mutableDict(TsDictionaryGetValueForKey(settings, "IKE"));
  if (!ike) {
    IKE_LOG("Failed retrieving IKE key from carrier bundle");
    return false;
  }
  // 2. The default proxy.
  const std::string pcscf = copyPcscfFromPrefs();
  // One default replaces the whole override list. Without a default the list stays as the caller
  // passed it in.
  if (!pcscf.empty()) {
    IKE_LOG("Detected default proxy address in carrier bundle %s", pcscf.c_str());
    out.fPCSCFOverrides = {pcscf};
  }
  // 3. The local identity.
  if (auto local = stringOf(TsDictionaryGetValueForKey(ike, "LocalIdentifier"))) {
    std::string text = *local;
    // Each result gets its own variable so that all four replacements run. Joined by || in one
    // expression, the first hit would skip the rest and leave their tokens in the identity.
    const bool imsi = replaceSubstitutionToken(text, "$imsi", value(inputs.copyImsi()));
    const bool impi = replaceSubstitutionToken(text, "$impi_user", value(inputs.copyImpiUser()));
    const bool mnc = replaceSubstitutionToken(text, "$mnc", value(paddedMnc(inputs)));
    const bool mcc = replaceSubstitutionToken(text, "$mcc", value(inputs.copyImsiMcc()));
    IKE_LOG("replacement result (%d:%d:%d:%d) : %s", imsi, impi, mnc, mcc, text.c_str());
    if (imsi || impi || mnc || mcc) setString(ike, "LocalIdentifier", text);
  }
  // 4. The remote identity.
  if (auto remote = stringOf(TsDictionaryGetValueForKey(ike, "RemoteIdentifier"))) {
    std::string text = *remote;
    if (replaceSubstitutionToken(text, "$apn", value(inputs.copyAPNName()))) setString(ike, "RemoteIdentifier", text);
  }
  // 5. The ePDG: a lab's preference on internal and carrier builds, then its tokens.
  if (_IsInternalOrCarrierBuild()) {
    auto preferred = TsSharedRef<TsTypeRef>::adopt(
        copyPreferenceValue(TSSTR(kDaemonPreferencesDomain), TSSTR("EPDGAddress"), nullptr));
    if (auto address = stringOf(preferred.get()); address && !address->empty()) {
      // The preference is stored in the dictionary because the next block reads RemoteAddress from
      // there. That way "mnc$mnc.mcc$mcc" with 26 and 262 becomes "mnc026.mcc262" whether it came
      // from the settings or from the preference.
      setString(ike, "RemoteAddress", *address);
      IKE_LOG("ePDG address substituted with %s", address->c_str());
    }
  }
  if (auto address = stringOf(TsDictionaryGetValueForKey(ike, "RemoteAddress"))) {
    std::string text = *address;
    const bool mnc = replaceSubstitutionToken(text, "$mnc", value(paddedMnc(inputs)));
    const bool mcc = replaceSubstitutionToken(text, "$mcc", value(inputs.copyImsiMcc()));
    if (mnc || mcc) {
      setString(ike, "RemoteAddress", text);
      IKE_LOG("ePDG address substituted with %s", text.c_str());
    }
  }
  // 6. The collocation's interface.
  if (auto internal = stringOf(TsDictionaryGetValueForKey(ike, "InternalInterface"))) {
    std::string text = *internal;
    if (replaceSubstitutionToken(text, "$pdp", value(inputs.copyCollocationInterfaceName())))
      setString(ike, "InternalInterface", text);
  }
  // 7. The transport and the interface that carries it.
  out.fTransportType = kDataContextTech;
  if (TechSettings::isSupportOverCell() && inputs.hasActiveDataSettings()) {
    // Set for a possible change of transport, whichever transport is chosen below.
    if (inputs.isSwitchOverSupported()) TsDictionarySetValueForKey(ike, "MOBIKESupported", kTsBooleanTrue);
    bool forced = false;
    // The preference counts only when cellular is supported and active data settings exist;
    // otherwise the transport stays kDataContextTech. The call fills forced, but the choice does
    // not depend on it.
    if (inputs.getContextTypePreference(&forced) == kDataContextBB) {
      IKE_LOG("going over Cell Internet!");
      out.fTransportType = kDataContextBB;
    }
  }
  const std::string outgoing = techOutgoingInterface(out.fTransportType, inputs);
  // The name can be empty for either transport, and without an interface the tunnel has nothing to
  // run over, so the build stops here.
  if (outgoing.empty()) {
    IKE_LOG("Cannot find outgoing interface for %s", asString(out.fTransportType));
    return false;
  }
  setString(ike, "OutgoingInterface", outgoing);
  // 8. The child SA and the lists the families go into.
  TsTypeRef childSAs = TsDictionaryGetValueForKey(settings, "ChildSAs");
  if (TsGetTypeID(childSAs) != kTsTypeIDDictionary) {
    IKE_LOG("Failed retrieving ChildSAs key from carrier bundle");
    return false;
  }
  TsMutableDictionaryRef firstChild = mutableDict(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(childSAs), "FirstChild"));
  if (!firstChild) {
    IKE_LOG("Failed retrieving ChildSAs->FirstChild key from carrier bundle");
    return false;
  }
  // The three lists have to exist in the settings as mutable arrays; none is created here. They
  // are looked up before addFamily runs, so a missing one fails the build before any family is
  // merged.
  TsMutableArrayRef attributes = mutableArray(TsDictionaryGetValueForKey(ike, "ConfigurationAttributeRequest"));
  if (!attributes) {
    IKE_LOG("Failed to retrive ConfigurationAttributeRequest key");
    return false;
  }
  TsMutableArrayRef local = mutableArray(TsDictionaryGetValueForKey(firstChild, "TrafficSelectorsLocal"));
  if (!local) {
    IKE_LOG("Failed to retrive TrafficSelectorsLocal key");
    return false;
  }
  TsMutableArrayRef remote = mutableArray(TsDictionaryGetValueForKey(firstChild, "TrafficSelectorsRemote"));
  if (!remote) {
    IKE_LOG("Failed to retrive TrafficSelectorsRemote key");
    return false;
  }
  // 9. Whether the addresses the collocation holds are asked for again.
  const DataMode mode = inputs.getDataMode();
  // Both are needed: the caller must ask for a handover and the settings must allow it from the
  // current data mode. Otherwise addFamily treats the bring-up as an initial one.
  const bool handoverAllowed = handover && TechSettings::allowHandOverFromDataModeList(settings, mode);
  IKE_LOG("handOver:%s, QMI dataMode:%s, HandOverRequestAllowed:%s", handover ? "true" : "false", asString(mode),
          handoverAllowed ? "true" : "false");
  // 10 and 11.
  if ((protocolMask & kDataProtocolFamilyIPv4) &&
      !addFamily(settings, attributes, local, remote, false, handoverAllowed, inputs))
    return false;
  if ((protocolMask & kDataProtocolFamilyIPv6) &&
      !addFamily(settings, attributes, local, remote, true, handoverAllowed, inputs))
    return false;
  // 12.
  if (!TsDictionaryGetValueForKey(ike, "DisableSwitchToNATTPort"))
    TsDictionarySetValueForKey(ike, "DisableSwitchToNATTPort", kTsBooleanTrue);
  // 13.
  out.fIkeData = TsSharedRef<TsDictionaryRef>(ike);
  out.fFirstChildData = TsSharedRef<TsDictionaryRef>(firstChild);
  return true;
}
