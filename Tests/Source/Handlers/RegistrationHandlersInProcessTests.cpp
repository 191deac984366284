// The registration and telephony-capability requests called in-process through a fake registry,
// with the model mask set and recording fakes behind the registration model, the relay, the IMS
// registration state and the metrics service.

#include <gtest/gtest.h>

#include "ZIV/Source/NoBBCapabilitiesHandler.h"

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/Handlers/RegistrationHandlers.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/LocalizationHandler.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Handlers/RegistrationDoubles.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

namespace fs = std::filesystem;
using wdtest::RegistrationRadio;

// Key order in the text matters. The location-status test sends the same two capability keys in
// both orders and expects the handler to act in the order written, so the dictionary built here
// has to keep it.
vemo::dict request(const std::string& json) { return vemo::dict(vemo::fromJson(json)); }
// Replies are compared as whole strings, so an extra key, a different key order or a number sent
// as a string fails a test just as a wrong value does.
std::string json(const vemo::object& d) { return vemo::toJson(d); }

// Each test gets a new registry, relay, log capture and temporary root, but the radio double, the
// model mask, the product configuration and several singletons belong to the process. SetUp
// therefore puts the radio and the mask into a known state before the handlers are installed, and
// TearDown takes back the process-wide values that single tests change.
class RegistrationInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fRadio.reset();
    fRadio.registration.reset();
    // 0x2000 is the bit the registration model's requests depend on. With a mask of 0 many of them
    // answer "{}" or do nothing, so a test that wants the ungated behaviour sets the mask itself.
    setModelMask(0x2000);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    // A new relay for each test starts without recorded calls or prepared answers. The test keeps
    // its own reference, so it can set answers and read calls on the object the handlers reach
    // through the binding.
    fRelay = std::make_shared<PhoneServicesStandIn>();
    PhoneServicesInterface::bind(fRelay);
    installRegistrationHandlers(fRegistry);
  }
  void TearDown() override {
    // Undoes the bindings and test values that outlive the fixture. Add a line here for any
    // further global a test starts to set, or the next test in the process inherits it.
    PhoneServicesInterface::bind(nullptr);
    setNetworkReselectForTesting(false);
    SystemDeterminationManager::instance().setLastNotifiedStateForTesting({});
    sms::Controller::setInstanceForTesting(nullptr);
    setModelMask(0);
  }
  // {"kRequest": name, ...} through the registry: the reply's JSON, or "(plain)" for a plain one.
  std::string call(const std::string& text) {
    vemo::dict r = request(text);
    const std::string name = r.getString("kRequest");
    // send() is tried first and returns true for a request registered without a reply. Otherwise
    // call() runs the handler and its reply is turned into text. "(plain)" is not valid JSON, so
    // it can't be mistaken for a reply.
    if (fRegistry.send(name, r)) return "(plain)";
    return json(fRegistry.call(name, r));
  }

  // fModel is bound to a member of fRadio, and members are initialised in declaration order, so
  // fRadio has to stay above fModel.
  RegistrationRadio& fRadio = RegistrationRadio::installed();
  wdtest::FakeRegistration& fModel = fRadio.registration;
  std::shared_ptr<PhoneServicesStandIn> fRelay;
  wdtest::FakeRequestHandlerRegistry fRegistry;
  wdtest::ScopedLogCapture fLog;
  wdtest::TempRoot fRoot;
};

TEST_F(RegistrationInProcess, RegistersItsTwentySevenRequestsInOrder) {
  // Each entry holds the request's name, whether it sends a reply, and the permission it needs.
  // Adding, moving or reclassifying a request, or changing its permission, has to be matched here.
  const std::vector<wdtest::FakeRequestHandlerRegistry::Expected> expected = {
      {"kRegistrationGetPublicCellId", true, kPermissionPublicCellId},
      {"kRegistrationDataMode", true, kPermissionPublic},
      {"kRegistrationUpdateRegisteredLocationStatus", false, kPermissionSpi},
      {"kRegistrationGetProperty", true, kPermissionSpi},
      {"kRegistrationGetPublicSignalStrength", true, kPermissionPublicSignalStrength},
      {"kRegistrationProviderName", true, kPermissionPublic},
      {"kRegistrationIsoCountryCode", true, kPermissionPublic},
      {"kRegistrationSetProperty", false, kPermissionSpi},
      {"kRegistrationSetPropertySync", true, kPermissionSpi},
      {"kFetchTimeFromNetwork", true, kPermissionSpi},
      {"kSetTimeCacheValidityPeriod", false, kPermissionSpi},
      {"kRegistrationFetchNetworkList", false, kPermissionSpi},
      {"kRegistrationTriggerStateDurationReport", false, kPermissionSpi},
      {"kRegistrationAddNotificationAssertion", true, kPermissionSpi},
      {"kRegistrationCopyInfo", true, kPermissionSpi},
      {"kRegistrationCopyBandInfo", true, kPermissionSpi},
      {"kRegistrationSetBandInfo", false, kPermissionSpi},
      {"kGetLTEWithCDRXState", true, kPermissionSpi},
      {"kSetCivicInfoBasedOnCurrentLocation", false, kPermissionSpi},
      {"kGetE911State", true, kPermissionSpi},
      {"kGetWifiE911State", true, kPermissionSpi},
      {"kPhoneServicesGetDeviceList", true, kPermissionSpi},
      {"kPhoneServicesGetDeviceInfo", true, kPermissionSpi},
      {"kPhoneServicesAddDevice", false, kPermissionSpi},
      {"kPhoneServicesRemoveDevice", false, kPermissionSpi},
      {"kPhoneServicesEnableDevice", false, kPermissionSpi},
      {"kPhoneServicesDisableDevice", false, kPermissionSpi},
  };
  EXPECT_EQ(fRegistry.expectInOrder(expected), 11u);  // and 16 with a reply
}

