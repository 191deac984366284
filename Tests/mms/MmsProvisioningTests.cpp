// The MMS controller's one-time provisioning message, over a fake radio module with a device
// identity and a SIM model and a recording message center: what stops it, the body the carrier's
// format asks for, the message kinds, and the marker file that keeps a restarted controller from
// sending it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SmsEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "ZIV/Modules/SMS/Source/SmsOperationModel.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "mms/MessageOperation.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsTransactions.h"
#include "mms/OperationWorker.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kLogger = "mms.controller";
// In decimal 4294967281, the form in which the model's record of the queued message is checked
// below.
constexpr uint32_t kProvisioningId = 0xFFFFFFF1;

TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

class Sim : public SimModel {
 public:
  explicit Sim(std::string iccid) : fIccid(std::move(iccid)) {}
  std::string copyIccid() override { return fIccid; }
  bool copyIdentity(int32_t kind, std::string& out) override {
    // Only the IMSI is known. Other kinds return false and leave `out` untouched.
    if (kind != subscriber::kIdentityImsi) return false;
    out = "310150123";
    return true;
  }
  std::string fIccid;
};

class IdentifiedRadio : public wdtest::SimRadioModule {
 public:
  // These fixed values make the message body predictable: they appear in it as IMEI1 and OS1.
  std::string getDeviceId() override { return "IMEI1"; }
  std::string getOsVersion() override { return "OS1"; }
};

// A worker that runs nothing: the provisioning message is only queued with the model.
class IdleWorker : public mms::OperationWorker {
 public:
  static std::shared_ptr<mms::OperationWorker> make(const std::shared_ptr<mms::Controller>& controller) {
    return make_shared_ptr(new IdleWorker(controller));
  }
  // Queued operations stay queued, so the tests play the part of the sender and report the outcome
  // through handleProvisioningMessage().
  void start() override {}
  void setPendingConnectionType(DataConnectionType) override {}
  void updateCallWaitInfo(bool, int32_t) override {}

 private:
  explicit IdleWorker(const std::shared_ptr<mms::Controller>& controller) : OperationWorker(controller) {}
};

class MmsProvisioningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The maker and the carrier settings have to be in place before start() creates a controller.
    mms::OperationWorker::setMakerForTesting(&IdleWorker::make);
    bindCarrierSettings(&fCarrier);
    // The radio is a reference to the installed one, not owned by the fixture, so it is cleared of
    // earlier state before it gets its SIM.
    fRadio.reset();
    fRadio.setSim(std::make_shared<Sim>("8901"));
    // The marker files go into this folder below the temporary root.
    fs::create_directories(fRoot(_GetWirelessUserDirectory()));
  }
  void TearDown() override {
    // The result is unused: as in start(), the call lets the controller's pending work finish. The
    // controller then goes before the settings and the maker it was created with are taken away.
    if (fController) fController->getWorker();
    fController.reset();
    fRadio.setSim(nullptr);
    mms::OperationWorker::setMakerForTesting(nullptr);
    bindCarrierSettings(nullptr);
  }

  // A controller of the carrier's provisioning values; its bootstrap has run.
  void start(const std::string& type, const std::string& format) {
    std::string keys = "<key>MMSC</key><string>http://mmsc.carrier.test/mms</string>"
                       "<key>ProvisioningAddress</key><string>+1800</string>"
                       "<key>ProvisioningMessageType</key><string>" +
                       type + "</string>";
    // An empty format leaves the key out altogether, which selects the default body.
    if (!format.empty()) keys += "<key>ProvisioningMessageFormat</key><string>" + format + "</string>";
    fCarrier.set("MMS", plist("<dict>" + keys + "</dict>"));
    // The new controller is created before the assignment releases an old one. A test that starts
    // a second controller resets the first beforehand, so that the two never overlap.
    fController = mms::Controller::create();
    fController->getWorker();
  }
  // Each fact the message waits for, in the order it asks for them.
  void camp() { event::RATChanged(kRatGSM); }
  void usable() { event::connectionAvailability(true, {{true, 0}, {true, 0}, {true, 0}}); }
  void smsOnline() { event::smsOnline(true); }
  void smscAvailable() { event::smscAddressAvailable(); }
  // Used as a wait, with the result dropped: after it, the events posted so far are expected to
  // have been handled. Checks on the queue or the log follow it.
  void settle() { fController->peekNextOperation(); }
  std::vector<std::shared_ptr<MessageOperation>> queued() {
    // Returns a copy taken under the model's lock, so a test can look through it while the
    // controller may still be adding to the queue.
    std::lock_guard<std::mutex> held(fCenter.model->fLock);
    return fCenter.model->fQueued;
  }
  // The name contains the ICCID, so a marker holds for one SIM.
  std::string marker(const std::string& iccid) const {
    return fRoot(std::string(_GetWirelessUserDirectory()) + "/mms.provisioned." + iccid);
  }

  // Members are destroyed in reverse order, so the temporary root, declared first, outlives the
  // others.
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fCarrier;
  mmstest::InstalledMessageCenter fCenter;
  IdentifiedRadio& fRadio = wdtest::FakeRadioModule::installedRadio<IdentifiedRadio>();
  std::shared_ptr<mms::Controller> fController;
};

