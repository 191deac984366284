// The carrier's entitlement configuration over a fake carrier-settings look-up, a relayed bundle
// and device facts under a temporary root; the build-kind rows each in a test of their own.

#include "entitlements/CarrierEntitlementsConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/ModelMask.h"
#include "Source/PreferenceHelpers.h"
#include "Source/SystemVersion.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TsValues.h"
#include "entitlements/EntitlementTypes.h"

namespace {

using namespace entitlements;
using namespace hvu::ts;

// A property list from JSON, owned by the caller.
TsTypeRef plist(const std::string& json) { return vemo::bridge(vemo::fromJson(json)); }

// The relayed carrier bundle: top-level keys as JSON.
class RelayedBundle final : public PhoneServicesInterface {
 public:
  // Raw JSON text by top-level key, parsed afresh on each look-up, so a test can replace an entry
  // between two reads without binding the relay again.
  std::map<std::string, std::string> values;
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
  // Answers a path of exactly one element. A deeper path or a key not in the map gives back the
  // caller's default, which is how a bundle without that key looks to the configuration code.
  vemo::object copyCBValue(const std::vector<std::string>& keyPath, const vemo::object& defaultValue) override {
    if (keyPath.size() != 1 || !values.count(keyPath[0])) return defaultValue;
    return vemo::fromJson(values[keyPath[0]]);
  }
};

// The one domain the fixture's fake look-up answers for; it has to stay the same text as carrier()
// below and as the domain expected for source 1.
constexpr const char* kCarrier = "com.vorlane.carrier";

// Joins the two places a configuration can come from: source 0 is read through the relayed bundle,
// source 1 through the fake carrier look-up. The bindings, the model mask and the cached device
// facts are process-wide, so each test sets them up and takes them down again.
class CarrierEntitlementsConfig : public ::testing::Test {
 protected:
  // Both look-ups are bound before the first read. The empty facts give a device description
  // without an InternalBuild entry, so a test runs as a customer build unless it says otherwise.
  void SetUp() override {
    bindCarrierSettings(&fCarrier);
    PhoneServicesInterface::bind(fRelay);
    facts("");
  }
  // The look-up is bound by plain address and the fake is a member, so the binding has to go
  // before the fixture does. The resets keep this test's facts and preferences from being read by
  // the next one.
  void TearDown() override {
    bindCarrierSettings(nullptr);
    PhoneServicesInterface::bind(nullptr);
    setModelMask(0);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
  }
  // The device's facts (plist entries), read afresh from now on.
  void facts(const std::string& entries) {
    // The new description is written before the caches are dropped; in the other order a read in
    // between could fill them from the old file again.
    wdtest::writeDeviceDescription(fRoot, entries);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
  }
  // Null and "{}" are different states: null empties the fake, so there is no dictionary, while
  // "{}" leaves a dictionary with no keys. The preference fallbacks apply to the first and not to
  // the second.
  void config(const char* json) {
    if (json) {
      fCarrier.set("CarrierEntitlements", plist(json));
    } else {
      fCarrier.clear();
    }
  }
  // The string made from the value is held until the setter has returned and is released when this
  // method ends.
  void devicePreference(const char* key, const char* value) {
    auto text = wdtest::tsString(value);
    setDeviceSpecificPreference(TsStringGetConstant(key), text.get());
  }
  static TsStringRef carrier() { return TSSTR("com.vorlane.carrier"); }