TEST_F(RegistrationInProcess, ARatSelectionSendsThePreferredRatAndSubmitsTheMetric) {
  // The metrics have to be set up before the first request, because the records are read back only
  // after all the selections have been sent.
  kmd::metrics::initKmdMetrics(8);
  // The preferred RAT is not simply passed on. For RAT 3 a preference of 1 is kept, while 5 or
  // none becomes 2, and RAT 1 with 7 also sends 2. RAT 6 passes on what it is given, so 9 stays 9
  // and none becomes 0. The remaining rows ask for 1 and send the RAT itself, for example 12 with
  // 1 sends 12.
  const struct {
    int rat;
    const char* preferred;  // the request's "kRegistrationPreferredRAT", or none
    int sent;
  } cases[] = {
      {3, "1", 1}, {3, "5", 2}, {3, nullptr, 2}, {1, "7", 2}, {6, "9", 9}, {6, nullptr, 0},
      {255, "1", 255}, {0, "1", 0}, {2, "1", 2}, {4, "1", 4}, {8, "1", 8}, {12, "1", 12}, {16, "1", 16}, {32, "1", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rat);
    // Cleared for each row so that the comparison below also proves that one request makes exactly
    // one model call.
    fModel.record.clear();
    std::string text = R"({"kRequest":"kRegistrationSetProperty","kRegistrationRAT":)" + std::to_string(c.rat);
    if (c.preferred) text += std::string(R"(,"kRegistrationPreferredRAT":)") + c.preferred;
    EXPECT_EQ(call(text + "}"), "(plain)");
    // The last number is the band mask. These requests carry no "kRegistrationBands", and the
    // model is then handed 15.
    EXPECT_EQ(fModel.record.calls(),
              std::vector<std::string>{"setRATSelection " + std::to_string(c.rat) + " " + std::to_string(c.sent) + " 15"});
  }
  // The band mask travels when given.
  fModel.record.clear();
  // RAT 7 without a preference sends 0, as RAT 6 does, and the 3 replaces the default band mask of
  // 15.
  call(R"({"kRequest":"kRegistrationSetProperty","kRegistrationRAT":7,"kRegistrationBands":3})");
  EXPECT_EQ(fModel.record.calls(), std::vector<std::string>{"setRATSelection 7 0 3"});

  std::vector<int> submitted;
  // The records are read in the order they were submitted, so the comparison checks their order as
  // well as their values.
  for (const auto& r : metrictest::recordsOf(0x8001D)) {
    submitted.push_back(metrictest::decode<kmd::metrics::MetricRatSelectionChange>(r).rat());
  }
  std::vector<int> expected;
  // The metric carries the requested RAT, not the preferred one that was sent. A repeated
  // selection is reported again: the three rows with RAT 3 give three records, and with the
  // request for RAT 7 there are 15 in all.
  for (const auto& c : cases) expected.push_back(c.rat);
  expected.push_back(7);
  EXPECT_EQ(submitted, expected);
}

TEST_F(RegistrationInProcess, CountryAndNetworkCodesAreFormattedOrLeftOut) {
  // Country codes are padded to three digits, so 1 becomes "001". The width of the network code
  // depends on the country: 5 is "005" under 310 but "05" under 262. 0xFFFF stands for no value
  // and drops its key from the reply, so the third row answers "{}" although all three keys were
  // asked for.
  const struct {
    uint32_t mcc, lastMcc, mnc;
    const char* reply;
  } cases[] = {
      {310, 311, 5, R"({"kRegistrationMCC":"310","kRegistrationLastMCC":"311","kRegistrationMNC":"005"})"},
      {262, 1, 5, R"({"kRegistrationMCC":"262","kRegistrationLastMCC":"001","kRegistrationMNC":"05"})"},
      {0xFFFF, 0xFFFF, 0xFFFF, "{}"},
      {262, 0xFFFF, 0xFFFF, R"({"kRegistrationMCC":"262"})"},
  };
  for (const auto& c : cases) {
    fModel.mcc = c.mcc;
    fModel.lastMcc = c.lastMcc;
    fModel.mnc = c.mnc;
    EXPECT_EQ(call(R"({"kRequest":"kRegistrationGetProperty","kRegistrationMCC":true,"kRegistrationLastMCC":true,)"
                   R"("kRegistrationMNC":true})"),
              c.reply)
        << c.mcc << " " << c.mnc;
  }
}

