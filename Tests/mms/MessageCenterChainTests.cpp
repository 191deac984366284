// The message center model over the whole MMS chain, in process: the carrier's "MMS" dictionary
// names a test MMSC, the MMS connection is active (mask 4), and a send queued on the real model
// is spooled, POSTed by the controller's worker, reported to clients and moved to sent; once
// more with the real request server pushing the result to a connected client.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerWatchdog.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/PushedEventsClient.h"
#include "Source/ModelMask.h"
#include "Source/PreferenceHelpers.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoJson.h"
#include "ZIV/Modules/SMS/Source/SmsHandlers.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "mms/MmsPduEncoder.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/VemoctlClient.h"
#include "Tests/ZIV/Modules/SMS/Source/SmsRequestFixtures.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsContentType.h"
#include "entitlements/EntitlementEventTypes.h"
#include "Tests/mms/MmsConnectionSupport.h"
#include "Tests/mms/MmsPduFixtures.h"
#include "ZIV/Modules/SMS/Source/MessageStore.h"
#include "mms/MessageOperation.h"
#include "mms/MmsPduDecoder.h"
#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsTransactions.h"

namespace {

namespace fs = std::filesystem;
namespace km = kmd::metrics;

// Wraps a fragment in the XML header and the plist root and parses the whole. The fragment goes in
// unescaped, so a bare ampersand or angle bracket in a value, for instance in a URL, would break
// the XML.
TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

// The daemon's metrics, every id configured.
void metricsOnEveryId() {
  km::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
}

// The radio reset, its data connection up.
void radioWithDataUp() {
  wdtest::FakeRadioModule& radio = wdtest::FakeRadioModule::installed();
  radio.reset();
  // Set after the reset, so that the mask is what the test starts with.
  radio.data.activeMask = 4;
}

// The data connections report the MMS connection usable, once the model's controller listens.
void usableMmsConnection(SmsMessageCenterModel& model) {
  model.getMmsController()->getWorker();  // its bootstrap has run
  // The availability is announced once, as an event, so the call above has to come first: a
  // controller that is not listening yet would not hear it.
  event::connectionAvailability(true, {{true, 0}, {true, 0}, {true, 0}});
}

// The carrier's MMSC answers every send with an m-send-conf.
void acceptSends(const mmstest::TestMmsc& mmsc, wdtest::FakeCarrierSettings& carrier) {
  mmsc.file("ok.bin", mmstest::sendConf(0x80));
  mmsc.replies(R"({"/mms": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "ok.bin"}})");
  // The tests set this before they make the model, whose controller then has a server to give to a
  // send operation.
  carrier.set("MMS", plist("<dict><key>MMSC</key><string>" + mmsc.url("/mms") + "</string></dict>"));
}

// The model, its MMS connection usable; null when it was not made.
std::shared_ptr<SmsMessageCenterModel> usableModel() {
  SmsMessageCenterModel::create();
  // The instance comes back as the base class. The cast gives null when nothing is installed and
  // also when the installed model is of another class, so callers need one check for both.
  auto model = std::dynamic_pointer_cast<SmsMessageCenterModel>(MessageCenterModel::getInstance());
  if (model) usableMmsConnection(*model);
  return model;
}

// The carrier's MMSC answers every send with an m-send-conf and every fetch under "/msg" with an
// m-retrieve-conf.
void acceptSendsAndFetches(const mmstest::TestMmsc& mmsc, wdtest::FakeCarrierSettings& carrier) {
  mmsc.file("ok.bin", mmstest::sendConf(0x80));
  mmsc.file("retrieve.bin", mmstest::retrieveConf({}));
  // Replies are chosen by path without the query: a fetch of "/msg?id=7" gets the "/msg" entry.
  mmsc.replies(R"({"/mms": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "ok.bin"},)"
               R"( "/msg": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "retrieve.bin"}})");
  carrier.set("MMS", plist("<dict><key>MMSC</key><string>" + mmsc.url("/mms") + "</string></dict>"));
}

// Follows one message by its id, 21, through the spool: the file is p.mms.21 once it is queued and
// s.mms.21 after the MMSC has answered. The test waits on log lines and events in between, because
// the POST runs on the controller's worker and not on this thread.
TEST(MessageCenterChain, AQueuedMmsIsSpooledPostedReportedAndMovedToSent) {
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  metricsOnEveryId();
  wdtest::FakeCarrierSettings carrier;
  // The binding takes the address of a local object, so the end of the test unbinds it before the
  // object goes out of scope.
  bindCarrierSettings(&carrier);
  wdtest::FakeClientEventSink events;
  radioWithDataUp();

  mmstest::TestMmsc mmsc(root("/mmsc"));
  acceptSends(mmsc, carrier);

  std::shared_ptr<SmsMessageCenterModel> model = usableModel();
  ASSERT_NE(model, nullptr);
  std::shared_ptr<mms::Controller> controller = model->getMmsController();
  ASSERT_NE(controller->getMmsServer(), nullptr);

  auto message = std::make_shared<MmsMessage>();
  message->setMessageType(0x80);
  message->addTo("+15551234567/TYPE=PLMN", true);
  const char text[] = "hello there";
  // The length 11 counts "hello there" without the terminating zero, which must not become part of
  // the message.
  message->createPart(reinterpret_cast<const uint8_t*>(text), 11, "text/plain");
  auto send = std::make_shared<MmsSendOperation>(message, controller->getMmsServer());
  // The id set here is what queueMessageAndWait returns, what the spool file names end in and what
  // the sent event carries.
  send->fMessageId = 21;
  const std::string outgoing = root(std::string(_GetWirelessUserDirectory()) + "/spool/MobileOriginated/");
  ASSERT_EQ(model->queueMessageAndWait(send, true), 21);
  EXPECT_TRUE(fs::exists(outgoing + "p.mms.21"));

  ASSERT_TRUE(logs.capture().waitForLine("mms.OperationWorker", "Release assertion reason: Operation completed"));
  // One event is all this waits for, and it may be of another kind, such as progress. The model
  // call that follows makes sure the result has been handled too.
  ASSERT_TRUE(events.waitFor(1));
  // The count is not used. The call has to take its turn in the model behind the posted result, so
  // when it returns the files and events of that result are in place.
  model->getReceivedMessageCount();  // the posted result has run
  const auto all = events.events();
  bool sent = false;
  for (const auto& e : all) {
    if (e.event != kHvEventMessageSent) continue;
    sent = true;
    // The default of -1 keeps a missing key apart from a real value. In the next check, type 2
    // stands for MMS, where a plain SMS has type 1.
    EXPECT_EQ(e.data.getInt64(kHvMessageIdKey, -1), 21);
    EXPECT_EQ(e.data.getInt64(kHvMessageTypeKey, -1), 2);
  }
  // Without the flag, a run with no sent event would skip every check in the loop and pass.
  EXPECT_TRUE(sent);
  EXPECT_FALSE(fs::exists(outgoing + "p.mms.21"));
  // Checked together with the absence of p.mms.21, so a copy that left the old file behind would
  // fail.
  EXPECT_TRUE(fs::exists(outgoing + "s.mms.21"));
  // The model is uninstalled first and the carrier settings are unbound after it, so the installed
  // model does not outlast the settings it was made with.
  MessageCenterModel::installForTesting(nullptr);
  bindCarrierSettings(nullptr);
}

// Starts the model on a spool that already holds notification 2147483700. It is fetched under that
// same id, its file changes from the n to the r prefix, and the next received message gets
// 2147483701.
TEST(MessageCenterChain, ASpooledNotificationIsFetchedOnceMmsMayRunAndNumbersTheNextReceivedId) {
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  metricsOnEveryId();
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  wdtest::FakeClientEventSink events;
  radioWithDataUp();

  mmstest::TestMmsc mmsc(root("/mmsc"));
  acceptSendsAndFetches(mmsc, carrier);

  // The notification a previous run spooled before it could fetch.
  const std::string spool = std::string(_GetWirelessUserDirectory()) + "/spool";
  {
    // The array stops just before the value of the content location, which is the URL appended
    // next. The URL must therefore directly follow the last byte. The 'T', '1' and zero bytes are
    // the transaction id as a terminated string.
    mmstest::Bytes pdu = {0x8C, 0x82, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x8A, 0x80, 0x8E, 0x02, 0x0B, 0xB8, 0x83};
    mmstest::append(pdu, mmsc.url("/msg?id=7"));
    MmsPduDecoder decoder(pdu.data(), pdu.size());
    std::shared_ptr<MmsMessage> notification = decoder.decodeMessage(true, true);
    ASSERT_NE(notification, nullptr);
    // No server is given, since this operation is just stored and never run.
    MmsOperation stored(notification, nullptr);
    // Received ids begin at 2147483648 on an empty spool. This one lies 52 higher, so a model that
    // ignored the spool would show up by its numbering.
    stored.fMessageId = 2147483700u;
    // The store lives in this block alone, so it is gone before the model opens the same
    // directory.
    FSMessageStore store(spool);
    ASSERT_TRUE(store.enable());
    ASSERT_TRUE(store.storeNotification(stored));
  }
  // The store was given the path without the test root, yet the file lies under the root; that is
  // why the checks go through root().
  ASSERT_TRUE(fs::exists(root(spool + "/MobileTerminated/n.mms.2147483700")));

  // The model has to be made after the file is in the spool, because it picks its first free id
  // when it starts: 2147483700 + 1 = 2147483701, as the log line says.
  std::shared_ptr<SmsMessageCenterModel> model = usableModel();
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(logs.capture().waitForLine("msg", "Starting received message ids at 2147483701"));

  // Retrieved, received (event 29), answered with a notify response to the MMSC.
  ASSERT_TRUE(logs.capture().waitFor("Operation completed", 2));
  // Two operations finish and two requests arrive: the fetch first, then the notify response.
  mmsc.http().waitForRequests(2);
  model->getReceivedMessageCount();  // the posted receive has run
  EXPECT_TRUE(fs::exists(root(spool + "/MobileTerminated/r.mms.2147483700")));
  EXPECT_FALSE(fs::exists(root(spool + "/MobileTerminated/n.mms.2147483700")));
  bool received = false;
  for (const auto& e : events.events()) {
    if (e.event != kHvEventMessageReceived) continue;
    received = true;
    // The fetched message keeps the id of its notification; no new one is drawn for it.
    EXPECT_EQ(e.data.getInt64(kHvMessageIdKey, -1), 2147483700);
    EXPECT_EQ(e.data.getInt64(kHvMessageTypeKey, -1), 2);
  }
  EXPECT_TRUE(received);
  const auto lines = mmsc.http().requests();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("/msg?id=7"), std::string::npos);
  // With position 0, rfind matches at the very start or not at all, so this is a test for a
  // prefix. The space after "/mms" also rules out a longer path or a query.
  EXPECT_EQ(lines[1].rfind("/mms ", 0), 0u);
  // Saved requests are numbered from 1 while the list above is indexed from 0, so number 2 here is
  // lines[1].
  const auto response = mmsc.http().savedRequest(2);
  EXPECT_EQ(response.line.rfind("POST", 0), 0u);
  ASSERT_GE(response.body.size(), 2u);
  // The size check above keeps this index in range. The cast makes the comparison unsigned: as a
  // signed char, 0x83 would be -125 and would not be equal.
  EXPECT_EQ(static_cast<uint8_t>(response.body[1]), 0x83);  // m-notifyresp-ind
  ASSERT_NE(model->getReceivedMessage(2147483700u), nullptr);

