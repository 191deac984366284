// What the USSD service does with a dialled string and with the driver's USSD reports: device
// codes answered here, in-call strings handed to the delegate, carrier strings left to be
// dialled, the rest sent as USSD; and the session as clients see it (events 11 to 15).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/LocalizationHandler.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TsValues.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/USSDService.h"

namespace {

using hvu::ts::TsDictionarySharedRef;

// Records the nine operations, one line each.
class RecordingUssdDelegate final : public USSDService::MyDelegateBase {
 public:
  void mergeCalls() override { fCalls.push_back("mergeCalls"); }
  void releaseHeldOrSetUDUB() override { fCalls.push_back("releaseHeldOrSetUDUB"); }
  void releaseActiveAcceptOther() override { fCalls.push_back("releaseActiveAcceptOther"); }
  void releaseCall(int32_t n) override { fCalls.push_back("releaseCall " + std::to_string(n)); }
  void holdActiveAcceptOther() override { fCalls.push_back("holdActiveAcceptOther"); }
  void holdAllExcept(int32_t n) override { fCalls.push_back("holdAllExcept " + std::to_string(n)); }
  void explicitCallTransfer() override { fCalls.push_back("explicitCallTransfer"); }
  void activeateCCBS(int32_t n) override { fCalls.push_back("activeateCCBS " + std::to_string(n)); }
  void handleCarrierDialString(const std::string& s) override { fCalls.push_back("slot9 " + s); }
  std::vector<std::string> fCalls;
};

// A subscriber service whose mobile-equipment information is the given dictionary (or none).
class EquipmentInfo final : public SubscriberInterface {
 public:
  explicit EquipmentInfo(TsDictionarySharedRef info) : fInfo(std::move(info)) {}
  TsDictionaryRef copyMobileEquipmentInfo() override {
    return static_cast<TsDictionaryRef>(TsRetain(fInfo.get()));
  }
  TsDictionarySharedRef fInfo;
};

TsDictionarySharedRef equipment(TsTypeRef imei) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  TsDictionarySetValue(d, wdtest::tsString("kHvMobileEquipmentInfoMEID").get(), wdtest::tsString("A1000").get());
  if (imei) TsDictionarySetValue(d, wdtest::tsString("kHvMobileEquipmentInfoIMEI").get(), imei);
  return TsDictionarySharedRef::adopt(d);
}

constexpr const char* kImei = "356938035643809";
constexpr const char* kSar = "1.18 W/kg(1g)";

class UssdServiceTest : public calltest::ControllerFixture {
 public:
  void SetUp() override {
    ControllerFixture::SetUp();
    wdtest::FakeRadioModule::installed().registration->mobileCountryCode = 301;
    // The "AlertDialog" texts of the default carrier bundle, read once by the handler: a fresh
    // handler reads this test's table, never one an earlier test left loaded.
    LocalizationHandler::resetForTesting();
    const std::string table = CarrierBundleInterface::getDefaultBundlePath() + "/en.lproj/AlertDialog.strings";
    std::filesystem::create_directories(std::filesystem::path(fRoot(table)).parent_path());
    wdtest::writeFile(fRoot(table), "\"MAX_SAR_VALUE\" = \"Maximum SAR: %@\";\n"
                                    "\"FOR_MORE_INFO_SEE_WEBSITE\" = \"See %s for more\";\n");
    loadOperator("");
  }
  void TearDown() override {
    wdtest::FakeRadioModule::installed().registration->mobileCountryCode = RegistrationInterface::kUnknownCode;
    getProductConfiguration().fSarText.clear();
    getProductConfiguration().fRfExposureInfoUrl.clear();
    ControllerFixture::TearDown();
  }
  void loadOperator(const std::string& entries) { loadBundleDomain(kCarrierSettingsOperatorDomain, entries); }
  std::shared_ptr<USSDService> service(const std::string& dial, bool calls) {
    return USSDService::create(fDelegate, uint8_t{calls}, dial);
  }
  // Clears what earlier steps recorded.
  void forget() {
    fLog->flush()->wait(std::chrono::seconds(10));
    fLines->clear();
    fEvents.clear();
    fDelegate->fCalls.clear();
  }
  std::vector<std::string> ussdLines() {
    fLog->flush()->wait(std::chrono::seconds(10));
    std::vector<std::string> out;
    for (const auto& l : fLines->linesOf("call.USSD")) out.push_back(l.text);
    return out;
  }
  bool ussdLine(const std::string& text, int level = -1) {
    fLog->flush()->wait(std::chrono::seconds(10));
    for (const auto& l : fLines->linesOf("call.USSD"))
      if (l.text == text && (level < 0 || static_cast<int>(l.level) == level)) return true;
    return false;
  }
  std::vector<int> events() {
    std::vector<int> out;
    for (HvEvent e : sentEvents()) out.push_back(static_cast<int>(e));
    return out;
  }
  const vemo::dict& payloadOf(HvEvent event) {
    static const vemo::dict none;
    fEventsCopy = fEvents.events();
    for (const auto& e : fEventsCopy)
      if (e.event == event) return e.data;
    ADD_FAILURE() << "no event " << static_cast<int>(event);
    return none;
  }