  // Declared first, so the temporary root exists before the other members are built and is
  // destroyed after them.
  wdtest::TempRoot fRoot;
  wdtest::FakeCarrierSettings fCarrier{kCarrier};
  std::shared_ptr<RelayedBundle> fRelay = std::make_shared<RelayedBundle>();
};

// Prints an empty optional as a word, so a row can tell "no value" from a value of 0.
std::string optionalText(const std::optional<long>& v) { return v ? std::to_string(*v) : "absent"; }

// Each row installs one dictionary and reads one accessor as text, which lets numbers, flags and
// strings share a table. Most rows are about a value of the wrong kind or out of range, which must
// give the accessor's default and not a converted value.
TEST_F(CarrierEntitlementsConfig, AccessorsOverTheOwnBundle) {
  struct Case {
    const char* name;
    const char* config;  // "CarrierEntitlements" as JSON; null: no dictionary
    std::function<std::string()> read;
    std::string expected;
  };
  // The bundle counts in hours and the result in minutes: 6 gives 360. Fractions are cut before
  // the multiplication, so 1.5 gives 60, while 0.5 becomes 0 and falls to the default 1440 like
  // other values below 1. 35791394 hours still fit an int as 2147483640; one more would be
  // 2147483700, so the result stays at 2147483647.
  auto period = [] { return std::to_string(getUpdatePeriodMinutes(1, carrier())); };
  // The version must be a string in the bundle: the number 2 is read as if the key were absent and
  // gives "1".
  auto protocol = [] { return getProtocolVersion(1, carrier()); };
  // Shows the return flag, the parsed number and the machine-id rule in one text. The number
  // starts at 0 so that a failed parse has a known value to print; version 2.5 does not carry the
  // machine id and 3 does.
  auto parsed = [] {
    double v = 0;
    bool ok = parseProtocolVersion(1, carrier(), &v);
    return std::string(ok ? "parsed " : "not parsed ") + std::to_string(v) +
           (supportsMachineIdInPnr(1, carrier()) ? " machine id" : "");
  };
  // The number is a bit set with one bit per type. 767 is 0x2FF, bits 0 to 7 and bit 9, yet eight
  // names are expected, so bit 9 prints nothing. -1 sets every bit and yields thirteen names, and
  // a number written as a string yields the empty set.
  auto supported = [] { return toString(getSupportedEntitlements(1, carrier())); };
  // Zero stands for no timeout given; a negative number ends up there too.
  auto timeout = [] { return std::to_string(getRequestTimeout(1, carrier())); };
  // Unlike the timeout, an unusable period is reported as no value at all, which is why this
  // accessor returns an optional.
  auto recheck = [] { return optionalText(getProvisioningRecheckPeriod(1, carrier())); };
  const Case cases[] = {
      {"UpdatePeriod 6", R"({"UpdatePeriod":6})", period, "360"},
      {"UpdatePeriod absent", "{}", period, "1440"},
      {"no dictionary", nullptr, period, "1440"},
      {"UpdatePeriod string", R"({"UpdatePeriod":"6"})", period, "1440"},
      {"UpdatePeriod 0", R"({"UpdatePeriod":0})", period, "1440"},
      {"UpdatePeriod -2", R"({"UpdatePeriod":-2})", period, "1440"},
      {"UpdatePeriod 0.5", R"({"UpdatePeriod":0.5})", period, "1440"},
      {"UpdatePeriod 1.5", R"({"UpdatePeriod":1.5})", period, "60"},
      {"UpdatePeriod at the limit", R"({"UpdatePeriod":35791394})", period, "2147483640"},
      {"UpdatePeriod past the limit", R"({"UpdatePeriod":35791395})", period, "2147483647"},
      {"UpdatePeriod far past the limit", R"({"UpdatePeriod":1000000000000000})", period, "2147483647"},
      {"ProtocolVersion number", R"({"ProtocolVersion":2})", protocol, "1"},
      {"ProtocolVersion absent", "{}", protocol, "1"},
      {"ProtocolVersion 2.5", R"({"ProtocolVersion":"2.5"})", parsed, "parsed 2.500000"},
      {"ProtocolVersion 3", R"({"ProtocolVersion":"3"})", parsed, "parsed 3.000000 machine id"},
      {"ProtocolVersion x", R"({"ProtocolVersion":"x"})", parsed, "not parsed 0.000000"},
      {"SupportedEntitlements 0x2FF", R"({"SupportedEntitlements":767})", supported,
       "[Phone Number, SubscriptionAndUsageStatus, VistacallOverCellular, Tethering, Update Push Token, "
       "Perform Auth-Only, Agent, VoWiFi, ]"},
      {"SupportedEntitlements high bits", R"({"SupportedEntitlements":-1})", supported,
       "[Phone Number, SubscriptionAndUsageStatus, VistacallOverCellular, Tethering, Update Push Token, "
       "Perform Auth-Only, Agent, VoWiFi, Keswold, Service1, Service2, UnsupportedService, UnsupportedAction, ]"},
      {"SupportedEntitlements string", R"({"SupportedEntitlements":"255"})", supported, "[]"},
      {"Timeout 30", R"({"Timeout":30})", timeout, "30"},
      {"Timeout absent", "{}", timeout, "0"},
      {"Timeout negative", R"({"Timeout":-5})", timeout, "0"},
      {"ProvisioningRecheckPeriod 15", R"({"ProvisioningRecheckPeriod":15})", recheck, "15"},
      {"ProvisioningRecheckPeriod string", R"({"ProvisioningRecheckPeriod":"15"})", recheck, "absent"},
      {"ServerAddress", R"({"ServerAddress":"https://s.example/e"})", [] { return getServerAddress(1, carrier()); },
       "https://s.example/e"},
      {"ServerAddress of a plain http bundle is the bundle's", R"({"ServerAddress":"http://s.example/e"})",
       [] { return getServerAddress(1, carrier()); }, "http://s.example/e"},
      {"ServerAddress number", R"({"ServerAddress":5})", [] { return getServerAddress(1, carrier()); }, ""},
      {"ServerAddress other domain", R"({"ServerAddress":"https://s.example/e"})",
       [] { return getServerAddress(1, TSSTR("com.vorlane.carrier_2")); }, ""},
      {"BindingInterface", R"({"BindingInterface":"en0"})", [] { return getBindingInterface(1, carrier()); }, "en0"},
      {"EnableDeviceAccountIdentifier", R"({"EnableDeviceAccountIdentifier":true})",
       [] { return std::to_string(isDeviceAccountIdentifierEnabled(1, carrier())); }, "1"},
      {"EnableDeviceAccountIdentifier string", R"({"EnableDeviceAccountIdentifier":"true"})",
       [] { return std::to_string(isDeviceAccountIdentifierEnabled(1, carrier())); }, "0"},
      {"Authentication", R"({"Authentication":{"Type":1,"Username":"$IMSI"}})",
       [] {
         // The accessor hands over a reference the caller must release; adopting it does that when
         // the lambda returns. The count of 2 is for the keys Type and Username.
         auto a = TsDictionarySharedRef::adopt(copyAuthenticationSettings(1, carrier()));
         return std::to_string(TsDictionaryGetCount(a.get()));
       },
       "2"},
      {"Authentication not a dictionary", R"({"Authentication":"EAP-AKA"})",
       [] { return std::to_string(copyAuthenticationSettings(1, carrier()) == nullptr); }, "1"},
      {"Authentication of source 2", R"({"Authentication":{"Type":1}})",
       [] { return std::to_string(copyAuthenticationSettings(2, carrier()) == nullptr); }, "1"},
  };
  // The dictionary is replaced before each read and nothing is reset in between, so the rows also
  // show that accessors look at the bundle on each call and keep no earlier answer.
  for (const Case& c : cases) {
    config(c.config);
    EXPECT_EQ(c.read(), c.expected) << c.name;
  }
}

// Covers the ways a client's key list becomes a type set, the domain of each source, and the push
// settings, where each topic has its own rule for which kinds of value it accepts.
TEST_F(CarrierEntitlementsConfig, ClientKeysDomainsAndPush) {
  config(R"({"SupportedEntitlements":132})");  // types 2 and 7
  // A null key list means the whole supported set: 132 is 4 + 128, bits 2 and 7. An empty list,
  // tested below, means nothing at all, so the two must not be treated alike.
  EXPECT_EQ(toString(getEntitlementsFromClientKeys(1, nullptr)), "[VistacallOverCellular, VoWiFi, ]");
  EXPECT_EQ(toString(getEntitlementsFromClientKeys(0, nullptr)), "[]") << "a relayed source has no supported set";
  auto empty = TsArraySharedRef::adopt(TsArrayCreate(nullptr, 0));
  EXPECT_EQ(toString(getEntitlementsFromClientKeys(1, empty.get())), "[]");
  // One known key, one number and one unknown string: the last two are skipped without spoiling
  // the first.
  auto mixed = adoptCast<TsArrayRef>(plist(R"(["kHvCarrierEntitlementKeyVoWiFi", 5, "x"])"));
  EXPECT_EQ(toString(getEntitlementsFromClientKeys(1, mixed.get())), "[VoWiFi, ]");

  EXPECT_EQ(TsStringGetView(getCarrierBundleDomain(1)), "com.vorlane.carrier");
  EXPECT_EQ(TsStringGetView(getCarrierBundleDomain(2)), "com.vorlane.carrier_2");
  // A source without a bundle of its own gives null, so callers have to check before using the
  // domain.
  EXPECT_EQ(getCarrierBundleDomain(3), nullptr);

  // One good topic beside three values of unexpected kinds: a number, an array and the string
  // "true".
  fCarrier.set("PushSettings",
               plist(R"({"Topic":"t","VoWiFiTopic":7,"VVMTopic":["v"],"UseDevelopmentEnvironment":"true"})"));
  auto topic = TsStringSharedRef::adopt(copyPushTopic(1));
  ASSERT_TRUE(topic);
  EXPECT_EQ(TsStringGetView(topic.get()), "t");
  EXPECT_EQ(copyVoWiFiPushTopic(1), nullptr) << "a number is no topic";
  // This topic is handed on as whatever the bundle holds, hence the general reference type; here
  // it is an array.
  auto vvm = TsTypeSharedRef::adopt(copyVVMPushTopic(1));
  EXPECT_EQ(wdtest::tsTexts(vvm.get()), std::vector<std::string>{"v"}) << "whatever its kind";
  EXPECT_FALSE(useDevelopmentPushEnvironment(1)) << "only the boolean true";
  fCarrier.set("PushSettings", plist(R"({"UseDevelopmentEnvironment":true})"));
  EXPECT_TRUE(useDevelopmentPushEnvironment(1));
  // The fake is still bound and still holds push settings, so the null comes from the source
  // number alone.
  EXPECT_EQ(copyPushSettings(2), nullptr);

  // Source 1's push settings come from the first bundle whatever domain its caller serves.
  wdtest::FakeCarrierSettings second("com.vorlane.carrier_2");
  // This fake answers for the second domain only. A push topic found through it for source 1 would
  // mean that the caller's domain was used for the push look-up.
  second.set("PushSettings", plist(R"({"Topic":"second"})"));
  second.set("CarrierEntitlements", plist(R"({"ServerAddress":"https://second.example/e"})"));
  bindCarrierSettings(&second);
  EXPECT_EQ(getServerAddress(1, TSSTR("com.vorlane.carrier_2")), "https://second.example/e");
  EXPECT_EQ(copyPushTopic(1), nullptr) << "\"com.vorlane.carrier\" is asked, not the caller's domain";
  // The fake is a local bound by address, so the fixture's own has to be bound again before this
  // one goes out of scope.
  bindCarrierSettings(&fCarrier);
}

// The flag's accessor takes neither source nor domain. It is false while the bound fake serves the
// carrier domain and true once one serving the data domain is bound, which fixes the domain it
// asks for.
TEST_F(CarrierEntitlementsConfig, IccidFlagReadsTheDataSimBundle) {
  wdtest::FakeCarrierSettings data("com.vorlane.carrier.data");
  data.set("CarrierEntitlements", plist(R"({"SendIccidInRequest":true})"));
  EXPECT_FALSE(shouldSendIccidInRequest());
  bindCarrierSettings(&data);
  EXPECT_TRUE(shouldSendIccidInRequest());
  bindCarrierSettings(&fCarrier);
}

// The relayed bundle holds usable values for everything that is asked, so the nulls and empty sets
// below come from rules about source 0 and not from absent data.
TEST_F(CarrierEntitlementsConfig, RelayedSourceHasNoAuthenticationOrSupportedSet) {
  fRelay->values["CarrierEntitlements"] =
      R"({"Authentication":{"Type":1},"SupportedEntitlements":255,"ServerAddress":"https://r.example/e",)"
      R"("UpdatePeriod":2})";
  fRelay->values["PushSettings"] = R"({"Topic":"relayed"})";
  // The own bundle gets a different address, so mixing up the two sources would show in the text.
  config(R"({"ServerAddress":"https://own.example/e"})");
  EXPECT_EQ(copyAuthenticationSettings(0, nullptr), nullptr);
  EXPECT_EQ(toString(getSupportedEntitlements(0, nullptr)), "[]");
  EXPECT_EQ(getServerAddress(0, carrier()), "https://r.example/e") << "the domain is ignored";
  // The relayed period is in hours as well: 2 gives 120 minutes.
  EXPECT_EQ(getUpdatePeriodMinutes(0, nullptr), 120);
  auto topic = TsStringSharedRef::adopt(copyPushTopic(0));
  ASSERT_TRUE(topic);
  EXPECT_EQ(TsStringGetView(topic.get()), "relayed");
  EXPECT_EQ(getServerAddress(1, carrier()), "https://own.example/e");
  EXPECT_EQ(getServerAddress(2, carrier()), "") << "no other source";
  // The key is there but holds an array, and the configuration is null just as without the key.
  fRelay->values["CarrierEntitlements"] = R"(["not", "a", "dictionary"])";
  EXPECT_EQ(copyCarrierEntitlementsConfig(0, nullptr), nullptr);
}

// Restriction needs two things: source 1 and bit 0x1000 in the model mask. Source 0 stays
// unrestricted with either mask.
TEST_F(CarrierEntitlementsConfig, NetworkPathFollowsTheModelMask) {
  EXPECT_TRUE(isUnrestrictedNetworkPath(0));
  EXPECT_TRUE(isUnrestrictedNetworkPath(1)) << "this build's devices lack bit 0x1000";
  EXPECT_TRUE(isEntitlementTrafficAllowedOnInternet(1, carrier()));
  setModelMask(0x1000);
  EXPECT_TRUE(isUnrestrictedNetworkPath(0));
  EXPECT_FALSE(isUnrestrictedNetworkPath(1));
  struct Case {
    // 32768 is bit 15 by itself and 32767 is the fifteen bits below it, so the two rows together
    // show that bit 15 alone decides. The quoted number is a string and counts as no mask.
    const char* mask;  // JSON; null: absent
    bool allowed;
  } cases[] = {{"32768", true}, {"32767", false}, {"\"32768\"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    // Emptied on each round so that the row without a mask does not see the one set before it.
    fCarrier.clear();
    if (c.mask) fCarrier.set("AllowedServicesTypeMaskOnInternet", plist(c.mask));
    EXPECT_EQ(isEntitlementTrafficAllowedOnInternet(1, carrier()), c.allowed) << (c.mask ? c.mask : "absent");
    // Asked again for each mask: the own bundle's mask has no say over the relayed source.
    EXPECT_TRUE(isEntitlementTrafficAllowedOnInternet(0, carrier()));
  }
}

// The template's placeholders are filled from three places: the protocol version in the bundle,
// the device facts, and the system version file under the temporary root.
TEST_F(CarrierEntitlementsConfig, UserAgentTemplate) {
  std::filesystem::create_directories(std::filesystem::path(fRoot(kSystemVersionFile)).parent_path());
  wdtest::writeFile(fRoot(kSystemVersionFile),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>ProductVersion</key>"
                    "<string>17.2</string></dict></plist>\n");
  // The template is passed as raw JSON, quotes included, so a caller can also put a number there.
  // The facts are rewritten on each call because the product name changes from row to row.
  auto agent = [&](const char* templ, const char* protocol, const char* product) {
    std::string json = std::string(R"({"UserAgent":)") + templ;
    if (protocol) json += std::string(R"(,"ProtocolVersion":")") + protocol + "\"";
    config((json + "}").c_str());
    facts(std::string("<key>ProductType</key><string>") + product +
          "</string><key>BuildVersion</key><string>21S100</string>");
    return getUserAgent(1, carrier());
  };
  const char* full = R"j("E/$version ($device; $ParvaneVersion; $build)")j";
  EXPECT_EQ(agent(full, "2", "Handrel14,2"), "E/2.0 (Handrel; 17.2; 21S100)");
  // A version of 0, one that is no number and an absent one all print as 1.0.
  EXPECT_EQ(agent(full, "0", "Handrel14,2"), "E/1.0 (Handrel; 17.2; 21S100)");
  EXPECT_EQ(agent(full, "x", "Handrel14,2"), "E/1.0 (Handrel; 17.2; 21S100)");
  EXPECT_EQ(agent(full, nullptr, "Handrel14,2"), "E/1.0 (Handrel; 17.2; 21S100)");
  // One decimal is printed, so 2.25 becomes 2.2. The device name is the product type without its
  // numbers, except for this product, which has a name of its own.
  EXPECT_EQ(agent(full, "2.25", "x86_64"), "E/2.2 (Sarnos; 17.2; 21S100)");
  // A product that is not among the known families leaves the device name empty; the rest of the
  // template is still filled.
  EXPECT_EQ(agent(full, "3", "Wristlet4,2"), "E/3.0 (; 17.2; 21S100)");
  EXPECT_EQ(agent(full, "3", "Tablor7,1"), "E/3.0 (Tablor; 17.2; 21S100)");
  // A placeholder is replaced once, so its second occurrence stays as written.
  EXPECT_EQ(agent(R"("$device $device")", "1", "Musel2,1"), "Musel $device");
  EXPECT_EQ(agent(R"("plain")", "1", "Musel2,1"), "plain");
  EXPECT_EQ(agent("5", "1", "Handrel14,2"), "") << "no template";
  config("{}");
  EXPECT_EQ(getUserAgent(1, carrier()), "");
  // Without the version file there is nothing to put in, and the placeholder itself stays in the
  // text instead of an empty string.
  std::filesystem::remove(fRoot(kSystemVersionFile));
  EXPECT_EQ(agent(full, "2", "Handrel14,2"), "E/2.0 (Handrel; $ParvaneVersion; 21S100)");
}

// ---- The fallbacks of a device without the dictionary, and the management override: build
// kinds, each its own test.

TEST_F(CarrierEntitlementsConfig, CustomerBuildIgnoresTheDevicePreferences) {
  devicePreference("kEntitlementsServerAddress", "https://e.example/x");
  devicePreference("kTestUseLoopback", "lo");
  // The preferences could only count where there is no dictionary, so it has to be absent for this
  // test to say anything about the build kind.
  config(nullptr);
  EXPECT_EQ(getServerAddress(1, carrier()), "");
  EXPECT_EQ(getBindingInterface(1, carrier()), "");
  EXPECT_EQ(getServerAddress(0, carrier()), "");
}

TEST_F(CarrierEntitlementsConfig, InternalBuildTakesAnHttpsServerPreference) {
  // The entry is what makes this an internal build; the two tests around it differ from the
  // customer ones by this fact.
  facts("<key>InternalBuild</key><true/>");
  devicePreference("kTestUseLoopback", "lo");
  config(nullptr);
  struct Case {
    const char* preference;
    // The scheme is compared without regard to case and the address is returned as it was written.
    // Plain http, an address without a scheme and a scheme with nothing after it give an empty
    // string.
    const char* expected;
  } cases[] = {{"https://e.example/x", "https://e.example/x"},
               {"HTTPS://e.example/x", "HTTPS://e.example/x"},
               {"http://e.example/x", ""},
               {"e.example/x", ""},
               {"https://", ""}};
  for (const Case& c : cases) {
    devicePreference("kEntitlementsServerAddress", c.preference);
    EXPECT_EQ(getServerAddress(1, carrier()), c.expected) << c.preference;
  }
  EXPECT_EQ(getBindingInterface(1, carrier()), "lo");
  // With the dictionary, its own values only, even when empty.
  devicePreference("kEntitlementsServerAddress", "https://e.example/x");
  // An empty dictionary is enough to switch the fallback off, although both preferences are still
  // set.
  config("{}");
  EXPECT_EQ(getServerAddress(1, carrier()), "");
  EXPECT_EQ(getBindingInterface(1, carrier()), "");
}

// The override acts as if the own bundle had no dictionary. The bundle, the preference and the
// relay each hold a different address, so the text returned tells which one was used.
TEST_F(CarrierEntitlementsConfig, DisallowedOnAnInternalBuildHidesTheOwnBundleOnly) {
  facts("<key>InternalBuild</key><true/>");
  setDeviceSpecificPreference(TSSTR("DisallowCarrierEntitlements"), kTsBooleanTrue);
  devicePreference("kEntitlementsServerAddress", "https://e.example/x");
  config(R"({"ServerAddress":"https://own.example/e","UpdatePeriod":2,"SupportedEntitlements":4})");
  fRelay->values["CarrierEntitlements"] = R"({"ServerAddress":"https://r.example/e"})";
  EXPECT_EQ(copyCarrierEntitlementsConfig(1, carrier()), nullptr);
  EXPECT_EQ(getServerAddress(1, carrier()), "https://e.example/x") << "as if there were no dictionary";
  // The bundle says 2 hours, which would be 120; 1440 shows that the default was taken instead.
  EXPECT_EQ(getUpdatePeriodMinutes(1, carrier()), 1440);
  EXPECT_EQ(toString(getSupportedEntitlements(1, carrier())), "[]");
  EXPECT_EQ(getServerAddress(0, carrier()), "https://r.example/e");
}

TEST_F(CarrierEntitlementsConfig, DisallowedOnACustomerBuildChangesNothing) {
  // The same preference as in the test before, but without the InternalBuild fact, so the bundle's
  // address stays in force.
  setDeviceSpecificPreference(TSSTR("DisallowCarrierEntitlements"), kTsBooleanTrue);
  config(R"({"ServerAddress":"https://own.example/e"})");
  EXPECT_EQ(getServerAddress(1, carrier()), "https://own.example/e");
}

}  // namespace