  // The next notification gets the next id.
  EXPECT_TRUE(model->handleWapPush([] {
    // The push is held in a named vector so that begin and end belong to the same object; two
    // separate wapPush calls would give iterators of two different vectors. The lambda is called
    // on the spot.
    const mmstest::Bytes push = mmstest::wapPush(mmstest::notification());
    return std::string(push.begin(), push.end());
  }(), dispatch::Time::wallNow().nanos() / 1'000'000'000));
  // The model numbered it, the controller stored its notification through the model.
  model->getReceivedMessageCount();
  // The charset is not used either. The work passes from the model to the controller and back to
  // the model, so the test calls them in that same order, and each call waits for the step before
  // it.
  model->getMmsController()->getDefaultCharset();
  model->getReceivedMessageCount();
  EXPECT_TRUE(fs::exists(root(spool + "/MobileTerminated/n.mms.2147483701")));
  MessageCenterModel::installForTesting(nullptr);
  bindCarrierSettings(nullptr);
}

// The send result leaves the model through the daemon's request server: a client of this
// process, which the policy grants "spi" (the send events ask for it), is pushed event 31.
TEST(MessageCenterChain, ASentMmsReachesAConnectedClientThroughTheRequestServer) {
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  metricsOnEveryId();
  // There is no fake event sink in this test, because the events have to take the real way through
  // the request server to the client.
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  radioWithDataUp();

  fs::create_directories(root("/etc/vemo"));
  {
    // The inner block closes the stream, so the policy is completely written before its mode is
    // set and the server starts.
    std::ofstream policy(root("/etc/vemo/entitlements.json"));
    // The client runs inside the test process, so the policy names the test's own executable, read
    // from the /proc link, and its effective user id. The string() call matters: streaming a path
    // directly would add a second pair of quotes.
    policy << R"({"entries": [{"executable": ")" << fs::read_symlink("/proc/self/exe").string() << R"(", "uid": )"
           << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
  }
  ::chmod(root("/etc/vemo/entitlements.json").c_str(), 0644);
  // Called before the server is made and again at the end of the test, so watchdog state does not
  // pass from one test to another in this process.
  VemoServerWatchdog::resetForTesting();
  std::shared_ptr<WdVemoServer> server = WdVemoServer::create(false);
  WdVemoServer::start();
  // The client may connect after this line and not before, since start() does not wait until the
  // handlers are installed.
  ASSERT_TRUE(logs.capture().waitFor("Hv server handlers installed"));
  wdtest::PushedEventsClient client;
  // Registration comes before the send, so event 31 cannot go out while nobody listens for it. As
  // 31 is the only event asked for, the progress events of the send do not get in the way below.
  ASSERT_TRUE(client.registerFor({31}));

  mmstest::TestMmsc mmsc(root("/mmsc"));
  acceptSends(mmsc, carrier);

  std::shared_ptr<SmsMessageCenterModel> model = usableModel();
  ASSERT_NE(model, nullptr);
  std::shared_ptr<mms::Controller> controller = model->getMmsController();
  ASSERT_NE(controller->getMmsServer(), nullptr);
  auto message = std::make_shared<MmsMessage>();
  message->setMessageType(0x80);
  message->addTo("+15551234567/TYPE=PLMN", true);
  const char text[] = "hi";
  message->createPart(reinterpret_cast<const uint8_t*>(text), 2, "text/plain");
  auto send = std::make_shared<MmsSendOperation>(message, controller->getMmsServer());
  send->fMessageId = 33;
  ASSERT_EQ(model->queueMessageAndWait(send, true), 33);

  // One message is expected. The assertion on the size protects the index used in the lines after
  // it.
  const std::vector<vemo::dict> pushed = client.pushedMessages(1);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].getInt64("kNotificationEvent"), 31);
  vemo::dict payload = pushed[0].getDict("kNotificationDict");
  EXPECT_EQ(payload.getInt64(kHvMessageIdKey, -1), 33);
  EXPECT_EQ(payload.getInt64(kHvMessageTypeKey, -1), 2);
  // A successful send carries no error key, and reading the absent key gives null.
  EXPECT_TRUE(payload.get_value(kHvMessageSendErrorKey).isNull());
  MessageCenterModel::installForTesting(nullptr);
  bindCarrierSettings(nullptr);
  VemoServerWatchdog::resetForTesting();
}

