// The messaging requests, called through their registrations: what they answer without a
// message center model (this build), and with the real model on a spool under a temporary root,
// a real SMS facade over a recording service, a scripted subscriber interface and the fake radio
// module: sends and their refusals with the client events they cause, the SMS-as-MMS rule, the
// received and outgoing lists, acknowledgements, and phone-number registration's requests.
#include "ZIV/Modules/SMS/Source/SmsHandlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ModelMask.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "Tests/ZIV/Modules/SMS/Source/SmsRequestFixtures.h"
#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/SmsService.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "entitlements/EntitlementEventTypes.h"
#include "mms/MessageOperation.h"
#include "mms/MmsContentType.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsPduEncoder.h"
#include "mms/MmsServer.h"

namespace {

namespace fs = std::filesystem;
namespace km = kmd::metrics;
// 0x1040200 is 0x1000000 + 0x40000 + 0x200, so it holds neither the messaging bit 0x20000 nor the
// bits 0x1000, 0x2000 and 0x4000 that later tests add. A test that keeps the mask from SetUp
// therefore runs with messaging off.
constexpr uint32_t kThisBuildMask = 0x1040200;
// withModel sets the mask to exactly this value rather than adding it to kThisBuildMask, so a test
// that needs a further bit has to combine the two itself.
constexpr uint32_t kMessaging = 0x20000;

// Callers pass just the inner element, such as a dict; the XML declaration and the plist element
// are put around it here.
TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

// Lets a test write its request arguments the way the replies are compared, as JSON text. Numbers
// above the signed 32-bit range, such as 2147483650, go through here too.
vemo::dict json(const std::string& text) { return vemo::dict(vemo::fromJson(text)); }

using smstest::RecordingService;
using smstest::ScriptedSubscriber;
using smstest::sendRequest;
using smstest::smsRecord;

// A phone-number registration controller that always sends.
class SendingPnr : public PNRControllerQuillmere {
 public:
  bool hasPendingRequest(uint32_t) override { return false; }
  void handlePhoneNumberRegistrationRequest(uint32_t, bool) override {}
  void issuePhoneNumberRegistrationRequest(const std::string& token, bool& succeeded, bool& available) override {
    // The token is kept so that a test can tell whether a request really came this way: an empty
    // list means the controller was not asked.
    fTokens.push_back(token);
    // Both out parameters become true, which is what turns into kDidSucceed and
    // kSmsPhoneNumberRegistrationIsAvailable in the replies expected of the SMS way.
    succeeded = available = true;
  }
  std::vector<std::string> fTokens;
};

// Stands in for the HTTP way of registration. With it bound, a request that goes over HTTP gets
// its answer at once, without a network.
class AnsweringEntitlements : public CarrierEntitlementsInterface {
 public:
  void clearPnrSignature() override {}
  void handleCellularDataEnabled(bool) override {}
  void handleDataSupportChanged() override {}
  std::string getUniqueId() override { return {}; }
  // The answer is built from the token, so the client event shows which token was passed on: "abc"
  // has to come back as "answer-for-abc".
  std::string getPhoneNumber(const std::string& token) override { return "answer-for-" + token; }
};

// A global because the look-up is bound as a plain function, which can't capture state from the
// fixture. SetUp puts it back to false, so a test that leaves it true does not affect the next
// one.
bool gPhoneNumberEntitlement = false;
// Ignores both arguments: the set holds the phone number entitlement or nothing, whichever the
// flag says at the moment of the call. Tests can thus change the flag between requests without
// binding again.
entitlements::EntitlementTypeSet supported(int, const std::string&) {
  entitlements::EntitlementTypeSet set;
  if (gPhoneNumberEntitlement) set.set(entitlements::kEntitlementPhoneNumber);
  return set;
}

// A model that takes MMS sends up to the queue and then refuses to queue them.
class RefusingCenter : public mmstest::RecordingMessageCenter {
 public:
  // This answer and the next three let a small MMS pass the checks made ahead of queueing, so that
  // the refusal comes from queueMessageAndWait and not from an earlier step.
  bool isMmsConfigured() override { return true; }
  bool isMmsEnabledByUser() override { return true; }
  bool canUseMmsDataContext() override { return true; }
  // Has to stay above the size of the encoded message a test sends; otherwise the send would be
  // refused as too large before it reached the queue.
  int64_t getMaxMmsSize() override { return 1000; }
  // Records the call with the operation's message id before refusing it, so a test can prove that
  // the send got this far. The -1 is what the handler must turn into a false result.
  int64_t queueMessageAndWait(const std::shared_ptr<MessageOperation>& operation, bool) override {
    add("queueMessageAndWait " + std::to_string(operation->fMessageId));
    return -1;
  }
};

// Each test gets a fresh registry, carrier settings and temporary root, but the model, the facade,
// the mask and the other bindings belong to the process. SetUp and TearDown keep those from
// leaking between tests.
class SmsHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Metrics come up before the handlers are called, with every metric id configured on the next
    // line, because two of the tests read back the records that requests submit.
    km::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
    bindCarrierSettings(&fCarrier);
    // Requests are made through fRegistry, so the handlers have to be registered there before any
    // test calls one.
    installSmsHandlers(fRegistry);
    setModelMask(kThisBuildMask);
    gPhoneNumberEntitlement = false;
    entitlements::bindSupportedEntitlements(&supported);
  }
  // Undoes the process-wide settings, including those a given test may not have touched. fCarrier
  // is a member bound by address, so it must be unbound here, before the fixture's members are
  // destroyed.
  void TearDown() override {
    MessageCenterModel::installForTesting(nullptr);
    sms::Controller::setInstanceForTesting(nullptr);
    installSubscriberInterfaceForTesting(nullptr);
    PNRControllerQuillmere::installForTesting(nullptr);
    CarrierEntitlementsInterface::bind(nullptr);
    entitlements::bindSupportedEntitlements(nullptr);
    getProductConfiguration().fSupportsPhoneNumberRegistration = false;
    setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("DisableVVM"), nullptr);
    setModelMask(0);
    bindCarrierSettings(nullptr);
  }

  // The real model with an MMSC, the user's switch on, the MMS connection usable, a facade and
  // a ready SIM; the messaging bit set.
  void withModel() {
    // Replaces the mask set by SetUp. withModel returns nothing because ASSERT_NE may be used only
    // in a void function; the model is handed over through fModel instead.
    setModelMask(kMessaging);
    fCarrier.set("MMS", plist("<dict><key>MMSC</key><string>http://mmsc.test/mms</string></dict>"));
    // The facade is real and passes its pieces to fService, which records them, so tests look at
    // fService to see what would have been sent as SMS.
    sms::Controller::setInstanceForTesting(std::make_shared<sms::Controller>(fService));
    installSubscriberInterfaceForTesting(fSubscriber);
    SmsMessageCenterModel::create();
    // getInstance gives the general model type. The concrete one is needed for getMmsController,
    // readStoredMessage and receiveSpooledMms.
    fModel = std::dynamic_pointer_cast<SmsMessageCenterModel>(MessageCenterModel::getInstance());
    ASSERT_NE(fModel, nullptr);
    fModel->getMmsController()->getWorker();  // the controller's bootstrap has run
    event::connectionAvailability(true, {{true, 0}, {true, 0}, {true, 0}});
  }
  // Returns the reply as JSON text, so a comparison covers the whole reply: an extra or a missing
  // key fails the test just as a wrong value does.
  std::string call(const std::string& name, const vemo::dict& request = vemo::dict()) {
    return vemo::toJson(fRegistry.call(name, request));
  }
  // Takes a path relative to the spool, for example "MobileOriginated/p.sms.1", and places it
  // under the wireless user directory inside this test's temporary root.
  std::string spool(const std::string& relative) const {
    return fRoot(std::string(_GetWirelessUserDirectory()) + "/spool/" + relative);
  }
  // The send results clients were told of, as "<event> <id> <type>[ error]".
  std::vector<std::string> sendEvents() {
    // The count is thrown away; the model is called for the sake of the call itself, ahead of
    // reading the events. Tests without withModel have a null fModel and skip this.
    if (fModel) fModel->getReceivedMessageCount();
    std::vector<std::string> out;
    for (const auto& e : fEvents.events()) {
      // Other client events are left out, so a test can compare the whole list without caring what
      // else was reported on the way.
      if (e.event != kHvEventMessageSent && e.event != kHvEventMessageSendError) continue;
      // A successful text with id 1 reads "31 1 1" and a failed one with id 9 reads "32 9 1". A -1
      // in the line means that the event lacked that key.
      std::string line = std::to_string(static_cast<int>(e.event)) + " " + std::to_string(e.data.getInt64(kHvMessageIdKey, -1)) + " " +
                         std::to_string(e.data.getInt64(kHvMessageTypeKey, -1));
      // The suffix marks an event that carries an error value. The failures expected in these
      // tests have none, so an error value turning up there would fail the comparison.
      if (!e.data.get_value(kHvMessageSendErrorKey).isNull()) line += " error";
      out.push_back(line);
    }
    return out;
  }
  // Looks on the "sms" log. Lines of the messaging log are kept apart in fMmsLog, so a test has to
  // ask the right one of the two.
  bool smsLogged(const std::string& text) const { return fLogs.has("sms", text); }

  // Declared first, so it is built before the other members and destroyed after them.
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  messaging::testing::MmsLogCapture fMmsLog;
  wdtest::FakeCarrierSettings fCarrier;
  wdtest::FakeClientEventSink fEvents;
  wdtest::FakeRequestHandlerRegistry fRegistry;
  // A reference to a fake shared by the whole process, not a copy. What a test changes in it
  // outlasts the fixture and must be put back by that test.
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  std::shared_ptr<RecordingService> fService = std::make_shared<RecordingService>();
  std::shared_ptr<ScriptedSubscriber> fSubscriber = std::make_shared<ScriptedSubscriber>();
  // Null unless withModel has run. It holds its own reference, so the model lives until the
  // fixture is destroyed even though TearDown has already taken it out as the installed one.
  std::shared_ptr<SmsMessageCenterModel> fModel;
};