TEST_F(RegistrationInProcess, EmergencyOnlyStatusIsShownAsNotRegisteredOnTheWearable) {
  // Two requests read the same status but treat it differently. kRegistrationGetProperty turns 6
  // into 1 while fUsesOwnCarrierBundle is false, whereas kRegistrationCopyInfo hands out the
  // model's 6 in either case.
  fModel.status = 6;
  // 0x3000 adds 0x1000 to the fixture's 0x2000. kRegistrationCopyInfo leaves the status out unless
  // both are set, as the last check shows.
  setModelMask(0x3000);
  const std::string get = R"({"kRequest":"kRegistrationGetProperty","kRegistrationStatus":true})";
  const std::string info = R"({"kRequest":"kRegistrationCopyInfo","kRegistrationStatus":true})";
  EXPECT_FALSE(getProductConfiguration().fUsesOwnCarrierBundle);
  EXPECT_EQ(call(get), R"({"kRegistrationStatus":1})");
  EXPECT_EQ(call(info), R"({"kRegistrationStatus":6})");
  // With the flag set, the same request answers 6 unchanged, so the rewriting hangs on the product
  // configuration and not on the model.
  getProductConfiguration().fUsesOwnCarrierBundle = true;
  EXPECT_EQ(call(get), R"({"kRegistrationStatus":6})");
  EXPECT_EQ(call(info), R"({"kRegistrationStatus":6})");
  fModel.status = 4;
  EXPECT_EQ(call(get), R"({"kRegistrationStatus":4})");
  // The copy's status block needs both bits.
  setModelMask(0x2000);
  EXPECT_EQ(call(info), "{}");
}

TEST_F(RegistrationInProcess, PhoneServicesCapabilityAnswersFromTheRelay) {
  const std::string canSet = R"({"kRequest":"kRegistrationGetProperty","kTelephonyCapability":"kHvCapabilityPhoneServices",)"
                             R"("kTelephonyCapabilityCanSet":true,"kTelephonyCapabilityStatus":true})";
  const std::string status = R"({"kRequest":"kRegistrationGetProperty","kTelephonyCapability":"kHvCapabilityPhoneServices",)"
                             R"("kTelephonyCapabilityStatus":true})";
  // The relay has no answer prepared yet. The reply is then empty instead of carrying a false, so
  // a sender can tell "not ready" from "no", and the log line names which of the two questions was
  // asked.
  EXPECT_EQ(call(canSet), "{}");
  EXPECT_EQ(fLog->count("PhoneServices CanSet IS NOT READY"), 1u);
  EXPECT_EQ(call(status), "{}");
  EXPECT_EQ(fLog->count("PhoneServices status IS NOT READY"), 1u);

  // The information holds a PIN on purpose. The reply has to carry it as it is, while the log line
  // shows the same dictionary with the value redacted.
  vemo::dict information = request(R"({"device":"watch","kSettingsModelPin":"1234"})");
  // The relay keeps separate answers for the two questions. Both are set before the request with
  // both keys is repeated, so the absence of kTelephonyCapabilityStatus from that reply is not
  // caused by an unprepared relay.
  fRelay->setCanSetAnswer(PhoneServicesInterface::kServiceKeswold, PhoneServicesInterface::CapabilityAnswer{true, information});
  fRelay->setStatusAnswer(PhoneServicesInterface::kServiceKeswold, PhoneServicesInterface::CapabilityAnswer{false, {}});
  // With both keys only the CanSet keys are answered.
  EXPECT_EQ(call(canSet),
            R"({"kTelephonyCapabilityCanSet":true,"kTelephonyCapabilityInformation":{"device":"watch","kSettingsModelPin":"1234"}})");
  EXPECT_EQ(fLog->count(R"(PhoneServices CanSet = true with [{"device": "watch", "kSettingsModelPin": "<redacted>"}])"), 1u);
  // A ready answer with empty information still sends the key with an empty dictionary, unlike the
  // "{}" of a relay that isn't ready.
  EXPECT_EQ(call(status), R"({"kTelephonyCapabilityStatus":false,"kTelephonyCapabilityInformation":{}})");
  EXPECT_EQ(fLog->count("PhoneServices status request = OFF"), 1u);
  EXPECT_EQ(fLog->count("1234"), 0u);
}

