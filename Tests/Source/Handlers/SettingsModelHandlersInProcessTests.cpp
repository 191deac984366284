// The settings requests called in-process through a fake registry, with the model mask set and
// recording fakes behind the settings model, the subscriber interface, the data plan manager,
// the roaming handler and the carrier settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Handlers/SettingsModelHandlers.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Handlers/RegistrationDoubles.h"
#include "Tests/Source/Handlers/SettingsDoubles.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using wdtest::RegistrationRadio;
using Entry = SettingsModelInterface::PhoneNumberEntry;

// Drives the handlers by JSON text through fRegistry and checks the reply, the calls the fakes
// recorded and the "set" log lines. The seams and the radio are process-wide, so TearDown has to
// take out what SetUp and single tests put in.
class SettingsInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // 0x6000 is 0x4000 and 0x2000 together. Tests below take one bit away to close the gate.
    setModelMask(0x6000);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    fRadio.settings = fModel;
    installSubscriberInterfaceForTesting(fSubscriber);
    RoamingHandler::install(fRoaming);
    // Binds the address of a member without owning it, so TearDown unbinds it before the fixture
    // goes.
    bindCarrierSettings(&fCarrier);
    installSettingsModelHandlers(fRegistry);
  }
  void TearDown() override {
    bindCarrierSettings(nullptr);
    RoamingHandler::install(nullptr);
    installSubscriberInterfaceForTesting(nullptr);
    // SetUp does not install a manager; the one test that does relies on this line to remove it.
    installCellularDataPlanManagerForTesting(nullptr);
    // The radio is shared by all tests, so the fake model is replaced here and does not stay
    // behind in it.
    fRadio.settings = std::make_shared<ZIVSettingsModel>();
    setModelMask(0);
  }
  // {"kRequest": name, ...} through the registry: the reply's JSON, or "(plain)" for a plain one.
  std::string call(const std::string& text) {
    vemo::dict r(vemo::fromJson(text));
    const std::string name = r.getString("kRequest");
    // A true result from send means the request was taken as one without a reply. Otherwise it is
    // called and its reply printed as JSON.
    if (fRegistry.send(name, r)) return "(plain)";
    return vemo::toJson(fRegistry.call(name, r));
  }
  // keys is pasted in as raw JSON members without outer braces, so one message can carry several
  // sub-requests with their arguments, separated by commas.
  std::string getProperty(const std::string& keys) {
    return call(R"({"kRequest":"kSettingsModelGetProperty",)" + keys + "}");
  }
  std::vector<std::string> setLines() { return fLog->textsOf("set"); }

  // A reference to the one installed radio, not a copy owned by the fixture.
  RegistrationRadio& fRadio = RegistrationRadio::installed();
  std::shared_ptr<wdtest::FakeSettingsModel> fModel = std::make_shared<wdtest::FakeSettingsModel>();
  std::shared_ptr<wdtest::FakeSubscriber> fSubscriber = std::make_shared<wdtest::FakeSubscriber>();
  std::shared_ptr<wdtest::FakeRoaming> fRoaming = std::make_shared<wdtest::FakeRoaming>();
  wdtest::FakeCarrierSettings fCarrier;
  wdtest::FakeRequestHandlerRegistry fRegistry;
  wdtest::ScopedLogCapture fLog;
  wdtest::TempRoot fRoot;
};