TEST_F(SmsHandlersTest, TheFifteenRequestsAndTheirPermissions) {
  // The table follows the order of registration, and each row ties a name to its permission. A new
  // request needs its row at the matching place.
  EXPECT_EQ(fRegistry.expectInOrder({
                {"kSmsSendMessage", true, kPermissionSms},
                {"kSmsRetrieveDeferredMessage", true, kPermissionSpi},
                {"kSmsRetrieveMessage", true, kPermissionSpi},
                {"kSmsGetRecievedMessageIds", true, kPermissionSpi},
                {"kSmsOutgoingMessageStatus", true, kPermissionSpi},
                {"kSmsGetIncomingMessageCount", true, kPermissionSpi},
                {"kSmsAcknowledgeMessage", true, kPermissionSpi},
                {"kSmsIsMmsConfigured", true, kPermissionPublic},
                {"kSmsIsPhoneNumberRegistrationSupported", true, kPermissionSpi},
                {"kSendPhoneNumberRegistrationRequest", true, kPermissionSpi},
                {"kSmsGetCharacterCountAndThresholdForMessage", true, kPermissionSpi},
                {"kGetPhoneNumberRegistrationState", true, kPermissionIdentity},
                {"kSimulateSmsReceived", true, kPermissionSms},
                {"kSimulateDeferredMessage", true, kPermissionSms},
                {"kGetSmsReadyState", true, kPermissionSpi},
            }),
            0u);
}

