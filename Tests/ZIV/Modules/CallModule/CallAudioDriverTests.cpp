// The call audio driver against a real QMI audio service on a seqpacket socket under a temporary
// root, with the system sounds recorded in TestClock time.
#include "ZIV/Modules/CallModule/CallAudioDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Sonvale/SystemSound.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/QmiService.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

// Counts the two driver callbacks, so a test can read how often each came or block until enough
// have arrived. One lock guards both counters, because callbacks and the test's reads may run on
// different threads.
class RecordingAudioDelegate : public CallAudioDriver::DelegateBase {
 public:
  void callWaitingToneIndication() override { add(fWaiting); }
  void dtmfTonesFinished() override { add(fFinished); }
  size_t waiting() {
    std::lock_guard<std::mutex> g(fLock);
    return fWaiting;
  }
  size_t finished() {
    std::lock_guard<std::mutex> g(fLock);
    return fFinished;
  }
  // The count is a total since construction, not a number of further callbacks. Returns false
  // after 20 seconds of real time, which the test clock does not shorten.
  bool waitForFinished(size_t count) {
    std::unique_lock<std::mutex> l(fLock);
    return fCond.wait_for(l, 20s, [&] { return fFinished >= count; });
  }

 private:
  // Takes the counter by reference so both callbacks share the locking. The notify comes after the
  // inner scope has released the lock, so a woken waiter can take it at once.
  void add(size_t& counter) {
    {
      std::lock_guard<std::mutex> g(fLock);
      ++counter;
    }
    fCond.notify_all();
  }
  std::mutex fLock;
  std::condition_variable fCond;
  size_t fWaiting = 0;
  size_t fFinished = 0;
};

class CallAudioDriverTest : public ::testing::Test {
 protected:
  // Tests that need a service create it before this call, so the client finds it when it starts.
  // The log level is set before start() so that it already holds for the lines the start writes.
  void startDriver() {
    fDriver = CallAudioDriver::create(fQueue, fDelegate);
    fDriver->setInheritedLogLevel(20);
    fQueue->sync([this] { fDriver->start(); });
  }
  // Each comparison adds 0 or 1. The sink is not cleared during a test, so this is a running
  // total.
  size_t toneEvents() const {
    size_t n = 0;
    for (const auto& e : fSink.events()) n += e.event == kHvEventCallDropToneComplete;
    return n;
  }
  // The queue is serial, so this empty block returns once the blocks queued before it have run.
  void flush() { fQueue->sync([] {}); }
  // The fixture's reference to the driver is dropped on the queue the driver works on. The sound
  // record is shared beyond the fixture, so it is emptied for the next test.
  ~CallAudioDriverTest() override {
    fQueue->sync([this] { fDriver.reset(); });
    sonvale::testing::clear();
  }

  // Members are built in this order, so the test clock is installed before the queue and the
  // driver exist.
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::TempRoot fRoot;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("CallController");
  wdtest::FakeClientEventSink fSink;
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<RecordingAudioDelegate> fDelegate = std::make_shared<RecordingAudioDelegate>();
  std::shared_ptr<CallAudioDriver> fDriver;
};

TEST_F(CallAudioDriverTest, TheVoiceClientOfServiceTwoTwentyFiveLogsItsEvents) {
  wdtest::QmiService service(CallAudioDriver::kAudioServiceType);
  startDriver();
  ASSERT_TRUE(service.waitForClient());
  ASSERT_TRUE(fLog->waitFor("CallAudioDriver Audio Service client started"));
  service.sendServerError();
  ASSERT_TRUE(fLog->waitFor("CallAudioDriver Audio Service client received a server error"));
  service.closeClient();
  ASSERT_TRUE(fLog->waitFor("CallAudioDriver Audio Service client stopped"));
  // The client object outlives its connection: after the service has closed it, the driver still
  // holds one.
  EXPECT_TRUE(fQueue->syncResult([this] { return fDriver->hasAudioClient(); }));
  EXPECT_EQ(fDelegate->finished() + fDelegate->waiting(), 0u);
}