// The client's road: an MMS sent through "kSmsSendMessage", and a notification pushed, fetched,
// listed, read and acknowledged through the messaging requests.
TEST(MessageCenterChain, TheMessagingRequestsSendFetchListReadAndAcknowledge) {
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  metricsOnEveryId();
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  wdtest::FakeClientEventSink events;
  radioWithDataUp();
  // The mask is process-wide, so the end of the test sets it back to 0.
  setModelMask(0x20000);
  // Needed because a send request is refused when no subscriber interface is installed. The tests
  // above queue on the model directly and do without one.
  installSubscriberInterfaceForTesting(std::make_shared<SubscriberInterface>());
  // The handlers are installed into this registry and called by name from the test, so requests
  // are exercised without a server or a client process.
  wdtest::FakeRequestHandlerRegistry requests;
  installSmsHandlers(requests);

  mmstest::TestMmsc mmsc(root("/mmsc"));
  acceptSendsAndFetches(mmsc, carrier);
  std::shared_ptr<SmsMessageCenterModel> model = usableModel();
  ASSERT_NE(model, nullptr);

  // An m-send-req: the MMSC gets it, its m-send-conf brings event 31 of type 2.
  MmsMessage message;
  message.setMessageType(0x80);
  message.addTo("+15551234567/TYPE=PLMN", true);
  const char text[] = "hi";
  message.createPart(reinterpret_cast<const uint8_t*>(text), 2, "text/plain");
  MmsPduEncoder encoder;
  ASSERT_TRUE(encoder.encodeMessage(message));
  // The request carries the encoded message as plain data, with the type telling the handler to
  // treat it as an MMS.
  vemo::dict send;
  send.set_value("kSmsMessageID", vemo::makeInt64(12));
  send.set_value("kSmsMessageType", vemo::makeInt64(2));
  send.set_value("kSmsMessageBody", vemo::makeData(encoder.fBytes));
  // Until an event of `kind` has come (its payload), or none within 30 s.
  size_t seen = 0;
  // The counter is captured by reference and carries on between calls, so each event is looked at
  // once. If progress comes first and the sent event second, the first call stops with the counter
  // at 2 and the next call starts by waiting for a third event.
  auto next = [&](HvEvent kind) -> vemo::dict {
    while (events.waitFor(++seen)) {
      // The wait above guarantees at least as many events as the counter says, so the index below
      // is in range.
      const auto all = events.events();
      if (all[seen - 1].event == kind) return all[seen - 1].data;
    }
    return vemo::dict::nullDict();
  };
  EXPECT_EQ(vemo::toJson(requests.call("kSmsSendMessage", send)), R"({"kSmsMessageResult":true})");
  vemo::dict sent = next(kHvEventMessageSent);
  ASSERT_FALSE(sent.isNull());
  EXPECT_EQ(sent.getInt64(kHvMessageIdKey, -1), 12);
  EXPECT_EQ(sent.getInt64(kHvMessageTypeKey, -1), 2);
  EXPECT_EQ(mmsc.http().savedRequest(1).line.rfind("POST /mms", 0), 0u);

  // A notification pushed: fetched from the MMSC, received (event 29), then listed and read.
  mmstest::Bytes pdu = {0x8C, 0x82, 0x98, 'T', '9', 0x00, 0x8D, 0x92, 0x8A, 0x80, 0x8E, 0x02, 0x0B, 0xB8, 0x83};
  // The query carries 9 this time, and the transaction id in the bytes is T9.
  mmstest::append(pdu, mmsc.url("/msg?id=9"));
  const mmstest::Bytes push = mmstest::wapPush(pdu);
  ASSERT_TRUE(model->handleWapPush(std::string(push.begin(), push.end()), dispatch::Time::wallNow().nanos() / 1'000'000'000));
  vemo::dict received = next(kHvEventMessageReceived);
  ASSERT_FALSE(received.isNull());
  // The spool was empty, so numbering starts at 2147483648, which is 2 to the power of 31.
  // Received ids thus lie above the range of a signed 32-bit integer and have to be read as 64-bit
  // values.
  EXPECT_EQ(received.getInt64(kHvMessageIdKey, -1), 2147483648);
  model->getReceivedMessageCount();
  EXPECT_EQ(vemo::toJson(requests.call("kSmsGetRecievedMessageIds", vemo::dict())),
            R"({"kSmsRecievedMmsMessageIds":[2147483648]})");
  // The same argument dictionary serves both the read and the acknowledgement below.
  vemo::dict read;
  read.set_value("kSmsMessageID", vemo::makeInt64(2147483648));
  vemo::dict message2 = requests.call("kSmsRetrieveMessage", read);
  EXPECT_EQ(message2.getInt64("kSmsMessageType"), 2);
  EXPECT_FALSE(message2.get_value("kSmsMessageBody").dataValue().empty());
  const std::string spool = std::string(_GetWirelessUserDirectory()) + "/spool/MobileTerminated/";
  // Reading leaves the message in the spool; the acknowledgement that follows is what removes its
  // file.
  EXPECT_TRUE(fs::exists(root(spool + "r.mms.2147483648")));
  EXPECT_EQ(vemo::toJson(requests.call("kSmsAcknowledgeMessage", read)), R"({"kSmsMessageWasAcknowledged":true})");
  model->getReceivedMessageCount();  // the store update posted before the answer has run
  EXPECT_FALSE(fs::exists(root(spool + "r.mms.2147483648")));

  // Everything installed in process-wide places is taken out again, beginning with the model that
  // uses the rest.
  MessageCenterModel::installForTesting(nullptr);
  installSubscriberInterfaceForTesting(nullptr);
  setModelMask(0);
  bindCarrierSettings(nullptr);
}

}  // namespace

namespace {

// With the user's deferral preference, a pushed notification is kept (its 'n' file) instead of
// fetched, and "kSmsRetrieveDeferredMessage" hands clients the notification itself.
TEST(MessageCenterChain, ADeferredNotificationIsRetrievedAsTheNotification) {
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  metricsOnEveryId();
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  wdtest::FakeClientEventSink events;
  radioWithDataUp();
  setModelMask(0x20000);
  installSubscriberInterfaceForTesting(std::make_shared<SubscriberInterface>());
  // Set before the notification arrives. The value belongs to the preferences and not to the
  // model, so the test removes it again at the end by setting null.
  setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("MMSFetchDeferred"),
                     static_cast<TsPropertyListRef>(kTsBooleanTrue));
  wdtest::FakeRequestHandlerRegistry requests;
  installSmsHandlers(requests);

  mmstest::TestMmsc mmsc(root("/mmsc"));
  // Just the address is configured and no reply is scripted, because a deferred notification
  // should cause no request to the MMSC.
  carrier.set("MMS", plist("<dict><key>MMSC</key><string>" + mmsc.url("/mms") + "</string></dict>"));
  std::shared_ptr<SmsMessageCenterModel> model = usableModel();
  ASSERT_NE(model, nullptr);

  // The pushed bytes hold the transaction id T7 and, once the URL is appended, the content
  // location. Both are compared with the decoded answer further down.
  mmstest::Bytes pdu = {0x8C, 0x82, 0x98, 'T', '7', 0x00, 0x8D, 0x92, 0x8A, 0x80, 0x8E, 0x02, 0x0B, 0xB8, 0x83};
  mmstest::append(pdu, mmsc.url("/msg?id=7"));
  const mmstest::Bytes push = mmstest::wapPush(pdu);
  ASSERT_TRUE(model->handleWapPush(std::string(push.begin(), push.end()), dispatch::Time::wallNow().nanos() / 1'000'000'000));

  vemo::dict read;
  read.set_value("kSmsMessageID", vemo::makeInt64(2147483648));
  // The controller's queue ran the notification before it answers the lookup.
  vemo::dict deferred = requests.call("kSmsRetrieveDeferredMessage", read);
  EXPECT_EQ(deferred.getInt64("kSmsMessageType"), 2);
  // Only the type is checked here; the value is left open.
  EXPECT_TRUE(deferred.get_value("kSmsMobileCountryCode").isString());
  const std::vector<uint8_t> body = deferred.get_value("kSmsMessageBody").dataValue();
  ASSERT_FALSE(body.empty());
  // The body is decoded again instead of being compared byte by byte, so the test relies on the
  // header values and not on how they are encoded.
  MmsPduDecoder decoder(body.data(), body.size());
  std::shared_ptr<MmsMessage> decoded = decoder.decodeMessage(true, true);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->getMessageType(), 0x82);
  std::string value;
  EXPECT_TRUE(decoded->getHeaderValueString("X-Mms-Transaction-ID", value));
  EXPECT_EQ(value, "T7");
  EXPECT_TRUE(decoded->getHeaderValueString("X-Mms-Content-Location", value));
  EXPECT_EQ(value, mmsc.url("/msg?id=7"));

  // Kept, not fetched: nothing received, nothing listed.
  model->getReceivedMessageCount();  // the store update posted before has run
  const std::string spool = std::string(_GetWirelessUserDirectory()) + "/spool/MobileTerminated/";
  EXPECT_TRUE(fs::exists(root(spool + "n.mms.2147483648")));
  EXPECT_FALSE(fs::exists(root(spool + "r.mms.2147483648")));
  // With nothing received, the answer leaves out the list key altogether and does not send an
  // empty list.
  EXPECT_EQ(vemo::toJson(requests.call("kSmsGetRecievedMessageIds", vemo::dict())), "{}");
  // An unknown id has no deferred message.
  read.set_value("kSmsMessageID", vemo::makeInt64(2147483649));
  // The id is one above the single notification in the spool, so nothing is kept under it.
  EXPECT_EQ(vemo::toJson(requests.call("kSmsRetrieveDeferredMessage", read)), "{}");

  MessageCenterModel::installForTesting(nullptr);
  // A null value removes the preference, so that notifications in later tests are fetched again.
  setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("MMSFetchDeferred"), nullptr);
  installSubscriberInterfaceForTesting(nullptr);
  setModelMask(0);
  bindCarrierSettings(nullptr);
}

}  // namespace