// The radio library's capabilities handler: no cellular core, no agent capability to set.
TEST_F(RegistrationInProcess, TheAgentCapabilityCannotBeSetAndCarriesNoInformation) {
  // ASSERT rather than EXPECT: the remaining checks describe this particular handler, and the last
  // one dereferences the instance, so the test stops here if another handler or none is installed.
  ASSERT_NE(dynamic_cast<NoBBCapabilitiesHandler*>(CapabilitiesHandler::instance().get()), nullptr);
  EXPECT_EQ(call(R"({"kRequest":"kRegistrationGetProperty","kTelephonyCapability":"kHvCapabilityAgent",)"
                 R"("kTelephonyCapabilityCanSet":true})"),
            R"({"kTelephonyCapabilityCanSet":false})");
  EXPECT_EQ(CapabilitiesHandler::instance()->getCoreType(), 0);
}

TEST_F(RegistrationInProcess, FailingNetworkIndicesAreSkippedAndTheSelectionIsTheIndexAfterThem) {
  // Indices 0 to 2 make up the list, and index 1 has no entry, so its lookup fails. The current
  // selection is read from index 3, the network count itself, and not from 2, the number of
  // entries that could be read.
  fModel.networkCount = 3;
  fModel.networks[0] = {"Alpha", "26201", 7};
  fModel.networks[2] = {"Gamma", "26203", 2};
  fModel.networks[3] = {"Current", "26209", 7};
  EXPECT_EQ(call(R"({"kRequest":"kRegistrationGetProperty","kRegistrationNetworkList":true,"kRegistrationCurrentNetworkSelection":1})"),
            R"({"kRegistrationNetworkList":[)"
            R"({"kHvRegistrationNetworkName":"Alpha","kHvRegistrationNetworkCode":"26201","kHvRegistrationRadioAccessTechnology":7},)"
            R"({"kHvRegistrationNetworkName":"Gamma","kHvRegistrationNetworkCode":"26203","kHvRegistrationRadioAccessTechnology":2}],)"
            R"("kRegistrationCurrentNetworkSelection":)"
            R"({"kHvRegistrationNetworkName":"Current","kHvRegistrationNetworkCode":"26209","kHvRegistrationRadioAccessTechnology":7}})");
  // Four lookups, in rising order: the failure at index 1 ends neither the list nor the request.
  EXPECT_EQ(fModel.record.calls(),
            (std::vector<std::string>{"getNetworkInfo 0", "getNetworkInfo 1", "getNetworkInfo 2", "getNetworkInfo 3"}));
  fModel.networks.clear();
  // With a count of 0 the selection is looked up at index 0, which fails too. The list is still
  // sent, as an empty array, but the selection's key is left out.
  fModel.networkCount = 0;
  EXPECT_EQ(call(R"({"kRequest":"kRegistrationGetProperty","kRegistrationNetworkList":true,"kRegistrationCurrentNetworkSelection":1})"),
            R"({"kRegistrationNetworkList":[]})");
}

