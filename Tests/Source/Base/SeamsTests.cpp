// The seams of the base library with nothing above them bound: each answers as its stand-in,
// a fake bound in its place is asked, and unbinding restores the stand-in.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioModuleFactory.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Support/FakeSeams.h"

namespace {

TEST(BaseSeams, StandInsAnswerWithoutAnySubsystem) {
  TsTypeRef dflt = TsNumberCreateInt64(1500);
  TsTypeRef got = carrierSettings().copyValue(TSSTR("com.vorlane.carrier.data"), TSSTR("MTU"), dflt, false);
  EXPECT_EQ(got, dflt) << "the default, retained for the caller";
  TsRelease(got);
  EXPECT_EQ(carrierSettings().copyValueFromDomain(TSSTR("com.vorlane.carrier"), TSSTR("x"), nullptr, false), nullptr);
  got = CopyIMSConfigValue(TSSTR("Signaling"), TSSTR("IgnoresIntlDataRoaming"), dflt);
  EXPECT_EQ(got, dflt);
  TsRelease(got);
  TsRelease(dflt);

  auto phone = PhoneServicesInterface::getInstance();
  ASSERT_TRUE(phone);
  EXPECT_FALSE(phone->getCapabilityStatus(PhoneServicesInterface::kServiceWiFiCalling).has_value());
  EXPECT_FALSE(phone->getCapabilityCanSet(PhoneServicesInterface::kServiceKeswold).has_value());
  phone->setCapability(PhoneServicesInterface::kServiceWiFiCalling, true, vemo::dict::nullDict());

  EXPECT_EQ(CarrierEntitlementsInterface::getInstance(), nullptr) << "no entitlements library: no controller";

  EXPECT_TRUE(restEndpoint().isNull()) << "no REST server: modules stay unconnected";
  EXPECT_EQ(radioModuleMaker(), nullptr);
  EXPECT_EQ(daemonLogServer(), nullptr) << "no logging library: nothing bound";
  vemo::dict local;
  EXPECT_FALSE(senderPermissionQuery()(local, kPermissionNone));
  clientEventSink().sendEventToClients(kHvEventSMSReadyState, vemo::dict::nullDict(), vemo::object());  // dropped
}

class FakePhoneServices : public PhoneServicesInterface {
 public:
  std::optional<CapabilityAnswer> getCapabilityStatus(Service s) override {
    return CapabilityAnswer{s == kServiceKeswold, vemo::dict::nullDict()};
  }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service s, bool on, const vemo::dict&) override { fSwitches.push_back({s, on}); }
  void forceUpdateAccountStatus(Service, bool) override {}
  std::vector<std::pair<Service, bool>> fSwitches;
};

class FakeCarrierSettings : public CarrierSettingsLookup {
 public:
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef, bool) override {
    return TsStringCompare(key, TSSTR("MTU")) == kTsCompareEqualTo ? TsNumberCreateInt64(1280) : nullptr;
  }
  TsTypeRef copyValueFromDomain(TsStringRef, TsStringRef, TsTypeRef, bool) override { return nullptr; }
};

TEST(BaseSeams, ABoundFakeIsAskedAndUnbindingRestoresTheStandIn) {
  auto fake = std::make_shared<FakePhoneServices>();
  PhoneServicesInterface::bind(fake);
  auto status = PhoneServicesInterface::getInstance()->getCapabilityStatus(PhoneServicesInterface::kServiceKeswold);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->flag);
  PhoneServicesInterface::getInstance()->setCapability(PhoneServicesInterface::kServiceWiFiCalling, false, vemo::dict::nullDict());
  ASSERT_EQ(fake->fSwitches.size(), 1u);
  EXPECT_FALSE(fake->fSwitches[0].second);
  PhoneServicesInterface::bind(nullptr);
  EXPECT_FALSE(PhoneServicesInterface::getInstance()->getCapabilityStatus(PhoneServicesInterface::kServiceKeswold));

  FakeCarrierSettings settings;
  bindCarrierSettings(&settings);
  TsTypeRef mtu = carrierSettings().copyValue(TSSTR("com.vorlane.carrier.data"), TSSTR("MTU"), nullptr, false);
  ASSERT_NE(mtu, nullptr);
  TsRelease(mtu);
  bindCarrierSettings(nullptr);
  EXPECT_EQ(carrierSettings().copyValue(TSSTR("com.vorlane.carrier.data"), TSSTR("MTU"), nullptr, false), nullptr);

  {
    wdtest::FakeClientEventSink sink;
    clientEventSink().sendEventToClients(kHvEventSMSReadyState, vemo::dict::nullDict(), vemo::makeInt64(3));
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].event, kHvEventSMSReadyState);
  }
  {
    wdtest::FakeSenderPermission granted({kPermissionSms});
    vemo::dict local;
    EXPECT_TRUE(senderPermissionQuery()(local, kPermissionSms));
    EXPECT_FALSE(senderPermissionQuery()(local, kPermissionSpi));
  }
  vemo::dict local;
  EXPECT_FALSE(senderPermissionQuery()(local, kPermissionSms)) << "the stand-in again";
}

}  // namespace

