// The message center model over the whole MMS chain, in process: the carrier's "MMS" dictionary
// names a test MMSC, the MMS connection is active (mask 4), and a send queued on the real model
// is spooled, POSTed by the controller's worker, reported to clients and moved to sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/MmsConnectionSupport.h"
#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsTransactions.h"

namespace {

namespace fs = std::filesystem;
namespace km = kmd::metrics;

TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

TEST(MessageCenterChain, AQueuedMmsIsSpooledPostedReportedAndMovedToSent) {
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  km::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  wdtest::FakeClientEventSink events;
  wdtest::FakeRadioModule& radio = wdtest::FakeRadioModule::installed();
  radio.reset();
  radio.data.activeMask = 4;

  mmstest::TestMmsc mmsc(root("/mmsc"));
  mmsc.file("ok.bin", mmstest::sendConf(0x80));
  mmsc.replies(R"({"/mms": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "ok.bin"}})");
  carrier.set("MMS", plist("<dict><key>MMSC</key><string>" + mmsc.url("/mms") + "</string></dict>"));

  SmsMessageCenterModel::create();
  auto model = std::dynamic_pointer_cast<SmsMessageCenterModel>(MessageCenterModel::getInstance());
  ASSERT_NE(model, nullptr);
  std::shared_ptr<mms::Controller> controller = model->getMmsController();
  ASSERT_NE(controller->getMmsServer(), nullptr);

  auto message = std::make_shared<MmsMessage>();
  message->setMessageType(0x80);
  message->addTo("+15551234567/TYPE=PLMN", true);
  const char text[] = "hello there";
  message->createPart(reinterpret_cast<const uint8_t*>(text), 11, "text/plain");
  auto send = std::make_shared<MmsSendOperation>(message, controller->getMmsServer());
  send->fMessageId = 21;
  const std::string outgoing = root(std::string(_GetWirelessUserDirectory()) + "/spool/MobileOriginated/");
  ASSERT_EQ(model->queueMessageAndWait(send, true), 21);
  EXPECT_TRUE(fs::exists(outgoing + "p.mms.21"));

  ASSERT_TRUE(logs.capture().waitForLine("mms.OperationWorker", "Release assertion reason: Operation completed"));
  ASSERT_TRUE(events.waitFor(1));
  model->getReceivedMessageCount();  // the posted result has run
  const auto all = events.events();
  bool sent = false;
  for (const auto& e : all) {
    if (e.event != kHvEventMessageSent) continue;
    sent = true;
    EXPECT_EQ(e.data.getInt64(kHvMessageIdKey, -1), 21);
    EXPECT_EQ(e.data.getInt64(kHvMessageTypeKey, -1), 2);
  }
  EXPECT_TRUE(sent);
  EXPECT_FALSE(fs::exists(outgoing + "p.mms.21"));
  EXPECT_TRUE(fs::exists(outgoing + "s.mms.21"));
  MessageCenterModel::installForTesting(nullptr);
  bindCarrierSettings(nullptr);
}

}  // namespace