// Two kinds of fallback are pinned here: an empty reply, where a client finds no result key at
// all, and an explicit false. The registration request shows both, since it answers two false
// values when given a token and an empty reply when given none.
TEST_F(SmsHandlersTest, WithoutAModelTheRequestsAnswerTheirFallbacks) {
  struct Row {
    const char* request;
    const char* arguments;
    const char* reply;
  };
  const Row rows[] = {
      {"kSmsSendMessage", R"({"kSmsMessageID":1,"kSmsMessageType":1})", "{}"},
      {"kSmsRetrieveDeferredMessage", R"({"kSmsMessageID":1})", "{}"},
      {"kSmsRetrieveMessage", R"({"kSmsMessageID":1})", "{}"},
      {"kSmsGetRecievedMessageIds", "{}", "{}"},
      {"kSmsOutgoingMessageStatus", "{}", "{}"},
      {"kSmsGetIncomingMessageCount", "{}", "{}"},
      {"kSmsAcknowledgeMessage", R"({"kSmsMessageID":1})", "{}"},
      {"kSmsGetCharacterCountAndThresholdForMessage", R"({"kSmsMessageBody":"hi"})", "{}"},
      {"kSmsIsMmsConfigured", "{}", R"({"kSmsMmsIsConfigured":false})"},
      {"kSmsIsPhoneNumberRegistrationSupported", "{}", R"({"kSmsPhoneNumberRegistrationIsSupported":false})"},
      {"kSendPhoneNumberRegistrationRequest", R"({"kSmsToken":"abc"})",
       R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})"},
      {"kSendPhoneNumberRegistrationRequest", "{}", "{}"},
      {"kGetPhoneNumberRegistrationState", "{}", R"({"kSmsIsPhoneNumberRegistered":false})"},
      {"kSimulateSmsReceived", R"({"kHvSmsPdu":"0791"})", R"({"kDidSucceed":false})"},
      {"kSimulateDeferredMessage", "{}", R"({"kDidSucceed":false})"},
      {"kGetSmsReadyState", "{}", R"({"kSmsReadyState":false})"},
  };
  // The trace names the request in a failure message, since the rows share one expectation.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(call(row.request, json(row.arguments)), row.reply);
  }
  EXPECT_TRUE(fMmsLog.contains("Messaging not configured"));
  // An unconfigured send ends with the empty reply alone. This differs from a refusal by the
  // model, which also sends clients an error event.
  EXPECT_TRUE(sendEvents().empty());
}

// The id 0x40000001 is logged as out of range yet the send goes on under 1, what is left once the
// bit 0x40000000 is dropped. The spool file, the piece given to the service and the later events
// and requests all use 1.
TEST_F(SmsHandlersTest, AnSmsIsQueuedUnderTheLowBitsOfItsIdAndReported) {
  withModel();
  EXPECT_EQ(call("kSmsSendMessage", sendRequest(0x40000001, 1, smsRecord("+15551234", "hello"))),
            R"({"kSmsMessageResult":true})");
  EXPECT_TRUE(fMmsLog.contains("Message ID out of range!: 40000001"));
  EXPECT_TRUE(fs::exists(spool("MobileOriginated/p.sms.1")));
  // The text is short enough for one piece. The size is asserted before pieces[0] is read, because
  // an empty vector must not be indexed.
  const auto pieces = fService->sent();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0]->fMessageId, 1u);
  EXPECT_EQ(pieces[0]->fAddress, "+15551234");
  EXPECT_EQ(pieces[0]->fThird, "third");

  // The service's report reaches clients; the spool keeps the sent message until acknowledged.
  sms::SendResult result;
  // Just the id is filled in. The result is otherwise as constructed, and in that state it counts
  // as a success, as event 31 shows.
  result.fMessageId = 1;
  pieces[0]->fDelegate->handleSendResult(result);
  EXPECT_EQ(sendEvents(), std::vector<std::string>{"31 1 1"});
  vemo::dict statuses = fRegistry.call("kSmsOutgoingMessageStatus", vemo::dict());
  const std::vector<uint8_t> data = statuses.get_value("kSmsOutgoingMessageStatuses").dataValue();
  // One message takes 12 bytes, three 32-bit values with the low byte first: 1, then 1, then 0.
  // Two messages would take 24.
  ASSERT_EQ(data.size(), 12u);
  const uint8_t expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // id 1, SMS, sent
  EXPECT_EQ(std::memcmp(data.data(), expected, 12), 0);
  // The flag picks the outgoing side. The acknowledgement of a received message, in a later test,
  // goes without it.
  EXPECT_EQ(call("kSmsAcknowledgeMessage", json(R"({"kSmsMessageID":1,"kSmsMessageIsMobileOriginated":true})")),
            R"({"kSmsMessageWasAcknowledged":true})");
  statuses = fRegistry.call("kSmsOutgoingMessageStatus", vemo::dict());
  // With no outgoing message left, the key is still there and holds empty data. A client can tell
  // this from the reply without a model, where the key is absent.
  EXPECT_TRUE(statuses.get_value("kSmsOutgoingMessageStatuses").isData());
  EXPECT_TRUE(statuses.get_value("kSmsOutgoingMessageStatuses").dataValue().empty());
}

