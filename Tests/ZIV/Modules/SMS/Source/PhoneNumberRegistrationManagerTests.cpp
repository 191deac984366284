// Whether phone-number registration can be performed, as the manager follows the REST properties
// of the daemon's REST server in this process and the carrier file loaded into the carrier
// settings: each change of the answer logged and told to clients once (event 140), in a sequence
// whose every step flips the answer; set-ups of change types 0 and 5 evaluate nothing.
#include "ZIV/Modules/SMS/Source/PhoneNumberRegistrationManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/ModelMask.h"
#include "Source/Rest/WdRestServer.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "entitlements/EntitlementEventTypes.h"

namespace {

namespace fs = std::filesystem;

bool gEntitled = false;
entitlements::EntitlementTypeSet supported(int, const std::string&) {
  entitlements::EntitlementTypeSet set;
  if (gEntitled) set.set(entitlements::kEntitlementPhoneNumber);
  return set;
}

class PhoneNumberRegistration : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    entitlements::bindSupportedEntitlements(&supported);
    carrier("");
    ASSERT_TRUE(fPublisher.connect(WdRestServer::getEndpoint()));
    fManager = PhoneNumberRegistrationManager::create();
    ASSERT_TRUE(fLines->waitFor("Observer PhoneNumberRegistrationManager added for /wd/props/wifi_status"));
  }
  void TearDown() override {
    fManager.reset();
    entitlements::bindSupportedEntitlements(nullptr);
    setModelMask(0);
    RestFixture::TearDown();
  }
  void carrier(const std::string& body) {
    fs::create_directories(fRoot("/bundles"));
    wdtest::writeFile(fRoot("/bundles/carrier.plist"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                                           body + "</dict></plist>\n");
    auto settings = CarrierSettings::instance();
    settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
    settings->executeSync([] {});
  }
  void publish(const char* path, const char* json) { fPublisher.setProperty(path, vemo::fromJson(json)); }
  // The `n`th event 140, once it came.
  std::string event(size_t n) {
    if (!fEvents.waitFor(n)) return "none";
    return vemo::toJson(fEvents.events()[n - 1].data);
  }

  wdtest::FakeClientEventSink fEvents;
  hvu::RestModule fPublisher{dispatch::createSerialQueue("test.publisher"), "publisher"};
  std::shared_ptr<PhoneNumberRegistrationManager> fManager;
};

constexpr const char* kTrue = R"({"NetworkRegistrationState":true})";
constexpr const char* kFalse = R"({"NetworkRegistrationState":false})";

TEST_F(PhoneNumberRegistration, EachChangeOfTheAnswerIsToldOnce) {
  // SMS available and registered roaming, but the number not read: false.
  publish("/wd/props/sms_status", R"({"status":"1"})");
  publish("/wd/props/reg_net_info1", R"({"rat":7,"reg_status":5})");
  publish("/wd/props/phone_number", R"({"read":true})");
  EXPECT_EQ(event(1), kTrue);
  EXPECT_TRUE(fLines->waitFor("PNR is allowed via SMS"));
  EXPECT_TRUE(fLines->waitFor("PNR state is changing from: false, to: true"));
  EXPECT_TRUE(fManager->getPhoneNumberRegistrationState());

  // Not read: false whatever else.
  publish("/wd/props/phone_number", "{}");
  EXPECT_EQ(event(2), kFalse);
  EXPECT_TRUE(fLines->waitFor("Phone number hasn't been read"));

  // Over Wi-Fi with the entitlement, SMS off and searching.
  gEntitled = true;
  publish("/wd/props/sms_status", R"({"status":"0"})");
  publish("/wd/props/reg_net_info1", R"({"rat":7,"reg_status":2})");
  publish("/wd/props/wifi_status", R"({"status":"1"})");
  publish("/wd/props/phone_number", R"({"read":true})");
  EXPECT_EQ(event(3), kTrue);
  EXPECT_TRUE(fLines->waitFor("PNR can be performed over Wi-Fi"));

  // SMS while searching is not enough.
  publish("/wd/props/sms_status", R"({"status":"1"})");
  publish("/wd/props/wifi_status", R"({"status":"0"})");
  EXPECT_EQ(event(4), kFalse);

  // With the capability bit, the carrier's Internet mask must allow the phone-number service.
  setModelMask(0x1000);
  carrier("<key>AllowedServicesTypeMaskOnInternet</key><integer>32768</integer>");
  publish("/wd/props/wifi_status", R"({"status":"1"})");
  EXPECT_EQ(event(5), kTrue);
  carrier("<key>AllowedServicesTypeMaskOnInternet</key><integer>4</integer>");
  for (BundleChangeType ignored : {kBundleChangeTypeNoChange, kBundleChangeTypeSetupError}) {
    event::carrier_bundle_setup(ignored, {}, kBundleTechnologyTypeUnknown);
  }
  EXPECT_TRUE(fManager->getPhoneNumberRegistrationState());  // both set-ups have been handled
  event::carrier_bundle_setup(kBundleChangeTypeUpdate, {}, kBundleTechnologyTypeUnknown);
  EXPECT_EQ(event(6), kFalse);
  EXPECT_FALSE(fManager->getPhoneNumberRegistrationState());
  EXPECT_EQ(fEvents.events().size(), 6u);
  for (const auto& e : fEvents.events()) EXPECT_EQ(e.event, kHvEventPhoneNumberRegistrationState);
}

}  // namespace