TEST_F(SettingsInProcess, RegistersItsEighteenRequestsInOrder) {
  // Each row holds the request's name, whether it gives a reply, and the permission it needs. The
  // order of the rows is checked too.
  const std::vector<wdtest::FakeRequestHandlerRegistry::Expected> expected = {
      {"kSettingsModelGetProperty", true, kPermissionSpi},
      {"kSettingsModelGetPhoneNumber", true, kPermissionIdentity},
      {"kSettingsModelSetProperty", false, kPermissionSpi},
      {"kSettingsModelEraseWendmiresPreferences", true, kPermissionPreferencesReset},
      {"kSettingsModelEraseBasebandSettings", true, kPermissionPreferencesReset},
      {"kSettingsModelEraseAllUserProfiles", false, kPermissionPreferencesReset},
      {"kSettingsModelEraseNetworkSettings", true, kPermissionPreferencesReset},
      {"kSettingsModelFetchCallForwardingValue", false, kPermissionSpi},
      {"kSettingsModelFetchCallBarringValue", false, kPermissionSpi},
      {"kSettingsModelFetchFixedDialingValue", false, kPermissionSpi},
      {"kSettingsModelPreferencesSetValue", true, kPermissionPreferencesWrite},
      {"kSettingsModelPreferencesCopyValue", true, kPermissionPreferencesWrite},
      {"kSettingsModelFetchCallWaitingValue", false, kPermissionSpi},
      {"kSettingsModelFetchSimLockValue", false, kPermissionSpi},
      {"kSettingsModelFetchLinePresentationValue", false, kPermissionSpi},
      {"kSettingsModelFetchConnectedLineIdRestrictionValue", false, kPermissionSpi},
      {"kSettingsModelFetchCallingLineIdRestrictionValue", false, kPermissionSpi},
      {"kSettingsModelFetchServiceCenterAddressValue", false, kPermissionSpi},
  };
  // The returned count is of the requests without a reply: 18 rows less the 7 marked true.
  EXPECT_EQ(fRegistry.expectInOrder(expected), 11u);  // and 7 reply handlers
}

TEST_F(SettingsInProcess, WithoutTheGateEveryReadAnswersItsDefaults) {
  setModelMask(0x2000);
  // The model gets real values, so an answer that came past the closed gate would show up in the
  // replies below.
  fModel->serviceCenter = "5551000";
  fModel->unconditionalForwarding = true;
  fModel->numbers[0] = Entry{"me", ZIVPhoneNumber("5551234"), true, true, false};
  // Six sub-requests, but only four leave keys. The capabilities and the voicemail information add
  // nothing when the gate is closed, while the others answer false, an empty text or null.
  EXPECT_EQ(getProperty(R"("kSettingsModelGetServiceCenterAddressValue":true,"kSettingsModelCopySystemCapabilities":true,)"
                        R"("kSettingsModelCopyBasebandSettings":true,"kSettingsModelIsUnconditionalCallForwardingActive":true,)"
                        R"("kSettingsModelGetVoiceMailInfo":true,"kSettingsModelGetEffectiveSimInfo":true)"),
            R"({"kSettingsModelAvailable":false,"kSettingsModelServiceCenterAddress":"","kSettingsModelBasebandSettingsDict":null,)"
            R"("kSettingsModelActive":false,"kSettingsModelValid":false})");
  // Only the valid flag is answered. With the gate open, even an empty slot also gives the found,
  // edit, label and number keys.
  EXPECT_EQ(call(R"({"kRequest":"kSettingsModelGetPhoneNumber"})"), R"({"kSettingsModelValid":false})");
  EXPECT_EQ(call(R"({"kRequest":"kSettingsModelSetProperty","kSettingsModelSetSPC":true,"kSettingsModelSaveCallWaitingValue":true})"),
            "(plain)");
  EXPECT_EQ(call(R"({"kRequest":"kSettingsModelFetchCallForwardingValue","kSettingsModelReason":2})"), "(plain)");
  // Neither the set nor the fetch above reached the model, although both requests were accepted as
  // usual.
  EXPECT_TRUE(fModel->record.calls().empty());
  EXPECT_EQ(fLog->count("_HvFetchCallForwardingValue for reason"), 0u);
  // This line is logged before the gate is tested, and the one with the reason after it, so here
  // only the first appears.
  EXPECT_EQ(fLog->count("## server_HvFetchCallForwardingValue"), 1u);
  // The subscriber's requests need no model.
  call(R"({"kRequest":"kSettingsModelFetchSimLockValue"})");
  // The mask is still 0x2000 at this point, so the request got through without the settings
  // model's bit.
  EXPECT_EQ(fSubscriber->record.calls(), std::vector<std::string>{"fetchSimLock"});
}