// Without an SMS facade the model still takes the text, then tells clients it failed.
TEST_F(SmsHandlersTest, WithoutAFacadeAQueuedTextIsReportedFailed) {
  withModel();
  // Must follow withModel, which installs a facade of its own.
  sms::Controller::setInstanceForTesting(nullptr);
  // A true result means that the model accepted the text, not that it was sent. The failure
  // reaches clients afterwards as event 32 for id 9.
  EXPECT_EQ(call("kSmsSendMessage", sendRequest(9, 1, smsRecord("+15551234", "hello"))), R"({"kSmsMessageResult":true})");
  EXPECT_EQ(sendEvents(), std::vector<std::string>{"32 9 1"});
  EXPECT_TRUE(fService->sent().empty());
}

// Whatever the reason, a refusal has to look alike to clients: a false result, then one error
// event with the request's own id and type. The cases differ just in which log line gives the
// reason.
TEST_F(SmsHandlersTest, RefusedSendsAnswerFalseAndTellClients) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> body;
    // 0 is a ready SIM and 1 one that is not. With -1 the interface is taken away altogether,
    // which must be refused like a SIM that is not ready.
    int32_t readiness;  // -1: no subscriber interface
    uint32_t mask;
    const char* smsLine;  // on "sms", or null
    const char* mmsLine;  // on the messaging log, or null
  };
  // A record that would be sent if nothing else were wrong, so the case that uses it is refused
  // for its stated reason and not for its content.
  const std::vector<uint8_t> good = smsRecord("+15551234", "hello");
  const Case cases[] = {
      {"unknown type", 3, good, 0, kMessaging, nullptr, "can't queue unknown message type 3"},
      {"telephony not up", 1, good, 0, kThisBuildMask, nullptr, "unable to send message when telephony isn't up"},
      {"no subscriber interface", 1, good, -1, kMessaging, "Sim is not ready. SMS sending will fail. Aborting...",
       nullptr},
      {"SIM not ready", 1, good, 1, kMessaging, "Sim is not ready. SMS sending will fail. Aborting...", nullptr},
      {"MMS, SIM not ready", 2, {0x8C, 0x80}, 1, kMessaging, "Sim is not ready. MMS sending will fail. Aborting..",
       nullptr},
      {"MMS too large", 2, std::vector<uint8_t>(MmsServer::kDefaultMaxMmsSize + 1, 0), 0, kMessaging, nullptr,
       "unable to send message: too large (2097153 bytes, max = 2097152 bytes)"},
      {"not a record", 1, {0xFF, 0xFF}, 0, kMessaging, nullptr, "unable to deserialize sms"},
      {"no recipient", 1, smsRecord("", "hello"), 0, kMessaging, nullptr, "SMS: no recipient address specified"},
  };
  withModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Events and messaging lines are cleared for each case, so what is checked below was caused by
    // this case's request.
    fEvents.clear();
    fMmsLog.clear();
    // With kThisBuildMask the model stays installed and just the messaging bit is missing. That
    // gives a false result and an event, unlike the empty reply when there is no model.
    setModelMask(c.mask);
    if (c.readiness < 0) {
      installSubscriberInterfaceForTesting(nullptr);
    } else {
      // One subscriber object serves the whole table, so its readiness is set anew in each case
      // and does not carry over from the one before.
      fSubscriber->fReadiness = c.readiness;
      installSubscriberInterfaceForTesting(fSubscriber);
    }
    EXPECT_EQ(call("kSmsSendMessage", sendRequest(5, c.type, c.body)), R"({"kSmsMessageResult":false})");
    if (c.smsLine) {
      EXPECT_TRUE(smsLogged(c.smsLine));
    }
    if (c.mmsLine) {
      EXPECT_TRUE(fMmsLog.contains(c.mmsLine));
    }
    EXPECT_TRUE(fMmsLog.contains("notifying clients of failed send"));
    // The type is echoed even when it is unknown: type 3 gives "32 5 3".
    EXPECT_EQ(sendEvents(), std::vector<std::string>{"32 5 " + std::to_string(c.type)});
  }
  EXPECT_TRUE(fService->sent().empty());
}

