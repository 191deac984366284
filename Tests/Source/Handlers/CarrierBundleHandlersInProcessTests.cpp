// The carrier-bundle requests called in-process through a fake registry, with the model mask set
// as each case needs, the data-settings stand-ins recording, the relay stand-in holding relayed
// values and the preferences and carrier settings under a temporary root.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/CarrierBundleFeatures.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/DeviceManagement/DMDataStandIns.h"
#include "Source/Handlers/CarrierBundleHandlers.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDeviceDomain = "com.vorlane.wendmire.device_specific_nobackup";
constexpr const char* kNotFoundLine = "3GPP dictionary was not found in the provided Attach APN dictionary: ";

vemo::dict request(const std::string& json) { return vemo::dict(vemo::fromJson(json)); }
std::string json(const vemo::object& d) { return d.isNull() ? "none" : vemo::toJson(d); }
std::string json(TsTypeRef value) { return value ? vemo::toJson(hvu::ts_to_vemo(value)) : "none"; }
hvu::ts::TsDictionarySharedRef tsDictionary(const std::string& text) {
  return hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(text)));
}

void writePlist(const std::string& path, const std::string& dictBody) {
  fs::create_directories(fs::path(path).parent_path());
  wdtest::writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody +
                              "</dict></plist>\n");
}

class CarrierBundleInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    dm::data::testing::clear();
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    fRelay = std::make_shared<PhoneServicesStandIn>();
    PhoneServicesInterface::bind(fRelay);
    installCarrierBundleHandlers(fRegistry);
  }
  void TearDown() override {
    PhoneServicesInterface::bind(nullptr);
    dm::data::testing::clear();
    setModelMask(0);
    ts::testing::resetPreferencesCache();
  }
  // {"kRequest": name, ...} through the registry: the reply's JSON, or "(plain)" for a plain one.
  std::string call(const std::string& text) {
    vemo::dict r = request(text);
    const std::string name = r.getString("kRequest");
    if (fRegistry.send(name, r)) return "(plain)";
    return json(fRegistry.call(name, r));
  }
  std::string storedOverride() {
    auto value = hvu::ts::TsTypeSharedRef::adopt(TsPreferencesCopyValue(
        TSSTR("VersionsURL"), TSSTR(kDeviceDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
    return json(value.get());
  }

  wdtest::TempRoot fRoot;
  std::shared_ptr<PhoneServicesStandIn> fRelay;
  wdtest::FakeRequestHandlerRegistry fRegistry;
  wdtest::ScopedLogCapture fLog;
};

TEST_F(CarrierBundleInProcess, RegistersItsNineRequestsInOrder) {
  const std::vector<wdtest::FakeRequestHandlerRegistry::Expected> expected = {
      {"kCarrierBundleTriggerResetCarrierBundle", false, kPermissionSpi},
      {"kCarrierBundleTriggerGetUpdatedCarrierBundle", false, kPermissionSpi},
      {"kCarrierBundleSetOTAServerOverrideUrl", false, kPermissionSpi},
      {"kCarrierBundleGetOTAServerOverrideUrl", true, kPermissionSpi},
      {"kCarrierBundleModifyAttachAPNSettings", false, kPermissionSpi},
      {"kCarrierBundleGetAttachAPNSettings", true, kPermissionSpi},
      {"kCarrierBundleAttachAPNSettingAllowed", true, kPermissionSpi},
      {"kCarrierBundleCopyFeatures", true, kPermissionSpi},
      {"kVoiceCarrierBundleValueGet", true, kPermissionSpi},
  };
  EXPECT_EQ(fRegistry.expectInOrder(expected), 4u);  // and 5 with a reply
}

// Either update bit alone opens the override requests; without one the get stays empty and a
// set changes nothing, whatever is stored.
TEST_F(CarrierBundleInProcess, TheVersionsOverrideIsSetClearedAndReadBehindEitherUpdateBit) {
  const std::string builtIn = R"({"kCarrierBundleOTAServerOverrideUrl":")" + std::string(kBuiltInBundleVersionsUrl) + R"("})";
  for (uint32_t mask : {0x8000u, 0x100000u}) {
    SCOPED_TRACE(mask);
    setModelMask(mask);
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleSetOTAServerOverrideUrl","kCarrierBundleOTAServerOverrideUrl":"https://bundles.test/v.xml"})"),
              "(plain)");
    EXPECT_EQ(storedOverride(), R"("https://bundles.test/v.xml")");
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleGetOTAServerOverrideUrl"})"),
              R"({"kCarrierBundleOTAServerOverrideUrl":"https://bundles.test/v.xml"})");
    // A value that is not a string clears it, as no value does; the built-in address remains.
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleSetOTAServerOverrideUrl","kCarrierBundleOTAServerOverrideUrl":7})"), "(plain)");
    EXPECT_EQ(storedOverride(), "none");
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleGetOTAServerOverrideUrl"})"), builtIn);
    call(R"({"kRequest":"kCarrierBundleSetOTAServerOverrideUrl","kCarrierBundleOTAServerOverrideUrl":"https://x.test/"})");
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleSetOTAServerOverrideUrl"})"), "(plain)");
    EXPECT_EQ(storedOverride(), "none");
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleGetOTAServerOverrideUrl"})"), builtIn);
    // The trigger requests return at once under the gate too.
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleTriggerGetUpdatedCarrierBundle"})"), "(plain)");
  }
  CarrierBundleInterface::setOTAServerOverrideUrl(std::string("https://stored.test/"));
  // Every other bit of the mask, and none: the gate needs one of the two.
  for (uint32_t mask : {0u, kModelMaskBits & ~0x108000u}) {
    SCOPED_TRACE(mask);
    setModelMask(mask);
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleGetOTAServerOverrideUrl"})"), "{}");
    call(R"({"kRequest":"kCarrierBundleSetOTAServerOverrideUrl","kCarrierBundleOTAServerOverrideUrl":"https://other.test/"})");
    call(R"({"kRequest":"kCarrierBundleSetOTAServerOverrideUrl"})");
    EXPECT_EQ(storedOverride(), R"("https://stored.test/")");
  }
}