TEST_F(SettingsInProcess, SubRequestsOfOneMessageAccumulateInOneReply) {
  fModel->serviceCenter = "5551000";
  fModel->unconditionalForwarding = true;
  // Both sub-requests add their keys to one dictionary; neither replaces what the other wrote.
  EXPECT_EQ(getProperty(R"("kSettingsModelIsUnconditionalCallForwardingActive":true,"kSettingsModelGetServiceCenterAddressValue":true)"),
            R"({"kSettingsModelAvailable":true,"kSettingsModelServiceCenterAddress":"5551000","kSettingsModelActive":true})");
  // A model without an address answers nothing for it.
  fModel->serviceCenter.reset();
  // Not even the available flag is sent. That differs from a closed gate, which answers false and
  // an empty address.
  EXPECT_EQ(getProperty(R"("kSettingsModelGetServiceCenterAddressValue":true)"), "{}");
  std::vector<std::string> lines = setLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), " ## server_HvGetServiceCenterAddressValue"), lines.end());
}

TEST_F(SettingsInProcess, SystemCapabilitiesTakeTheModelsBooleansAndConferenceType) {
  // These two capabilities come from the product configuration and not from the model, so they are
  // true in all the rows.
  getProductConfiguration().fSupportsLTE = true;
  getProductConfiguration().fSupportsSim = true;
  // The non-null entries are references that were created or retained for the table and are passed
  // on to the fake. The middle row swaps the types, a text for the boolean and a boolean for the
  // text, and both must be ignored as if they were absent.
  const struct {
    const char* name;
    TsTypeRef callerId;    // model's "caller-id"
    TsTypeRef conference;  // model's "kConferenceCallType"
    bool callerIdOut;
    const char* conferenceOut;
  } cases[] = {
      {"nothing", nullptr, nullptr, false, "kConferenceCallTypeUnknown"},
      {"other types", TsStringCreateWithCString("yes"), TsRetain(kTsBooleanTrue), false, "kConferenceCallTypeUnknown"},
      {"answers", TsRetain(kTsBooleanTrue), TsStringCreateWithCString("kConferenceCallTypeMerge"), true,
       "kConferenceCallTypeMerge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fModel->setCapability("caller-id", c.callerId);
    fModel->setCapability("kConferenceCallType", c.conference);
    fLog->clear();
    vemo::dict reply(vemo::fromJson(getProperty(R"("kSettingsModelCopySystemCapabilities":true)")));
    vemo::dict caps(reply.get_value("kSettingsModelSystemCapabilitiesDict"));
    ASSERT_TRUE(caps.isDictionary());
    // The fallback is the opposite of the expected value, so a missing key or a value that is not
    // a boolean fails. In the last row, for example, true is expected and the fallback is false.
    EXPECT_EQ(caps.getBool("caller-id", !c.callerIdOut), c.callerIdOut);
    EXPECT_EQ(caps.getString("kConferenceCallType"), c.conferenceOut);
    for (const char* key : {"call-waiting", "call-forwarding", "kSimultaneousCallAndDataSupported",
                            "kSimultaneousCallAndDataCurrentlySupported", "kAgentCapability", "apn", "umts-device"}) {
      EXPECT_TRUE(caps.contains(key)) << key;
      // The fallback is true here, so only a stored false passes. These keys must be present even
      // though the model gave no value for them.
      EXPECT_FALSE(caps.getBool(key, true)) << key;
    }
    EXPECT_TRUE(caps.getBool("lte-device"));
    EXPECT_TRUE(caps.getBool("sim"));
    // The complete list in order, so an extra or missing line fails as well. The caller ID and
    // conference lines show the values after the defaults were applied.
    const std::vector<std::string> expected = {
        "## server_HvSettingsCopySystemCapabilities",
        "System Capabilities",
        std::string("Caller ID                     : ") + (c.callerIdOut ? "true" : "false"),
        "Call Waiting                  : false",
        "Call Forward                  : false",
        "Simult. Call & Data           : false",
        "Simult. Call & Data (Current) : false",
        std::string("Conf Call Type                : ") + c.conferenceOut,
        "lte capability                : true",
    };
    EXPECT_EQ(setLines(), expected);
  }
  // Without a model: nothing.
  fRadio.settings = nullptr;
  // Without a model the dictionary's key is left out altogether and not sent with defaults.
  EXPECT_EQ(getProperty(R"("kSettingsModelCopySystemCapabilities":true)"), "{}");
}

// The model deals in bytes and the requests in dictionaries. Reads take a property list in its XML
// form too, while sets produce the binary form.
TEST_F(SettingsInProcess, BasebandSettingsParseOrGiveNoKeyAndSetsSendABinaryList) {
  vemo::dict settings(vemo::fromJson(R"({"EFS":{"band":3},"name":"x"})"));
  auto plist = hvu::ts::TsSharedRef<TsTypeRef>::adopt(vemo::bridge(settings));
  // XML on purpose, so the read is shown to work on a form other than the one that sets send.
  auto xml = hvu::ts::TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(plist.get(), kTsPropertyListXMLFormat, nullptr));
  // Points into xml's own storage, which stays alive to the end of the test; the table copies the
  // bytes from it.
  const uint8_t* p = TsDataGetBytePtr(xml.get());
  // Three outcomes to keep apart: a list that parses gives the dictionary, bytes that do not parse
  // leave the key out, and no bytes at all give the key with null.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reply;
  } cases[] = {
      {"a property list", std::vector<uint8_t>(p, p + TsDataGetLength(xml.get())),
       R"({"kSettingsModelBasebandSettingsDict":{"EFS":{"band":3},"name":"x"}})"},
      {"bytes that do not parse", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'}, "{}"},
      {"no bytes", {}, R"({"kSettingsModelBasebandSettingsDict":null})"},
  };
  for (const auto& c : cases) {
    fModel->baseband = c.bytes;
    EXPECT_EQ(getProperty(R"("kSettingsModelCopyBasebandSettings":true)"), c.reply) << c.name;
  }

  call(R"({"kRequest":"kSettingsModelSetProperty","kSettingsModelSetBasebandSettings":true,)"
       R"("kSettingsModelBasebandSettingsDict":{"EFS":{"band":3},"name":"x"}})");
  // Fatal on failure, because the next line reads the first six bytes.
  ASSERT_FALSE(fModel->lastBaseband.empty());
  // A binary property list starts with these six characters.
  EXPECT_EQ(std::string(fModel->lastBaseband.begin(), fModel->lastBaseband.begin() + 6), "bplist");
  TsPropertyListFormat format{};
  auto back = hvu::ts::TsSharedRef<TsTypeRef>::adopt(TsPropertyListCreateWithBytes(
      fModel->lastBaseband.data(), fModel->lastBaseband.size(), kTsPropertyListImmutable, &format, nullptr));
  EXPECT_EQ(format, kTsPropertyListBinaryFormat);
  // Both sides are turned into JSON, so the contents are compared and not the objects.
  EXPECT_EQ(vemo::toJson(hvu::ts_to_vemo(back.get())), vemo::toJson(settings));
  // No dictionary: nothing is set.
  call(R"({"kRequest":"kSettingsModelSetProperty","kSettingsModelSetBasebandSettings":true})");
  // The one call is from the set before; a request without a dictionary did not reach the model.
  EXPECT_EQ(fModel->record.calls().size(), 1u);
}