// Dropping takes both conditions: the DisableVVM preference is true and the recipient equals the
// carrier's BeaconAddress. The second send keeps the preference on and changes just the recipient,
// and it goes through.
TEST_F(SmsHandlersTest, ATextToTheVoicemailBeaconIsDroppedWhileVisualVoicemailIsOff) {
  withModel();
  setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("DisableVVM"), kTsBooleanTrue);
  fCarrier.set("com.vorlane.voicemail.imap", plist("<dict><key>BeaconAddress</key><string>+1999</string></dict>"));
  EXPECT_EQ(call("kSmsSendMessage", sendRequest(6, 1, smsRecord("+1999", "STATE?"))), R"({"kSmsMessageResult":false})");
  EXPECT_TRUE(fMmsLog.contains("VVM has been disabled."));
  EXPECT_TRUE(fMmsLog.contains("VVM beacon address +1999."));
  EXPECT_TRUE(fMmsLog.contains("VVM SMS detected when VVM is turned off, dropping the current VVM SMS."));
  // Clients are told of the drop as of any failed send, so the message does not stay pending for
  // them.
  EXPECT_EQ(sendEvents(), std::vector<std::string>{"32 6 1"});
  // Another recipient still goes.
  EXPECT_EQ(call("kSmsSendMessage", sendRequest(7, 1, smsRecord("+1555", "hi"))), R"({"kSmsMessageResult":true})");
}

TEST_F(SmsHandlersTest, ATextOverTheCarriersSizeGoesAsAnMmsOfOneTextPart) {
  withModel();
  // The limit is 10 bytes and the body below has 19, so the text takes the MMS route. The facade
  // must then get nothing, since the message would otherwise go out twice.
  fCarrier.set("SMSSizeInBytesSentAsMMSInstead", static_cast<TsTypeRef>(TsNumberCreateInt32(10)));
  EXPECT_EQ(call("kSmsSendMessage", sendRequest(8, 1, smsRecord("5551234", "more than ten bytes"))),
            R"({"kSmsMessageResult":true})");
  EXPECT_TRUE(fMmsLog.contains("sending SMS 8 as MMS due to carrier size restrictions"));
  EXPECT_TRUE(fService->sent().empty());
  // The MMS is stored under the id of the SMS it replaces, so a client can go on following it by
  // the id it gave.
  std::shared_ptr<MmsOperation> stored = fModel->readStoredMessage(8, 'p');
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(stored->fMessage, nullptr);
  std::string to;
  EXPECT_TRUE(stored->fMessage->getHeaderValueString("To", to));
  // The plain number from the record gains the /TYPE=PLMN suffix that an MMS address carries.
  EXPECT_EQ(to, "5551234/TYPE=PLMN");
  ASSERT_EQ(stored->fMessage->getPartCount(), 1u);
  const MmsMimePart* part = stored->fMessage->getPart(0);
  std::string value;
  ASSERT_NE(part->getContentType(), nullptr);
  EXPECT_TRUE(part->getContentType()->matches("text", "plain"));
  EXPECT_EQ(part->getContentType()->fParameters.getCharset(), 106u);
  EXPECT_TRUE(part->getContentType()->fParameters.getHeaderValueString("filename", value));
  // The same name must appear in the content type, the disposition and Content-Location, which are
  // checked one after another below.
  EXPECT_EQ(value, "text_0000.txt");
  // The cast gives null both for a missing header and for one of another class, so the assertion
  // after it covers the two cases.
  auto* disposition = dynamic_cast<MmsContentDispositionHeader*>(part->findHeader(kMmsHeaderNameContentDisposition));
  ASSERT_NE(disposition, nullptr);
  EXPECT_TRUE(disposition->getValueString(value));
  // Tests for a prefix: the value may go on after the word, and the filename parameter is checked
  // separately.
  EXPECT_EQ(value.rfind("Attachment", 0), 0u) << value;
  EXPECT_TRUE(disposition->fParameters.getHeaderValueString("filename", value));
  EXPECT_EQ(value, "text_0000.txt");
  EXPECT_TRUE(part->getHeaderValueString("Content-Location", value));
  EXPECT_EQ(value, "text_0000.txt");
  EXPECT_TRUE(part->getHeaderValueString("Content-ID", value));
  EXPECT_EQ(value, "0");
  // The text is built from pointer and length, because the part's data is not promised to end in a
  // zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part->getData()), part->getDataLength()), "more than ten bytes");
}

