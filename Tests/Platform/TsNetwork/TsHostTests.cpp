// Host resolution without a name server: on the loopback interface with an empty platform root,
// every resolution fails at once inside its worker, which is enough to see what is delivered, on
// which thread, and what is dropped.
#include "Platform/TsNetwork/TsHost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/Tessaline/RunLoop.h"

namespace {

// Starts host resolutions that must fail and checks what reaches the client callback. Each host
// gets a context whose info points at a vector; record appends one entry per delivery, and the
// test runs the main run loop until the entries it expects are there. The vector has no lock, so
// the tests rely on deliveries coming on the thread that runs the loop, which the stored thread id
// lets one of them check. Nothing is delivered while a test is not running the loop, so state can
// be examined between a start and its result.
struct Delivery {
  TsHostInfoType kind;
  TsStreamError error;
  std::thread::id thread;
};

// The error is copied out of the pointer, which must not be null, so the entry stays valid after
// the callback returns.
void record(TsHostRef, TsHostInfoType kind, const TsStreamError* error, void* info) {
  static_cast<std::vector<Delivery>*>(info)->push_back({kind, *error, std::this_thread::get_id()});
}

class TsHostTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)ts::RunLoop::main(); }  // owned by this, the main thread
  // Runs the main run loop until `deliveries` holds `count`, or 10 s passed.
  void runUntil(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Running out of time is not reported here: the loop just ends, so a caller must check the
    // count itself.
    while (fDeliveries.size() < count && std::chrono::steady_clock::now() < deadline)
      ts::RunLoop::main()->runInMode(std::chrono::milliseconds(50), true);
  }
  // The caller owns the returned host and must release it. Its deliveries go to fDeliveries.
  TsHostRef scheduledHost() {
    TsHostRef host = TsHostCreateWithName("epdg.example");
    TsHostClientContext context{0, &fDeliveries};
    EXPECT_TRUE(TsHostSetClient(host, &record, &context));
    TsHostScheduleWithRunLoop(host, ts::RunLoop::main());
    return host;
  }
  std::vector<Delivery> fDeliveries;
};

TEST_F(TsHostTest, StartsThatCannotRunFailAtOnceWithTheirReason) {
  EXPECT_EQ(TsHostCreateWithName(""), nullptr);
  TsHostRef host = scheduledHost();
  struct Case {
    TsHostInfoType kind;
    const char* interface;
    long domain;
    int32_t error;
  };
  // Linux interface names hold at most 15 characters, so the 30-character one can match nothing.
  // The last case names an interface that exists, so its ENOTSUP comes from the kind asked for.
  const Case cases[] = {
      {kTsHostAddresses, "nosuch9", kTsStreamErrorDomainPOSIX, ENODEV},
      {kTsHostAddresses, "", kTsStreamErrorDomainPOSIX, ENODEV},
      {kTsHostAddresses, "an-interface-name-far-too-long", kTsStreamErrorDomainPOSIX, ENODEV},
      {kTsHostNames, "lo", kTsStreamErrorDomainPOSIX, ENOTSUP},
  };
  // All cases share one host, so a refused start must not leave it busy: the next case would then
  // see EBUSY instead of its own error.
  for (const Case& c : cases) {
    TsStreamError error;
    EXPECT_FALSE(TsHostStartInfoResolution(host, c.kind, c.interface, &error)) << c.interface;
    EXPECT_EQ(error.domain, c.domain) << c.interface;
    EXPECT_EQ(error.error, c.error) << c.interface;
  }
  EXPECT_STREQ(TsStreamErrorDomainName(kTsStreamErrorDomainPOSIX), "POSIX");
  EXPECT_STREQ(TsStreamErrorDomainName(kTsStreamErrorDomainResolver), "Resolver");
  EXPECT_STREQ(TsStreamErrorDomainName(0), "");
  TsHostRelease(host);
}