TEST_F(SettingsInProcess, SetsPassOnlyWhatTheirFlagsSayInTableOrder) {
  // The recorded forwarding call lists enabled, number, time, reason and class. A number or time
  // in the message is passed only with its own flag, kSettingsModelSaveNumber or
  // kSettingsModelCallFwdSaveTime, and is "none" otherwise: the first row carries both values but
  // neither flag. A missing enabled or class counts as 0.
  const struct {
    const char* request;  // keys after "kRequest"
    std::vector<std::string> calls;
  } cases[] = {
      {R"("kSettingsModelSaveCallForwardingValue":true,"kSettingsModelEnabled":true,"kSettingsModelNumber":"5551234",)"
       R"("kSettingsModelTime":20,"kSettingsModelReason":2,"kSettingsModelClss":1)",
       {"saveCallForwarding 1 none none 2 1"}},
      {R"("kSettingsModelSaveCallForwardingValue":true,"kSettingsModelSaveNumber":true,"kSettingsModelNumber":"5551234",)"
       R"("kSettingsModelTime":20,"kSettingsModelReason":1,"kSettingsModelClss":1)",
       {"saveCallForwarding 0 5551234 none 1 1"}},
      {R"("kSettingsModelSaveCallForwardingValue":true,"kSettingsModelCallFwdSaveTime":true,"kSettingsModelNumber":"5551234",)"
       R"("kSettingsModelTime":20,"kSettingsModelReason":3)",
       {"saveCallForwarding 0 none 20 3 0"}},
      {R"("kSettingsModelSetSPC":true,"kSettingsModelValue":7)", {"setSPC 0 0"}},
      // Served in the table's order, whatever the message's.
      {R"("kSettingsModelSetSPC":true,"kSettingsModelSaveServiceCenterAddressValue":true,"kSettingsModelNumber":"5551000",)"
       R"("kSettingsModelSaveCallingLineIdRestrictionValue":true,"kSettingsModelValue":2,)"
       R"("kSettingsModelSaveCallWaitingValue":true,"kSettingsModelEnabled":true,"kSettingsModelClss":4)",
       {"saveCallWaiting 1 4", "saveCallingLineIdRestriction 2", "saveServiceCenterAddress 5551000", "setSPC 0 0"}},
  };
  for (const auto& c : cases) {
    // The record runs on between rows, so it is cleared to leave only the calls of this one.
    fModel->record.clear();
    call(std::string(R"({"kRequest":"kSettingsModelSetProperty",)") + c.request + "}");
    EXPECT_EQ(fModel->record.calls(), c.calls) << c.request;
  }
}

