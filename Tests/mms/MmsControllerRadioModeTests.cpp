// The MMS controller on a product that switches the radio between SIM modes, with the REST
// server of the daemon in this process: in the second mode a fetch that cannot run waits for the
// single radio mode, whose assertion the controller takes ("/wd/props/rs_mode_toggle" 1) and
// lets go once the worker's queue is empty; with MMS allowed over the Internet connection the
// operations run there instead.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/Rest/WdRestServer.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "Tests/mms/RecordingWorker.h"
#include "mms/MessageOperation.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsTransactions.h"

namespace {

using Ids = std::vector<uint32_t>;

TsTypeRef plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
  return static_cast<TsTypeRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

class Send : public MmsOperation {
 public:
  explicit Send(uint32_t id) : MmsOperation(std::make_shared<MmsMessage>(), nullptr) { fMessageId = id; }
  bool isOutgoing() const override { return true; }
  void fail(int32_t, int32_t) override { ++fFailed; }
  std::atomic<int> fFailed{0};
};

class MmsControllerRadioMode : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    getProductConfiguration().fRadioSimModeSwitching = true;
    bindCarrierSettings(&fCarrier);
    RestFixture::SetUp();
    ASSERT_TRUE(fPublisher.connect(WdRestServer::getEndpoint()));
  }
  void TearDown() override {
    if (fController) fController->getWorker();
    fController.reset();
    bindCarrierSettings(nullptr);
    getProductConfiguration().fRadioSimModeSwitching = false;
    RestFixture::TearDown();
  }
  void start(const std::string& keys) {
    fCarrier.set("MMS", plist("<dict><key>MMSC</key><string>http://mmsc.carrier.test/mms</string>" + keys + "</dict>"));
    fController = mms::Controller::create();
    fController->getWorker();
    ASSERT_TRUE(fLines->waitFor("Observer mms.controller added for /wd/props/data_usage_status"));
    fController->setMmsEnabledByUser(true);
    settle();
  }
  void settle() { fController->peekNextOperation(); }
  // The second SIM mode, once the controller has taken it.
  void secondMode() {
    const size_t before = logged("Radio SIM mode: 2");
    fPublisher.setProperty("/wd/props/rs_mode", vemo::fromJson("2"));
    ASSERT_TRUE(fLines->waitFor("Radio SIM mode: 2", before + 1));
  }
  std::shared_ptr<MmsFetchOperation> fetch(uint32_t id) {
    auto op = std::make_shared<MmsFetchOperation>(std::make_shared<MmsMessage>(), nullptr, 0);
    op->fMessageId = id;
    return op;
  }

  mmstest::RecordingWorker::Installed fWorkers;
  wdtest::FakeCarrierSettings fCarrier;
  mmstest::InstalledMessageCenter fCenter;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  hvu::RestModule fPublisher{dispatch::createSerialQueue("test.publisher"), "publisher"};
  std::shared_ptr<mms::Controller> fController;
};

TEST_F(MmsControllerRadioMode, AFetchWaitsForTheSingleRadioModeUnderItsAssertion) {
  start("<key>OnWhileRoaming</key><true/>");
  event::connectionAvailability(true, {{false, 1}, {true, 0}, {false, 1}});
  secondMode();
  fController->queueOperation(fetch(7));
  mms::Controller::Lists lists = fController->copyListsForTesting();
  EXPECT_EQ(lists.fDeferredIncoming, Ids{7});
  EXPECT_TRUE(fController->holdsSingleRadioModeAssertionForTesting());
  ASSERT_TRUE(fLines->waitFor("RestAssertionManager (/wd/props/rs_mode_toggle): Moving from value: kUnknown to kModeOne"));
  // A send cannot go now, and with the assertion held it no longer waits for it either.
  auto send = std::make_shared<Send>(21);
  fController->queueOperation(send);
  settle();
  EXPECT_EQ(send->fFailed.load(), 1);
  // The worker's empty queue lets the assertion go.
  fController->onQueueEmpty();
  settle();
  EXPECT_FALSE(fController->holdsSingleRadioModeAssertionForTesting());
  EXPECT_TRUE(fLines->waitFor("Releasing single radio mode assertion"));
}

TEST_F(MmsControllerRadioMode, WithMmsOverTheInternetOperationsRunThere) {
  fCarrier.set("AllowedServicesTypeMaskOnInternet", static_cast<TsTypeRef>(TsNumberCreateInt32(4)));
  start("<key>OnWhileRoaming</key><true/>");
  // Without the Internet connection a fetch waits for the single mode; its assertion is let go.
  event::connectionAvailability(true, {{false, 1}, {true, 0}, {false, 1}});
  secondMode();
  fController->queueOperation(fetch(7));
  EXPECT_TRUE(fController->holdsSingleRadioModeAssertionForTesting());
  fController->onQueueEmpty();
  settle();
  // The Internet connection comes: the next look at the assertion finds MMS goes there.
  event::connectionAvailability(true, {{true, 0}, {true, 0}, {false, 1}});
  ASSERT_TRUE(fLines->waitFor("Internet availability is changing to: true"));
  fPublisher.setProperty("/wd/props/data_usage_status", vemo::fromJson(R"({"status":"0"})"));
  ASSERT_TRUE(fLines->waitFor("Data usage is idle, checking if SS assertion is required"));
  ASSERT_TRUE(fLines->waitFor("Not switching to single mode since MMS is supported over Internet"));
  EXPECT_FALSE(fController->holdsSingleRadioModeAssertionForTesting());

  // A send that could not use the MMS connection runs over the Internet one.
  auto send = std::make_shared<Send>(21);
  fController->queueOperation(send);
  const mms::Controller::Lists lists = fController->copyListsForTesting();
  EXPECT_EQ(lists.fPendingOutgoing, Ids{21});
  EXPECT_EQ(send->fFailed.load(), 0);
  const std::vector<std::string> calls = mmstest::RecordingWorker::calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "type 0");
  EXPECT_EQ(calls.back(), "start");
  EXPECT_TRUE(fController->canUseDataContext());
  fCarrier.set("AllowedServicesTypeMaskOnInternet", nullptr);
}

}  // namespace