namespace {

// Copies of vemoctl under the root, "/usr/bin/<permission>-client", each granted its permission.
void grantClients(const wdtest::TempRoot& root) {
  fs::create_directories(root("/etc/vemo"));
  fs::create_directories(root("/usr/bin"));
  std::string entries;
  // The policy grants by executable path. Three copies of one program therefore count as three
  // different clients, each with a single permission.
  for (const char* permission : {"sms", "spi", "identity"}) {
    const std::string copy = root(std::string("/usr/bin/") + permission + "-client");
    // Without options copy_file fails when the target exists, so this can run once for each root.
    fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", copy);
    // These bits make mode 0705: everything for the owner, read and execute for others, nothing
    // for the group. The call replaces whatever mode the copy had.
    fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The comma is put before every entry but the first, which finds the string still empty. The
    // path is written without the test root, although the copy itself lies under it.
    entries += std::string(entries.empty() ? "" : ",") + R"({"executable": "/usr/bin/)" + permission +
               R"(-client", "uid": )" + std::to_string(::geteuid()) +
               R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": [")" + permission + R"("]}})";
  }
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // when the mode is set on the next line.
  std::ofstream(root("/etc/vemo/entitlements.json")) << R"({"entries": [)" << entries << "]}";
  ::chmod(root("/etc/vemo/entitlements.json").c_str(), 0644);
}