TEST_F(RegistrationInProcess, OnlyANetworkSelectionClearsTheReselectionFlag) {
  const std::string get = R"({"kRequest":"kRegistrationGetProperty","kRegistrationNeedNetworkReselect":true})";
  EXPECT_EQ(call(get), R"({"kRegistrationNeedNetworkReselect":false})");
  // Each row gives the property to set, whether the flag survives it, and the model call expected,
  // or nullptr for none. Mistyped values don't stop a request: the number 5 selects an empty
  // network code and still clears the flag, and the string "yes" counts as false and gives
  // "enableECBM 0".
  const struct {
    const char* set;
    bool stays;
    const char* modelCall;
  } cases[] = {
      {R"("kRegistrationCurrentNetworkSelection":"26201")", false, "selectNetwork 26201"},
      {R"("kRegistrationCurrentNetworkSelection":5)", false, "selectNetwork "},
      {R"("kRegistrationAutomaticNetworkSelection":true)", false, "automaticallySelectNetwork"},
      {R"("kRegistrationOnlyHomeNetwork":true)", true, "onlyHome 1"},
      {R"("kRegistrationEmergencyCallBackMode":"yes")", true, "enableECBM 0"},
      {R"("kRegistrationStateDurationReporting":true)", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // The flag is raised again for each row and read back first, so a flag already cleared by the
    // row before can't pass for one cleared by this request.
    setNetworkReselectForTesting(true);
    EXPECT_EQ(call(get), R"({"kRegistrationNeedNetworkReselect":true})");
    fModel.record.clear();
    call(std::string(R"({"kRequest":"kRegistrationSetProperty",)") + c.set + "}");
    EXPECT_EQ(call(get), c.stays ? R"({"kRegistrationNeedNetworkReselect":true})" : R"({"kRegistrationNeedNetworkReselect":false})");
    EXPECT_EQ(fModel.record.calls(), c.modelCall ? std::vector<std::string>{c.modelCall} : std::vector<std::string>{});
  }
  // Without the registration model nothing is set, and the flag stays.
  setNetworkReselectForTesting(true);
  // The mask is 0 only for the set request. It is put back before the flag is read, so that this
  // read runs under the same mask as the earlier ones.
  setModelMask(0);
  call(R"({"kRequest":"kRegistrationSetProperty","kRegistrationAutomaticNetworkSelection":true})");
  setModelMask(0x2000);
  EXPECT_EQ(call(get), R"({"kRegistrationNeedNetworkReselect":true})");
}

TEST_F(RegistrationInProcess, LocationStatusForcesTheServicesInTheSendersOrder) {
  // kHvCapabilityAgent2 forces service 0 and kHvCapabilityPhoneServices service 1, and a service
  // whose key is absent is left alone. A value that isn't a boolean counts as false, so the 1 in
  // the second row gives "0 false". If neither key is there, or the information is no dictionary
  // or not sent, both services are forced to true, 0 first.
  const struct {
    const char* information;
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"kHvCapabilityAgent2":false})", {"forceUpdateAccountStatus 0 false"}},
      {R"({"kHvCapabilityPhoneServices":true,"kHvCapabilityAgent2":1})",
       {"forceUpdateAccountStatus 1 true", "forceUpdateAccountStatus 0 false"}},
      // A walk sorted by key would force the relay first.
      {R"({"kHvCapabilityAgent2":true,"kHvCapabilityPhoneServices":false})",
       {"forceUpdateAccountStatus 0 true", "forceUpdateAccountStatus 1 false"}},
      {R"({"other":true})", {"forceUpdateAccountStatus 0 true", "forceUpdateAccountStatus 1 true"}},
      {R"("not a dictionary")", {"forceUpdateAccountStatus 0 true", "forceUpdateAccountStatus 1 true"}},
      {nullptr, {"forceUpdateAccountStatus 0 true", "forceUpdateAccountStatus 1 true"}},
  };
  setModelMask(0);  // no gate
  for (const auto& c : cases) {
    SCOPED_TRACE(c.information ? c.information : "(none)");
    fRelay->clearCalls();
    std::string text = R"({"kRequest":"kRegistrationUpdateRegisteredLocationStatus")";
    if (c.information) text += std::string(R"(,"kTelephonyCapabilityInformation":)") + c.information;
    EXPECT_EQ(call(text + "}"), "(plain)");
    EXPECT_EQ(fRelay->calls(), c.calls);
  }
}

// A controller that reports SMS over IMS as available. The agent status test installs it to see
// when that alone adds an entry for a radio without IMS registration.
class SmsOverIms final : public sms::Controller {
 public:
  void simulateSmsReceived(const std::string&) override {}
  bool isSmsOverImsAvailable() override { return true; }
};