  std::shared_ptr<RecordingUssdDelegate> fDelegate = std::make_shared<RecordingUssdDelegate>();
  std::vector<wdtest::FakeClientEventSink::Event> fEventsCopy;
};

TEST_F(UssdServiceTest, ADialledStringIsAnsweredHereHandedToCallsSentAsUssdOrDialled) {
  struct Row {
    const char* what;
    const char* dial;
    bool calls;
    std::function<void(UssdServiceTest&)> arrange;
    bool answer;
    std::vector<std::string> delegate;
    std::vector<int> events;
    const char* line;  // logged on "call.USSD"; null: nothing in particular
  };
  auto none = [](UssdServiceTest&) {};
  auto subscriber = [](TsDictionarySharedRef info) {
    return [info](UssdServiceTest&) { installSubscriberInterfaceForTesting(std::make_shared<EquipmentInfo>(info)); };
  };
  const Row rows[] = {
      {"USSD, no calls", "*100#", false, none, true, {"slot9 *100#"}, {11},
       "Simple USSD. Ends with #. Handling it by sending it out to network"},
      {"USSD, with calls", "*100#", true, none, true, {"slot9 *100#"}, {11},
       "The USSD string was not handled here, sending it out to the network as USSD"},
      {"a number", "123", false, none, false, {}, {}, nullptr},
      {"empty, no calls", "", false, none, false, {}, {}, nullptr},
      {"empty, with calls", "", true, none, false, {}, {}, nullptr},
      {"1X", "12", true, none, true, {"releaseCall 2"}, {}, "1X: Releases a specific active call, 2"},
      {"2X", "22", true, none, true, {"holdAllExcept 2"}, {}, "22 is a Call Control String"},
      {"2", "2", true, none, true, {"holdActiveAcceptOther"}, {},
       "2: Place all active calls (if any exist) on hold and accepts the other (held or waiting) call"},
      {"3 with calls", "3", true, none, true, {"mergeCalls"}, {},
       "String starts with 3: Add held call to the conversation (Merge)"},
      {"4", "4", true, none, true, {"explicitCallTransfer"}, {},
       "4: Connect the two calls and disconnects the subscriber from both calls (ExplicitCallTransfer)"},
      {"5", "5", true, none, true, {"activeateCCBS 255"}, {},
       "5: Activate the Completion of Calls to Busy Subscriber Request"},
      {"1", "1", true, none, true, {"releaseActiveAcceptOther"}, {},
       "1: Releaases all active calls (if any exist) and accepts the other (held or waiting call)"},
      {"0: call control before carrier string", "0", true, none, true, {"releaseHeldOrSetUDUB"}, {},
       "String is 0: Releases all held calls or sets UDUB for waiting call"},
      {"00", "00", true, none, false, {}, {}, "00 is a Cingular Dial String"},
      {"*3", "*3", true, none, false, {}, {}, "*3 is a Cingular Dial String"},
      {"#7", "#7", true, none, false, {}, {}, "#7 is a Cingular Dial String"},
      {"6 with calls", "6", true, none, true, {"slot9 6"}, {11}, "Not a Cingular Dial String, doing USSD procedure"},
      {"11 without calls", "11", false, none, false, {}, {}, "11 isn't a USSD procedure"},
      {"3 without calls", "3", false, none, true, {"slot9 3"}, {11},
       "No calls going on. So cannot be a call control string. Processing it as a normal USSD procedure"},
      {"3, an exception", "3", false,
       [](UssdServiceTest& t) {
         t.loadOperator("<key>USSDExceptions</key><dict><key>301</key><array><string>3</string></array></dict>");
       },
       false, {}, {}, "3 is a USSD exception"},
      {"3, exceptions as an array", "3", false,
       [](UssdServiceTest& t) { t.loadOperator("<key>USSDExceptions</key><array><string>3</string></array>"); },
       true, {"slot9 3"}, {11}, "No USSD Exceptions found in operator bundle"},
      {"3, a string for the MCC", "3", false,
       [](UssdServiceTest& t) {
         t.loadOperator("<key>USSDExceptions</key><dict><key>301</key><string>3</string></dict>");
       },
       true, {"slot9 3"}, {11}, "No USSD Exceptions found in operator bundle for the MCC"},
      {"3, MCC 1 under 001", "3", false,
       [](UssdServiceTest& t) {
         t.loadOperator("<key>USSDExceptions</key><dict><key>001</key><array><string>3</string></array></dict>");
         wdtest::FakeRadioModule::installed().registration->mobileCountryCode = 1;
       },
       false, {}, {}, "Checking for USSD Exceptions for MCC: 001"},
      {"IMEI, no subscriber service", "*#06#", false, none, true, {}, {11, 14},
       "Subscriber service is not running, cannot fetch IMEI."},
      {"IMEI", "*#06#", false, subscriber(equipment(wdtest::tsString(kImei).get())), true, {}, {11, 12, 13},
       "Subscriber service is running, getting mobile equipment info"},
      {"IMEI, no information", "*#06#", false, subscriber(nullptr), true, {}, {11, 14},
       "Subscriber service does not have any mobile equipment info. Cannot fetch IMEI."},
      {"IMEI, a number", "*#06#", true,
       subscriber(equipment(hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt64(356938035643809)).get())), true,
       {}, {11, 14}, "Subscriber service does not have any mobile equipment info. Cannot fetch IMEI."},
      {"IMEI, no IMEI key", "*#06#", false, subscriber(equipment(nullptr)), true, {}, {11, 14},
       "Subscriber service does not have any mobile equipment info. Cannot fetch IMEI."},
      {"IMEI, an empty IMEI", "*#06#", false, subscriber(equipment(wdtest::tsString("").get())), true, {},
       {11, 14}, "Subscriber service does not have any mobile equipment info. Cannot fetch IMEI."},
      {"SAR, no text", "*#07#", false, none, true, {"slot9 *#07#"}, {11},
       "RF message is empty, cannot handle the MMI command"},
      {"SAR", "*#07#", false, [](UssdServiceTest&) { getProductConfiguration().fSarText = kSar; }, true, {},
       {11, 12, 13}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    loadOperator("");
    installSubscriberInterfaceForTesting(nullptr);
    getProductConfiguration().fSarText.clear();
    wdtest::FakeRadioModule::installed().registration->mobileCountryCode = 301;
    row.arrange(*this);
    forget();
    auto s = service(row.dial, row.calls);
    EXPECT_EQ(s->processMmiString(), row.answer);
    EXPECT_EQ(fDelegate->fCalls, row.delegate);
    EXPECT_EQ(events(), row.events);
    if (row.line) {
      EXPECT_TRUE(ussdLine(row.line)) << row.line;
    }
  }
}

