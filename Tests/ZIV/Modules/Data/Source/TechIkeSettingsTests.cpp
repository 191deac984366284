// The IKE configuration of one activation from fixture tech settings (a framework bundle's
// "default_tech" under a temporary root, the carrier's set from a carrier bundle that answers
// what the test sets) and scripted context inputs: the dictionaries built, compared whole, and
// each missing piece's failure.
#include "ZIV/Modules/Data/Includes/TechIkeSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"

namespace {

using hvu::ts::TsSharedRef;

// The body goes in as raw XML, so a caller passes complete key and value pairs with any special
// characters already escaped.
std::string plistText(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// The top element of plistText is a dictionary, which is what makes the cast valid for well-formed
// text. Expected values pass through the same property list format as the fixture files, so both
// sides of a comparison hold the same kinds of value.
TsSharedRef<TsDictionaryRef> dict(const std::string& body) {
  const std::string text = plistText(body);
  return TsSharedRef<TsDictionaryRef>::adopt(static_cast<TsDictionaryRef>(
      TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr)));
}

std::string str(const std::string& s) { return "<string>" + s + "</string>"; }
// The second argument is raw XML for further keys beside Name, such as the Address and Netmask
// that a handover adds.
std::string item(const std::string& name, const std::string& more = "") {
  return "<dict><key>Name</key>" + str(name) + more + "</dict>";
}
const std::string kSelector4 =
    "<dict><key>TSProtocol</key><integer>0</integer><key>TSType</key><string>IPv4</string><key>TSStartAddress</key>"
    "<string>0.0.0.0</string></dict>";
// Differs from the IPv4 selector in type and start address, so a comparison shows which family a
// list entry came from and in which order the two were added.
const std::string kSelector6 =
    "<dict><key>TSProtocol</key><integer>0</integer><key>TSType</key><string>IPv6</string><key>TSStartAddress</key>"
    "<string>::</string></dict>";

// Holds the answers a test varies in public fields and fixes the rest. The default subscriber has
// MCC 234 and the two-digit MNC 15, which the built names show padded to 015.
class ScriptedInputs : public TechSettingsInputs {
 public:
  std::optional<std::string> copyImsi() override { return fImsi; }
  std::optional<std::string> copyImsiMcc() override { return fMcc; }
  std::optional<std::string> copyImsiMnc() override { return fMnc; }
  std::optional<std::string> copyImpiUser() override { return std::nullopt; }
  std::optional<std::string> copyAPNName() override { return std::string("ims"); }
  std::optional<std::string> copyCollocationInterfaceName() override { return std::string("pdp_ip1"); }
  bool hasActiveDataSettings() override { return true; }
  bool isSwitchOverSupported() override { return fSwitchOver; }
  DataContextType getContextTypePreference(bool* forced) override {
    *forced = true;
    return fPreferred;
  }
  DataMode getDataMode() override { return kLTE; }
  // A handover asks for these addresses again. The IPv6 prefix length 64 comes back in the built
  // request as the netmask ffff:ffff:ffff:ffff::.
  std::optional<TechAddress> getCollocationAddress(DataProtocolFamily family) override {
    return family == kDataProtocolFamilyIPv4 ? TechAddress{"10.0.0.5", 32} : TechAddress{"2001:db8::5", 64};
  }
  std::string getWifiInterfaceName() override { return fWifi; }
  // Differs from the collocation interface pdp_ip1, so a test can tell which of the two was put
  // into the settings.
  std::string getInternetInterfaceName() override { return "pdp_ip0"; }

