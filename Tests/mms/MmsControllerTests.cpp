// The MMS controller's bootstrap over the carrier's "MMS" dictionary (the worker, the settings,
// "mms_ready" through the enabled line, the configuration report), the user's switch, the
// synchronous answers, provisioning ids and a notify response without a transaction.
#include "mms/MmsController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/StateDumpEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "mms/MmsMessage.h"
#include "mms/OperationWorker.h"

namespace {

constexpr const char* kLogger = "mms.controller";

// Lets a test write just the dictionary. The header and the root element are added here.
TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

class MmsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bound before a test creates its controller, because the bootstrap reads the carrier's
    // settings.
    bindCarrierSettings(&fCarrier);
    fRadio.reset();
  }
  // The controllers are locals of the tests, so there is none to release here. Only the binding to
  // the fixture's member has to go.
  void TearDown() override { bindCarrierSettings(nullptr); }

  // The radio module is looked up once per process: installed before any controller asks, so
  // the tests after these still find it.
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fCarrier;
  mmstest::InstalledMessageCenter fCenter;
};

TEST_F(MmsControllerTest, TheBootstrapLoadsTheSettingsAndTheUserSwitchAllowsOperations) {
  fCarrier.set("MMS", plist("<dict><key>MMSC</key><string>http://mmsc.carrier.test/mms</string>"
                            "<key>MaxVoiceCallWaitPeriod</key><integer>20</integer></dict>"));
  std::shared_ptr<mms::Controller> controller = mms::Controller::create();
  // The bootstrap runs asynchronously after create(). This line shows it has got as far as the
  // switch, so the settings can be checked from here on.
  ASSERT_TRUE(fLogs.capture().waitForLine(kLogger, "MMS operation is enabled: false"));
  EXPECT_TRUE(controller->isMmsConfigured());
  // A configured MMSC is not enough: operations are allowed only once the user's switch is on as
  // well, as the second half of the test shows.
  EXPECT_FALSE(controller->isMmsOperationAllowed());
  EXPECT_EQ(controller->getMmsServer()->fUrl, "http://mmsc.carrier.test/mms");
  // The dictionary has no size limit, so the server's default applies.
  EXPECT_EQ(controller->getMaxMmsSize(), MmsServer::kDefaultMaxMmsSize);
  EXPECT_EQ(controller->getDefaultCharset(), 106u);
  EXPECT_TRUE(fCenter.model->has("notifyMmsConfigurationChanged true"));
  std::shared_ptr<mms::OperationWorker> worker = controller->getWorker();
  ASSERT_NE(worker, nullptr);
  // The worker leads back to the controller that made it.
  EXPECT_EQ(worker->getController(), controller);

  controller->setMmsEnabledByUser(true);
  ASSERT_TRUE(fLogs.capture().waitForLine(kLogger, "MMS operation is enabled: true"));
  EXPECT_TRUE(controller->isMmsOperationAllowed());
  EXPECT_TRUE(controller->isMmsEnabledByUser());

  // The worker was handed the carrier's call wait.
  event::dumpState();
  // The real worker runs here, so its call wait is read from its own state dump. The 20 is the
  // value from the dictionary above.
  ASSERT_TRUE(fLogs.capture().waitForLine("mms.OperationWorker", "Call wait info: Call active: false Max call wait period: 20"));
}

TEST_F(MmsControllerTest, WithoutAnMmscNothingIsConfigured) {
  std::shared_ptr<mms::Controller> controller = mms::Controller::create();
  ASSERT_TRUE(fLogs.capture().waitForLine(kLogger, "MMS operation is enabled: false"));
  EXPECT_FALSE(controller->isMmsConfigured());
  // Without a server there is no limit to report, and the answer is -1 and not the default size.
  EXPECT_EQ(controller->getMaxMmsSize(), -1);
  EXPECT_TRUE(fCenter.model->has("notifyMmsConfigurationChanged false"));
  controller->setMmsEnabledByUser(true);
  // The first such line came from the bootstrap, so the test waits for the second, the answer to
  // the switch. It still says false because no MMSC is configured.
  ASSERT_TRUE(fLogs.capture().waitForLine(kLogger, "MMS operation is enabled: false", 2));
}

TEST_F(MmsControllerTest, ProvisioningIdsNotificationsAndNotifyResponses) {
  fCarrier.set("MMS", plist("<dict><key>MMSC</key><string>http://mmsc.carrier.test/mms</string></dict>"));
  std::shared_ptr<mms::Controller> controller = mms::Controller::create();
  // Of the three ids tried, only 0xFFFFFFF1 is taken as a provisioning message. Its direct
  // neighbour and a small ordinary id are refused.
  EXPECT_TRUE(controller->handleProvisioningMessage(0xFFFFFFF1, true));
  EXPECT_FALSE(controller->handleProvisioningMessage(0xFFFFFFF2, true));
  EXPECT_FALSE(controller->handleProvisioningMessage(5, true));

  auto notification = std::make_shared<MmsMessage>();
  // Nothing has been deferred, so the lookup gives null.
  EXPECT_EQ(controller->findDeferredMms(0x80000001), nullptr);

  // The message is empty and thus has no transaction to answer. An MMSC is configured, so a
  // missing server cannot be the reason for the refusal.
  controller->sendNotifyResponse(notification, "Retrieved", "");
  ASSERT_TRUE(fLogs.capture().waitForLine(kLogger, "M-Notify.ind missing transactionId, can't send response"));
  // The refused response must not leave an operation in the queue.
  EXPECT_EQ(controller->peekNextOperation(), nullptr);
}

}  // namespace