TEST_F(UssdServiceTest, TheImeiAndTheRfNoticeReachClientsAsTheSessionText) {
  installSubscriberInterfaceForTesting(std::make_shared<EquipmentInfo>(equipment(wdtest::tsString(kImei).get())));
  EXPECT_TRUE(service("*#06#", false)->processMmiString());
  const vemo::dict& text = payloadOf(kHvEventUSSDSessionString);
  EXPECT_TRUE(text.get_value(kHvUSSDSessionStringIsOutgoing).boolValue());
  EXPECT_TRUE(text.get_value(kHvUSSDSessionResponseRequested).isBool());
  EXPECT_FALSE(text.get_value(kHvUSSDSessionResponseRequested).boolValue());
  EXPECT_EQ(text.get_value(kHvUSSDSessionString).stringValue(), kImei);

  forget();
  installSubscriberInterfaceForTesting(nullptr);
  EXPECT_TRUE(service("*#06#", false)->processMmiString());
  const vemo::dict& error = payloadOf(kHvEventUSSDSessionError);
  EXPECT_EQ(error.get_value("kHvUSSDSessionErrorCode").int64Value(), 1);
  EXPECT_EQ(error.get_value("kHvUSSDSessionErrorString").stringValue(), "kHvUnknownError");

  // The notice: both formats applied, the page address still empty on this build.
  forget();
  getProductConfiguration().fSarText = kSar;
  auto sar = service("*#07#", false);
  EXPECT_EQ(sar->buildSarInfoText(), std::string("Maximum SAR: ") + kSar + "\n\nSee  for more");
  EXPECT_TRUE(sar->processMmiString());
  EXPECT_EQ(payloadOf(kHvEventUSSDSessionString).get_value(kHvUSSDSessionString).stringValue(),
            std::string("Maximum SAR: ") + kSar + "\n\nSee  for more");
  getProductConfiguration().fRfExposureInfoUrl = "https://rf.example/%s";
  // An argument is put in place, never used as a format itself.
  EXPECT_EQ(sar->buildSarInfoText(), std::string("Maximum SAR: ") + kSar + "\n\nSee https://rf.example/%s for more");
}