TEST_F(CallAudioDriverTest, ToneIndicationsSendToneCompleteAndOnlyCallWaitingCountsDown) {
  wdtest::QmiService service(CallAudioDriver::kAudioServiceType);
  startDriver();
  ASSERT_TRUE(service.waitForClient());
  struct Case {
    const char* what;
    std::vector<uint8_t> tone;  // empty: no TLV 0x11
    size_t events;              // event 95 after this case, in total
    size_t waiting;
  };
  // The first byte alone decides: {7, 1} would be 263 as a 16-bit value, yet it counts as call
  // waiting. A missing TLV still sends event 95 but is no call waiting, while a one-byte TLV drops
  // the indication, so both totals stay at 4 and 2.
  const Case cases[] = {
      {"call waiting", {7, 0}, 1, 1},
      {"other tone", {3, 0}, 2, 1},
      {"high byte ignored", {7, 1}, 3, 2},
      {"no tone TLV reads 255", {}, 4, 2},
      {"one-byte TLV is dropped", {7}, 4, 2},
      {"call waiting after the bad one", {7, 0}, 5, 3},
  };
  for (const Case& c : cases) {
    qmi::Message indication(CallAudioDriver::kToneIndication);
    if (!c.tone.empty()) indication.addTlv(CallAudioDriver::kToneTypeTlv, c.tone);
    service.sendIndication(indication);
    // An indication 46 behind it shows when the driver got this one.
    service.sendIndication(qmi::Message(CallAudioDriver::kDtmfTonesFinishedIndication));
    // The pointer difference is the case index, so case 0 waits for a total of 1 and case 5 for 6.
    ASSERT_TRUE(fDelegate->waitForFinished(static_cast<size_t>(&c - cases) + 1)) << c.what;
    flush();
    EXPECT_EQ(toneEvents(), c.events) << c.what;
    EXPECT_EQ(fDelegate->waiting(), c.waiting) << c.what;
  }
  // The three are the first, third and sixth cases.
  EXPECT_EQ(fLog->count("This audio indication is for call waiting, going to see if we need to send another one now..."),
            3u);
  EXPECT_EQ(fLog->count("DTMF Tones finished playing. Will process the remaining digits now."), 6u);
  auto dropped = fLog->linesOf("call.AudioDriver");
  size_t at80 = 0;
  for (const auto& l : dropped) at80 += l.level == 80 && l.text.find("TLV 0x11 of length 1") != std::string::npos;
  EXPECT_EQ(at80, 1u);
}

TEST_F(CallAudioDriverTest, ABurstCarriesTheDigitsAndAFailedOneFinishesTheTones) {
  wdtest::QmiService service(CallAudioDriver::kAudioServiceType);
  // The first byte of the burst TLV is the number of digits. A burst of one digit is answered with
  // an internal error and a longer one with an empty success reply, so the test picks the outcome
  // by the digits it plays.
  service.setResponder([](const qmi::Message& request) -> std::optional<qmi::Message> {
    const qmi::Tlv* info = request.find(CallAudioDriver::kBurstDtmfInfoTlv);
    if (info && info->u8() == 1) return wdtest::QmiService::failure(request.msgId(), QrsQmiClient::kErrorInternal);
    return qmi::Message(request.msgId());
  });
  startDriver();
  ASSERT_TRUE(service.waitForClient());

  fQueue->sync([this] { fDriver->playLocalDtmfTone({'1', '2', '3'}, true); });
  ASSERT_TRUE(service.waitForRequests(1));
  auto request = service.requests()[0];
  EXPECT_EQ(request.message.msgId(), 41);
  // After the record's first five bytes comes one TLV: type 0x01, length 4 as a little-endian
  // 16-bit value, then the digit count 3 and the digits as characters.
  EXPECT_EQ(std::vector<uint8_t>(request.record.begin() + 5, request.record.end()),
            (std::vector<uint8_t>{0x01, 0x04, 0x00, 0x03, '1', '2', '3'}));

  fQueue->sync([this] { fDriver->playLocalDtmfTone({'9'}, true); });
  // The failed burst must report the end itself, since no indication 46 will follow it. Otherwise
  // the digits still waiting would never be played.
  ASSERT_TRUE(fDelegate->waitForFinished(1));
  EXPECT_EQ(fLog->count("Sending local audio burst DTMF failed with error kQmiErrorInternal(kQmiErrorInternal)"), 1u);
  EXPECT_EQ(fLog->count("Playing the local audio Dtmf tone"), 2u);
  flush();
  EXPECT_EQ(fDelegate->finished(), 1u);  // the good burst waits for indication 46
  EXPECT_TRUE(sonvale::testing::calls().empty());
}