// The request server in process, the clients of grantClients allowed in; the caller waits for
// its handlers.
std::shared_ptr<WdVemoServer> startRequestServer(const wdtest::TempRoot& root) {
  // The policy and the client programs are put in place before the server starts.
  grantClients(root);
  VemoServerWatchdog::resetForTesting();
  std::shared_ptr<WdVemoServer> server = WdVemoServer::create(false);
  WdVemoServer::start();
  return server;
}

// What client processes reach: the request server up (the test waits for its handlers), the
// carrier's MMSC accepting every send and the usable model.
class ServedModel {
 public:
  // Members are initialised in the order of their declaration, so the server is started before the
  // wait for its handlers begins. Reordering the fields below would change that. The test's log
  // capture must already exist, or the handler line could not be found.
  ServedModel(const wdtest::TempRoot& root, const wdtest::ScopedDefaultLogServer& logs,
              wdtest::FakeCarrierSettings& carrier)
      : fServer(startRequestServer(root)),
        fHandlers(logs.capture().waitFor("Hv server handlers installed")),
        fMmsc(root("/mmsc")) {
    // Leaves the model null when the handlers did not come up. A constructor cannot use the ASSERT
    // macros, so the outcome is kept in the fields and told by ready(), which tests check before
    // anything else.
    if (!fHandlers) return;
    acceptSends(fMmsc, carrier);
    fModel = usableModel();
  }
  ::testing::AssertionResult ready() const {
    // Asked first because missing handlers also leave the model null, and the message should name
    // the earlier cause.
    if (!fHandlers) return ::testing::AssertionFailure() << "no \"Hv server handlers installed\"";
    if (!fModel) return ::testing::AssertionFailure() << "no model";
    return ::testing::AssertionSuccess();
  }
  mmstest::TestMmsc& mmsc() { return fMmsc; }
  std::shared_ptr<SmsMessageCenterModel> model() const { return fModel; }

 private:
  // Declared first and so destroyed last, after the MMSC and this object's share of the model are
  // gone.
  std::shared_ptr<WdVemoServer> fServer;
  bool fHandlers;
  mmstest::TestMmsc fMmsc;
  // This is a share of its own: installForTesting(nullptr) removes the installed model, but the
  // object stays alive as long as this one does.
  std::shared_ptr<SmsMessageCenterModel> fModel;
};

// The messaging requests from client processes (copies of vemoctl) through the in-process request
// server: each permission lets its client in and keeps the others out, and a send's result is
// pushed to the client registered for the send events.
TEST(MessageCenterChain, ClientProcessesSendAndAskThroughTheRequestServer) {
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  metricsOnEveryId();
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  radioWithDataUp();
  setModelMask(0x20000);
  installSubscriberInterfaceForTesting(std::make_shared<SubscriberInterface>());

  ServedModel served(root, logs, carrier);
  ASSERT_TRUE(served.ready());

  {
    // The listener names its events when it starts, before any request is made, so no result can
    // slip past it. The other two clients register for none and just ask.
    wdtest::VemoctlClient listener(root("/usr/bin/spi-client"), {29, 30, 31, 32, 33, 34, 114});
    wdtest::VemoctlClient sender(root("/usr/bin/sms-client"), {});
    wdtest::VemoctlClient identity(root("/usr/bin/identity-client"), {});
    ASSERT_TRUE(listener.ready() && sender.ready() && identity.ready());

    MmsMessage message;
    message.setMessageType(0x80);
    message.addTo("+15551234567/TYPE=PLMN", true);
    const char text[] = "hi";
    message.createPart(reinterpret_cast<const uint8_t*>(text), 2, "text/plain");
    MmsPduEncoder encoder;
    ASSERT_TRUE(encoder.encodeMessage(message));
    // The body is written in the JSON form of vemo data, so the client process can pass the bytes
    // on as text.
    const std::string send = R"({"kRequest":"kSmsSendMessage","kSmsMessageID":12,"kSmsMessageType":2,"kSmsMessageBody":)" +
                             vemo::toJson(vemo::makeData(encoder.fBytes)) + "}";

    // Each request answers its own permission only.
    struct Case {
      // Each case names the client that asks; the reply is compared as complete JSON text, so an
      // extra key would fail as well.
      wdtest::VemoctlClient* client;
      std::string request;
      std::string reply;
    };
    // 13 is EACCES, permission denied.
    const std::string refused = R"({"kPosixError":13})";
    // The one send that is let in stands last. A refused send that got through after all would
    // disturb what follows: the first saved request and the events that the listener reads.
    const Case cases[] = {
        {&identity, send, refused},
        {&sender, R"({"kRequest":"kSmsGetIncomingMessageCount"})", refused},
        {&identity, R"({"kRequest":"kSmsGetIncomingMessageCount"})", refused},
        {&listener, R"({"kRequest":"kSmsGetIncomingMessageCount"})", R"({"kSmsIncomingMessageCount":0})"},
        {&sender, R"({"kRequest":"kGetPhoneNumberRegistrationState"})", refused},
        {&identity, R"({"kRequest":"kGetPhoneNumberRegistrationState"})", R"({"kSmsIsPhoneNumberRegistered":false})"},
        // "spi" covers "identity".
        {&listener, R"({"kRequest":"kGetPhoneNumberRegistrationState"})", R"({"kSmsIsPhoneNumberRegistered":false})"},
        {&sender, R"({"kRequest":"kSmsIsMmsConfigured"})", R"({"kSmsMmsIsConfigured":false})"},
        {&sender, send, R"({"kSmsMessageResult":true})"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.request);
      EXPECT_EQ(vemo::toJson(c.client->request(c.request)), c.reply);
    }

    // Progress (33) first; after the MMSC's m-send-conf the listener is pushed event 31 for
    // message 12 of type 2.
    vemo::dict pushed;
    // Ends with event 31, or with the assertion when no further event comes. Whatever arrives
    // before that has to be a progress event.
    for (;;) {
      pushed = listener.nextEvent();
      ASSERT_TRUE(pushed) << "no event 31";
      if (pushed.getInt64("kEvent", -1) == 31) break;
      EXPECT_EQ(pushed.getInt64("kEvent", -1), 33) << pushed.description();
    }
    vemo::dict payload(pushed.get_value("kNotificationDict"));
    EXPECT_EQ(payload.getInt64(kHvMessageIdKey, -1), 12) << pushed.description();
    EXPECT_EQ(payload.getInt64(kHvMessageTypeKey, -1), 2) << pushed.description();
    // Request number 1 is the one the permitted client caused; the refused send from the identity
    // client left none.
    EXPECT_EQ(served.mmsc().http().savedRequest(1).line.rfind("POST /mms", 0), 0u);

    // A type the model cannot queue: false, and event 32 of that type without error keys.
    const std::string unknown = R"({"kRequest":"kSmsSendMessage","kSmsMessageID":13,"kSmsMessageType":3,"kSmsMessageBody":)" +
                                vemo::toJson(vemo::makeData(encoder.fBytes)) + "}";
    EXPECT_EQ(vemo::toJson(sender.request(unknown)), R"({"kSmsMessageResult":false})");
    // A single read is enough: event 31 was the last one taken from message 12, and a message that
    // cannot be queued makes no progress event.
    vemo::dict failed = listener.nextEvent();
    ASSERT_TRUE(failed) << "no event 32";
    EXPECT_EQ(failed.getInt64("kEvent", -1), 32) << failed.description();
    vemo::dict failure(failed.get_value("kNotificationDict"));
    EXPECT_EQ(failure.getInt64(kHvMessageIdKey, -1), 13) << failed.description();
    EXPECT_EQ(failure.getInt64(kHvMessageTypeKey, -1), 3) << failed.description();
    EXPECT_TRUE(failure.get_value(kHvMessageSendErrorKey).isNull()) << failed.description();
    // The clients leave while the server is still up, before the test takes its parts down.
    for (wdtest::VemoctlClient* c : {&listener, &sender, &identity}) c->exit();
  }

  MessageCenterModel::installForTesting(nullptr);
  installSubscriberInterfaceForTesting(nullptr);
  setModelMask(0);
  bindCarrierSettings(nullptr);
  VemoServerWatchdog::resetForTesting();
}