TEST_F(SmsHandlersTest, ReceivedListsAndAcknowledgements) {
  withModel();
  // A request without an id acknowledges nothing and answers false.
  EXPECT_EQ(call("kSmsAcknowledgeMessage"), R"({"kSmsMessageWasAcknowledged":false})");
  // Builds a new message on each call, so the two spooled below are separate objects although
  // their contents are alike.
  auto received = [] {
    auto message = std::make_shared<MmsMessage>();
    message->setMessageType(0x84);
    message->addHeader("X-Mms-Transaction-ID", "T1", false);
    return message;
  };
  // The ids are 2147483653 and then 2147483650, both above the signed 32-bit range, so they must
  // not turn negative in a reply. They are received in descending order while the list below comes
  // back ascending.
  fModel->receiveSpooledMms(received(), 0x80000005);
  fModel->receiveSpooledMms(received(), 0x80000002);
  EXPECT_EQ(call("kSmsGetRecievedMessageIds"), R"({"kSmsRecievedMmsMessageIds":[2147483650,2147483653]})");
  EXPECT_EQ(call("kSmsGetIncomingMessageCount"), R"({"kSmsIncomingMessageCount":2})");
  vemo::dict retrieved = fRegistry.call("kSmsRetrieveMessage", json(R"({"kSmsMessageID":2147483650})"));
  EXPECT_EQ(retrieved.getInt64("kSmsMessageType"), 2);
  EXPECT_FALSE(retrieved.get_value("kSmsMessageBody").dataValue().empty());
  EXPECT_TRUE(retrieved.get_value("kSmsMobileCountryCode").isString());
  // An unknown id gives an empty reply, and the reason goes to the log with the name of the
  // request that asked.
  EXPECT_EQ(call("kSmsRetrieveMessage", json(R"({"kSmsMessageID":9})")), "{}");
  EXPECT_TRUE(fMmsLog.contains("HvRetrieveMessage: no message with id 9"));
  EXPECT_EQ(call("kSmsRetrieveDeferredMessage", json(R"({"kSmsMessageID":9})")), "{}");
  EXPECT_TRUE(fMmsLog.contains("HvRetrieveDeferredMessage: no message with id 9"));
  // Taking one of the two received messages away leaves a count of 1.
  EXPECT_EQ(call("kSmsAcknowledgeMessage", json(R"({"kSmsMessageID":2147483650})")),
            R"({"kSmsMessageWasAcknowledged":true})");
  EXPECT_EQ(call("kSmsGetIncomingMessageCount"), R"({"kSmsIncomingMessageCount":1})");
  // Configured once the radio module is loaded too.
  EXPECT_EQ(call("kSmsIsMmsConfigured"), R"({"kSmsMmsIsConfigured":false})");
  // withModel has already supplied the MMSC and the other settings, so the loaded radio module is
  // the one thing that changes between the two answers. TearDown does not reset it, hence the
  // reset at the end.
  setRadioModuleLoaded(true);
  EXPECT_EQ(call("kSmsIsMmsConfigured"), R"({"kSmsMmsIsConfigured":true})");
  setRadioModuleLoaded(false);
}

// The entitlement is looked at first: with it and the 0x1000 bit the answer is true even though
// the product flag is off and there is no gateway. Without it, the product flag and a gateway that
// is not empty are both needed.
TEST_F(SmsHandlersTest, PhoneNumberRegistrationSupport) {
  struct Case {
    const char* name;
    bool entitlement;
    bool product;
    const char* gateway;  // null: none
    uint32_t extraMask;
    bool supported;
    const char* line;
  };
  const Case cases[] = {
      {"entitlement listed", true, false, nullptr, 0x1000, true, "Carrier Supports PNR over entitlements"},
      {"entitlement without the radio bit", true, false, nullptr, 0, false,
       "Radio Module is not present, Phone number registration is not supported"},
      {"product without registration", false, false, "+1555", 0x1000, false, "Device does not support PNR"},
      {"no gateway", false, true, nullptr, 0x1000, false, "Failed to find gateway address"},
      {"empty gateway", false, true, "", 0x1000, false, "Gateway address is not valid?"},
      {"a gateway", false, true, "+1555", 0x1000, true, nullptr},
  };
  withModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gPhoneNumberEntitlement = c.entitlement;
    getProductConfiguration().fSupportsPhoneNumberRegistration = c.product;
    // No gateway and an empty one are set differently, as null and as an empty string, because
    // each has its own log line.
    fCarrier.set("PhoneNumberRegistrationGatewayAddress",
                 c.gateway ? static_cast<TsTypeRef>(TsStringCreateWithCString(c.gateway)) : nullptr);
    // The messaging bit stays on in each case, so the bit 0x1000 alone decides the case without
    // the radio bit.
    setModelMask(kMessaging | c.extraMask);
    EXPECT_EQ(fRegistry.call("kSmsIsPhoneNumberRegistrationSupported", vemo::dict())
                  .get_value("kSmsPhoneNumberRegistrationIsSupported")
                  .boolValue(),
              c.supported);
    if (c.line) {
      EXPECT_TRUE(smsLogged(c.line));
    }
  }
}