TEST_F(CallAudioDriverTest, LocalDigitsPlaySoundZeroTwoHundredMillisecondsOnAndOffEvenWithoutAService) {
  startDriver();
  ASSERT_TRUE(fLog->waitFor("CallAudioDriver Audio Service client stopped"));
  // The test clock stands still until it is advanced, so the first sound starts at exactly t0.
  const int64_t t0 = fClock->monotonicNanos();
  fQueue->sync([this] { fDriver->playLocalDtmfTone({'1', '2', '3'}, false); });
  EXPECT_EQ(fLog->count("playDigitsRecursive index: 0"), 1u);
  EXPECT_EQ(fLog->count("Start sound 0 index: 0"), 1u);
  // Three digits take six steps of 200 ms: odd steps stop a sound, even steps end the pause after
  // it. Step 1 logs the stop of index 0, step 2 the move on from index 0, and step 6 the move on
  // from index 2. The end is reported only after the sixth step, at 1200 ms.
  for (int step = 1; step <= 6; ++step) {
    EXPECT_EQ(fDelegate->finished(), 0u) << step;
    fClock->advance(200ms);
    const std::string line = step % 2 ? "Stop sound 0 index: " + std::to_string(step / 2)
                                      : "playDigitsRecursive 0 index: " + std::to_string(step / 2 - 1);
    ASSERT_TRUE(fLog->waitFor(line)) << line;
    // Lets work already on the queue finish before the clock moves again.
    flush();
  }
  ASSERT_TRUE(fDelegate->waitForFinished(1));
  EXPECT_EQ(fLog->count("Process Remaining Dtmf"), 1u);

  std::vector<std::tuple<bool, uint32_t, int, int64_t>> seen;
  for (const auto& c : sonvale::testing::calls()) seen.emplace_back(c.start, c.soundId, c.flag, (c.atNanos - t0) / 1000000);
  EXPECT_EQ(seen, (std::vector<std::tuple<bool, uint32_t, int, int64_t>>{{true, 0, 0, 0},
                                                                         {false, 0, 1, 200},
                                                                         {true, 0, 0, 400},
                                                                         {false, 0, 1, 600},
                                                                         {true, 0, 0, 800},
                                                                         {false, 0, 1, 1000}}));
  // The log lines carry absolute deadlines in nanoseconds, so 200 ms appears as t0 + 200000000.
  EXPECT_EQ(fLog->count("Stop sound 0 index: 0 timerStopToneValue: " + std::to_string(t0 + 200000000)), 1u);
  EXPECT_EQ(fLog->count("playDigitsRecursive 0 index: 2 timerNextStartToneValue: " + std::to_string(t0 + 1200000000)),
            1u);

  fQueue->sync([this] { fDriver->playLocalDtmfTone({}, false); });
  // With no digits the end is reported inside the call itself, so the count can be read without
  // waiting.
  EXPECT_EQ(fDelegate->finished(), 2u);
  EXPECT_EQ(fLog->count("Process Remaining Dtmf"), 2u);
  // Without a service a burst fails at once and the sequence goes on.
  fQueue->sync([this] { fDriver->playLocalDtmfTone({'1'}, true); });
  ASSERT_TRUE(fDelegate->waitForFinished(3));
  EXPECT_EQ(fLog->count("Sending local audio burst DTMF failed with error kQmiErrorNotConnected(kQmiErrorNotConnected)"), 1u);
}

}  // namespace