  std::optional<std::string> fImsi = "234150999999999";
  std::optional<std::string> fMcc = "234";
  std::optional<std::string> fMnc = "15";
  bool fSwitchOver = false;
  DataContextType fPreferred = kDataContextTech;
  std::string fWifi = "wlan1";
};

class TechIkeSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product configuration is shared by the whole process, so the old value is kept here for
    // TearDown to put back.
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    getProductConfiguration().fIsPhoneClass = true;
    bindCarrierSettings(&fCarrier);
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
    // Tests start as a customer build, on which the preference overrides are ignored; a test that
    // wants them calls build() again.
    build(wdtest::BuildKind::kCustomer);
  }
  void TearDown() override {
    // The binding is a plain pointer to a member of this fixture, so it must be cleared before the
    // fixture is destroyed.
    bindCarrierSettings(nullptr);
    getProductConfiguration().fIsPhoneClass = fWasPhone;
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
  }
  // May be called several times in one test. The old description file goes first, so a change from
  // internal to customer leaves none behind, and the reset at the end makes the next question
  // about the build type look at the new files.
  void build(wdtest::BuildKind kind) {
    std::filesystem::remove(fRoot(quiddle::kDeviceDescriptionFile));  // a customer build has none
    wdtest::setBuildKind(fRoot, kind);
    build_type::testing::reset();
  }
  // "default_tech" of the top-level pieces (key -> value text) and the IKE pieces.
  void writeDefaults() {
    std::string ike;
    for (const auto& [k, v] : fIke) ike += "<key>" + k + "</key>" + v;
    std::string body = fIke.empty() && fIkeText ? "" : "<key>IKE</key><dict>" + ike + "</dict>";
    // A value in fIkeText replaces the whole IKE entry, whatever fIke holds. This is how a test
    // gives IKE a value that is not a dictionary.
    if (fIkeText) body = "<key>IKE</key>" + std::string(fIkeText);
    for (const auto& [k, v] : fTop) body += "<key>" + k + "</key>" + v;
    const std::string folder = fRoot("/System/Library/PrivateFrameworks/Halvessa.framework");
    std::filesystem::create_directories(folder + "/Support");
    // Each stream is a temporary that truncates its file and closes it at the end of the
    // statement, so both files are complete before the settings are read and nothing of an earlier
    // run remains.
    std::ofstream(folder + "/Info.plist") << plistText("<key>TsBundleIdentifier</key><string>com.vorlane.halvessa</string>");
    std::ofstream(folder + "/Support/default_tech.plist") << plistText(body);
  }
  // The dictionary made here is released at the end of the statement. TsRetain adds the reference
  // that the fake carrier settings hold on to.
  void carrier(const std::string& body) { fCarrier.set("TechSettings", TsRetain(dict(body).get())); }
  // Writes the pieces as they stand now, so a test edits fIke and fTop and simply runs again. The
  // log is cleared so that its counts belong to this run alone, but fBuilt is kept, which lets the
  // failure tests check that the previous result survives.
  bool run(uint32_t mask, bool handover) {
    writeDefaults();
    fLog->clear();
    return buildTechIkeSettings(fInputs, mask, handover, fBuilt);
  }
  // The IKE dictionary the defaults give with both families, with `changes` over its pieces.
  std::string expectedIke(std::map<std::string, std::string> changes) const {
    // Compared with the pieces in fIke, the tokens are replaced, the attribute list has grown by
    // the per-family items, and two keys are new: the outgoing interface and the NAT port switch.
    // For example, 0$imsi becomes 0234150999999999 and mnc$mnc becomes mnc015.
    std::map<std::string, std::string> ike = {
        {"LocalIdentifier", str("0234150999999999@nai.epc.mnc015.mcc234.3gppnetwork.org")},
        {"RemoteIdentifier", str("ims")},
        {"RemoteAddress", str("epdg.epc.mnc015.mcc234.pub.3gppnetwork.org")},
        {"InternalInterface", str("pdp_ip1")},
        {"ConfigurationAttributeRequest", "<array>" + item("PCSCFv4") + item("AssignedIPv4Address") +
                                              item("AssignedIPv4DNS") + item("Extra4") + item("AssignedIPv6Address") +
                                              "</array>"},
        {"OutgoingInterface", str("wlan1")},
        {"DisableSwitchToNATTPort", "<true/>"},
    };
    // An empty value takes the key out. Any other value replaces the piece or adds a new one, as
    // MOBIKESupported does in the over-cell test.
    for (auto& [k, v] : changes) {
      if (v.empty()) {
        ike.erase(k);
      } else {
        ike[k] = v;
      }
    }
    std::string body;
    for (const auto& [k, v] : ike) body += "<key>" + k + "</key>" + v;
    return body;
  }
  void expectIke(const std::string& body) {
    // Leaves this helper before a missing dictionary is compared or described; the calling test
    // goes on.
    ASSERT_TRUE(fBuilt.fIkeData);
    // The whole dictionaries are compared, so a key too many fails just as a missing one does.
    EXPECT_TRUE(TsEqual(fBuilt.fIkeData.get(), dict(body).get())) << TsDescription(fBuilt.fIkeData.get());
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeCarrierSettings fCarrier;
  ScriptedInputs fInputs;
  TechIkeSettings fBuilt;
  bool fWasPhone = false;
  const char* fIkeText = nullptr;  // the whole IKE value instead of the pieces
  // These are templates with tokens still in them. The attribute list holds a single item, so
  // whatever follows it in the result was added from the top-level pieces.
  std::map<std::string, std::string> fIke = {
      {"LocalIdentifier", str("0$imsi@nai.epc.mnc$mnc.mcc$mcc.3gppnetwork.org")},
      {"RemoteIdentifier", str("$apn")},
      {"RemoteAddress", str("epdg.epc.mnc$mnc.mcc$mcc.pub.3gppnetwork.org")},
      {"InternalInterface", str("$pdp")},
      {"ConfigurationAttributeRequest", "<array>" + item("PCSCFv4") + "</array>"},
  };
  // Both selector lists of FirstChild start out empty, though they must be present. The selectors
  // and attribute items for each family are separate entries, and the family mask decides which of
  // them are added.
  std::map<std::string, std::string> fTop = {
      {"ChildSAs", "<dict><key>FirstChild</key><dict><key>TrafficSelectorsLocal</key><array/>"
                   "<key>TrafficSelectorsRemote</key><array/></dict></dict>"},
      {"ConfigurationAttributeRequestv4", "<array>" + item("AssignedIPv4Address") + item("AssignedIPv4DNS") + "</array>"},
      {"ExtraConfigurationAttributeRequestv4", "<array>" + item("Extra4") + "</array>"},
      {"ConfigurationAttributeRequestv6", "<array>" + item("AssignedIPv6Address") + "</array>"},
      {"TrafficSelectorsv4", kSelector4},
      {"TrafficSelectorsv6", kSelector6},
  };
};