TEST_F(SettingsInProcess, FetchesAskTheModelAndLogTheirLines) {
  // The numbers in the model call show the argument order, for example reason 4 and then class 1
  // for call forwarding. Fetches without arguments are recorded by name alone.
  const struct {
    const char* request;
    const char* line;
    const char* modelCall;
  } cases[] = {
      {R"({"kRequest":"kSettingsModelFetchCallForwardingValue","kSettingsModelReason":4,"kSettingsModelClss":1})",
       "## server_HvFetchCallForwardingValue", "fetchCallForwarding 4 1"},
      {R"({"kRequest":"kSettingsModelFetchCallWaitingValue","kSettingsModelClss":8})", "## server_HvFetchCallWaitingValue",
       "fetchCallWaiting 8"},
      {R"({"kRequest":"kSettingsModelFetchLinePresentationValue","kSettingsModelLinePresentation":3})",
       "## server_HvFetchConnectedLinePresentationValue", "fetchLinePresentation 3"},
      {R"({"kRequest":"kSettingsModelFetchConnectedLineIdRestrictionValue"})",
       "## server_HvFetchConnectedLineIdRestrictionValue", "fetchConnectedLineIdRestriction"},
      {R"({"kRequest":"kSettingsModelFetchCallingLineIdRestrictionValue"})",
       "## server_HvFetchCallingLineIdRestrictionValue", "fetchCallingLineIdRestriction"},
      {R"({"kRequest":"kSettingsModelFetchServiceCenterAddressValue"})", "## server_HvFetchServiceCenterAddressValue",
       "fetchServiceCenterAddress"},
  };
  for (const auto& c : cases) {
    fModel->record.clear();
    fLog->clear();
    EXPECT_EQ(call(c.request), "(plain)");
    // Compared as a whole list, so each fetch must make exactly one call on the model.
    EXPECT_EQ(fModel->record.calls(), std::vector<std::string>{c.modelCall}) << c.request;
    ASSERT_FALSE(setLines().empty());
    // Only the first line is compared, because a handler may log more after it, as call forwarding
    // does below.
    EXPECT_EQ(setLines().front(), c.line);
  }
  fLog->clear();
  call(R"({"kRequest":"kSettingsModelFetchCallForwardingValue","kSettingsModelReason":4})");
  // The second line appears only when the model is there to be asked; with the gate closed the
  // first one stands alone.
  EXPECT_EQ(setLines(), (std::vector<std::string>{"## server_HvFetchCallForwardingValue",
                                                  "_HvFetchCallForwardingValue for reason = 4"}));
}

