// The message center model on a real spool under a temporary root, with the real MMS controller
// (the carrier's MMSC or none), a fake client event sink and a facade double for SMS sends.
#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Dispatch/MemoryStatusSource.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/MmsEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/MmsPduFixtures.h"
#include "ZIV/Modules/SMS/Source/MessageStore.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/SmsService.h"
#include "mms/MMSSettings.h"
#include "mms/MessageOperation.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsTransactions.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "msg";

TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

std::string bytes(const mmstest::Bytes& b) { return std::string(b.begin(), b.end()); }

int64_t wallSeconds() { return dispatch::Time::wallNow().nanos() / 1'000'000'000; }

std::shared_ptr<SmsSendOperation> smsSend(uint32_t id) {
  auto op = std::make_shared<SmsSendOperation>("+15551234567", "hi", "", 0, 0);
  op->fMessageId = id;
  return op;
}

std::shared_ptr<MmsOperation> receivedMms(uint32_t id) {
  auto message = std::make_shared<MmsMessage>();
  message->setMessageType(0x84);
  message->addHeader("X-Mms-Transaction-ID", "T1", false);
  message->addHeader("X-Mms-MMS-Version", "MMS 1.2", false);
  auto op = std::make_shared<MmsOperation>(message, nullptr);
  op->fMessageId = id;
  op->fSpoolState = 'r';
  return op;
}

// Accepts every send and records its id.
class AcceptingFacade : public sms::Controller {
 public:
  bool sendMessage(SmsSendOperationModel*, uint32_t messageId) override {
    std::lock_guard<std::mutex> lock(fLock);
    fSent.push_back(messageId);
    return true;
  }
  std::vector<uint32_t> sent() {
    std::lock_guard<std::mutex> lock(fLock);
    return fSent;
  }

 private:
  std::mutex fLock;
  std::vector<uint32_t> fSent;
};

// An MMS send that records the controller's release of its in-memory message.
class ReleaseRecordingSend : public MmsOperation {
 public:
  ReleaseRecordingSend() : MmsOperation(receivedMms(0)->fMessage, nullptr) { fMessageId = 21; }
  bool isOutgoing() const override { return true; }
  void releaseSpooledMessage() override {
    std::lock_guard<std::mutex> lock(fLock);
    ++fReleases;
    fCond.notify_all();
  }
  bool waitForRelease() {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, std::chrono::seconds(30), [&] { return fReleases > 0; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  int fReleases = 0;
};

// Records the database-full flag the facade forwards.
class FlagRecordingService : public sms::Service {
 public:
  std::shared_ptr<sms::Model> createOutgoingModel() override { return nullptr; }
  void setMessageDatabaseFull(bool full) override {
    std::lock_guard<std::mutex> lock(fLock);
    fFlags.push_back(full);
    fCond.notify_all();
  }
  void setCellBroadcastEnabled(bool) override {}
  bool isCellBroadcastEnabled() override { return false; }
  sms::TextEncoding getDefaultTextEncoding() override { return sms::kBestGuess; }
  void sendMessages(const std::vector<std::shared_ptr<sms::SendModel>>&) override {}
  void setTestMode(bool) override {}
  bool waitForFlags(const std::vector<bool>& flags) {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, std::chrono::seconds(30), [&] { return fFlags == flags; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<bool> fFlags;
};

class ClaimingPnr : public PNRControllerQuillmere {
 public:
  bool hasPendingRequest(uint32_t messageId) override { return messageId == 0x40000001; }
  void handlePhoneNumberRegistrationRequest(uint32_t messageId, bool success) override {
    fHandled.push_back(std::to_string(messageId) + (success ? " ok" : " failed"));
  }
  std::vector<std::string> fHandled;
};

class MessageCenterModelTest : public ::testing::Test {
 protected:
  void SetUp() override { bindCarrierSettings(&fCarrier); }
  void TearDown() override {
    MessageCenterModel::installForTesting(nullptr);
    sms::Controller::setInstanceForTesting(nullptr);
    PNRControllerQuillmere::installForTesting(nullptr);
    fModel.reset();
    setDaemonBool(TSSTR("ExpectSentMessageAck"), nullptr);
    setDaemonBool(TSSTR("keepAcknowledgedMessages"), nullptr);
    bindCarrierSettings(nullptr);
  }

  void withMmsc() { fCarrier.set("MMS", plist("<dict><key>MMSC</key><string>http://mmsc.test/mms</string></dict>")); }
  void setDaemonBool(TsStringRef key, TsPropertyListRef value) {
    setPreferenceValue(TSSTR("com.vorlane.wendmire"), key, value);
  }
  // Creates the model as system init does and waits for its start.
  void start() {
    SmsMessageCenterModel::create();
    fModel = std::dynamic_pointer_cast<SmsMessageCenterModel>(MessageCenterModel::getInstance());
    ASSERT_NE(fModel, nullptr);
    fController = fModel->getMmsController();
    ASSERT_NE(fController, nullptr);
  }
  std::string spool(const std::string& relative) const {
    return fRoot(std::string(_GetWirelessUserDirectory()) + "/spool/" + relative);
  }
  bool spooled(const std::string& relative) const { return fs::exists(spool(relative)); }
  // Everything posted to the model's queue before this call has run.
  void drain() { fModel->getReceivedMessageCount(); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fCarrier;
  wdtest::FakeClientEventSink fEvents;
  std::shared_ptr<SmsMessageCenterModel> fModel;
  std::shared_ptr<mms::Controller> fController;
};

TEST_F(MessageCenterModelTest, WithoutAnMmscANotificationIsRefusedAndTheSpoolStaysUnread) {
  start();
  EXPECT_FALSE(fModel->isMmsConfigured());
  EXPECT_TRUE(fModel->handleWapPush(bytes(mmstest::wapPush(mmstest::notification())), wallSeconds()));
  ASSERT_TRUE(fLogs.capture().waitForLine("mms.controller", "MMS operation is not allowed"));
  EXPECT_FALSE(spooled("MobileTerminated/n.mms.2147483648"));
  EXPECT_FALSE(fLogs.has(kLog, "Starting received message ids at 2147483648"));
}

TEST_F(MessageCenterModelTest, TheFirstReceivedIdIsTheFirstOfTheRange) {
  withMmsc();
  start();
  ASSERT_TRUE(fLogs.capture().waitForLine(kLog, "Starting received message ids at 2147483648"));
  const int64_t now = wallSeconds();
  EXPECT_TRUE(fModel->handleWapPush(bytes(mmstest::wapPush(mmstest::notification())), now));
  drain();
  // No data context can be used yet: the fetch waits, its notification spooled.
  auto deferred = std::dynamic_pointer_cast<MmsFetchOperation>(fController->findDeferredMms(0x80000000u));
  ASSERT_NE(deferred, nullptr);
  EXPECT_EQ(deferred->fReceivedTime, now);
  drain();  // the controller's store request has run
  EXPECT_TRUE(spooled("MobileTerminated/n.mms.2147483648"));
}

TEST_F(MessageCenterModelTest, TheSpoolLoadedOnceMmsMayRunRaisesTheNextReceivedId) {
  {
    FSMessageStore store(std::string(_GetWirelessUserDirectory()) + "/spool");
    ASSERT_TRUE(store.enable());
    ASSERT_TRUE(store.storeReceived(*receivedMms(2147483700u), false));
  }
  withMmsc();
  start();
  ASSERT_TRUE(fLogs.capture().waitForLine(kLog, "Starting received message ids at 2147483701"));
  EXPECT_TRUE(fModel->isMmsConfigured());
  EXPECT_TRUE(fModel->isMmsEnabledByUser());
  drain();  // the restored message reached the list
  EXPECT_EQ(fModel->getReceivedMessageCount(), 1u);
  fModel->handleWapPush(bytes(mmstest::wapPush(mmstest::notification())), wallSeconds());
  drain();
  EXPECT_NE(fController->findDeferredMms(2147483701u), nullptr);
  // A second "mms_ready" loads nothing.
  event::mms_ready(true);
  drain();
  EXPECT_EQ(fLogs.capture().count("Starting received message ids at"), 1u);
  EXPECT_EQ(fModel->getReceivedMessageCount(), 1u);
}

TEST_F(MessageCenterModelTest, SendResultsOfSpecialIdsSendNoEvent) {
  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();
  start();
  auto pnr = std::make_shared<ClaimingPnr>();
  PNRControllerQuillmere::installForTesting(pnr);
  struct Case {
    uint32_t id;
    const char* line;
  };
  const Case cases[] = {
      {0xFFFFFFFF, "Not firing event invalid message id"},
      {0xFFFFFFF1, "Handled as MMS provisioning message"},
      {0xFFFFFFF5, "Not firing event, internal message id"},
      {0x40000001, "Handling as phone number registration request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fModel->smsSent(c.id);
    ASSERT_TRUE(fLogs.capture().waitForLine(kLog, c.line));
  }
  fModel->smsSendFailed(0x40000001, 46, 95);
  drain();
  EXPECT_EQ(pnr->fHandled, (std::vector<std::string>{"1073741825 ok", "1073741825 failed"}));
  // Each registration result is submitted as the registration send-result metric.
  if (auto submitter = kmd::metrics::getMetricsSubmitter()) submitter->getQueue()->sync([] {});
  std::vector<std::pair<int, int>> results;
  for (const auto& r : metrictest::recordsOf(0x800E0)) {
    auto m = metrictest::decode<kmd::metrics::WendmirePNRSMSSendResult>(r);
    results.emplace_back(m.error(), m.modem_error());
  }
  EXPECT_EQ(results, (std::vector<std::pair<int, int>>{{0, 0}, {46, 95}}));
  EXPECT_TRUE(fEvents.events().size() <= 1u);  // at most the configuration report of the start
  for (const auto& e : fEvents.events()) EXPECT_EQ(e.event, kHvEventMMSConfigurationChanged);
}

TEST_F(MessageCenterModelTest, AQueuedSmsIsSpooledSentReportedAndForgottenAtItsAcknowledgement) {
  auto facade = std::make_shared<AcceptingFacade>();
  sms::Controller::setInstanceForTesting(facade);
  start();
  fEvents.clear();
  EXPECT_EQ(fModel->queueMessageAndWait(smsSend(12), true), 12);
  EXPECT_TRUE(spooled("MobileOriginated/p.sms.12"));
  EXPECT_EQ(facade->sent(), std::vector<uint32_t>{12});
  fModel->smsSent(12);
  ASSERT_TRUE(fEvents.waitFor(1));
  drain();
  const auto e = fEvents.events()[0];
  EXPECT_EQ(e.event, kHvEventMessageSent);
  EXPECT_EQ(e.data.getInt64(kHvMessageIdKey, -1), 12);
  EXPECT_EQ(e.data.getInt64(kHvMessageTypeKey, -1), 1);
  EXPECT_EQ(e.data.getInt64(kHvMessageSendErrorKey, -1), -1);
  EXPECT_FALSE(spooled("MobileOriginated/p.sms.12"));
  EXPECT_TRUE(spooled("MobileOriginated/s.sms.12"));
  EXPECT_TRUE(fModel->acknowledgeSentMessage(12));
  EXPECT_FALSE(spooled("MobileOriginated/s.sms.12"));
}

TEST_F(MessageCenterModelTest, WithoutSentAcknowledgementsTheFileGoesAtTheResult) {
  setDaemonBool(TSSTR("ExpectSentMessageAck"), kTsBooleanFalse);
  sms::Controller::setInstanceForTesting(std::make_shared<AcceptingFacade>());
  start();
  fEvents.clear();
  fModel->queueMessageAndWait(smsSend(12), true);
  fModel->smsSendFailed(12, 46, 95);
  ASSERT_TRUE(fEvents.waitFor(1));
  drain();
  const auto e = fEvents.events()[0];
  EXPECT_EQ(e.event, kHvEventMessageSendError);
  EXPECT_EQ(e.data.getInt64(kHvMessageSendErrorKey, -1), 46);
  EXPECT_EQ(e.data.getInt64(kHvMessageSendModemErrorKey, -1), 95);
  EXPECT_FALSE(spooled("MobileOriginated/p.sms.12"));
  EXPECT_FALSE(spooled("MobileOriginated/f.sms.12"));
}

TEST_F(MessageCenterModelTest, KeptAcknowledgementsMoveTheFiles) {
  setDaemonBool(TSSTR("keepAcknowledgedMessages"), kTsBooleanTrue);
  sms::Controller::setInstanceForTesting(std::make_shared<AcceptingFacade>());
  start();
  fModel->queueMessageAndWait(smsSend(12), true);
  fModel->smsSendFailed(12, 1, 0);
  drain();
  ASSERT_TRUE(spooled("MobileOriginated/f.sms.12"));
  EXPECT_TRUE(fModel->acknowledgeSentMessage(12));
  EXPECT_TRUE(spooled("MobileOriginated/k.sms.12"));
  EXPECT_TRUE(fLogs.has(kLog, "Keeping spool file for sent message: 12"));

  fModel->receiveMms(receivedMms(0)->fMessage, 0x80000003);
  drain();
  ASSERT_TRUE(spooled("MobileTerminated/r.mms.2147483651"));
  EXPECT_TRUE(fModel->acknowledgeReceivedMessage(0x80000003));
  drain();
  EXPECT_TRUE(spooled("MobileTerminated/a.mms.2147483651"));
  EXPECT_TRUE(fLogs.has(kLog, "Keeping spool file for received message: 2147483651"));
}

TEST_F(MessageCenterModelTest, EventPayloads) {
  start();
  fEvents.clear();
  fModel->notifyMessageReceived(5);
  fModel->notifyMessageReceiveDeferred(6);
  fModel->notifyMessageSendResult(static_cast<int32_t>(kHvEventMessageSendError), 7, 2, 46, 0);
  fModel->notifyMessageSendProgress(8, 100, 300);
  fModel->notifyMmsConfigurationChanged(true);
  fModel->notifyDataActivateFailed(3, true);
  ASSERT_TRUE(fEvents.waitFor(6));
  const auto e = fEvents.events();
  EXPECT_EQ(e[0].event, kHvEventMessageReceived);
  EXPECT_EQ(e[0].data.getInt64(kHvMessageIdKey), 5);
  EXPECT_EQ(e[0].data.getInt64(kHvMessageTypeKey), 2);
  EXPECT_EQ(e[1].event, kHvEventMessageReceiveDeferred);
  EXPECT_EQ(e[1].data.getInt64(kHvMessageIdKey), 6);
  EXPECT_EQ(e[1].data.getInt64(kHvMessageTypeKey), 2);
  EXPECT_EQ(e[2].event, kHvEventMessageSendError);
  EXPECT_EQ(e[2].data.getInt64(kHvMessageSendErrorKey, -1), 46);
  EXPECT_EQ(e[2].data.getInt64(kHvMessageSendModemErrorKey, -1), -1);  // 0 is left out
  EXPECT_EQ(e[3].event, kHvEventMessageSendProgress);
  EXPECT_EQ(e[3].data.getInt64(kHvMessageSendBytesKey), 100);
  EXPECT_EQ(e[3].data.getInt64(kHvMessageSendTotalBytesKey), 300);
  EXPECT_EQ(e[4].event, kHvEventMMSConfigurationChanged);
  EXPECT_TRUE(e[4].data.getBool(kHvMMSConfiguredKey));
  EXPECT_EQ(e[5].event, kHvEventRegistrationDataActivateFailed);
  EXPECT_EQ(e[5].data.getInt64(kHvRegistrationDataContextID), 3);
  EXPECT_FALSE(e[5].data.getBool(kHvRegistrationDataActive, true));
  EXPECT_TRUE(e[5].data.getBool(kHvRegistrationDataAttached));
  EXPECT_TRUE(e[5].data.getBool(kHvRegistrationDataActivationWasForMMS));
  EXPECT_EQ(e[5].data.getString(kHvRegistrationDataActivationPreventionReason),
            kHvRegistrationDataActivationPreventionReasonIntlRoamingOff);
}

TEST_F(MessageCenterModelTest, EdgesOfQueuingReceivingAndListing) {
  start();
  auto unknown = smsSend(3);
  unknown->fMessageType = 0;
  EXPECT_EQ(fModel->queueMessageAndWait(unknown, true), -1);
  EXPECT_FALSE(spooled("MobileOriginated/p.sms.3"));
  EXPECT_FALSE(fModel->acknowledgeReceivedMessage(0x80000009));

  // A duplicate received id keeps the first entry, rewrites the file and sends the event.
  auto first = receivedMms(0)->fMessage;
  auto second = receivedMms(0)->fMessage;
  second->addHeader("Subject", "again", false);
  fEvents.clear();
  fModel->receiveMms(first, 0x80000010);
  drain();
  const uintmax_t firstSize = fs::file_size(spool("MobileTerminated/r.mms.2147483664"));
  auto kept = fModel->getReceivedMessage(0x80000010);
  fModel->receiveMms(second, 0x80000010);
  ASSERT_TRUE(fEvents.waitFor(2));
  drain();
  EXPECT_EQ(fModel->getReceivedMessage(0x80000010), kept);
  EXPECT_NE(fs::file_size(spool("MobileTerminated/r.mms.2147483664")), firstSize);

  auto smsIn = std::make_shared<SmsOperation>("+15551234567", "in", "", 0);
  smsIn->fMessageId = 0x80000002;
  fModel->receiveSpooledSms(smsIn, false);
  fModel->receiveSpooledMms(first, 0x80000001);
  std::vector<uint32_t> smsIds, mmsIds;
  fModel->getReceivedMessageIds(smsIds, mmsIds);
  EXPECT_EQ(smsIds, std::vector<uint32_t>{0x80000002});
  EXPECT_EQ(mmsIds, (std::vector<uint32_t>{0x80000001, 0x80000010}));
}

TEST_F(MessageCenterModelTest, WapPushesOfOtherKinds) {
  start();
  mmstest::Bytes retrieve = mmstest::retrieveHeaders();
  EXPECT_FALSE(fModel->handleWapPush(bytes(mmstest::wapPush(retrieve)), 0));
  EXPECT_TRUE(fLogs.has(kLog, "MMS wap push is not of type notification indication"));
  EXPECT_FALSE(fModel->handleWapPush(std::string("\x01\x06\x03\xBE\xAF\x84\xFF", 7), 0));
  EXPECT_TRUE(fLogs.has(kLog, "unable to decode WAP Push"));
  const std::string otherType("\x01\x06\x01\x83\x00", 5);  // text/plain
  EXPECT_FALSE(fModel->handleWapPush(otherType, 0));
  EXPECT_EQ(fLogs.count(kLog, "unable to decode WAP Push"), 1u);
  drain();
  EXPECT_EQ(fController->findDeferredMms(0x80000000u), nullptr);
  EXPECT_FALSE(fLogs.has("mms.controller", "MMS operation is not allowed"));
}

TEST_F(MessageCenterModelTest, CharacterCountNeedsBothOutputsAndAFacade) {
  start();
  size_t count = 9;
  size_t threshold = 9;
  EXPECT_FALSE(fModel->getCharacterCountAndThresholdForSmsMessage("hi", nullptr, &threshold));
  EXPECT_TRUE(fLogs.has(kLog, "MessageCenterModel::getCharacterCountAndThresholdForSmsMessage got an invalid argument"));
  EXPECT_FALSE(fModel->getCharacterCountAndThresholdForSmsMessage("hi", &count, &threshold));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(threshold, 0u);
}

TEST_F(MessageCenterModelTest, AMemoryWarningReleasesTheSpooledMessagesOfQueuedOperations) {
  // A data service whose context never comes up keeps the send queued while the warning travels;
  // without one the worker fails every queued operation at once, and could before the warning.
  wdtest::FakeRadioModule::installed().reset();
  withMmsc();
  start();
  // MMS is configured and allowed, and the MMS connection reported usable: the send is queued.
  fController->getWorker();
  event::connectionAvailability(true, {{true, 0}, {true, 0}, {true, 0}});
  auto send = std::make_shared<ReleaseRecordingSend>();
  EXPECT_EQ(fModel->queueMessageAndWait(send, false), 21);
  dispatch::MemoryStatusSource::raiseWarningForTesting();
  EXPECT_TRUE(send->waitForRelease());
}

TEST_F(MessageCenterModelTest, TheMessagesApplicationsSwitchesFollowTheirNotifications) {
  wdtest::HelperProcess helper(wdtest::helperProgram(), std::vector<std::string>{"--log-file", fRoot("/helper.log")});
  ASSERT_TRUE(helper.ready());
  WdHelperRef mobile = WdMobileHelperCreate();
  ASSERT_TRUE(mobile);
  auto set = [&](const char* key, bool value) {
    ASSERT_TRUE(WdHelperSucceeded(WdMobileHelperSetPreference(mobile.get(), TSSTR(kMessagesAppDomain),
                                                              TsStringGetConstant(key),
                                                              value ? kTsBooleanTrue : kTsBooleanFalse)));
  };
  set("MessageDatabaseFull", true);
  auto service = std::make_shared<FlagRecordingService>();
  sms::Controller::setInstanceForTesting(std::make_shared<sms::Controller>(service));
  withMmsc();
  start();
  ASSERT_TRUE(service->waitForFlags({true}));
  ASSERT_TRUE(fLogs.capture().waitForLine("mms.controller", "MMS operation is enabled: true"));

  set("MessageDatabaseFull", false);
  ASSERT_EQ(TsNotifyPost("MessageDatabaseFull.changed"), kTsNotifyStatusOK);
  EXPECT_TRUE(service->waitForFlags({true, false}));

  set("MMSEnabled", false);
  ASSERT_EQ(TsNotifyPost("com.vorlane.Missivel.MMSEnabled.changed"), kTsNotifyStatusOK);
  // The controller's start logged the first "false", before the user's switch was applied.
  EXPECT_TRUE(fLogs.capture().waitForLine("mms.controller", "MMS operation is enabled: false", 2));
  EXPECT_FALSE(fModel->isMmsEnabledByUser());
}

TEST_F(MessageCenterModelTest, TheCreatedModelIsTheOneEverySubsystemReaches) {
  start();
  SmsMessageCenterModel::create();  // a second creation keeps the first model
  EXPECT_EQ(MessageCenterModel::getInstance(), fModel);
  EXPECT_FALSE(fModel->isMmsAllowedWhileDataRoaming());
}

// A reset of the MMS settings holds its group until the controller has reloaded them (event 34
// of the reload has gone out by then).
TEST_F(MessageCenterModelTest, AResetOfTheMmsSettingsHoldsItsGroupUntilTheReloadRan) {
  withMmsc();
  start();
  fController->getWorker();  // the first load has run
  auto configurationEvents = [&] {
    size_t n = 0;
    for (const auto& e : fEvents.events()) n += e.event == kHvEventMMSConfigurationChanged;
    return n;
  };
  const size_t before = configurationEvents();
  dispatch::GroupRef group = dispatch::Group::create();
  fModel->resetMmsSettings(dispatch::GroupHold(group));
  ASSERT_TRUE(group->wait(std::chrono::seconds(30)));
  EXPECT_EQ(configurationEvents(), before + 1);
}

}  // namespace