TEST_F(TechIkeSettingsTest, BothFamiliesGiveTheIPv4ItemsFirstAndEachSelectorListEndsV4ThenV6) {
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, false));
  expectIke(expectedIke({}));
  // The lists were empty in the fixture, so these two entries are exactly what the build added,
  // the same pair on the local and the remote side.
  EXPECT_TRUE(TsEqual(fBuilt.fFirstChildData.get(),
                      dict("<key>TrafficSelectorsLocal</key><array>" + kSelector4 + kSelector6 +
                           "</array><key>TrafficSelectorsRemote</key><array>" + kSelector4 + kSelector6 + "</array>")
                          .get()));
  EXPECT_EQ(fBuilt.fTransportType, kDataContextTech);
  // The figures in brackets tell which tokens were replaced. The table in the next test shows the
  // third falling to 0 when there is no MNC, and all four being 0 for an identity without tokens.
  EXPECT_EQ(fLog->count("replacement result (1:0:1:1) : 0234150999999999@nai.epc.mnc015.mcc234.3gppnetwork.org"), 1u);
  EXPECT_EQ(fLog->count("Initial bringUp IPv4"), 1u);
  EXPECT_EQ(fLog->count("Initial bringUp IPv6"), 1u);
  EXPECT_EQ(fLog->count("handOver:false, QMI dataMode:kLTE, HandOverRequestAllowed:false"), 1u);
  // One family only: its items and selector.
  ASSERT_TRUE(run(kDataProtocolFamilyIPv6, false));
  // PCSCFv4 stays because it belongs to the IKE piece itself and not to a family's list. Extra4
  // goes together with the other IPv4 items.
  expectIke(expectedIke({{"ConfigurationAttributeRequest", "<array>" + item("PCSCFv4") + item("AssignedIPv6Address") + "</array>"}}));
}