// The attempt count chooses the way. With the entitlement, attempt 3 goes over HTTP, 12 over SMS,
// and 15 is aborted. Without it, 4 goes over SMS and 5 is aborted. In the log lines "http ok"
// tells whether the entitlement is there, so it stays 1 at attempts 12 and 15, where HTTP is not
// used.
TEST_F(SmsHandlersTest, PhoneNumberRegistrationRequestsByAttempt) {
  struct Case {
    const char* name;
    bool entitlement;
    int attempt;
    const char* token;
    bool controller;
    const char* reply;
    const char* line;
    bool event;
  };
  const Case cases[] = {
      {"HTTP", true, 3, "abc", false, R"({"kDidSucceed":true,"kSmsPhoneNumberRegistrationIsAvailable":true})",
       "In server_HvSendPhoneNumberRegistrationRequest, found Phone Number Entitlement, using HTTP. (attempt 3, http "
       "ok=1) #pnr",
       true},
      {"HTTP with an empty token", true, 3, "", false,
       R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})", nullptr, false},
      {"SMS after ten attempts, no controller", true, 12, "abc", false,
       R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})",
       "Phone number registration request through sms not supported on this device #pnr", false},
      {"SMS after ten attempts", true, 12, "abc", true,
       R"({"kDidSucceed":true,"kSmsPhoneNumberRegistrationIsAvailable":true})",
       "In server_HvSendPhoneNumberRegistrationRequest, did not find Phone Number Entitlement, using SMS. (attempt 12, "
       "http ok=1) #pnr",
       false},
      {"aborted at fifteen", true, 15, "abc", true,
       R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})",
       "In server_HvSendPhoneNumberRegistrationRequest, aborted due to attempt count. (attempt 15, http ok=1) #pnr",
       false},
      {"SMS without the entitlement", false, 4, "abc", true,
       R"({"kDidSucceed":true,"kSmsPhoneNumberRegistrationIsAvailable":true})", nullptr, false},
      {"SMS with an empty token", false, 4, "", true,
       R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})", nullptr, false},
      {"aborted at five without it", false, 5, "abc", true,
       R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})",
       "In server_HvSendPhoneNumberRegistrationRequest, aborted due to attempt count. (attempt 5, http ok=0) #pnr",
       false},
  };
  // withModel is not called: these requests work under the mask from SetUp, with no message center
  // model.
  CarrierEntitlementsInterface::bind(std::make_shared<AnsweringEntitlements>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fEvents.clear();
    gPhoneNumberEntitlement = c.entitlement;
    // Made even for the cases that do not install it, so that its token list can be checked as
    // empty afterwards in the same way.
    auto controller = std::make_shared<SendingPnr>();
    PNRControllerQuillmere::installForTesting(c.controller ? controller : nullptr);
    // Records pile up over the cases, so the count is taken before each request. One more record
    // must follow it, whether the request succeeds, fails or is aborted.
    const size_t metricsBefore = metrictest::recordsOf(0x800E9).size();
    vemo::dict request;
    request.set_value("kSmsToken", vemo::makeString(c.token));
    request.set_value("kSmsPhoneNumberRegistrationAttemptCount", vemo::makeInt64(c.attempt));
    EXPECT_EQ(call("kSendPhoneNumberRegistrationRequest", request), c.reply);
    if (c.line) {
      EXPECT_TRUE(smsLogged(c.line));
    }
    const auto attempts = metrictest::recordsOf(0x800E9);
    ASSERT_EQ(attempts.size(), metricsBefore + 1);
    EXPECT_EQ(metrictest::decode<km::SimpleIntegerMetric>(attempts.back()).value(), c.attempt);
    bool sawEvent = false;
    // The event belongs to the HTTP way, where the answer is in hand at once. The SMS way succeeds
    // without one.
    for (const auto& e : fEvents.events()) {
      if (e.event != kHvEventPhoneNumberRequestResult) continue;
      sawEvent = true;
      EXPECT_EQ(vemo::toJson(e.data),
                R"({"HvPhoneNumberRegistrationRequestResultKey":1,"t":"answer-for-abc","timeout":60})");
    }
    EXPECT_EQ(sawEvent, c.event);
    // The controller must not have been asked if it was not installed, if the token was empty, or
    // if the request was refused. At attempt 15, for instance, it is installed and the token is
    // "abc", but the abort comes first.
    if (!c.controller || std::string(c.token).empty() || !std::string(c.reply).starts_with(R"({"kDidSucceed":true)")) {
      EXPECT_TRUE(controller->fTokens.empty());
    } else {
      EXPECT_EQ(controller->fTokens, std::vector<std::string>{c.token});
    }
  }
  // A token longer than the buffer goes neither way.
  gPhoneNumberEntitlement = true;
  // The entitlement is on, the HTTP interface is still bound, and the last case left a controller
  // installed, so both ways are open and the 300-character token alone explains the refusal.
  vemo::dict request;
  request.set_value("kSmsToken", vemo::makeString(std::string(300, 'x')));
  EXPECT_EQ(call("kSendPhoneNumberRegistrationRequest", request),
            R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})");
}

