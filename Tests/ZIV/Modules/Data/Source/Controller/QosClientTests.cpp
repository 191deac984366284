// QoS flows as clients hold them: a client's flows go when its connection does (real client
// processes on the request server's socket).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoConnection.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerWatchdog.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using wdtest::controller::journal;

// --- owners ------------------------------------------------------------------------------------

struct Answer {
  int32_t pid;
  int32_t index;
};
std::mutex gAnswersLock;
std::condition_variable gAnswered;
std::vector<Answer> gAnswers;
DataServiceController* gController = nullptr;

// "kTestQosRequest": a Wi-Fi audio flow on the Internet connection for the sending client.
void handleTestQosRequest(const vemo::dict& message) {
  vemo::dict request;
  request.set_value(kHvQaulityOfServiceFlowType, vemo::makeString(kHvQualityOfServiceFlowAudio));
  request.set_value(kHvQualityOfServiceFamilyIPv4, vemo::dict());
  int32_t index = -1;
  const vemo::connection peer = message.remoteConnection();
  gController->requestQos(1, request, index, peer);
  std::lock_guard<std::mutex> held(gAnswersLock);
  gAnswers.push_back({static_cast<int32_t>(peer.pid()), index});
  gAnswered.notify_all();
}
void installQosHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kTestQosRequest", &handleTestQosRequest, kPermissionNone);
}
const bool kInstalled = WdVemoServer::registerInstaller(&installQosHandlers);

class QosOwners : public wdtest::controller::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    gController = fData;
    fServer = WdVemoServer::create(false);
    WdVemoServer::start();
    ASSERT_TRUE(fLogs.capture().waitFor("Hv server handlers installed"));
  }
  void TearDown() override {
    VemoServerWatchdog::resetForTesting();
    ControllerTest::TearDown();
  }
  std::shared_ptr<WdVemoServer> fServer;
  // A client process that sends `count` requests and stays connected until killed.
  std::unique_ptr<wdtest::ChildProcess> client(int count) {
    std::vector<std::string> argv = {std::string(WD_BINARY_DIR) + "/bin/vemoctl", "listen", kWdVemoServiceName};
    for (int i = 0; i < count; ++i) argv.push_back(R"({"kRequest":"kTestQosRequest"})");
    argv.insert(argv.end(), {"--timeout", "120"});
    return std::make_unique<wdtest::ChildProcess>(argv);
  }
  // The indexes answered to `pid`, once `total` requests were answered in all.
  std::vector<int32_t> answersOf(pid_t pid, size_t total) {
    std::unique_lock<std::mutex> held(gAnswersLock);
    gAnswered.wait_for(held, 60s, [&] { return gAnswers.size() >= total; });
    std::vector<int32_t> out;
    for (const auto& a : gAnswers)
      if (a.pid == pid) out.push_back(a.index);
    return out;
  }
  wdtest::TempRoot fRoot;
};

TEST_F(QosOwners, AClosingClientReleasesOnlyTheFlowsItStillHolds) {
  auto first = client(5);
  EXPECT_THAT(answersOf(first->pid(), 5), ElementsAre(0, 1, 2, 3, -1));  // four at most
  EXPECT_TRUE(fLogs.capture().waitFor("already holds 4 flows, refusing"));
  EXPECT_EQ(fLogs.capture().count("client (nullptr)"), 0u);  // named by the server
  drain();
  fData->QosReleased(1);  // the driver let the flow go: another client may take it

  // Of the same user, which holds three: one more, then the user's bound.
  auto second = client(2);
  EXPECT_THAT(answersOf(second->pid(), 7), ElementsAre(1, -1));
  EXPECT_TRUE(fLogs.capture().waitFor("user " + std::to_string(::geteuid()) + " already holds 4 flows, refusing client"));
  drain();
  journal().clear();
  first->kill(SIGTERM);
  first->wait();
  ASSERT_TRUE(fLogs.capture().waitFor("client gone, releasing 3 flows"));
  // The line comes before the releases are posted, on the request server's callback queue.
  fServer->getCallbackQueue()->sync([] {});
  drain();
  EXPECT_THAT(journal().starting("TechDataDriver::releaseQos"),
              UnorderedElementsAre("TechDataDriver::releaseQos(0)", "TechDataDriver::releaseQos(2)",
                                   "TechDataDriver::releaseQos(3)"));
  second->kill(SIGTERM);
  second->wait();
}

}  // namespace
