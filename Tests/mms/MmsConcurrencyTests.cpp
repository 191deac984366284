// The registries' first use and the part-header registry's replacement, from several threads.
// Each test runs again alone in a fresh process, where no registry exists yet.

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "mms/MmsContentType.h"
#include "mms/MmsMessage.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsPduEncoder.h"

namespace {

// Only the variable's presence matters, not its value; it keeps the child from starting a child of
// its own.
constexpr const char* kFreshRun = "WD_MMS_FRESH_PROCESS";

// Outside the fresh process: runs the current test there and checks it passed.
bool rerunInFreshProcess() {
  // False tells the caller to go on with its body; the parent gets true further down and returns
  // without running it.
  if (std::getenv(kFreshRun) != nullptr) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char exe[PATH_MAX] = {};
  // readlink writes no terminating zero; the spare byte of the zeroed buffer supplies it.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  EXPECT_GT(n, 0);
  // Going through env sets the variable for the child alone and leaves this process's environment
  // as it was.
  wdtest::ChildProcess child({"/usr/bin/env", std::string(kFreshRun) + "=1", exe,
                              std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                             {.captureStderr = true});
  const int status = child.wait(std::chrono::seconds(120));
  EXPECT_EQ(status, 0) << child.output();
  // Exit status 0 isn't proof enough, as a filter that matches no test can also end that way.
  EXPECT_NE(child.output().find("[  PASSED  ] 1 test."), std::string::npos) << child.output();
  return true;
}

// Runs `body(i)` on eight threads released at once.
template <class Body>
void onEightThreads(Body body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is copied because the loop changes it; the rest can be captured by reference, since the
    // threads are joined before this function returns.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      body(i);
    });
  }
  while (ready.load() < 8) std::this_thread::yield();
  // Opened only once eight threads have counted themselves in, so that their first calls overlap
  // as closely as possible.
  go.store(true);
  for (auto& t : threads) t.join();
}

TEST(MmsRegistries, FirstUseFromEightThreadsMakesOneOfEach) {
  if (rerunInFreshProcess()) return;
  // Addresses are kept to be compared, not followed: one registry per kind means one address per
  // kind.
  struct Seen {
    const void* fields;
    const void* parts;
    const void* parameters;
    const void* contentType;
    const void* mixed;
    const void* related;
    uint8_t jpeg;
  };
  // Sized beforehand, so each thread writes its own element and needs no lock.
  std::vector<Seen> seen(8);
  onEightThreads([&](int i) {
    MmsMessage m;
    m.addHeader("To", "a", false);  // the field registry
    MmsMimePart* part = m.createPart(reinterpret_cast<const uint8_t*>("x"), 1, "text/plain;charset=utf-8");
    seen[i] = {&m.getRegistry(),
               part != nullptr ? &part->getRegistry() : nullptr,
               &part->getContentType()->fParameters.getRegistry(),
               &mmsContentTypeEntry(),
               &MmsContentType::multipartMixed(),
               &MmsContentType::multipartRelated(),
               wellKnownCodeForString("image/jpeg")};
  });
  for (const Seen& s : seen) {
    EXPECT_EQ(s.fields, seen[0].fields);
    EXPECT_EQ(s.parts, seen[0].parts);
    EXPECT_EQ(s.parameters, seen[0].parameters);
    EXPECT_EQ(s.contentType, seen[0].contentType);
    EXPECT_EQ(s.mixed, seen[0].mixed);
    EXPECT_EQ(s.related, seen[0].related);
    EXPECT_EQ(s.jpeg, 0x9E);
  }
}

TEST(MmsRegistries, SwitchingVersionsWhilePartsAreEncodedAndDestroyed) {
  if (rerunInFreshProcess()) return;
  std::atomic<bool> stop{false};
  std::atomic<int> encoded{0};
  std::thread switcher([&] {
    // Runs for at least 200 switches and until 200 parts have been encoded, so neither side
    // finishes before the other has got going. Even rounds set 1.4, odd rounds 1.2.
    for (int i = 0; i < 200 || encoded.load() < 200; ++i) setMmsVersion(i % 2 == 0 ? "MMS 1.4" : "MMS 1.2");
    stop.store(true);
  });
  onEightThreads([&](int i) {
    // Thread 0 leaves at once, so seven threads encode.
    if (i == 0) return;
    while (!stop.load()) {
      auto part = std::make_unique<MmsMimePart>(reinterpret_cast<const uint8_t*>("x"), 1, "image/jpeg");
      MmsHeader* disposition = part->addHeader(kMmsHeaderNameContentDisposition, "Attachment;filename=a.jpg", false);
      ASSERT_NE(disposition, nullptr);
      part->addHeader("Content-ID", "<a>", false);
      MmsPduEncoder e;
      ASSERT_TRUE(disposition->encode(e));
      // The version may change between adding the header and encoding it, so either code is right:
      // 0x2E or 0x45 with bit 7 set.
      ASSERT_TRUE(e.fBytes[0] == 0xAE || e.fBytes[0] == 0xC5) << int(e.fBytes[0]);
      MmsMimePart copy(*part);
      // The original goes first, to show that the copy's three headers (Content-Type,
      // Content-Disposition, Content-ID) don't depend on it.
      part.reset();
      EXPECT_EQ(copy.getHeaderCount(), 3u);
      encoded.fetch_add(1);
    }
  });
  switcher.join();
  // The version is shared by the whole process; it is set back only after the switcher has been
  // joined.
  setMmsVersion("MMS 1.2");
  EXPECT_EQ(mmsContentDispositionCode(), 0x2E);
}

}  // namespace