TEST_F(SettingsInProcess, PhoneNumberAndEffectiveSimInfo) {
  // Slot 1 and not 0, so the request's index has to be honoured for the entry to be found.
  fModel->numbers[1] = Entry{"work", ZIVPhoneNumber("5554321"), true, false, false};
  EXPECT_EQ(call(R"({"kRequest":"kSettingsModelGetPhoneNumber","kSettingsModelIndex":1})"),
            R"({"kSettingsModelValid":true,"kSettingsModelFound":true,"kSettingsModelEdit":false,)"
            R"("kSettingsModelLabel":"work","kSettingsModelNumber":"5554321"})");
  // A request without an index reads slot 0, which is empty here. All five keys are still sent,
  // with false flags and empty texts.
  EXPECT_EQ(call(R"({"kRequest":"kSettingsModelGetPhoneNumber"})"),
            R"({"kSettingsModelValid":false,"kSettingsModelFound":false,"kSettingsModelEdit":false,)"
            R"("kSettingsModelLabel":"","kSettingsModelNumber":""})");
  EXPECT_EQ(fLog->count("## server_HvGetPhoneNumber"), 2u);

  const std::string effective = R"("kSettingsModelGetEffectiveSimInfo":true)";
  // Slot 0's found flag decides without a manager.
  fModel->numbers[0] = Entry{"", ZIVPhoneNumber("5551111"), false, false, false};
  EXPECT_EQ(getProperty(effective), R"({"kSettingsModelValid":false})");
  // Only the flag changes, which shows that the flag decides and not the number.
  fModel->numbers[0].fFound = true;
  EXPECT_EQ(getProperty(effective), R"({"kSettingsModelValid":true,"kSettingsEffectivePhoneNumber":"5551111"})");
  // The manager's number wins; a manager without one leaves slot 0.
  auto plan = std::make_shared<wdtest::FakeDataPlan>();
  installCellularDataPlanManagerForTesting(plan);
  // The manager is installed but has no number yet, so the answer falls back to slot 0.
  EXPECT_EQ(getProperty(effective), R"({"kSettingsModelValid":true,"kSettingsEffectivePhoneNumber":"5551111"})");
  plan->number = "5559999";
  EXPECT_EQ(getProperty(effective), R"({"kSettingsModelValid":true,"kSettingsEffectivePhoneNumber":"5559999"})");
}