TEST_F(CarrierBundleInProcess, OnlyThe3GPPDictionaryBecomesTheAttachAPNAndNothingElseIsLogged) {
  const struct {
    const char* arguments;  // what follows "kRequest"
    const char* passed;     // the settings handed on, as JSON ("none": null)
    const char* line;       // the end of the "not found" line, or null for no line
  } cases[] = {
      {R"(,"kCarrierBundleAttachAPNSettings":{"3GPP":{"apn":"a","username":"u"},"other":1})",
       R"({"AttachAPN":{"3GPP":{"apn":"a","username":"u"}}})", nullptr},
      {R"(,"kCarrierBundleAttachAPNSettings":{"other":1})", "none", R"({"other": 1})"},
      {R"(,"kCarrierBundleAttachAPNSettings":{"3GPP":"apn"})", "none", R"({"3GPP": "apn"})"},
      {R"(,"kCarrierBundleAttachAPNSettings":{"other":{"apn":"a","password":"pw1"}})", "none",
       R"({"other": {"apn": "a", "password": "<redacted>"}})"},
      {R"(,"kCarrierBundleAttachAPNSettings":"3GPP")", "none", nullptr},
      {"", "none", nullptr},
  };
  setModelMask(0x4000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    dm::data::testing::clear();
    const size_t before = fLog->count(kNotFoundLine);
    EXPECT_EQ(call(std::string(R"({"kRequest":"kCarrierBundleModifyAttachAPNSettings")") + c.arguments + "}"), "(plain)");
    EXPECT_EQ(dm::data::testing::calls().size(), 1u);
    EXPECT_EQ(json(dm::data::testing::lastAttachAPNSettings().get()), c.passed);
    if (c.line) {
      EXPECT_EQ(fLog->textsOf("cb").back(), kNotFoundLine + std::string(c.line));
    } else {
      EXPECT_EQ(fLog->count(kNotFoundLine), before);
    }
  }
  for (const std::string& line : fLog->texts()) EXPECT_EQ(line.find("pw1"), std::string::npos) << line;
  // Without the settings bit nothing is handed on.
  setModelMask(kModelMaskBits & ~0x4000u);
  dm::data::testing::clear();
  call(R"({"kRequest":"kCarrierBundleModifyAttachAPNSettings","kCarrierBundleAttachAPNSettings":{"3GPP":{}}})");
  EXPECT_TRUE(dm::data::testing::calls().empty());
}