TEST_F(TechIkeSettingsTest, TokensIdentitiesAndTheePDGAddress) {
  // A row sets the inputs and lists just the pieces that then differ from the default result,
  // along with a log line that must appear once.
  struct Case {
    const char* name;
    std::optional<std::string> mnc;
    const char* localIdentifier;  // null: the default one
    wdtest::BuildKind build;
    bool epdgPreference;
    std::map<std::string, std::string> changes;
    const char* line;
  };
  // The first row shows that padding depends on length: MNC 150 is used as it is, where 15 becomes
  // 015. In the last row the token has no value and stays in the text as mnc$mnc, and the build
  // still succeeds.
  const Case cases[] = {
      {"a three-digit MNC is used unchanged", std::string("150"), nullptr, wdtest::BuildKind::kCustomer, false,
       {{"LocalIdentifier", str("0234150999999999@nai.epc.mnc150.mcc234.3gppnetwork.org")},
        {"RemoteAddress", str("epdg.epc.mnc150.mcc234.pub.3gppnetwork.org")}},
       "ePDG address substituted with epdg.epc.mnc150.mcc234.pub.3gppnetwork.org"},
      {"an identity without tokens stays", std::string("15"), "user@example.org", wdtest::BuildKind::kCustomer, false,
       {{"LocalIdentifier", str("user@example.org")}}, "replacement result (0:0:0:0) : user@example.org"},
      {"the lab's ePDG on an internal build", std::string("15"), nullptr, wdtest::BuildKind::kInternal, true,
       {{"RemoteAddress", str("192.0.2.9")}}, "ePDG address substituted with 192.0.2.9"},
      {"ignored on a customer build", std::string("15"), nullptr, wdtest::BuildKind::kCustomer, true, {},
       "ePDG address substituted with epdg.epc.mnc015.mcc234.pub.3gppnetwork.org"},
      {"no MNC leaves the token", std::nullopt, nullptr, wdtest::BuildKind::kCustomer, false,
       {{"LocalIdentifier", str("0234150999999999@nai.epc.mnc$mnc.mcc234.3gppnetwork.org")},
        {"RemoteAddress", str("epdg.epc.mnc$mnc.mcc234.pub.3gppnetwork.org")}},
       "replacement result (1:0:0:1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fInputs.fMnc = c.mnc;
    // Every input the table varies is set anew for each row, so a row does not depend on the ones
    // before it.
    fIke["LocalIdentifier"] = str(c.localIdentifier ? c.localIdentifier : "0$imsi@nai.epc.mnc$mnc.mcc$mcc.3gppnetwork.org");
    build(c.build);
    // Comes after the build kind has changed and before the new value is written, so no cached
    // preference from the previous row is used.
    ts::testing::resetPreferencesCache();
    setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("EPDGAddress"),
                       c.epdgPreference ? TSSTR("192.0.2.9") : nullptr);
    ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, false));
    expectIke(expectedIke(c.changes));
    // The count matches parts of a message: the last row gives no more than the beginning of its
    // line.
    EXPECT_EQ(fLog->count(c.line), 1u);
  }
}

TEST_F(TechIkeSettingsTest, ThePcscfPreferenceIsTakenOnInternalBuildsOnly) {
  // Internal comes first on purpose for the check: the customer pass then runs with an address
  // that has already been accepted once.
  for (auto kind : {wdtest::BuildKind::kInternal, wdtest::BuildKind::kCustomer}) {
    build(kind);
    ts::testing::resetPreferencesCache();
    TsPreferencesSetAppValue(TSSTR("pcscf"), TSSTR("10.1.1.1"), TsStringGetConstant(kTelephonyPreferencesDomain));
    ASSERT_TRUE(TsPreferencesAppSynchronize(TsStringGetConstant(kTelephonyPreferencesDomain)));
    // run() does not reset fBuilt, so the address taken in the internal pass would otherwise still
    // be there when the customer pass is checked.
    fBuilt.fPCSCFOverrides.clear();
    ASSERT_TRUE(run(kDataProtocolFamilyIPv4, false));
    const bool internal = kind == wdtest::BuildKind::kInternal;
    EXPECT_EQ(fBuilt.fPCSCFOverrides, internal ? std::vector<std::string>{"10.1.1.1"} : std::vector<std::string>{});
    EXPECT_EQ(fLog->count("Detected default proxy address in carrier bundle 10.1.1.1"), internal ? 1u : 0u);
  }
}