TEST_F(UssdServiceTest, ARfNoticeWithoutItsTextIsEmptyAndTheCodeGoesOutAsUssd) {
  // The table has no "FOR_MORE_INFO_SEE_WEBSITE": no half notice.
  const std::string table = CarrierBundleInterface::getDefaultBundlePath() + "/en.lproj/AlertDialog.strings";
  wdtest::writeFile(fRoot(table), "\"MAX_SAR_VALUE\" = \"Maximum SAR: %@\";\n");
  getProductConfiguration().fSarText = kSar;
  auto s = service("*#07#", false);
  EXPECT_EQ(s->buildSarInfoText(), "");
  EXPECT_TRUE(s->processMmiString());
  EXPECT_EQ(fDelegate->fCalls, std::vector<std::string>{"slot9 *#07#"});
}

TEST_F(UssdServiceTest, OneSessionBeginUntilTheSessionEnds) {
  auto s = service("*100#", false);
  EXPECT_TRUE(s->processMmiString());
  EXPECT_TRUE(s->processMmiString());
  EXPECT_EQ(events(), std::vector<int>{11});
  EXPECT_EQ(fDelegate->fCalls, (std::vector<std::string>{"slot9 *100#", "slot9 *100#"}));

  s->handleUssdSendResult("", true, true);
  EXPECT_TRUE(ussdLine("USSD Session ended with success", 40));
  EXPECT_TRUE(ussdLine("endUssdSession called with 1", 20));
  EXPECT_TRUE(ussdLine("ussd success", 20));
  EXPECT_EQ(events(), (std::vector<int>{11, 13}));
  EXPECT_TRUE(s->processMmiString());
  EXPECT_EQ(events(), (std::vector<int>{11, 13, 11}));

  // A send result that does not end the session only keeps the text.
  forget();
  s->handleUssdSendResult("x", false, true);
  EXPECT_TRUE(ussdLine("USSD Session successfully started", 20));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(s->getUssdString(), "x");
  EXPECT_TRUE(ussdLine("Returning state of USSD String: x", 40));

  // A failed send ends the open session with the error.
  s->handleUssdSendResult("", true, false);
  EXPECT_TRUE(ussdLine("USSD Session ended with failure"));
  EXPECT_TRUE(ussdLine("ussd error", 20));
  EXPECT_EQ(events(), std::vector<int>{14});
}

TEST_F(UssdServiceTest, AnIndicationShowsItsTextAndEndsTheSession) {
  auto s = service("*100#", false);
  ASSERT_TRUE(s->processMmiString());
  forget();
  s->handleUssdIndication(true, "Reply 1 or 2", USSDEncoding::UTF16, true);
  EXPECT_TRUE(ussdLine("Processing USSD Indication with \"Reply 1 or 2\" and user response needed", 50));
  EXPECT_EQ(events(), (std::vector<int>{12, 13}));
  const vemo::dict& text = payloadOf(kHvEventUSSDSessionString);
  EXPECT_TRUE(text.get_value(kHvUSSDSessionStringIsOutgoing).boolValue());
  EXPECT_TRUE(text.get_value(kHvUSSDSessionResponseRequested).boolValue());
  EXPECT_EQ(text.get_value(kHvUSSDSessionString).stringValue(), "Reply 1 or 2");
  EXPECT_EQ(s->getUssdStringEncoding(), USSDEncoding::UTF16);
  EXPECT_TRUE(ussdLine("Returning state of fUssdStringEncoding: USSDEncoding::UTF16", 40));
  EXPECT_TRUE(s->isUssdResponseRequested());
  EXPECT_TRUE(ussdLine("Returning state of fUssdResponseRequested: 1", 40));

  // Failed: no text, the open session ends with the error; with none open, nothing at all.
  ASSERT_TRUE(s->processMmiString());
  forget();
  s->handleUssdIndication(true, "Reply 1 or 2", USSDEncoding::UTF16, false);
  EXPECT_TRUE(ussdLine("Processing USSD Indication with \"Reply 1 or 2\" and user response needed", 50));
  EXPECT_TRUE(ussdLine("USSD Session ended with failure", 40));
  EXPECT_EQ(events(), std::vector<int>{14});
  forget();
  s->handleUssdIndication(false, "Late", USSDEncoding::UTF8, false);
  EXPECT_TRUE(ussdLine("Processing USSD Indication with \"Late\" and user response not needed", 50));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(s->getUssdString(), "Late");
}

TEST_F(UssdServiceTest, TerminatingResetsTheStateButKeepsTheSessionOpen) {
  auto s = service("*100#", false);
  ASSERT_TRUE(s->processMmiString());
  s->handleUssdSendResult("Menu", false, true);
  forget();
  s->terminateUssdSession();
  EXPECT_TRUE(ussdLine("Resetting the state variables", 50));
  EXPECT_EQ(s->getUssdString(), "");
  EXPECT_FALSE(s->isUssdResponseRequested());
  EXPECT_EQ(events(), std::vector<int>{15});
  ASSERT_TRUE(s->processMmiString());
  EXPECT_EQ(events(), std::vector<int>{15});
}

}  // namespace
