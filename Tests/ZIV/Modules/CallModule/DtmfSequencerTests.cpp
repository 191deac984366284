#include "ZIV/Modules/CallModule/DtmfSequencer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Source/WdVemoServer/HvEvent.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// The bursts the sequencer sent, in order; a test waits for them in real time while virtual
// time stands still.
class Bursts {
 public:
  DtmfSequencer::SendDigitsCallback callback() {
    return [this](const std::vector<char>& digits) {
      std::lock_guard<std::mutex> lock(fLock);
      fBursts.emplace_back(digits.begin(), digits.end());
      fCond.notify_all();
    };
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(fLock);
    return fBursts;
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, 20s, [&] { return fBursts.size() >= count; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fBursts;
};

class DtmfSequencerTest : public ::testing::Test {
 protected:
  // Every operation runs on the queue the soft-pause timer fires on, as the call controller's do.
  template <typename F>
  auto onQueue(F&& f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      fQueue->sync([&] { f(); });
    } else {
      R result{};
      fQueue->sync([&] { result = f(); });
      return result;
    }
  }
  // Queues `digits`, gives the callback and the queue, and connects the call.
  void connectWith(const std::string& digits, bool withCallback = true, bool withQueue = true) {
    onQueue([&] {
      fSequencer->queueDigits(digits);
      if (withCallback) fSequencer->setSendDigitsCallback(fBursts.callback());
      if (withQueue) fSequencer->setParentQueue(fQueue);
      fSequencer->handleCallConnected();
    });
  }
  size_t digitEvents() const {
    size_t n = 0;
    for (const auto& e : fSink.events()) n += e.event == kHvEventDTMFDigitsChanged;
    return n;
  }
  // Fires once `micros` of virtual time from now; a later fire on the same queue shows that
  // every earlier timer had its chance.
  void passTimeWithSentinel(int64_t micros) {
    auto fired = std::make_shared<Bursts>();
    auto sentinel = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
        "sentinel", hvu::TimerService::kMonotonic, micros, fQueue, [fired] { fired->callback()({'s'}); });
    fClock->advance(std::chrono::microseconds(micros));
    ASSERT_TRUE(fired->waitFor(1));
  }

  ~DtmfSequencerTest() override {
    fQueue->sync([this] { fSequencer.reset(); });  // destroyed where its timer fires
  }

  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("CallController");
  wdtest::FakeClientEventSink fSink;
  wdtest::ScopedLogCapture fLog;
  Bursts fBursts;
  std::unique_ptr<DtmfSequencer> fSequencer = std::make_unique<DtmfSequencer>();
};

TEST_F(DtmfSequencerTest, SoftPausesWaitThreeSecondsEachAndAHardPauseWaitsForTheUser) {
  connectWith(",,123;456");
  EXPECT_EQ(fLog->count("Queing up burst of DTMF, count = 0"), 1u);

  fClock->advance(3s);
  ASSERT_TRUE(fLog->waitFor("Queing up burst of DTMF, count = 0", 2));
  onQueue([] {});  // the second pause's timer is set
  EXPECT_TRUE(fBursts.sent().empty());

  fClock->advance(3s);
  ASSERT_TRUE(fBursts.waitFor(1));
  EXPECT_EQ(fBursts.sent(), (std::vector<std::string>{"123"}));
  for (const char* code : {"49", "50", "51"}) {
    EXPECT_EQ(fLog->count(std::string("doKey: Pushing back ") + code + " digit for dtmf tones"), 1u) << code;
  }
  EXPECT_EQ(fLog->count("Queing up burst of DTMF, count = 0"), 2u);

  // The tones of the burst finished.
  onQueue([this] { fSequencer->processDtmf(); });
  EXPECT_TRUE(onQueue([this] { return fSequencer->hasHardPause(); }));
  EXPECT_EQ(onQueue([this] { return fSequencer->getNextHardPauseDigits(); }), "456");
  EXPECT_EQ(digitEvents(), 1u);

  // The user confirmed the hard pause.
  onQueue([this] {
    fSequencer->setHardPausePresent(false);
    fSequencer->startAfterHardPause();
  });
  EXPECT_EQ(fLog->count("Going to start DTMF tones after a hard pause"), 1u);
  EXPECT_EQ(fBursts.sent(), (std::vector<std::string>{"123", "456"}));
  EXPECT_TRUE(onQueue([this] { return fSequencer->isPauseString(); }));
  onQueue([this] { fSequencer->processDtmf(); });
  EXPECT_FALSE(onQueue([this] { return fSequencer->isPauseString(); }));
  EXPECT_EQ(digitEvents(), 1u);
}

