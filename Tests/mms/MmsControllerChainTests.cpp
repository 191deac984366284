// The chain below the message center, in process: the carrier's "MMS" dictionary names a test
// MMSC, the MMS connection is active (mask 4), and a send queued on the real controller is run by
// its worker, POSTed and reported sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/MmsConnectionSupport.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsTransactions.h"

namespace {

namespace km = kmd::metrics;

// Wraps a property list fragment in the XML header and root element, so a test writes only the
// dictionary itself.
TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

TEST(MmsControllerChain, AQueuedSendIsPostedByTheWorkerAndReportedSent) {
  ::unsetenv("http_proxy");
  // The fixtures come before the controller because locals are destroyed in reverse order: the
  // test's reference to the controller goes first, while the logs, the settings and the message
  // center still exist.
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  km::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  mmstest::InstalledMessageCenter center;
  wdtest::FakeRadioModule& radio = wdtest::FakeRadioModule::installed();
  radio.reset();
  radio.data.activeMask = 4;

  mmstest::TestMmsc mmsc(root("/mmsc"));
  mmsc.file("ok.bin", mmstest::sendConf(0x80));
  // The reply is chosen by request path, and body_file names the file written just above, so the
  // path here must match the one given to mmsc.url below.
  mmsc.replies(R"({"/mms": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "ok.bin"}})");
  carrier.set("MMS", plist("<dict><key>MMSC</key><string>" + mmsc.url("/mms") + "</string></dict>"));

  std::shared_ptr<mms::Controller> controller = mms::Controller::create();
  // The send below is built with this server, so a null one stops the test here.
  ASSERT_NE(controller->getMmsServer(), nullptr);
  // The user allows MMS and the data connections report the MMS connection usable.
  controller->setMmsEnabledByUser(true);
  event::connectionAvailability(true, {{true, 0}, {true, 0}, {true, 0}});
  auto message = std::make_shared<MmsMessage>();
  message->setMessageType(0x80);
  message->addTo("+15551234567/TYPE=PLMN", true);
  const char text[] = "hello there";
  // The length 11 counts the letters and the space and leaves out the array's terminating zero
  // byte, which must not become part of the message.
  message->createPart(reinterpret_cast<const uint8_t*>(text), 11, "text/plain");
  auto send = std::make_shared<MmsSendOperation>(message, controller->getMmsServer());
  send->fMessageId = 21;
  controller->queueOperation(send);

  // The worker runs asynchronously. Its release line comes at the end of the operation, so the
  // checks below can read their results without waiting.
  ASSERT_TRUE(logs.capture().waitForLine("mms.OperationWorker", "Release assertion reason: Operation completed"));
  EXPECT_TRUE(logs.has("mms.OperationWorker", "Data context is active, performing operation"));
  EXPECT_TRUE(center.model->has("mmsSent 21"));
  EXPECT_EQ(controller->peekNextOperation(), nullptr);
  // The binding holds the address of a local, so it is cleared before that local goes out of
  // scope.
  bindCarrierSettings(nullptr);
}

}  // namespace