TEST_F(TechIkeSettingsTest, AHandoverFromAnAllowedModeAsksForTheAddressesHeld) {
  // The scripted data mode is kLTE, so this list allows the handover and the UMTS list further
  // down does not.
  fTop["AllowHandOverFromDataModeList"] = "<array>" + str("LTE") + "</array>";
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, true));
  // The address items gain the addresses now held, while the DNS item and Extra4 stay bare. IPv4
  // is asked for by address alone; IPv6 also carries a netmask, made from its prefix length 64.
  expectIke(expectedIke(
      {{"ConfigurationAttributeRequest",
        "<array>" + item("PCSCFv4") + item("AssignedIPv4Address", "<key>Address</key>" + str("10.0.0.5")) +
            item("AssignedIPv4DNS") + item("Extra4") +
            item("AssignedIPv6Address", "<key>Address</key>" + str("2001:db8::5") + "<key>Netmask</key>" +
                                            str("ffff:ffff:ffff:ffff::")) +
            "</array>"}}));
  EXPECT_EQ(fLog->count("HandOverRequestAllowed:true"), 1u);
  fTop["AllowHandOverFromDataModeList"] = "<array>" + str("UMTS") + "</array>";
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, true));
  // A handover from a mode that is not in the list does not fail. It is built as a first bring-up,
  // without the held addresses.
  expectIke(expectedIke({}));
  EXPECT_EQ(fLog->count("Initial bringUp IPv4"), 1u);
}

TEST_F(TechIkeSettingsTest, NATTraversalSwitchDefaultsToTrueAndAGivenValueStays) {
  // The fixture leaves this key out, and the true in the expected dictionary is what the build
  // fills in. A false given in the settings must not be overwritten.
  fIke["DisableSwitchToNATTPort"] = "<false/>";
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, false));
  expectIke(expectedIke({{"DisableSwitchToNATTPort", "<false/>"}}));
}

TEST_F(TechIkeSettingsTest, OverCellTheTunnelMayMoveAndGoesOutOfTheCellularInterface) {
  // The carrier's set holds this one key and the build still succeeds, so its keys are laid over
  // the defaults and do not replace them.
  carrier("<key>SupportOverCell</key><true/>");
  fInputs.fSwitchOver = true;
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, false));
  // The preferred context is still kDataContextTech here, so MOBIKE appears while the outgoing
  // interface remains wlan1. The two depend on different inputs.
  expectIke(expectedIke({{"MOBIKESupported", "<true/>"}}));
  fInputs.fPreferred = kDataContextBB;
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, false));
  // With kDataContextBB preferred and over-cell support on, the tunnel leaves by the Internet
  // interface pdp_ip0, not by the collocation interface pdp_ip1.
  expectIke(expectedIke({{"MOBIKESupported", "<true/>"}, {"OutgoingInterface", str("pdp_ip0")}}));
  EXPECT_EQ(fBuilt.fTransportType, kDataContextBB);
  EXPECT_EQ(fLog->count("going over Cell Internet!"), 1u);
  // Without switch-over support no MOBIKE; without over-cell support the tunnel stays on Wi-Fi.
  fInputs.fSwitchOver = false;
  carrier("<key>SupportOverCell</key><false/>");
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, false));
  // The preferred context is still kDataContextBB, yet the result is the default one with wlan1:
  // the preference counts just when the settings support it.
  expectIke(expectedIke({}));
}

TEST_F(TechIkeSettingsTest, TheWifiInterfaceIsTheTrackedOneAndNoneFails) {
  fInputs.fWifi = "wlp2s0";
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4, false));
  // One key is compared here, because the IPv4-only request differs from the default dictionary in
  // its attribute list as well.
  EXPECT_EQ(std::string(TsStringGetView(static_cast<TsStringRef>(TsDictionaryGetValueForKey(fBuilt.fIkeData.get(),
                                                                                             "OutgoingInterface")))),
            "wlp2s0");
  // An empty name means that no Wi-Fi interface is tracked.
  fInputs.fWifi = "";
  // Holding a reference keeps the old dictionary alive, so the pointer comparison below cannot be
  // met by a new one that happens to reuse its address.
  auto before = fBuilt.fIkeData;
  EXPECT_FALSE(run(kDataProtocolFamilyIPv4, false));
  EXPECT_EQ(fLog->count("Cannot find outgoing interface for kDataContextTech"), 1u);
  EXPECT_EQ(fBuilt.fIkeData.get(), before.get());
}

