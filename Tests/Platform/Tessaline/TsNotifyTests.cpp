/*
 * Checks that named notifications and their 64-bit states pass between processes, and that
 * notification centers call the right observer in the right place. The second process is the
 * tsnotify tool: runTool runs it to its end, while tests that must post to a waiting child open
 * the pipe themselves. Callbacks arrive on a serial queue or a run loop, store what they saw and
 * then signal, so a test waits with a time limit before it looks. Registration has to come before
 * the post, since a post reaches only those already listening. Apart from the local-center test,
 * each test first sets up its own TempRoot.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Tests/Platform/Tessaline/TsChildProcess.h"
#include "Tests/Support/TempRoot.h"

using namespace hvu::ts;

namespace {

std::string tool() { return std::string(WD_BINARY_DIR) + "/bin/tsnotify"; }

// Runs the tool and returns its standard output (and its exit status).
std::string runTool(const std::string& args, int* status = nullptr) {
  // popen passes this line to a shell, so the arguments are split at spaces and a name with shell
  // characters would need quoting.
  std::string cmd = tool() + " " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  // The loop above has read to the end of the output, so pclose only has to collect the exit
  // status.
  int rc = p ? ::pclose(p) : -1;
  // A tool that was killed, or could not be started, is reported as -1, so a status of 0 means
  // that it ran and ended normally.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

constexpr auto kWait = std::chrono::seconds(20);  // generous: only a lost delivery reaches it

}  // namespace

TEST(TsNotify, PostFromAChildReachesATokenHere) {
  wdtest::TempRoot root;
  auto queue = dispatch::createSerialQueue("test.notify");
  dispatch::Semaphore arrived;
  // Starts at -2 while token starts at -1, so the two cannot compare equal unless the callback
  // really stored something. It is atomic because the callback runs on the queue, not on the
  // test's thread.
  std::atomic<int32_t> seenToken{-2};
  int32_t token = -1;
  ASSERT_EQ(TsNotifyRegisterDispatch("com.vorlane.test.child-post", &token, queue,
                                     [&](int32_t t) {
                                       seenToken = t;
                                       arrived.signal();
                                     }),
            kTsNotifyStatusOK);
  EXPECT_GE(token, 0);
  int status = -1;
  runTool("post com.vorlane.test.child-post", &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(arrived.wait(dispatch::Time::after(kWait)));
  EXPECT_EQ(seenToken.load(), token);
  EXPECT_EQ(TsNotifyCancel(token), kTsNotifyStatusOK);
  // Cancelling ends the token's life, so a second cancel is answered as an unknown token.
  EXPECT_EQ(TsNotifyCancel(token), kTsNotifyStatusInvalidToken);
}

TEST(TsNotify, StateCrossesProcessesAndOutlivesThem) {
  wdtest::TempRoot root;
  int status = -1;
  // The value needs 33 bits. A state cut to 32 bits anywhere on the way would come back as
  // 0xffffffff and fail the comparison below.
  runTool("set com.vorlane.atrion.lockstate 0x1ffffffff", &status);  // the child has ended
  ASSERT_EQ(status, 0);
  int32_t token = -1;
  ASSERT_EQ(TsNotifyRegisterCheck("com.vorlane.atrion.lockstate", &token), kTsNotifyStatusOK);
  uint64_t state = 0;
  ASSERT_EQ(TsNotifyGetState(token, &state), kTsNotifyStatusOK);
  EXPECT_EQ(state, 0x1ffffffffull);

  // The largest value has its top bit set, so the tool must print it as unsigned; read as signed
  // it would appear as -1.
  ASSERT_EQ(TsNotifySetState(token, UINT64_MAX), kTsNotifyStatusOK);
  EXPECT_EQ(runTool("get com.vorlane.atrion.lockstate"), "18446744073709551615\n");
  // Starts at 7 so that the 0 expected below must have been written by the call. Reading a state
  // that nobody set succeeds and gives 0.
  uint64_t never = 7;
  ASSERT_EQ(TsNotifyGetStateForName("com.vorlane.never.set", &never), kTsNotifyStatusOK);
  EXPECT_EQ(never, 0u);
  TsNotifyCancel(token);
}

// A state set even to 0 is there until unset; unset from the tool also posts.
TEST(TsNotify, AStateIsThereUntilUnset) {
  wdtest::TempRoot root;
  const char* name = "com.vorlane.confluxa.reachability";
  // Starts as true, so the false checked next must come from the call.
  bool has = true;
  ASSERT_EQ(TsNotifyHasStateForName(name, &has), kTsNotifyStatusOK);
  EXPECT_FALSE(has);
  ASSERT_EQ(TsNotifySetStateForName(name, 0), kTsNotifyStatusOK);
  ASSERT_EQ(TsNotifyHasStateForName(name, &has), kTsNotifyStatusOK);
  EXPECT_TRUE(has);
  int32_t token = -1;
  dispatch::Semaphore posted;
  auto queue = dispatch::createSerialQueue("test.unset");
  // Registered after the state was set and before the tool unsets it, so the signal can only stem
  // from the unset.
  ASSERT_EQ(TsNotifyRegisterDispatch(name, &token, queue, [&](int32_t) { posted.signal(); }), kTsNotifyStatusOK);
  int status = -1;
  runTool(std::string("unset ") + name, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(posted.wait(dispatch::Time::after(std::chrono::seconds(30))));
  ASSERT_EQ(TsNotifyHasStateForName(name, &has), kTsNotifyStatusOK);
  EXPECT_FALSE(has);
  EXPECT_EQ(TsNotifyUnsetStateForName(name), kTsNotifyStatusOK);  // nothing to remove is fine
  EXPECT_EQ(TsNotifyHasStateForName("", &has), kTsNotifyStatusInvalidName);
  TsNotifyCancel(token);
}

TEST(TsNotify, ChildObserverSeesOurPostWithTheState) {
  wdtest::TempRoot root;
  const std::string cmd = tool() + " wait com.vorlane.atrion.hasBlankedScreen 20";
  FILE* child = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(child);
  char line[256] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, child));  // "waiting": it is registered
  EXPECT_STREQ(line, "waiting\n");
  // The state is set before the post because the child prints the name together with the state it
  // finds when the post arrives. In the other order it could still read 0.
  ASSERT_EQ(TsNotifySetStateForName("com.vorlane.atrion.hasBlankedScreen", 1), kTsNotifyStatusOK);
  ASSERT_EQ(TsNotifyPost("com.vorlane.atrion.hasBlankedScreen"), kTsNotifyStatusOK);
  ASSERT_TRUE(std::fgets(line, sizeof line, child));
  EXPECT_STREQ(line, "com.vorlane.atrion.hasBlankedScreen 1\n");
  // This is the raw wait status; 0 means both a normal exit and exit code 0.
  EXPECT_EQ(::pclose(child), 0);
}

TEST(TsNotify, CancelledTokenGetsNothingAndOthersStillDo) {
  wdtest::TempRoot root;
  // Both callbacks share one serial queue and so run one after the other. The empty sync further
  // down relies on this: it returns only after everything queued earlier has run.
  auto queue = dispatch::createSerialQueue("test.notify.cancel");
  std::atomic<int> cancelledCalls{0};
  dispatch::Semaphore kept;
  int32_t a = -1, b = -1;
  ASSERT_EQ(TsNotifyRegisterDispatch("com.vorlane.test.cancel", &a, queue, [&](int32_t) { ++cancelledCalls; }),
            kTsNotifyStatusOK);
  ASSERT_EQ(TsNotifyRegisterDispatch("com.vorlane.test.cancel", &b, queue, [&](int32_t) { kept.signal(); }),
            kTsNotifyStatusOK);
  EXPECT_NE(a, b);
  // Only the first token is cancelled. The second has the same name and must still be served,
  // which also shows that the post was delivered at all.
  ASSERT_EQ(TsNotifyCancel(a), kTsNotifyStatusOK);
  ASSERT_EQ(TsNotifyPost("com.vorlane.test.cancel"), kTsNotifyStatusOK);
  ASSERT_TRUE(kept.wait(dispatch::Time::after(kWait)));
  queue->sync([] {});  // anything queued for `a` would have run by now
  EXPECT_EQ(cancelledCalls.load(), 0);
  TsNotifyCancel(b);
}

TEST(TsNotify, RefusedNamesAndTokens) {
  wdtest::TempRoot root;
  int32_t token = -1;
  auto queue = dispatch::createSerialQueue("test.notify.bad");
  EXPECT_EQ(TsNotifyRegisterDispatch("", &token, queue, [](int32_t) {}), kTsNotifyStatusInvalidName);
  EXPECT_EQ(TsNotifyPost(std::string(600, 'x')), kTsNotifyStatusInvalidName);
  // The length 3 keeps the zero byte inside the name. Without it the string would end after "a"
  // and be an ordinary name.
  EXPECT_EQ(TsNotifyPost(std::string("a\0b", 3)), kTsNotifyStatusInvalidName);
  EXPECT_EQ(TsNotifySetStateForName(std::string(300, 'x'), 1), kTsNotifyStatusInvalidName);
  uint64_t s;
  EXPECT_EQ(TsNotifyGetState(123456, &s), kTsNotifyStatusInvalidToken);
  // A name that looks like a path stays inside the state folder.
  ASSERT_EQ(TsNotifySetStateForName("../../escape", 5), kTsNotifyStatusOK);
  // Used as a path from the state folder, the name would climb two levels to /var/run/escape. The
  // next check covers a climb of one level.
  EXPECT_EQ(::access(root("/var/run/escape").c_str(), F_OK), -1);
  EXPECT_EQ(::access(root("/var/run/tessaline/escape").c_str(), F_OK), -1);
  // The first dot and both slashes are written as percent codes: "../../escape" becomes
  // "%2E.%2F..%2Fescape", a single file name that cannot leave the folder.
  EXPECT_EQ(::access(root("/var/run/tessaline/state/%2E.%2F..%2Fescape").c_str(), F_OK), 0);
  ASSERT_EQ(TsNotifyGetStateForName("../../escape", &s), kTsNotifyStatusOK);
  EXPECT_EQ(s, 5u);
}

TEST(TsNotify, StaleSocketOfAnEndedProcessIsRemoved) {
  wdtest::TempRoot root;
  const std::string folder = root("/var/run/tessaline/notify");
  // Counts the entries with ".sock" in their name. A folder that cannot be opened counts as 0.
  auto sockets = [&] {
    int n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) n += std::string(e->d_name).find(".sock") != std::string::npos;
      ::closedir(d);
    }
    return n;
  };
  const std::string cmd = tool() + " wait com.vorlane.test.stale 20";
  FILE* child = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(child);
  char line[256] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, child));  // registered
  // The child is waiting for this post: it prints one more line and ends, which leaves its socket
  // behind.
  ASSERT_EQ(TsNotifyPost("com.vorlane.test.stale"), kTsNotifyStatusOK);
  ASSERT_TRUE(std::fgets(line, sizeof line, child));
  EXPECT_EQ(::pclose(child), 0);  // the child has ended without removing its socket
  EXPECT_EQ(sockets(), 1);
  // Nobody listens any more, yet the post succeeds. It is also what clears the leftover, taking
  // the count from 1 to 0.
  EXPECT_EQ(TsNotifyPost("com.vorlane.test.stale"), kTsNotifyStatusOK);
  EXPECT_EQ(sockets(), 0);
}

namespace {
// Only the counter is atomic. The other two fields are written before it is raised and read by the
// test after the thread has been joined.
struct RunLoopObserver {
  std::atomic<int> calls{0};
  std::string lastName;
  std::thread::id thread;
};
void onNamed(TsNotificationCenterRef, void* observer, TsStringRef name, const void*, TsDictionaryRef) {
  auto* o = static_cast<RunLoopObserver*>(observer);
  o->lastName = asStdString(name);
  o->thread = std::this_thread::get_id();
  // Raised last, because a nonzero count is what ends the loop in the observing thread.
  ++o->calls;
}
}  // namespace

TEST(TsNotificationCenter, PlatformObserverRunsOnItsRunLoop) {
  wdtest::TempRoot root;
  RunLoopObserver observer;
  std::atomic<ts::RunLoop*> loop{nullptr};
  dispatch::Semaphore registered;
  std::thread::id loopThread;
  std::thread t([&] {
    loopThread = std::this_thread::get_id();
    // Added from inside the new thread, since delivery happens on the run loop of the thread that
    // registers. The semaphore then holds back the post until this is done.
    TsNotificationCenterAddObserver(TsNotificationCenterGetPlatformCenter(), &observer, onNamed,
                                    TSSTR("SignificantTimeChangeNotification"), nullptr,
                                    kTsNotificationSuspensionBehaviorDeliverImmediately);
    loop = ts::RunLoop::current();
    registered.signal();
    while (observer.calls.load() == 0) ts::RunLoop::current()->runInMode(dispatch::Nanos::max(), true);
    // The center holds a bare pointer to a local of the test, so the observer is removed before
    // the thread ends and the local goes away.
    TsNotificationCenterRemoveEveryObserver(TsNotificationCenterGetPlatformCenter(), &observer);
  });
  ASSERT_TRUE(registered.wait(dispatch::Time::after(kWait)));
  int status = -1;
  runTool("post SignificantTimeChangeNotification", &status);
  EXPECT_EQ(status, 0);
  t.join();
  EXPECT_EQ(observer.calls.load(), 1);
  EXPECT_EQ(observer.lastName, "SignificantTimeChangeNotification");
  EXPECT_EQ(observer.thread, loopThread);
}

TEST(TsNotificationCenter, LocalCenterMatchesNameAndObject) {
  struct Seen {
    int calls = 0;
  } seen;
  // Only the addresses of these two serve, as the identity of the posting object; their values
  // play no part.
  int objectA = 0, objectB = 0;
  // The lambda captures nothing, so it can be passed as a plain function pointer and reaches its
  // counter through the observer argument.
  auto cb = [](TsNotificationCenterRef, void* observer, TsStringRef, const void*, TsDictionaryRef info) {
    auto* s = static_cast<Seen*>(observer);
    ++s->calls;
    EXPECT_TRUE(info == nullptr || TsDictionaryGetCount(info) == 1);
  };
  auto center = TsNotificationCenterGetLocalCenter();
  TsNotificationCenterAddObserver(center, &seen, cb, TSSTR("local.name"), &objectA,
                                  kTsNotificationSuspensionBehaviorDeliverImmediately);
  TsNotificationCenterPostNotification(center, TSSTR("local.name"), &objectA, nullptr, true);  // match
  TsNotificationCenterPostNotification(center, TSSTR("local.name"), &objectB, nullptr, true);  // other object
  TsNotificationCenterPostNotification(center, TSSTR("other.name"), &objectA, nullptr, true);  // other name
  // One of three posts matches both name and object. The count is read without waiting, so the
  // callback has to run within the post itself.
  EXPECT_EQ(seen.calls, 1);

  auto queue = dispatch::createSerialQueue("test.local");
  dispatch::Semaphore done;
  std::string got;
  // A null name and a null object act as wildcards, so this observer also receives "any.name".
  // Having no observer pointer, it is known by the returned id.
  uint64_t id = TsNotificationCenterAddObserverOnQueue(center, nullptr, nullptr, queue,
                                                       [&](TsStringRef name, const void*, TsDictionaryRef info) {
                                                         got = asStdString(name) + ":" +
                                                               asStdString(TsDictionaryGetValueForKey(info, "k"));
                                                         done.signal();
                                                       });
  auto info = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(info, "k", TSSTR("v"));
  TsNotificationCenterPostNotification(center, TSSTR("any.name"), nullptr, info, true);
  ASSERT_TRUE(done.wait(dispatch::Time::after(kWait)));
  EXPECT_EQ(got, "any.name:v");

  TsNotificationCenterRemoveEveryObserver(center, &seen);
  // Must come before the last post and before the test returns, as the lambda refers to local
  // variables of the test.
  TsNotificationCenterRemoveObserverWithId(center, id);
  TsNotificationCenterPostNotification(center, TSSTR("local.name"), &objectA, nullptr, true);
  EXPECT_EQ(seen.calls, 1);
}