TEST_F(CarrierBundleInProcess, TheStoredAttachAPNIsAnsweredAsItsDictionaryOrNull) {
  const struct {
    const char* stored;  // JSON, or null for nothing stored
    const char* reply;
  } cases[] = {
      {R"({"AttachAPN":{"3GPP":{"apn":"a"}},"Other":1})", R"({"kCarrierBundleAttachAPNSettings":{"3GPP":{"apn":"a"}}})"},
      {R"({"AttachAPN":"a"})", R"({"kCarrierBundleAttachAPNSettings":null})"},
      {R"({})", R"({"kCarrierBundleAttachAPNSettings":null})"},
      {nullptr, "{}"},
  };
  setModelMask(0x4000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "nothing");
    dm::data::testing::setStoredAttachAPNSettings(c.stored ? tsDictionary(c.stored).get() : nullptr);
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleGetAttachAPNSettings"})"), c.reply);
  }
  dm::data::testing::setStoredAttachAPNSettings(tsDictionary(cases[0].stored).get());
  setModelMask(0);
  EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleGetAttachAPNSettings"})"), "{}");
}

TEST_F(CarrierBundleInProcess, AnAttachAPNMaySetOnlyInModesThreeAndFour) {
  setModelMask(0x4000);
  for (uint64_t mode = 0; mode <= 6; ++mode) {
    dm::data::testing::setAttachAPNMode(mode);
    const bool allowed = mode == 3 || mode == 4;
    EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleAttachAPNSettingAllowed"})"),
              std::string(R"({"kAttachAPNSettingAllowed":)") + (allowed ? "true" : "false") + "}")
        << mode;
  }
  dm::data::testing::setAttachAPNMode(3);
  setModelMask(0);
  EXPECT_EQ(call(R"({"kRequest":"kCarrierBundleAttachAPNSettingAllowed"})"), "{}");
}

