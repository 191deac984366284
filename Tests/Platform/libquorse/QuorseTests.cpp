#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "Platform/libquorse/QrsDPCQueue.h"
#include "Platform/libquorse/QrsException.h"
#include "Platform/libquorse/QrsLogger.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Platform/libquorse/QrsThread.h"
#include "Platform/libquorse/QrsTimer.h"

TEST(QrsMutex, TellsWhetherAndByWhomItIsHeld) {
  QrsMutex m("log lock");
  EXPECT_EQ(m.getName(), "log lock");
  EXPECT_FALSE(m.isLocked());
  m.lock();
  EXPECT_TRUE(m.isLocked());
  EXPECT_TRUE(m.isLockedByCurrentThread());
  bool otherSeesLocked = false, otherHolds = true, otherTry = true;
  std::thread([&] {
    otherSeesLocked = m.isLocked();
    otherHolds = m.isLockedByCurrentThread();
    otherTry = m.tryLock();
  }).join();
  EXPECT_TRUE(otherSeesLocked);
  EXPECT_FALSE(otherHolds);
  EXPECT_FALSE(otherTry);
  m.unlock();
  EXPECT_FALSE(m.isLocked());
}

TEST(QrsMutex, LockingTwiceFromOneThreadIsFatal) {
  EXPECT_DEATH(
      {
        QrsMutex m("twice");
        m.lock();
        m.lock();
      },
      "QrsMutex 'twice' locked twice by one thread");
}

TEST(QrsCondition, WaitReleasesTheMutexAndTakesItBack) {
  QrsMutex m;
  QrsCondition c("trace file writer");
  bool ready = false;
  std::thread waker([&] {
    QrsMutex::Guard g(m);  // only possible while the waiter is inside wait
    ready = true;
    c.signal();
  });
  {
    QrsMutex::Guard g(m);
    while (!ready) c.wait(m);
    EXPECT_TRUE(m.isLockedByCurrentThread());
  }
  waker.join();
}

TEST(QrsCondition, TimedWaitReturnsFalseAfterTheTimeOut) {
  QrsMutex m;
  QrsCondition c;
  QrsMutex::Guard g(m);
  auto start = std::chrono::steady_clock::now();
  while (c.wait(m, 30)) {
  }  // a spurious wake-up answers true; the time-out is what is measured

  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_TRUE(m.isLockedByCurrentThread());
}

TEST(QrsDPCQueue, RunsCallbacksInOrderAndDeletesThem) {
  static std::atomic<int> deleted{0};
  struct Step : QrsDPCQueue::Callback {
    std::vector<int>* out;
    int n;
    Step(std::vector<int>* o, int v) : out(o), n(v) {}
    ~Step() override { ++deleted; }
    void run() override { out->push_back(n); }
  };
  std::vector<int> order;
  {
    QrsDPCQueue q("completions");
    for (int i = 0; i < 5; ++i) q.enqueue(new Step(&order, i));
    q.enqueue([&] { order.push_back(99); });
    q.enqueue(static_cast<QrsDPCQueue::Callback*>(nullptr));
    q.drain();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
  EXPECT_EQ(deleted, 5);
}

TEST(QrsThreadSpawn, RunsTheBodyOnANamedThread) {
  dispatch::Semaphore done;
  char name[32] = {};
  ASSERT_TRUE(QrsThreadSpawn("TraceFileWriter", [&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
    done.signal();
  }));
  ASSERT_TRUE(done.wait(dispatch::Time::after(std::chrono::seconds(30))));
  EXPECT_STREQ(name, "TraceFileWriter");
}

TEST(QrsTimer, BootstrapMakesTheTimerQueueOnce) {
  QrsTimer::timerBootstrap();
  dispatch::QueueRef q = QrsTimer::getQueue();
  ASSERT_TRUE(q);
  QrsTimer::timerBootstrap(nullptr);
  EXPECT_EQ(QrsTimer::getQueue(), q);
  EXPECT_TRUE(QrsTimer::isBootstrapped());
}

TEST(QrsLogger, LibraryLinesReachTheInstalledLogger) {
  struct Recorder : QrsLogger {
    std::vector<std::string> lines;
    void logFormattedWithTag(int kind, const char* tag, const char* format, va_list args) override {
      char b[128];
      vsnprintf(b, sizeof b, format, args);
      lines.push_back(std::to_string(kind) + "|" + tag + "|" + b);
    }
    void logFormatted(int kind, const char* format, va_list args) override {
      char b[128];
      vsnprintf(b, sizeof b, format, args);
      lines.push_back(std::to_string(kind) + "|" + b);
    }
    void logData(int kind, const char* sub, const char* prefix, int, const uint8_t*, size_t start,
                 size_t length) override {
      lines.push_back(std::to_string(kind) + "|" + (sub ? sub : "-") + "|" + prefix + "|" +
                      std::to_string(length - start));
    }
  };
  qrsLog(1, "dropped: no logger yet");
  auto r = std::make_shared<Recorder>();
  QrsLogger::instantiate(r);
  qrsLog(1, "send %d", 3);
  qrsLogWithTag(4, "T", "rsp %s", "ok");
  const uint8_t bytes[4] = {1, 2, 3, 4};
  qrsLogData(0, "NAS", "rx", bytes, 1, 4);
  QrsLogger::instantiate(nullptr);
  EXPECT_EQ(r->lines, (std::vector<std::string>{"1|send 3", "4|T|rsp ok", "0|NAS|rx|3"}));
}

TEST(QrsLogServer, HandingOverAServerReleasesThePreviousOne) {
  auto memory = hvu::MemoryBufferedLogWriter::create(10, hvu::MemoryBufferedLogWriter::UNLIMITED);
  auto first = hvu::LogServer::create("first");
  std::weak_ptr<hvu::LogServer> firstWeak = first;
  QrsLogServer::setInstance(std::move(first));
  auto second = hvu::LogServer::create("ziv", memory);
  second->setDomainLevel("qrs.client.PDS", 255);
  QrsLogServer::setInstance(second);
  // Loggers of the first may still hold it while they live; none does here.
  EXPECT_TRUE(firstWeak.expired());
  QrsLogServer::makeLogger("qrs.client.PDS").log(80, "silenced");
  QrsLogServer::makeLogger("qrs.client.NAS").log(40, "written");
  EXPECT_EQ(memory->copyTexts(), std::vector<std::string>{"written"});
  QrsLogServer::setInstance(nullptr);
}

TEST(QrsException, TheHandlerGetsTheTextAndTheProcessStops) {
  EXPECT_DEATH(
      {
        _QrsException::setExceptionHandler([](const _QrsException& e) {
          fprintf(stderr, "handler saw <%s>\n", e.what());
        });
        _QrsException::raise("bad state %d", 7);
      },
      "handler saw <bad state 7>");
  EXPECT_DEATH(_QrsException::raise("no handler"), "Qrs exception: no handler");
}