// On an internal build, device management's "DisallowAutomaticSMS" stops the SMS way: the request
// is aborted and the controller never asked. (The build type is kept for a process's life, so the
// case runs in a child.)
TEST_F(SmsHandlersTest, DeviceManagementStopsTheSmsWayOnAnInternalBuild) {
  // In this style the child starts the test program afresh and runs this test from its beginning.
  // The build kind is therefore set inside the statement, before the child makes its request.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Attempt 4 without the entitlement is the case that succeeds over SMS in the table test, so the
  // preference makes the difference. The abort line speaks of the attempt count here too, though 4
  // is below the limit of five. The child reports through its exit code: 0 when each check held.
  EXPECT_EXIT(
      {
        wdtest::setBuildKind(fRoot, wdtest::BuildKind::kInternal);
        setDeviceSpecificPreference(TSSTR("DisallowAutomaticSMS"), kTsBooleanTrue);
        auto controller = std::make_shared<SendingPnr>();
        PNRControllerQuillmere::installForTesting(controller);
        vemo::dict request;
        request.set_value("kSmsToken", vemo::makeString("abc"));
        request.set_value("kSmsPhoneNumberRegistrationAttemptCount", vemo::makeInt64(4));
        if (call("kSendPhoneNumberRegistrationRequest", request) !=
            R"({"kDidSucceed":false,"kSmsPhoneNumberRegistrationIsAvailable":false})") {
          // _Exit ends the child on the spot, with no destructors run and no return into the test
          // body.
          std::_Exit(wdtest::childFailed("the request was not refused"));
        }
        if (!smsLogged("In server_HvSendPhoneNumberRegistrationRequest, aborted due to attempt count. (attempt 4, "
                       "http ok=0) #pnr")) {
          std::_Exit(wdtest::childFailed("no abort line"));
        }
        if (!controller->fTokens.empty()) std::_Exit(wdtest::childFailed("the controller was asked"));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The settings model's answer for SIM 0's phone number.
class NumberSettings : public ZIVSettingsModel {
 public:
  bool getPhoneNumber(uint32_t index, PhoneNumberEntry& entry) override {
    // Until fRead is set, this answers as if the number had not been read from the SIM yet. Other
    // SIM indexes have no number at any time.
    if (index != 0 || !fRead) return false;
    entry.fNumber = ZIVPhoneNumber("+15551234");
    entry.fFound = true;
    return true;
  }
  bool fRead = false;
};

TEST_F(SmsHandlersTest, ThePhoneNumberRegistrationStateNeedsTheSettingsBits) {
  auto settings = std::make_shared<NumberSettings>();
  // The fake radio module outlives this test, so its settings model is kept here and put back on
  // the last line.
  std::shared_ptr<ZIVSettingsModel> previous = fRadio.settings;
  fRadio.settings = settings;
  // With 0x2000 alone the reply lacks the number key. Once 0x4000 is set as well the key is there,
  // empty until the number has been read.
  setModelMask(0x2000);
  EXPECT_EQ(call("kGetPhoneNumberRegistrationState"), R"({"kSmsIsPhoneNumberRegistered":false})");
  setModelMask(0x2000 | 0x4000);
  EXPECT_EQ(call("kGetPhoneNumberRegistrationState"),
            R"({"kSmsIsPhoneNumberRegistered":false,"kSmsRegisteredPhoneNumber":""})");
  EXPECT_TRUE(smsLogged("Phone number read has not been attempted yet, saying 'Not Registered', current registration "
                        "status: false #pnr"));
  // Reading the number fills it in but does not change the state: the reply still says not
  // registered.
  settings->fRead = true;
  EXPECT_EQ(call("kGetPhoneNumberRegistrationState"),
            R"({"kSmsIsPhoneNumberRegistered":false,"kSmsRegisteredPhoneNumber":"+15551234"})");
  EXPECT_TRUE(smsLogged("Phone number is read, processing the query with registered: false, number: +15551234 #pnr"));
  fRadio.settings = previous;
}

TEST_F(SmsHandlersTest, TheCharacterCountComesFromTheFacade) {
  withModel();
  // "hello" has five characters, and one text in the GSM 7-bit alphabet holds 160.
  EXPECT_EQ(call("kSmsGetCharacterCountAndThresholdForMessage", json(R"({"kSmsMessageBody":"hello"})")),
            R"({"kSmsCharacterCount":5,"kSmsThreshold":160,"kDidSucceed":true})");
}

}  // namespace

// An MMS the model will not queue answers false, tells clients and records the refused send end.
TEST_F(SmsHandlersTest, AnMmsTheModelWillNotQueueIsReportedAsARefusedSendEnd) {
  // Does without withModel: the center installed below replaces the real model, so the messaging
  // bit and a ready subscriber have to be set up by hand.
  setModelMask(kMessaging);
  installSubscriberInterfaceForTesting(fSubscriber);
  auto center = std::make_shared<RefusingCenter>();
  MessageCenterModel::installForTesting(center);
  MmsMessage message;
  message.setMessageType(0x80);
  message.addTo("+15551234567/TYPE=PLMN", true);
  const char text[] = "hi";
  // The length is 2, which leaves out the zero byte that ends the array.
  message.createPart(reinterpret_cast<const uint8_t*>(text), 2, "text/plain");
  MmsPduEncoder encoder;
  ASSERT_TRUE(encoder.encodeMessage(message));

  // For type 2 the request's body is the encoded MMS itself, not an SMS record. It must decode
  // properly for the send to get as far as the queue.
  EXPECT_EQ(call("kSmsSendMessage", sendRequest(4, 2, encoder.fBytes)), R"({"kSmsMessageResult":false})");
  EXPECT_TRUE(center->has("queueMessageAndWait 4"));
  EXPECT_TRUE(fMmsLog.contains("notifying clients of failed send"));
  // Runs an empty block on the submitter's queue and waits for it, so that records queued earlier
  // have been handled before they are read. Without the wait, the record could be looked for too
  // soon.
  if (auto submitter = km::getMetricsSubmitter()) submitter->getQueue()->sync([] {});
  const auto ends = metrictest::recordsOf(0x8000F);
  // Exactly one end record is expected: a refused send is still recorded, and recorded once.
  ASSERT_EQ(ends.size(), 1u);
  const auto end = metrictest::decode<km::MetricWdMMSSendEnd>(ends[0]);
  EXPECT_EQ(end.a(), 192);
  EXPECT_EQ(end.b(), 4);
  EXPECT_EQ(end.text(), "");
}
