// Server notifications reach a real client process: the request server runs in this process, a
// command-line client registered for the event listens in another.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/NotificationDispatch.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/SpiClient.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A request of this test only: the sender's connection becomes a call-service provider with the
// key "kKey" twice and "<kKey>-other" once.
void registerCallServiceForTest(const vemo::dict& request, vemo::dict& reply) {
  const std::string key = request.getString("kKey");
  const std::string other = key + "-other";
  const vemo::connection connection = request.remoteConnection();
  for (const std::string* k : {&key, &key, &other}) {
    registerCallServiceConnection(connection, reinterpret_cast<const uint8_t*>(k->data()), k->size());
  }
  reply.set_value("kCount", vemo::makeInt64(static_cast<int64_t>(callServiceConnectionCount())));
}
// The same without a reply, for a client that stays connected to listen.
void holdCallServiceForTest(const vemo::dict& request) {
  vemo::dict reply;
  registerCallServiceForTest(request, reply);
}
void installTestHandlers(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kTestRegisterCallService", registerCallServiceForTest, kPermissionSpi);
  registry.addHandler("kTestHoldCallService", holdCallServiceForTest, kPermissionSpi);
}
[[maybe_unused]] const bool kInstalled = registerRequestHandlerInstaller(&installTestHandlers);

bool waitForCallServices(size_t n) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (callServiceConnectionCount() != n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}


TEST(DispatchDelivery, QueuedRecordsReachARegisteredClientInQueueOrder) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture log;
  const std::string client = wdtest::installSpiClient(root);

  // Queued before the thread runs.
  const std::string longText(300, 'y');
  const int32_t first[] = {1};
  queueServerNotification(44, 1, first, nullptr, longText.c_str(), nullptr, nullptr);

  auto server = WdVemoServer::create(false);
  WdVemoServer::start();
  ASSERT_TRUE(log->waitFor("Hv server handlers installed"));
  constexpr int kThreads = 3;
  constexpr int kEach = 10;
  wdtest::ChildProcess listener({client, "listen", kWdVemoServiceName,
                                 R"({"kRequest":"kRegisterNotification","kEvent":44})", "--count",
                                 std::to_string(1 + kThreads * kEach), "--timeout", "60"});
  ASSERT_TRUE(log->waitFor("registered for event"));
  ASSERT_TRUE(startNotificationDispatch());

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const int32_t args[2] = {100 + t, i};
        queueServerNotification(44, 2, args, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(listener.wait(60s), 0) << listener.output();
  stopNotificationDispatch();

  std::istringstream lines(listener.output());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // The record queued first arrives first, its text cut to 255 characters.
  EXPECT_NE(line.find("\"" + std::string(255, 'y') + "\""), std::string::npos) << line;
  EXPECT_EQ(line.find(std::string(256, 'y')), std::string::npos);
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    for (int t = 0; t < kThreads; ++t) {
      if (line.find("[" + std::to_string(100 + t) + ",") == std::string::npos) continue;
      EXPECT_NE(line.find("[" + std::to_string(100 + t) + "," + std::to_string(next[t]) + "]"), std::string::npos) << line;
      ++next[t];
    }
  }
  EXPECT_EQ(count, kThreads * kEach);
}

}  // namespace

namespace {

TEST(DispatchDelivery, AClosedProviderLosesItsEntriesAndUnregisterRemovesEveryEntryOfAKey) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture log;
  const std::string client = wdtest::installSpiClient(root);
  auto server = WdVemoServer::create(false);
  WdVemoServer::start();
  ASSERT_TRUE(log->waitFor("Hv server handlers installed"));

  {
    wdtest::ChildProcess once({client, "send", kWdVemoServiceName,
                               R"({"kRequest":"kTestRegisterCallService","kKey":"first"})"});
    ASSERT_EQ(once.wait(30s), 0) << once.output();
    EXPECT_NE(once.output().find("\"kCount\":3"), std::string::npos) << once.output();
  }
  // Its connection closed: all three entries go.
  EXPECT_TRUE(waitForCallServices(0)) << callServiceConnectionCount();

  wdtest::ChildProcess staying({client, "listen", kWdVemoServiceName,
                                R"({"kRequest":"kTestHoldCallService","kKey":"second"})", "--count", "1",
                                "--timeout", "60"});
  ASSERT_TRUE(waitForCallServices(3)) << callServiceConnectionCount();
  const std::string key = "second";
  unregisterCallService(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  EXPECT_EQ(callServiceConnectionCount(), 1u);  // "second-other" stays
  staying.kill(SIGTERM);
  EXPECT_TRUE(waitForCallServices(0));
}

}  // namespace