TEST_F(RegistrationInProcess, AgentStatusAndImsContextFollowTheLastNotifiedState) {
  const std::string both = R"({"kRequest":"kRegistrationCopyInfo","kRegistrationAgentStatus":true,"kRegistrationIMSContext":true})";
  // While the state's first field is true, its second selects the list: 3 gives both entries, 2
  // only kHvRegistrationIStatus1. The next two fields go with the transport, cellular or Wi-Fi.
  // When the first field is false, the transport key is left out and the context is "None", even
  // in the third row with its Wi-Fi values. That row has both the 0x20000 bit and an SMS
  // controller and still lists kHvRegistrationIStatus1; the last two rows have one of the two each
  // and list nothing.
  const struct {
    ImsRegistrationState ims;
    uint32_t mask;
    bool smsController;
    const char* reply;
  } cases[] = {
      {{true, 3, false, 0}, 0, false,
       R"({"kRegistrationAgentStatus":["kHvRegistrationIStatus2","kHvRegistrationIStatus1"],)"
       R"("kRegistrationIMSTransportType":"kHvRegistrationIMSTransportTypeCellular","kRegistrationIMSContext":"kHvRegistrationIMSContextCellular"})"},
      {{true, 2, true, 1}, 0, false,
       R"({"kRegistrationAgentStatus":["kHvRegistrationIStatus1"],)"
       R"("kRegistrationIMSTransportType":"kHvRegistrationIMSTransportTypeWiFi","kRegistrationIMSContext":"kHvRegistrationIMSContextWiFi"})"},
      {{false, 3, true, 1}, 0x20000, true,
       R"({"kRegistrationAgentStatus":["kHvRegistrationIStatus1"],"kRegistrationIMSContext":"None"})"},
      {{false, 0, false, 0}, 0x20000, false, R"({"kRegistrationAgentStatus":[],"kRegistrationIMSContext":"None"})"},
      {{false, 0, false, 0}, 0, true, R"({"kRegistrationAgentStatus":[],"kRegistrationIMSContext":"None"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    SystemDeterminationManager::instance().setLastNotifiedStateForTesting(c.ims);
    setModelMask(c.mask);
    // The controller is replaced or removed for each row, so a row with false doesn't see the one
    // installed by the row before.
    sms::Controller::setInstanceForTesting(c.smsController ? std::make_shared<SmsOverIms>() : nullptr);
    EXPECT_EQ(call(both), c.reply);
  }
  EXPECT_GE(fLog->count("isAPRegistered Last Notified State = "), std::size(cases));
}

TEST_F(RegistrationInProcess, ThePhoneServicesSwitchReachesTheRelayAndItsLineHidesSecrets) {
  // The PhoneServices switch works without the registration model, so it is checked with a mask of
  // 0. The Wi-Fi calling part below needs 0x2000.
  setModelMask(0);
  EXPECT_EQ(call(R"({"kRequest":"kRegistrationSetPropertySync","kTelephonyCapability":"kHvCapabilityPhoneServices",)"
                 R"("kTelephonyCapabilityStatus":true,"kTelephonyCapabilityInformation":{"kRelayToken":"t0ps3cret","id":2}})"),
            "{}");
  EXPECT_EQ(fLog->count(R"(PhoneServices Set ON, {"kRelayToken": "<redacted>", "id": 2})"), 1u);
  // "on" is a string, not a boolean, and so switches the service off. No information is sent
  // either: the log says "none", and the relay's call ends after the false.
  EXPECT_EQ(call(R"({"kRequest":"kRegistrationSetPropertySync","kTelephonyCapability":"kHvCapabilityPhoneServices",)"
                 R"("kTelephonyCapabilityStatus":"on"})"),
            "{}");
  EXPECT_EQ(fLog->count("PhoneServices Set OFF, none"), 1u);
  // The relay is handed the token unredacted, since only the log line hides it. The leading 1 is
  // the service number of PhoneServices.
  EXPECT_EQ(fRelay->calls(), (std::vector<std::string>{R"(setCapability 1 true {"kRelayToken": "t0ps3cret", "id": 2})",
                                                       "setCapability 1 false"}));
  EXPECT_EQ(fLog->count("t0ps3cret"), 0u);
  // Wi-Fi calling and the data rate need the registration model.
  fRelay->clearCalls();
  // One request sets two properties. Under a mask of 0 neither takes effect and the reply is
  // empty; with 0x2000 the relay gets service 0, and the data rate is answered with false.
  const std::string wifi = R"({"kRequest":"kRegistrationSetPropertySync","kTelephonyCapability":"kHvCapabilityAgent2",)"
                           R"("kTelephonyCapabilityStatus":true,"kRegistrationMaxAllowedDataRate":2})";
  EXPECT_EQ(call(wifi), "{}");
  EXPECT_TRUE(fRelay->calls().empty());
  setModelMask(0x2000);
  EXPECT_EQ(call(wifi), R"({"kRegistrationMaxAllowedDataRate":false})");
  EXPECT_EQ(fRelay->calls(), std::vector<std::string>{"setCapability 0 true"});
  EXPECT_EQ(fLog->count("WiFiCalling Set ON"), 1u);
}

TEST_F(RegistrationInProcess, FixedAnswersAndTheGatedOnes) {
  // Each request is listed with its reply under 0x2000 and under 0. The time fetch answers the
  // same in both. The country code request sends empty strings, not absent keys, when the model is
  // there but has no country. Asking for the bands alone also brings back the RAT selection and
  // the preferred RAT.
  const struct {
    const char* request;
    const char* withModel;
    const char* withoutModel;
  } cases[] = {
      {R"({"kRequest":"kFetchTimeFromNetwork"})", R"({"kNetworkTimeFetchResult":0})", R"({"kNetworkTimeFetchResult":0})"},
      {R"({"kRequest":"kGetLTEWithCDRXState"})", R"({"kLTEWithCDRXState":2})", "{}"},
      {R"({"kRequest":"kRegistrationDataMode"})", R"({"kRegistrationDataMode":3})", "{}"},
      {R"({"kRequest":"kRegistrationProviderName","kRegistrationUseCarrierBundle":true})",
       R"({"kRegistrationProviderName":"Provider"})", "{}"},
      {R"({"kRequest":"kRegistrationIsoCountryCode"})", R"({"kRegistrationMCC":"","kRegistrationIsoCountryCode":""})", "{}"},
      {R"({"kRequest":"kRegistrationGetProperty","kRegistrationServingNetworkInfo":1})",
       R"({"kRegistrationServingNetworkInfo":{"kHvQualityOfServiceAvailability":false}})", "{}"},
      {R"({"kRequest":"kRegistrationGetProperty","kRegistrationBands":1})",
       R"({"kRegistrationRATSelection":0,"kRegistrationPreferredRAT":0,"kRegistrationBands":15})", "{}"},
      {R"({"kRequest":"kRegistrationCopyBandInfo","kRegistrationBands":3})", "{}", "{}"},
  };
  fModel.dataMode = 3;
  fModel.providerName = "Provider";
  // The mask doubles as the choice of column: a nonzero one picks withModel, 0 picks withoutModel.
  for (uint32_t mask : {0x2000u, 0u}) {
    setModelMask(mask);
    for (const auto& c : cases) EXPECT_EQ(call(c.request), mask ? c.withModel : c.withoutModel) << c.request;
  }
  // The loop ends with a mask of 0, so the bit has to be set again for the fetch. The record was
  // not cleared after the table, so a single entry below also shows that none of the table's
  // requests left a call in it.
  setModelMask(0x2000);
  call(R"({"kRequest":"kRegistrationFetchNetworkList"})");
  EXPECT_EQ(fModel.record.calls(), std::vector<std::string>{"fetchNetworkList"});
}

TEST_F(RegistrationInProcess, TheCivicAddressReachesTheCountryDeterminationOnlyWithACountry) {
  // The determination is a singleton that keeps the last address it was given, so the checks below
  // build on one another and their order matters.
  auto country = hvu::Singleton<HvLocationBasedCountryDetermination>::instance();
  const std::string full = R"({"kRequest":"kSetCivicInfoBasedOnCurrentLocation","kCountryCodeBasedOnCurrentLocation":"DE",)"
                           R"("kStateBasedOnCurrentLocation":"BE","kCityBasedOnCurrentLocation":"Berlin",)"
                           R"("kPostalCodeBasedOnCurrentLocation":"10115"})";
  setModelMask(0);
  EXPECT_EQ(call(full), "(plain)");
  EXPECT_EQ(country->copyCivicInfo().fCountry, "") << "without the call-model bit nothing is passed";
  // These bits let the address through. The message about the helper appears once for each address
  // passed on, which makes its count a second witness: 1 after this request, 2 after the one for
  // France.
  setModelMask(0x1040200);
  call(full);
  CivicInfo info = country->copyCivicInfo();
  EXPECT_EQ(std::vector<std::string>({info.fCountry, info.fState, info.fCity, info.fPostalCode}),
            std::vector<std::string>({"DE", "BE", "Berlin", "10115"}));
  EXPECT_EQ(fLog->count("setCivicInfo was called without a helper"), 1u);
  EXPECT_EQ(fLog->count("Berlin"), 0u) << "the address stays out of the log";
  // Missing or mistyped values become empty; without a country code nothing happens.
  call(R"({"kRequest":"kSetCivicInfoBasedOnCurrentLocation","kCountryCodeBasedOnCurrentLocation":"FR","kCityBasedOnCurrentLocation":5})");
  // The new address replaces the old one as a whole. The state "BE" and postal code "10115" of the
  // first request are gone, not merged with "FR", and the numeric city became empty.
  info = country->copyCivicInfo();
  EXPECT_EQ(std::vector<std::string>({info.fCountry, info.fState, info.fCity, info.fPostalCode}),
            std::vector<std::string>({"FR", "", "", ""}));
  call(R"({"kRequest":"kSetCivicInfoBasedOnCurrentLocation","kCountryCodeBasedOnCurrentLocation":1,"kCityBasedOnCurrentLocation":"Paris"})");
  call(R"({"kRequest":"kSetCivicInfoBasedOnCurrentLocation","kCityBasedOnCurrentLocation":"Paris"})");
  // A numeric country and an absent one are both turned away, so the city is still the empty one
  // of the French address and the message count below stays at 2.
  EXPECT_EQ(country->copyCivicInfo().fCity, "");
  EXPECT_EQ(fLog->count("setCivicInfo was called without a helper"), 2u);
}

TEST_F(RegistrationInProcess, TheWifiE911StateIsTrueOnlyDuringAWifiEmergencyCall) {
  // Call type 2 gives true, and 0, 1 and 3 give false. The last row repeats type 2 with 0x40200,
  // which lacks the 0x1000000 of the other rows, and the answer falls back to false.
  const struct {
    uint32_t mask;
    uint32_t callType;
    const char* wifi;
  } cases[] = {
      {0x1040200, 0, "false"}, {0x1040200, 2, "true"}, {0x1040200, 1, "false"}, {0x1040200, 3, "false"}, {0x40200, 2, "false"},
  };
  for (const auto& c : cases) {
    setModelMask(c.mask);
    fRadio.calls->emergencyCallType = c.callType;
    EXPECT_EQ(call(R"({"kRequest":"kGetWifiE911State"})"), std::string(R"({"kWifiE911State":)") + c.wifi + "}")
        << c.mask << " " << c.callType;
    // kGetE911State stays false in every row, including the one in which the Wi-Fi state is true,
    // so neither answer may be derived from the other.
    EXPECT_EQ(call(R"({"kRequest":"kGetE911State"})"), R"({"kE911State":false})");
  }
  fRadio.calls->emergencyCallType = 0;
}

TEST_F(RegistrationInProcess, DeviceRequestsReachTheRelayOnlyForPhoneServicesWithADeviceId) {
  // The relay's line holds the service, the account and the device, with "-" for a value that
  // isn't there. The device id's key has to be present, but its type isn't a condition: the number
  // 7 still reaches the relay, as "-". Without that key, or with another capability or none, the
  // relay isn't called at all, even if an account is given.
  const struct {
    const char* request;
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"kRequest":"kPhoneServicesAddDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesDeviceId":"d1"})",
       {"addDevice 1 - d1"}},
      {R"({"kRequest":"kPhoneServicesRemoveDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesDeviceId":"d1","kPhoneServicesAccountId":"a1"})",
       {"removeDevice 1 a1 d1"}},
      {R"({"kRequest":"kPhoneServicesEnableDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesDeviceId":7,"kPhoneServicesAccountId":"a1"})",
       {"enableDevice 1 a1 -"}},
      {R"({"kRequest":"kPhoneServicesDisableDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesDeviceId":"d2"})",
       {"disableDevice 1 - d2"}},
      {R"({"kRequest":"kPhoneServicesAddDevice","kTelephonyCapability":"kHvCapabilityAgent2","kPhoneServicesDeviceId":"d1"})", {}},
      {R"({"kRequest":"kPhoneServicesAddDevice","kTelephonyCapability":"kHvCapabilityPhoneServices","kPhoneServicesAccountId":"a1"})", {}},
      {R"({"kRequest":"kPhoneServicesAddDevice","kPhoneServicesDeviceId":"d1"})", {}},
  };
  // The device requests don't depend on the model mask, so the whole test runs with 0.
  setModelMask(0);
  for (const auto& c : cases) {
    fRelay->clearCalls();
    EXPECT_EQ(call(c.request), "(plain)");
    EXPECT_EQ(fRelay->calls(), c.calls) << c.request;
  }
  // The lists: not ready on the relay stand-in; nothing asked for another capability.
  fRelay->clearCalls();
  EXPECT_EQ(call(R"({"kRequest":"kPhoneServicesGetDeviceList","kTelephonyCapability":"kHvCapabilityPhoneServices"})"), "{}");
  EXPECT_EQ(call(R"({"kRequest":"kPhoneServicesGetDeviceInfo","kTelephonyCapability":"kHvCapabilityPhoneServices"})"), "{}");
  EXPECT_EQ(call(R"({"kRequest":"kPhoneServicesGetDeviceInfo","kTelephonyCapability":"kHvCapabilityAgent"})"), "{}");
  // Three requests but two relay calls: the one for kHvCapabilityAgent was answered without asking
  // the relay.
  EXPECT_EQ(fRelay->calls(), (std::vector<std::string>{"copyDeviceList 1", "copyDeviceInfo 1"}));
  EXPECT_EQ(fLog->count("PhoneServices device list IS NOT READY"), 1u);
  EXPECT_EQ(fLog->count("PhoneServices device info IS NOT READY"), 1u);
}