class FakeEntitlements : public CarrierEntitlementsInterface {
 public:
  explicit FakeEntitlements(std::string id) : fId(std::move(id)) {}
  void clearPnrSignature() override { ++fCleared; }
  void handleCellularDataEnabled(bool) override {}
  void handleDataSupportChanged() override {}
  std::string getUniqueId() override { return fId; }
  std::string getPhoneNumber(const std::string& token) override { return fId + ":" + token; }
  std::string fId;
  int fCleared = 0;
};

// A look-up that knows only the one-section form: the full form with one section reaches it,
// the key-only and two-section forms answer the default.
TEST(BaseSeams, TheIMSConfigurationFormsOfALookUpWithOnlyTheOneSectionForm) {
  class OneSection final : public ImsConfigLookup {
   public:
    TsTypeRef copyValue(TsStringRef section, TsStringRef key, TsTypeRef, bool operatorBundle) override {
      fAsked.push_back(std::string(TsStringGetView(section)) + "/" + std::string(TsStringGetView(key)) +
                       (operatorBundle ? " operator" : ""));
      return TsRetain(kTsBooleanTrue);
    }
    std::vector<std::string> fAsked;
  };
  OneSection lookup;
  bindImsConfigLookup(&lookup);
  TsTypeRef value = nullptr;
  CopyIMSConfigValue(&value, {"Voice"}, TSSTR("ttyIMSSupported"), kTsBooleanFalse, true, false);
  EXPECT_EQ(value, kTsBooleanTrue);
  TsRelease(value);
  value = CopyIMSConfigValue(TSSTR("XCAP"), TSSTR("supported"), kTsBooleanFalse);
  EXPECT_EQ(value, kTsBooleanTrue);
  TsRelease(value);
  value = CopyIMSConfigValue(TSSTR("SMS"), TSSTR("DCN"), TSSTR("hysteresisTimeout"), kTsBooleanFalse);
  EXPECT_EQ(value, kTsBooleanFalse);
  TsRelease(value);
  value = CopyIMSConfigValue(TSSTR("BlockCallsOverCS"), nullptr);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(lookup.fAsked, (std::vector<std::string>{"Voice/ttyIMSSupported operator", "XCAP/supported"}));
  bindImsConfigLookup(nullptr);

  auto phone = PhoneServicesInterface::getInstance();
  value = phone->copyIMSConfigValue({"XCAP", "supported"}, kTsBooleanFalse);
  EXPECT_EQ(value, kTsBooleanFalse) << "the base answers the default";
  TsRelease(value);
  EXPECT_EQ(phone->copyIMSConfig(), nullptr);
  PhoneServicesInterface::IMSInfo info;
  EXPECT_FALSE(phone->copyIMSInfo(info));
  EXPECT_FALSE(phone->getUserSwitchState(PhoneServicesInterface::kServiceWiFiCalling).has_value());
}

TEST(BaseSeams, EntitlementsAnswerTheCellularControllerUnlessARelaySecondaryAsksPlainly) {
  auto cell = std::make_shared<FakeEntitlements>("cell");
  auto relay = std::make_shared<FakeEntitlements>("relay");
  CarrierEntitlementsInterface::bind(cell, relay);
  EXPECT_EQ(CarrierEntitlementsInterface::getInstance(false)->getUniqueId(), "cell");

  CarrierEntitlementsInterface::setRelaySecondary(true);
  EXPECT_EQ(CarrierEntitlementsInterface::getInstance(false)->getUniqueId(), "relay");
  EXPECT_EQ(CarrierEntitlementsInterface::getInstance(true)->getPhoneNumber("t"), "cell:t");
  CarrierEntitlementsInterface::getInstance()->clearPnrSignature();
  EXPECT_EQ(cell->fCleared, 1);
  EXPECT_EQ(relay->fCleared, 0);

  CarrierEntitlementsInterface::setRelaySecondary(false);
  CarrierEntitlementsInterface::bind(nullptr);
  EXPECT_EQ(CarrierEntitlementsInterface::getInstance(false), nullptr) << "the maker again, none here";
}