TEST_F(CarrierBundleInProcess, TheWearableReadsTheRelayedValueAtTheKeyPath) {
  ASSERT_FALSE(getProductConfiguration().fUsesOwnCarrierBundle);
  fRelay->setCBValue({"a", "", "b"}, vemo::makeString("found"));
  fRelay->setCBValue({}, vemo::makeInt64(9));
  const struct {
    const char* arguments;
    const char* reply;
    std::vector<std::string> relayCalls;
  } cases[] = {
      {R"(,"kVoiceCarrierBundleKeyHierarchy":["a",1,"b"])", R"({"kVoiceCarrierBundleValue":"found"})", {"copyCBValue 1 a//b"}},
      {R"(,"kVoiceCarrierBundleKeyHierarchy":["a","b"])", "{}", {"copyCBValue 1 a/b"}},
      // Not an array: the empty path.
      {R"(,"kVoiceCarrierBundleKeyHierarchy":"a")", R"({"kVoiceCarrierBundleValue":9})", {"copyCBValue 1 "}},
      {"", "{}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    fRelay->clearCalls();
    EXPECT_EQ(call(std::string(R"({"kRequest":"kVoiceCarrierBundleValueGet")") + c.arguments + "}"), c.reply);
    EXPECT_EQ(fRelay->calls(), c.relayCalls);
  }
}

TEST_F(CarrierBundleInProcess, DeviceKindsWithTheirOwnBundleReadCarrierSettings) {
  // The carrier domain in the mobile user's store, the default bundle behind it.
  writePlist(fRoot("/var/mobile/Library/Preferences/com.vorlane.carrier.plist"),
             "<key>a</key><dict><key>b</key><string>carrier</string></dict>");
  writePlist(fRoot("/var/mobile/Library/Preferences/com.vorlane.carrier.default.plist"),
             "<key>d</key><dict><key>e</key><integer>5</integer></dict>");
  // Written behind the preferences' back: a read before them (the set-up's cell profile, where the
  // data platform is linked) is not kept.
  ts::testing::resetPreferencesCache();
  fRelay->setCBValue({"a", "b"}, vemo::makeString("relayed"));
  const struct {
    uint32_t kind;
    const char* ab;  // the reply for ["a", "b"]
  } kinds[] = {
      {39, R"({"kVoiceCarrierBundleValue":"carrier"})"},
      {10, R"({"kVoiceCarrierBundleValue":"carrier"})"},
      {kDeviceKindHub, R"({"kVoiceCarrierBundleValue":"carrier"})"},
      {kDeviceKindWearable, R"({"kVoiceCarrierBundleValue":"relayed"})"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    getProductConfiguration().configureForDevice(k.kind, "M", "P");
    fRelay->clearCalls();
    EXPECT_EQ(call(R"({"kRequest":"kVoiceCarrierBundleValueGet","kVoiceCarrierBundleKeyHierarchy":["a","b"]})"), k.ab);
    if (k.kind == kDeviceKindWearable) continue;
    EXPECT_EQ(call(R"({"kRequest":"kVoiceCarrierBundleValueGet","kVoiceCarrierBundleKeyHierarchy":["d","e"]})"),
              R"({"kVoiceCarrierBundleValue":5})");
    EXPECT_EQ(call(R"({"kRequest":"kVoiceCarrierBundleValueGet","kVoiceCarrierBundleKeyHierarchy":["a","x"]})"), "{}");
    EXPECT_EQ(call(R"({"kRequest":"kVoiceCarrierBundleValueGet"})"), "{}");
    EXPECT_TRUE(fRelay->calls().empty());
  }
}

// The feature dictionary needs an internal or carrier build, both mask bits and the file in the
// linked bundle. The build type is read once per process, so each case runs in a child of its own
// and answers the number of its failures.
struct FeaturesCase {
  const char* name;
  wdtest::BuildKind build;
  uint32_t mask;
  bool linked;  // a linked carrier bundle
  bool file;    // "com.vorlane.tems.plist" in it
  const char* reply;
};

int checkFeatures(const FeaturesCase& c) {
  wdtest::TempRoot root;
  wdtest::setBuildKind(root, c.build);
  const std::string bundle = "/var/mobile/Library/Carrier Bundles/Test.bundle";
  fs::create_directories(root(bundle));
  if (c.file) writePlist(root(bundle + "/com.vorlane.tems.plist"), "");
  CarrierBundleInterface::setCarrierBundlePathForTesting(c.linked ? bundle : "");
  setModelMask(c.mask);
  wdtest::FakeRequestHandlerRegistry registry;
  installCarrierBundleHandlers(registry);
  const std::string reply =
      json(registry.call("kCarrierBundleCopyFeatures", request(R"({"kRequest":"kCarrierBundleCopyFeatures"})")));
  if (reply == c.reply) return 0;
  std::fprintf(stderr, "replied %s\n", reply.c_str());
  return 1;
}

TEST(CarrierBundleFeatures, NeedAnInternalOrCarrierBuildBothBitsAndTheFileInTheLinkedBundle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using wdtest::BuildKind;
  const char* const tems = R"({"kCarrierBundleCopyFeatures":{"kHvTEMSsupport":true}})";
  const FeaturesCase cases[] = {
      {"internal", BuildKind::kInternal, 0x4020, true, true, tems},
      {"carrier", BuildKind::kCarrier, 0x4020, true, true, tems},
      {"internal, every bit", BuildKind::kInternal, kModelMaskBits, true, true, tems},
      {"customer", BuildKind::kCustomer, kModelMaskBits, true, true, "{}"},
      {"vendor", BuildKind::kVendor, kModelMaskBits, true, true, "{}"},
      {"internal, no file", BuildKind::kInternal, 0x4020, true, false, "{}"},
      {"internal, no linked bundle", BuildKind::kInternal, 0x4020, false, true, "{}"},
      {"internal, no 0x20", BuildKind::kInternal, 0x4000, true, true, "{}"},
      {"internal, no 0x4000", BuildKind::kInternal, kModelMaskBits & ~0x4000u, true, true, "{}"},
  };
  for (const FeaturesCase& c : cases) {
    EXPECT_EXIT(exit(checkFeatures(c)), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

}  // namespace