TEST_F(DtmfSequencerTest, UpcomingHardPauseDigitsAfterQueueing) {
  struct Case {
    const char* digits;
    const char* upcoming;
  };
  for (const Case& c : {Case{",,123;456", "456"}, Case{"123", ""}, Case{";;;9", "9"}, Case{",,12", ""},
                        Case{",;;7;8", "7"}}) {
    DtmfSequencer sequencer;
    sequencer.queueDigits(c.digits);
    EXPECT_EQ(sequencer.getUpcomingHardPauseDigits(), c.upcoming) << c.digits;
  }
}

TEST_F(DtmfSequencerTest, ConsecutiveHardPausesCollapseIntoOne) {
  connectWith(";;;9");
  EXPECT_TRUE(fBursts.sent().empty());
  EXPECT_TRUE(onQueue([this] { return fSequencer->hasHardPause(); }));
  EXPECT_EQ(onQueue([this] { return fSequencer->getNextHardPauseDigits(); }), "9");
  EXPECT_EQ(digitEvents(), 1u);
  onQueue([this] {
    fSequencer->setHardPausePresent(false);
    fSequencer->startAfterHardPause();
  });
  EXPECT_EQ(fBursts.sent(), (std::vector<std::string>{"9"}));
}

TEST_F(DtmfSequencerTest, ATrailingHardPauseRestsAtTheEndWithoutPauseOrEvent) {
  connectWith("12;");
  EXPECT_EQ(fBursts.sent(), (std::vector<std::string>{"12"}));
  onQueue([this] { fSequencer->processDtmf(); });
  EXPECT_TRUE(onQueue([this] { return fSequencer->isPauseString(); }));
  EXPECT_FALSE(onQueue([this] { return fSequencer->hasHardPause(); }));
  EXPECT_EQ(digitEvents(), 0u);
}

TEST_F(DtmfSequencerTest, ClearingTellsClientsOnlyOfAPendingHardPause) {
  connectWith(";;;9");
  ASSERT_EQ(digitEvents(), 1u);
  onQueue([this] { fSequencer->clearQueue(); });
  EXPECT_EQ(digitEvents(), 2u);
  EXPECT_FALSE(onQueue([this] { return fSequencer->hasHardPause(); }));
  EXPECT_EQ(onQueue([this] { return fSequencer->getNextHardPauseDigits(); }), "");

  onQueue([this] {
    fSequencer->queueDigits("123");
    fSequencer->clearQueue();
  });
  EXPECT_EQ(digitEvents(), 2u);
  EXPECT_FALSE(onQueue([this] { return fSequencer->isPauseString(); }));
}

TEST_F(DtmfSequencerTest, ClearingCancelsTheSoftPause) {
  connectWith(",5");
  onQueue([this] { fSequencer->clearQueue(); });
  passTimeWithSentinel(4'000'000);
  EXPECT_TRUE(fBursts.sent().empty());
}

TEST_F(DtmfSequencerTest, WithoutCallbackTheBurstIsDroppedAndWithoutQueueSoftPausesTakeNoTime) {
  connectWith("123", /*withCallback=*/false);
  EXPECT_EQ(fLog->count("fSendDTMFDigitsCallback is not valid. Not sending digits"), 1u);
  EXPECT_EQ(onQueue([this] { return fSequencer->getUpcomingHardPauseDigits(); }), "");

  DtmfSequencer noQueue;
  onQueue([&] {
    noQueue.queueDigits(",5");
    noQueue.setSendDigitsCallback(fBursts.callback());
    noQueue.handleCallConnected();
  });
  EXPECT_EQ(fLog->count("Parent queue is null!"), 1u);
  EXPECT_EQ(fBursts.sent(), (std::vector<std::string>{"5"}));
}

TEST_F(DtmfSequencerTest, ConnectingTwiceSendsOnce) {
  connectWith("123");
  onQueue([this] { fSequencer->handleCallConnected(); });
  EXPECT_EQ(fBursts.sent(), (std::vector<std::string>{"123"}));
  // Nothing waits: a connect without queued digits does nothing either.
  DtmfSequencer idle;
  idle.handleCallConnected();
  EXPECT_FALSE(idle.isPauseString());
}

TEST_F(DtmfSequencerTest, DumpListsTheFlagsAndEveryQueuedCharacter) {
  DtmfSequencer sequencer;
  sequencer.queueDigits(",1");
  EXPECT_EQ(sequencer.dump(),
            "DTMF Info: \n"
            "\t fWaitingForConnect =  1\n"
            "\t fPauseString = 1\n"
            "\t fHardPausePresent = 0\n"
            "\t fNextHardPauseDigits = \n"
            "\t fUpcomingHardPauseDigits = \n"
            "\t fQueue.size() = 3\n"
            "\t Digits = ,, 1, !, \n");
}

}  // namespace