TEST_F(TechIkeSettingsTest, EachMissingPieceFailsWithItsLineAndLeavesTheLastBuild) {
  // A good build comes first, so that there is a result for the failures to leave alone.
  ASSERT_TRUE(run(kDataProtocolFamilyIPv4v6, false));
  const auto ike = fBuilt.fIkeData;
  const auto child = fBuilt.fFirstChildData;
  struct Case {
    bool top;  // a top-level piece, else an IKE one
    const char* key;
    const char* value;  // "": removed
    const char* line;
  };
  // Pieces are removed, emptied or given the wrong type. TrafficSelectorsv4 as an array fails with
  // the same line as a missing key, so type and presence are tested together. A ChildSAs without
  // FirstChild has a line of its own.
  const Case cases[] = {
      {true, "ChildSAs", "", "Failed retrieving ChildSAs key from carrier bundle"},
      {true, "ChildSAs", "<dict/>", "Failed retrieving ChildSAs->FirstChild key from carrier bundle"},
      {false, "ConfigurationAttributeRequest", "", "Failed to retrive ConfigurationAttributeRequest key"},
      {true, "ChildSAs", "<dict><key>FirstChild</key><dict><key>TrafficSelectorsRemote</key><array/></dict></dict>",
       "Failed to retrive TrafficSelectorsLocal key"},
      {true, "ChildSAs", "<dict><key>FirstChild</key><dict><key>TrafficSelectorsLocal</key><array/></dict></dict>",
       "Failed to retrive TrafficSelectorsRemote key"},
      {true, "ConfigurationAttributeRequestv4", "", "Failed to retrive ConfigurationAttributeRequestv4 key"},
      {true, "TrafficSelectorsv4", "<array/>", "Failed to retrive TrafficSelectorsv4 key"},
      {true, "ConfigurationAttributeRequestv6", "", "Failed to retrive ConfigurationAttributeRequestv6 key"},
      {true, "TrafficSelectorsv6", "", "Failed to retrive TrafficSelectorsv6 key"},
  };
  for (const Case& c : cases) {
    auto& pieces = c.top ? fTop : fIke;
    // Each key in the table exists in the fixture's maps, so this lookup inserts nothing and the
    // saved text is the valid piece.
    const std::string saved = pieces[c.key];
    if (*c.value) {
      pieces[c.key] = c.value;
    } else {
      pieces.erase(c.key);
    }
    EXPECT_FALSE(run(kDataProtocolFamilyIPv4v6, false)) << c.line;
    EXPECT_EQ(fLog->count(c.line), 1u) << c.line;
    // The pointers are compared and not the contents: the object must be the same one, not an
    // equal one built anew. Both results have to survive even when the failure lies in a late
    // piece such as the IPv6 selector, so nothing may be stored until the whole build has
    // succeeded.
    EXPECT_EQ(fBuilt.fIkeData.get(), ike.get()) << c.line;
    EXPECT_EQ(fBuilt.fFirstChildData.get(), child.get()) << c.line;
    // Puts the valid piece back, so that the next row has one fault and not two.
    pieces[c.key] = saved;
  }
  fIkeText = "<string>not a dictionary</string>";
  EXPECT_FALSE(run(kDataProtocolFamilyIPv4v6, false));
  EXPECT_EQ(fLog->count("Failed retrieving IKE key from carrier bundle"), 1u);
  // Makes the defaults valid again, so the failure that follows comes from the carrier's set
  // alone.
  fIkeText = nullptr;
  // Here the defaults hold a dictionary under IKE and the carrier a string. That already fails
  // when the settings are put together, hence a different line from the one above, where the
  // defaults themselves held the wrong type.
  carrier("<key>IKE</key><string>x</string>");
  EXPECT_FALSE(run(kDataProtocolFamilyIPv4v6, false));
  EXPECT_EQ(fLog->count("copyTechSettings failed"), 1u);
  EXPECT_EQ(fBuilt.fIkeData.get(), ike.get());
}

}  // namespace