TEST_F(SettingsInProcess, VoicemailRuleFirstMatchWins) {
  // The order of the rule is: the SIM entry when the carrier says it overrides, the roaming pilot
  // while roaming, the pilot number, then the model's number. While roaming, the user's own number
  // takes the pilot's place if the carrier allows it. Type is 2 for the SIM or model number, 1 for
  // the roaming pilot, 0 for the pilot or own number, and -1 when there is none.
  struct Case {
    const char* name;
    // An empty optional leaves the carrier key unset, which is not the same as false: the rule
    // logs different lines for a missing key and for one set to false.
    std::optional<bool> overrideWithSim;
    std::optional<std::string> simOrModelNumber;  // the model's voicemail number
    bool roaming;
    std::optional<std::string> roamingPilot;
    std::optional<std::string> pilot;
    std::optional<bool> overrideOutsideHome;
    std::optional<std::string> ownNumber;  // slot 0, found
    const char* reply;
    const char* line;  // a line the case logs, or null
  };
  // An empty number is treated in two ways. Under the SIM override it wins, with type 2 and an
  // empty text; as the last resort it counts as no number, with type -1 and no number key.
  const Case cases[] = {
      {"SIM entry over a pilot", true, "5550001", false, std::nullopt, "5550100", std::nullopt, std::nullopt,
       R"({"kSettingsModelNumber":"5550001","kSettingsModelType":2})", "SIM Voice Mail Number overrided the pilot numbers"},
      {"empty SIM entry wins", true, "", false, std::nullopt, "5550100", std::nullopt, std::nullopt,
       R"({"kSettingsModelNumber":"","kSettingsModelType":2})", "The Voice Mail number has been overrided by the SIM phone number "},
      {"override off: pilot", false, "5550001", false, std::nullopt, "5550100", std::nullopt, std::nullopt,
       R"({"kSettingsModelNumber":"5550100","kSettingsModelType":0})", "Not overriding Voice Mail Pilot Number with SIM Entry"},
      {"roaming pilot", std::nullopt, std::nullopt, true, "5550200", "5550100", std::nullopt, std::nullopt,
       R"({"kSettingsModelNumber":"5550200","kSettingsModelType":1})", nullptr},
      {"roaming pilot at home is not used", std::nullopt, std::nullopt, false, "5550200", "5550100", std::nullopt,
       std::nullopt, R"({"kSettingsModelNumber":"5550100","kSettingsModelType":0})",
       "OverrideVMPilotNumberWhenOutsideHome key was not found in the carrier bundle"},
      {"only a pilot", std::nullopt, std::nullopt, false, std::nullopt, "5550100", std::nullopt, std::nullopt,
       R"({"kSettingsModelNumber":"5550100","kSettingsModelType":0})", nullptr},
      {"own number outside home", std::nullopt, std::nullopt, true, std::nullopt, "5550100", true, "5551234",
       R"({"kSettingsModelNumber":"5551234","kSettingsModelType":0})", "User is not in home country"},
      {"outside-home override at home", std::nullopt, std::nullopt, false, std::nullopt, "5550100", true, "5551234",
       R"({"kSettingsModelNumber":"5550100","kSettingsModelType":0})", "VoiceMail override key is present"},
      {"outside-home override off", std::nullopt, std::nullopt, true, std::nullopt, "5550100", false, "5551234",
       R"({"kSettingsModelNumber":"5550100","kSettingsModelType":0})",
       "OverrideVMPilotNumberWhenOutsideHome is either not boolean or set to false"},
      {"model's number", std::nullopt, "5550300", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       R"({"kSettingsModelNumber":"5550300","kSettingsModelType":2})", nullptr},
      {"empty model number", std::nullopt, "", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       R"({"kSettingsModelType":-1})", "No voicemail number"},
      {"nothing at all", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       R"({"kSettingsModelType":-1})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fCarrier.clear();
    // Only some rows put a number in slot 0, so an earlier row's entry must not be left for a
    // later one to find.
    fModel->numbers.clear();
    if (c.overrideWithSim) fCarrier.setBool("OverrideVoiceMailWithSIMEntry", *c.overrideWithSim);
    if (c.roamingPilot) fCarrier.setString("RoamingVoicemailPilotNumber", *c.roamingPilot);
    if (c.pilot) fCarrier.setString("VoicemailPilotNumber", *c.pilot);
    if (c.overrideOutsideHome) fCarrier.setBool("OverrideVMPilotNumberWhenOutsideHome", *c.overrideOutsideHome);
    fModel->voicemail = c.simOrModelNumber;
    // The own number is stored as found, so the rows with the outside-home override differ only in
    // roaming and in the carrier's key.
    if (c.ownNumber) fModel->numbers[0] = Entry{"", ZIVPhoneNumber(*c.ownNumber), true, false, false};
    // In this fake, 1 means roaming and 0 means at home.
    fRoaming->status = c.roaming ? 1 : 0;
    fLog->clear();
    EXPECT_EQ(getProperty(R"("kSettingsModelGetVoiceMailInfo":true)"), c.reply);
    EXPECT_EQ(fLog->count("## server_HvSaveCallForwardingValue"), 1u);
    if (c.line) {
      EXPECT_EQ(fLog->count(c.line), 1u) << c.line;
    }
    // Only one row may log this line. The row with nothing at all gives the same reply but stays
    // silent. The name is made a std::string so that the texts are compared and not the pointers.
    if (std::string(c.name) != "empty model number") {
      EXPECT_EQ(fLog->count("No voicemail number"), 0u);
    }
  }
  // The roaming pilot is the carrier domain's own.
  fCarrier.clear();
  fRoaming->status = 1;
  getProperty(R"("kSettingsModelGetVoiceMailInfo":true)");
  // Of the carrier keys the rule reads, only this one is looked up in the carrier's own domain.
  // The clear above also emptied the fake's list of lookups, so what is listed comes from one
  // request.
  EXPECT_EQ(fCarrier.domainLookups(), std::vector<std::string>{"RoamingVoicemailPilotNumber"});
  // The rule needs both gate bits.
  setModelMask(0x4000);
  // A pilot number is present, so an open gate would have answered it.
  fCarrier.setString("VoicemailPilotNumber", "5550100");
  // Not even the type of -1 is sent, so a closed gate differs from having no voicemail number.
  EXPECT_EQ(getProperty(R"("kSettingsModelGetVoiceMailInfo":true)"), "{}");
}

// The values are distinct six-digit numbers, so each can be followed to the call that received it
// and a match in the log cannot be by chance.
TEST_F(SettingsInProcess, PinsAndPasswordsReachTheFakesButNoLogLine) {
  // One message carries several sets that share its arguments: the enabled flag serves the SIM
  // lock, the call barring and the fixed dialing, and both of the latter take the second PIN.
  call(R"({"kRequest":"kSettingsModelSetProperty","kSettingsModelChangePinPassword":true,)"
       R"("kSettingsModelOldPassword":"731904","kSettingsModelNewPassword":"846215",)"
       R"("kSettingsModelChangePin2Password":true,"kSettingsModelSaveSimLockValue":true,"kSettingsModelEnabled":true,)"
       R"("kSettingsModelPin":"592748","kSettingsModelSaveCallBarringValue":true,"kSettingsModelPin2":"318406",)"
       R"("kSettingsModelFacility":5,"kSettingsModelSaveFixedDialingValue":true,"kSettingsModelClss":1})");
  call(R"({"kRequest":"kSettingsModelFetchCallBarringValue","kSettingsModelPin2":"318406","kSettingsModelClss":1,"kSettingsModelFacility":5})");
  call(R"({"kRequest":"kSettingsModelFetchFixedDialingValue","kSettingsModelPin":"592748","kSettingsModelClss":1})");
  // The SIM's own requests go to the subscriber interface and not to the model. The second PIN's
  // change makes no call on either fake.
  EXPECT_EQ(fSubscriber->record.calls(), (std::vector<std::string>{"changePin 731904 846215", "saveSimLock 1 592748"}));
  // The order of arguments differs between the two barring calls: the save passes facility 5 and
  // then class 1, the fetch class 1 and then facility 5. The fixed dialing save takes the second
  // PIN, while its fetch takes the first.
  EXPECT_EQ(fModel->record.calls(),
            (std::vector<std::string>{"saveCallBarring 1 318406 5 1", "saveFixedDialing 1 318406 1",
                                      "fetchCallBarring 318406 1 5", "fetchFixedDialing 592748 1"}));
  // Looks through the lines of all categories and not only "set", since a value could be logged by
  // another part on the way.
  for (const std::string& line : fLog->texts()) {
    for (const char* secret : {"731904", "846215", "592748", "318406"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // This request shows only through its log line, as no fake recorded a call for it.
  EXPECT_EQ(fLog->count("## server_HvChangePin2Password"), 1u);
}

}  // namespace
