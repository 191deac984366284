// The request server's start in a binary of its own: its installers are the only ones here.
#include "Source/WdVemoServer/WdVemoServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;

namespace {

std::atomic<bool> gFirstRanOnServerQueue{false};
std::atomic<bool> gLastInstalled{false};
vemo::connection gEarlyClient;
std::atomic<bool> gReplied{false};
vemo::object gReply;
dispatch::Semaphore gReplyCame;

void handleLate(const vemo::dict& request, vemo::dict& reply) {
  reply.set_value("echo", vemo::makeString(request.getString("kValue")));
}

// The first installer sends a request for a handler that only the last one registers: it is
// already on its way while the installers run, and must still find that handler.
void installFirst(RequestHandlerRegistry&) {
  gFirstRanOnServerQueue = WdVemoServer::getInstance()->isSynchronized();
  gEarlyClient = vemo::connection::createClient(kWdVemoServiceName, dispatch::createSerialQueue("early.client"));
  gEarlyClient.setEventHandler([](vemo::object) {});
  gEarlyClient.resume();
  vemo::dict request;
  request.set_value("kRequest", vemo::makeString("kStartLate"));
  request.set_value("kValue", vemo::makeString("sent during installation"));
  gEarlyClient.sendWithReply(request, nullptr, [](vemo::object reply) {
    gReply = reply;
    gReplied = true;
    gReplyCame.signal();
  });
}
void installLast(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kStartLate", &handleLate, PermissionId::kPermissionNone);
  gLastInstalled = true;
}
const bool kFirst = WdVemoServer::registerInstaller(&installFirst);
const bool kLast = WdVemoServer::registerInstaller(&installLast);

TEST(RequestServerStart, InstallsEveryHandlerOnItsQueueBeforeAnyMessageIsDispatched) {
  wdtest::TempRoot root;
  auto log = hvu::LogServer::create("test", hvu::MemoryBufferedLogWriter::create(100000, hvu::MemoryBufferedLogWriter::UNLIMITED));
  hvu::LogServer::setDefault(log);
  log->start();
  auto server = WdVemoServer::create(false);
  WdVemoServer::start();
  // The start ran on the server's queue and returned once every installer had run.
  EXPECT_TRUE(gFirstRanOnServerQueue);
  EXPECT_TRUE(gLastInstalled);

  ASSERT_TRUE(gReplyCame.wait(dispatch::Time::after(20s)));
  vemo::dict reply(gReply);
  ASSERT_TRUE(reply.isDictionary()) << gReply.description();
  EXPECT_EQ(reply.getString("echo"), "sent during installation") << gReply.description();
  EXPECT_FALSE(reply.contains("error")) << gReply.description();
  gEarlyClient.cancel();
}

}  // namespace