// The model's operator name survives a localisation that has no answer: the table, or the
// string in it, may be missing.
TEST_F(RegistrationInProcess, TheOperatorNameIsKeptWhenTheCarriersTableHasNoText) {
  fModel.operatorName = "Vorl Mobile";
  const std::string localized = R"({"kRequest":"kRegistrationGetProperty","kRegistrationOperatorName":1,"kRegistrationLocalize":true})";
  // This runs before the table is written, and the next lookup has to find it, so a failed lookup
  // must not be remembered.
  EXPECT_EQ(call(localized), R"({"kRegistrationOperatorName":"Vorl Mobile"})") << "no Carriers table";

  const std::string bundle = CarrierBundleInterface::getDefaultBundlePath();
  // fRoot maps the bundle's path into the temporary root, so the table is written below the test's
  // own directory.
  fs::create_directories(fRoot(bundle + "/en.lproj"));
  // The operator name itself is the key into the table, so the left side has to match the model's
  // name for the translation to be found.
  wdtest::writeFile(fRoot(bundle + "/en.lproj/Carriers.strings"), "\"Vorl Mobile\" = \"Vorl\";\n");
  EXPECT_EQ(call(localized), R"({"kRegistrationOperatorName":"Vorl"})") << "with the table";
  fModel.operatorName = "Other";
  EXPECT_EQ(call(localized), R"({"kRegistrationOperatorName":"Other"})") << "a name the table lacks";
  EXPECT_EQ(call(R"({"kRequest":"kRegistrationGetProperty","kRegistrationOperatorName":1})"),
            R"({"kRegistrationOperatorName":"Other"})");
}

}  // namespace