// The next pushed event of `kind` (others skipped): its notification dictionary, null after 20 s.
vemo::dict awaitEvent(wdtest::VemoctlClient& client, int64_t kind, int64_t messageId) {
  // The message id has to match as well as the kind. Events passed over are consumed, so a test
  // must ask for its events in the order in which they are sent.
  for (;;) {
    vemo::dict pushed = client.nextEvent();
    if (!pushed) return vemo::dict();
    vemo::dict payload(pushed.get_value("kNotificationDict"));
    if (pushed.getInt64("kEvent", -1) == kind && payload.getInt64(kHvMessageIdKey, -1) == messageId) return payload;
  }
}

std::string requestLine(const std::string& name, vemo::dict arguments = vemo::dict()) {
  if (!arguments) arguments = vemo::dict();
  // The name is added to the arguments themselves, since a request is one flat dictionary with its
  // name under kRequest beside its parameters.
  arguments.set_value("kRequest", vemo::makeString(name));
  return vemo::toJson(arguments);
}

// Declared here because the definition stands further down, in another unnamed namespace block.
// Within one source file all such blocks are the same namespace, so the two belong together.
entitlements::EntitlementTypeSet phoneNumberListed(int, const std::string&);

// The model's answers as client processes see them: with the real model, a recording SMS facade,
// a scripted SIM readiness and the request server, an SMS is queued and reported, refused sends
// answer false and push event 32, a long text goes to the MMSC as an MMS of one text part, and
// the received lists, acknowledgements, deferred notifications and registration support answer.
TEST(MessageCenterChain, TheModelsAnswersReachClientProcesses) {
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  // The messaging lines go to a log of their own, which the default capture does not check. The
  // refusal table below therefore has one column for each log.
  messaging::testing::MmsLogCapture mmsLog;
  metricsOnEveryId();
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  radioWithDataUp();
  setModelMask(0x20000);
  // Its readiness is a field the test changes between sends: 0 lets a send through, 1 makes it
  // fail as not ready.
  auto subscriber = std::make_shared<smstest::ScriptedSubscriber>();
  installSubscriberInterfaceForTesting(subscriber);
  // Keeps the SMS pieces it is given, so the test can inspect them and deliver their results
  // itself. It is installed before the model is made.
  auto service = std::make_shared<smstest::RecordingService>();
  sms::Controller::setInstanceForTesting(std::make_shared<sms::Controller>(service));

  ServedModel served(root, logs, carrier);
  ASSERT_TRUE(served.ready());
  mmstest::TestMmsc& mmsc = served.mmsc();
  std::shared_ptr<SmsMessageCenterModel> model = served.model();

  {
    wdtest::VemoctlClient listener(root("/usr/bin/spi-client"), {29, 30, 31, 32, 33, 34, 114});
    wdtest::VemoctlClient sender(root("/usr/bin/sms-client"), {});
    ASSERT_TRUE(listener.ready() && sender.ready());
    // One round trip from a client process, returned as JSON text, so that an answer can be
    // compared whole with the expected line.
    auto ask = [](wdtest::VemoctlClient& client, const std::string& name, vemo::dict arguments = vemo::dict()) {
      return vemo::toJson(client.request(requestLine(name, std::move(arguments))));
    };

    // An id past the low 31 bits is queued under its low bits; the facade's report is pushed.
    EXPECT_EQ(ask(sender, "kSmsSendMessage", smstest::sendRequest(0x40000001, 1, smstest::smsRecord("+15551234", "hello"))),
              R"({"kSmsMessageResult":true})");
    // The requested id 0x40000001 is 2 to the power of 30, plus 1. The log keeps the id as asked,
    // in hexadecimal, while the piece below carries what is left of it, 1.
    EXPECT_TRUE(mmsLog.contains("Message ID out of range!: 40000001"));
    const auto pieces = service->sent();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0]->fMessageId, 1u);
    // The test plays the network's part here: a default result with just the id filled in counts
    // as success and is handed to the delegate of the recorded piece.
    sms::SendResult result;
    result.fMessageId = 1;
    pieces[0]->fDelegate->handleSendResult(result);
    vemo::dict sent = awaitEvent(listener, 31, 1);
    ASSERT_TRUE(sent) << "no event 31 for message 1";
    EXPECT_EQ(sent.getInt64(kHvMessageTypeKey, -1), 1);
    vemo::dict statuses = listener.request(requestLine("kSmsOutgoingMessageStatus"));
    const std::vector<uint8_t> status = statuses.get_value("kSmsOutgoingMessageStatuses").dataValue();
    // Twelve bytes for one message, read as three 32-bit numbers with the low byte first: 1, 1 and
    // 0.
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // id 1, SMS, sent
    EXPECT_EQ(status, expected);
    // The originated flag points the acknowledgement at a sent message instead of a received one,
    // as their ids are separate.
    EXPECT_EQ(ask(listener, "kSmsAcknowledgeMessage", vemo::dict(vemo::fromJson(R"({"kSmsMessageID":1,"kSmsMessageIsMobileOriginated":true})"))),
              R"({"kSmsMessageWasAcknowledged":true})");
    // Without an id there is nothing to acknowledge, and the answer is false instead of an error.
    EXPECT_EQ(ask(listener, "kSmsAcknowledgeMessage"), R"({"kSmsMessageWasAcknowledged":false})");

    // Refused sends: false, the refusal's line, and event 32 for the message.
    struct Refusal {
      // The name is for the failure trace alone. A null line means that this log is not checked
      // for the case.
      const char* name;
      uint32_t id;
      uint32_t type;
      std::vector<uint8_t> body;
      int32_t readiness;  // -1: no subscriber interface
      const char* smsLine;
      const char* mmsLine;
    };
    const std::vector<uint8_t> text = smstest::smsRecord("+15551234", "hello");
    // The ids 20 to 24 are all different, so each event 32 can be tied to its own refusal. The
    // first three cases fail on the SIM; the last two have readiness 0, so what refuses them is
    // the body or the type.
    const Refusal refusals[] = {
        {"no subscriber interface", 20, 1, text, -1, "Sim is not ready. SMS sending will fail. Aborting...", nullptr},
        {"SIM not ready", 21, 1, text, 1, "Sim is not ready. SMS sending will fail. Aborting...", nullptr},
        {"MMS, SIM not ready", 22, 2, {0x8C, 0x80}, 1, "Sim is not ready. MMS sending will fail. Aborting..", nullptr},
        {"not a record", 23, 1, {0xFF, 0xFF}, 0, nullptr, "unable to deserialize sms"},
        {"unknown type", 24, 3, text, 0, nullptr, "can't queue unknown message type 3"},
    };
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.name);
      // A negative readiness takes the interface away altogether, and the next case puts it back.
      // After the loop both the interface and readiness 0 are restored for the sends that follow.
      installSubscriberInterfaceForTesting(r.readiness < 0 ? nullptr : subscriber);
      subscriber->fReadiness = r.readiness;
      EXPECT_EQ(ask(sender, "kSmsSendMessage", smstest::sendRequest(r.id, r.type, r.body)), R"({"kSmsMessageResult":false})");
      if (r.smsLine) {
        EXPECT_TRUE(logs.has("sms", r.smsLine));
      }
      if (r.mmsLine) {
        EXPECT_TRUE(mmsLog.contains(r.mmsLine));
      }
      vemo::dict failed = awaitEvent(listener, 32, r.id);
      ASSERT_TRUE(failed) << "no event 32";
      EXPECT_EQ(failed.getInt64(kHvMessageTypeKey, -1), r.type);
    }
    installSubscriberInterfaceForTesting(subscriber);
    subscriber->fReadiness = 0;
    // Still the single piece of "hello" from the start: no refused send reached the SMS facade.
    EXPECT_EQ(service->sent().size(), 1u);

    // A text over the carrier's size goes to the MMSC as an MMS to the number as a PLMN address.
    carrier.set("SMSSizeInBytesSentAsMMSInstead", static_cast<TsTypeRef>(TsNumberCreateInt32(10)));
    // The limit is 10 bytes and this text has 19, so it is sent as an MMS although the request
    // says type 1.
    EXPECT_EQ(ask(sender, "kSmsSendMessage", smstest::sendRequest(8, 1, smstest::smsRecord("5551234", "more than ten bytes"))),
              R"({"kSmsMessageResult":true})");
    ASSERT_TRUE(awaitEvent(listener, 31, 8)) << "no event 31 for message 8";
    // Number 1, because the refused MMS never got as far as the MMSC.
    const wdtest::SavedRequest posted = mmsc.http().savedRequest(1);
    EXPECT_EQ(posted.line.rfind("POST /mms", 0), 0u) << posted.line;
    MmsPduDecoder decoder(posted.body.data(), posted.body.size());
    std::shared_ptr<MmsMessage> mms = decoder.decodeMessage(true, true);
    ASSERT_NE(mms, nullptr);
    std::string to;
    EXPECT_TRUE(mms->getHeaderValueString("To", to));
    // The number is used as the client gave it, without a plus sign; just the address type is
    // added.
    EXPECT_EQ(to, "5551234/TYPE=PLMN");
    ASSERT_EQ(mms->getPartCount(), 1u);
    const MmsMimePart* part = mms->getPart(0);
    ASSERT_NE(part->getContentType(), nullptr);
    EXPECT_TRUE(part->getContentType()->matches("text", "plain"));
    // The string is built with an explicit length, as the part's data is bytes and need not end in
    // a zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(part->getData()), part->getDataLength()), "more than ten bytes");
    // The count has not moved, so the long text was not sent as an SMS in addition.
    EXPECT_EQ(service->sent().size(), 1u);

    // With deferred fetching, a pushed notification is kept and read back as the notification.
    setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("MMSFetchDeferred"), static_cast<TsPropertyListRef>(kTsBooleanTrue));
    mmstest::Bytes pdu = {0x8C, 0x82, 0x98, 'T', '7', 0x00, 0x8D, 0x92, 0x8A, 0x80, 0x8E, 0x02, 0x0B, 0xB8, 0x83};
    mmstest::append(pdu, mmsc.url("/msg?id=7"));
    const mmstest::Bytes push = mmstest::wapPush(pdu);
    // The push goes straight into the model in this process, while the kept notification is read
    // back by a client process.
    ASSERT_TRUE(model->handleWapPush(std::string(push.begin(), push.end()), dispatch::Time::wallNow().nanos() / 1'000'000'000));
    // This is the first received id of the fresh spool. The sends above brought their own ids and
    // did not use up any of this range.
    vemo::dict deferred = listener.request(requestLine("kSmsRetrieveDeferredMessage", vemo::dict(vemo::fromJson(R"({"kSmsMessageID":2147483648})"))));
    EXPECT_EQ(deferred.getInt64("kSmsMessageType"), 2) << deferred.description();
    const std::vector<uint8_t> body = deferred.get_value("kSmsMessageBody").dataValue();
    MmsPduDecoder notificationDecoder(body.data(), body.size());
    std::shared_ptr<MmsMessage> notification = notificationDecoder.decodeMessage(true, true);
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(notification->getMessageType(), 0x82);
    // Cleared as soon as the notification has been read, so the rest of the test runs without
    // deferral.
    setPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("MMSFetchDeferred"), nullptr);

    // Received messages are listed in ascending order, counted and acknowledged by id.
    auto received = [] {
      // Builds a message of type 0x84, an m-retrieve-conf, which is the kind a fetch brings back.
      // The test hands it to the model directly and needs no fetch.
      auto message = std::make_shared<MmsMessage>();
      message->setMessageType(0x84);
      message->addHeader("X-Mms-Transaction-ID", "T1", false);
      return message;
    };
    // The higher id is given first on purpose: 0x80000005 is 2147483653 and 0x80000002 is
    // 2147483650, so the ascending list below cannot be mere arrival order.
    model->receiveSpooledMms(received(), 0x80000005);
    model->receiveSpooledMms(received(), 0x80000002);
    // The deferred notification 2147483648 is missing from the list, since it was kept but not
    // fetched.
    EXPECT_EQ(ask(listener, "kSmsGetRecievedMessageIds"), R"({"kSmsRecievedMmsMessageIds":[2147483650,2147483653]})");
    EXPECT_EQ(ask(listener, "kSmsGetIncomingMessageCount"), R"({"kSmsIncomingMessageCount":2})");
    vemo::dict retrieved = listener.request(requestLine("kSmsRetrieveMessage", vemo::dict(vemo::fromJson(R"({"kSmsMessageID":2147483650})"))));
    EXPECT_EQ(retrieved.getInt64("kSmsMessageType"), 2);
    EXPECT_TRUE(retrieved.get_value("kSmsMobileCountryCode").isString());
    EXPECT_EQ(ask(listener, "kSmsAcknowledgeMessage", vemo::dict(vemo::fromJson(R"({"kSmsMessageID":2147483650})"))),
              R"({"kSmsMessageWasAcknowledged":true})");
    // Two were received and one has been acknowledged, which leaves 2147483653.
    EXPECT_EQ(ask(listener, "kSmsGetIncomingMessageCount"), R"({"kSmsIncomingMessageCount":1})");

    // Registration support over entitlements needs the radio bit.
    entitlements::bindSupportedEntitlements(&phoneNumberListed);
    // The entitlement is listed by now, but the mask lacks the bit 0x1000 that the next line adds,
    // so the answer is still false.
    EXPECT_EQ(ask(listener, "kSmsIsPhoneNumberRegistrationSupported"), R"({"kSmsPhoneNumberRegistrationIsSupported":false})");
    setModelMask(0x20000 | 0x1000);
    EXPECT_EQ(ask(listener, "kSmsIsPhoneNumberRegistrationSupported"), R"({"kSmsPhoneNumberRegistrationIsSupported":true})");
    EXPECT_TRUE(logs.has("sms", "Carrier Supports PNR over entitlements"));
    // Unbound here because the binding is process-wide and would answer for later tests too.
    entitlements::bindSupportedEntitlements(nullptr);

    for (wdtest::VemoctlClient* c : {&listener, &sender}) c->exit();
  }

  // The model goes first, then the controller and the interfaces it was given, and the watchdog
  // last.
  MessageCenterModel::installForTesting(nullptr);
  sms::Controller::setInstanceForTesting(nullptr);
  installSubscriberInterfaceForTesting(nullptr);
  setModelMask(0);
  bindCarrierSettings(nullptr);
  VemoServerWatchdog::resetForTesting();
}

}  // namespace