TEST_F(TsHostTest, AFailedResolutionIsDeliveredOnTheScheduledRunLoopWithoutAddresses) {
  TsHostRef host = scheduledHost();
  // Seeded with non-zero values, so the domain of 0 below shows that a successful start clears the
  // error.
  TsStreamError error{7, 7};
  ASSERT_TRUE(TsHostStartInfoResolution(host, kTsHostAddresses, "lo", &error));
  EXPECT_EQ(error.domain, 0);
  // The main run loop has not run since the first start, so that resolution still counts as under
  // way even if its worker has already failed.
  EXPECT_FALSE(TsHostStartInfoResolution(host, kTsHostAddresses, "lo", &error)) << "one at a time";
  EXPECT_EQ(error.error, EBUSY);
  runUntil(1);
  ASSERT_EQ(fDeliveries.size(), 1u);
  EXPECT_EQ(fDeliveries[0].kind, kTsHostAddresses);
  EXPECT_EQ(fDeliveries[0].error.domain, kTsStreamErrorDomainResolver);
  EXPECT_NE(fDeliveries[0].error.error, 0);
  EXPECT_EQ(fDeliveries[0].thread, std::this_thread::get_id());
  // Starts as true, so false can only come from the call.
  bool resolved = true;
  TsArrayRef addresses = TsHostGetAddressing(host, &resolved);
  EXPECT_FALSE(resolved);
  EXPECT_EQ(TsArrayGetCount(addresses), 0);
  // Finished: the host may start again.
  EXPECT_TRUE(TsHostStartInfoResolution(host, kTsHostAddresses, "lo", &error));
  // The first delivery is still in the vector, so the second start brings the total to two.
  runUntil(2);
  EXPECT_EQ(fDeliveries.size(), 2u);
  TsHostRelease(host);
}

// Each round starts a resolution, silences it in one of four ways before the run loop has had a
// chance to deliver, then uses a second host to tell when a late delivery would have shown up.
TEST_F(TsHostTest, AfterUnschedulingClearingTheClientOrReleasingNothingIsDelivered) {
  enum Step { kUnschedule, kClearClient, kCancel, kRelease };
  for (Step step : {kUnschedule, kClearClient, kCancel, kRelease}) {
    fDeliveries.clear();
    TsHostRef host = scheduledHost();
    TsStreamError error;
    ASSERT_TRUE(TsHostStartInfoResolution(host, kTsHostAddresses, "lo", &error));
    switch (step) {
      case kUnschedule:
        TsHostUnscheduleFromRunLoop(host, ts::RunLoop::main());
        break;
      case kClearClient:
        EXPECT_TRUE(TsHostSetClient(host, nullptr, nullptr));
        break;
      case kCancel:
        TsHostCancelInfoResolution(host, kTsHostAddresses);
        break;
      case kRelease:
        TsHostRelease(host);
        // Keeps the release at the end of the round from releasing the same host twice.
        host = nullptr;
        break;
    }
    // A second host, started after, is delivered: whatever the first had left has run by then.
    std::vector<Delivery> sentinel;
    TsHostRef other = TsHostCreateWithName("other.example");
    // A vector of its own keeps this delivery apart from fDeliveries, which must stay empty. That
    // is also why runUntil, which watches fDeliveries, is not used below.
    TsHostClientContext context{0, &sentinel};
    ASSERT_TRUE(TsHostSetClient(other, &record, &context));
    TsHostScheduleWithRunLoop(other, ts::RunLoop::main());
    ASSERT_TRUE(TsHostStartInfoResolution(other, kTsHostAddresses, "lo", &error));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sentinel.empty() && std::chrono::steady_clock::now() < deadline)
      ts::RunLoop::main()->runInMode(std::chrono::milliseconds(50), true);
    ASSERT_EQ(sentinel.size(), 1u) << step;
    // One more pass without waiting lets anything still queued for the first host show itself
    // before the check.
    ts::RunLoop::main()->runInMode(std::chrono::milliseconds(0), false);
    EXPECT_TRUE(fDeliveries.empty()) << step;
    TsHostRelease(other);
    TsHostRelease(host);
  }
}

}  // namespace