TEST_F(MmsProvisioningTest, EachMissingFactHoldsTheMessageBack) {
  start("SMS", "");
  // The other tests never call camp() and still get a message, so the missing network has to be
  // reported explicitly here.
  event::RATChanged(kRatUninitialized);
  settle();
  EXPECT_TRUE(fLogs.has(kLogger, "Device has not camped on the network"));
  camp();
  settle();
  EXPECT_TRUE(fLogs.has(kLogger, "Can't use data context"));
  usable();
  settle();
  EXPECT_TRUE(fLogs.has(kLogger, "Sms is not available"));
  smsOnline();
  settle();
  EXPECT_TRUE(fLogs.has(kLogger, "Service center address not available"));
  // Four attempts so far, each stopped one fact later than the one before, and none has queued
  // anything.
  EXPECT_TRUE(queued().empty());
  smscAvailable();
  settle();
  ASSERT_EQ(queued().size(), 1u);
  // Later triggers while it is under way send no second one.
  smsOnline();
  settle();
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(MmsProvisioningTest, TheBodyFollowsTheCarriersFormat) {
  struct Case {
    const char* format;
    bool sim;
    const char* body;
  };
  const Case cases[] = {
      {"iccid, imei", true, "8901#IMEI1"},
      {"imei##os,x", true, "IMEI1#OS1#x"},
      {"", true, "IMEI1#8901#310150123#OS1"},
      {"", false, "IMEI1###OS1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fRadio.setSim(c.sim ? std::make_shared<Sim>("8901") : nullptr);
    {
      std::lock_guard<std::mutex> held(fCenter.model->fLock);
      // The message center lives as long as the test, so the previous round's message has to go
      // before the count is checked.
      fCenter.model->fQueued.clear();
    }
    start("SMS", c.format);
    usable();
    smsOnline();
    smscAvailable();
    settle();
    const auto sent = queued();
    ASSERT_EQ(sent.size(), 1u);
    auto sms = std::dynamic_pointer_cast<SmsSendOperation>(sent[0]);
    ASSERT_NE(sms, nullptr);
    EXPECT_EQ(sms->fMessageId, kProvisioningId);
    ASSERT_NE(sms->fModel, nullptr);
    EXPECT_EQ(sms->fModel->fAddress, "+1800");
    EXPECT_EQ(sms->fModel->fText, c.body);
    EXPECT_TRUE(fCenter.model->has("queueMessage 4294967281"));  // not persistent
    // No outcome was reported, so no marker was written and the next round can send for the same
    // ICCID.
    fController.reset();
  }
}

TEST_F(MmsProvisioningTest, AnMmsTypeIsAnMmsOfOneTextPart) {
  start("MMS", "imei");
  usable();
  smsOnline();
  smscAvailable();
  settle();
  const auto sent = queued();
  ASSERT_EQ(sent.size(), 1u);
  auto mms = std::dynamic_pointer_cast<MmsSendOperation>(sent[0]);
  ASSERT_NE(mms, nullptr);
  EXPECT_EQ(mms->fMessageId, kProvisioningId);
  std::string to;
  // The recipient is the carrier's ProvisioningAddress, as it is for the SMS kind.
  EXPECT_TRUE(mms->fMessage->getHeaderValueString("To", to));
  EXPECT_EQ(to, "+1800");
  ASSERT_EQ(mms->fMessage->getPartCount(), 1u);
  const MmsMimePart* part = mms->fMessage->getPart(0);
  EXPECT_TRUE(part->getContentType()->matches("text", "plain"));
  // The same body that an SMS would carry, here for the format "imei" alone.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part->getData()), part->getDataLength()), "IMEI1");
}

TEST_F(MmsProvisioningTest, ASentMessageLeavesAMarkerThatARestartHonours) {
  start("SMS", "");
  usable();
  smsOnline();
  smscAvailable();
  settle();
  ASSERT_EQ(queued().size(), 1u);
  // The return value says whether the id was the provisioning message's own. An id such as 5
  // belongs to another message and must not mark the SIM as provisioned.
  EXPECT_FALSE(fController->handleProvisioningMessage(5, true));
  EXPECT_TRUE(fController->handleProvisioningMessage(kProvisioningId, true));
  settle();
  EXPECT_TRUE(fs::exists(marker("8901")));

  // A restarted controller of the same SIM sends nothing.
  fController.reset();
  start("SMS", "");
  usable();
  smsOnline();
  smscAvailable();
  settle();
  // Still the one message of the first controller, because the message center outlives both. The
  // log line shows that the marker stopped the second one, not a missing fact.
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_TRUE(fLogs.has(kLogger, "Provisioning request already sent"));
}

TEST_F(MmsProvisioningTest, AFailedSendIsTriedAgainAndAnIccidThatNamesNoFileIsLogged) {
  // The slash turns the marker's name into a file "01" in a folder "mms.provisioned.89" that does
  // not exist, so creating it fails.
  fRadio.setSim(std::make_shared<Sim>("89/01"));
  start("SMS", "");
  usable();
  smsOnline();
  smscAvailable();
  settle();
  ASSERT_EQ(queued().size(), 1u);
  // True although the send failed, because the id was the provisioning one. The failure lifts the
  // hold on further sends, and the next trigger queues the message again.
  EXPECT_TRUE(fController->handleProvisioningMessage(kProvisioningId, false));
  smsOnline();
  settle();
  // Counts the failed message and its repeat, since nothing removes entries from the fake's queue
  // here.
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_TRUE(fController->handleProvisioningMessage(kProvisioningId, true));
  settle();
  EXPECT_TRUE(fLogs.has(kLogger, "Failed to create mms provisioning file"));
}

}  // namespace