namespace {

// Stands in for the carrier's entitlement service. Phone number requests get an answer made from
// their token; the other calls do nothing or return an empty value.
class AnsweringEntitlements : public CarrierEntitlementsInterface {
 public:
  void clearPnrSignature() override {}
  void handleCellularDataEnabled(bool) override {}
  void handleDataSupportChanged() override {}
  std::string getUniqueId() override { return {}; }
  // The token is part of the answer, so the pushed event can be traced back to the request that
  // caused it.
  std::string getPhoneNumber(const std::string& token) override { return "answer-for-" + token; }
};

// Ignores its arguments and lists the phone number entitlement alone.
entitlements::EntitlementTypeSet phoneNumberListed(int, const std::string&) {
  entitlements::EntitlementTypeSet set;
  set.set(entitlements::kEntitlementPhoneNumber);
  return set;
}

// A registration request over HTTP from a client process: both keys true, and the entitlement's
// answer pushed to the client registered for event 114.
TEST(MessageCenterChain, APhoneNumberRegistrationOverHttpIsPushedToClients) {
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  metricsOnEveryId();
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  // The data connection is not marked active, since this test sends no MMS and needs no MMSC.
  wdtest::FakeRadioModule::installed().reset();
  setModelMask(0x20000);
  installSubscriberInterfaceForTesting(std::make_shared<SubscriberInterface>());
  entitlements::bindSupportedEntitlements(&phoneNumberListed);
  // Bound before the model and the client requests, so the first registration request already
  // finds it.
  CarrierEntitlementsInterface::bind(std::make_shared<AnsweringEntitlements>());
  std::shared_ptr<WdVemoServer> server = startRequestServer(root);
  ASSERT_TRUE(logs.capture().waitFor("Hv server handlers installed"));
  SmsMessageCenterModel::create();
  ASSERT_NE(MessageCenterModel::getInstance(), nullptr);

  {
    wdtest::VemoctlClient listener(root("/usr/bin/spi-client"), {114});
    wdtest::VemoctlClient other(root("/usr/bin/sms-client"), {});
    ASSERT_TRUE(listener.ready() && other.ready());
    const std::string request =
        R"({"kRequest":"kSendPhoneNumberRegistrationRequest","kSmsToken":"abc","kSmsPhoneNumberRegistrationAttemptCount":3})";
    // The same request from the client with the "sms" permission is refused before it can reach
    // the entitlement.
    EXPECT_EQ(vemo::toJson(other.request(request)), R"({"kPosixError":13})");
    EXPECT_EQ(vemo::toJson(listener.request(request)),
              R"({"kDidSucceed":true,"kSmsPhoneNumberRegistrationIsAvailable":true})");
    // The refused request pushed nothing, so the first event the listener reads belongs to its own
    // request.
    vemo::dict pushed = listener.nextEvent();
    ASSERT_TRUE(pushed) << "no event 114";
    EXPECT_EQ(pushed.getInt64("kEvent", -1), 114) << pushed.description();
    // The token "abc" went through getPhoneNumber and came back under "t" as "answer-for-abc".
    EXPECT_EQ(vemo::toJson(pushed.get_value("kNotificationDict")),
              R"({"HvPhoneNumberRegistrationRequestResultKey":1,"t":"answer-for-abc","timeout":60})");
    listener.exit();
    other.exit();
  }

  // The model is removed before the entitlement and subscriber bindings, so the installed model
  // does not outlast them.
  MessageCenterModel::installForTesting(nullptr);
  CarrierEntitlementsInterface::bind(nullptr);
  entitlements::bindSupportedEntitlements(nullptr);
  installSubscriberInterfaceForTesting(nullptr);
  setModelMask(0);
  bindCarrierSettings(nullptr);
  VemoServerWatchdog::resetForTesting();
}

}  // namespace
