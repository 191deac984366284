/*
 * Exercises serial queues, groups, timers, rounds, once-run work items and the virtual clock of
 * the dispatch layer, then two classes built on it, SharedSynchronizable and Monitor. Tests mostly
 * post lambdas that capture stack locals by reference, so they have to drain the queue, through
 * `flush`, a semaphore or a group wait, before those locals are read or go out of scope. Plain
 * variables written on a queue rely on that same drain for visibility. Misuse that ends the
 * process is checked in death tests, which share one fixture. Long timeouts on waits are mostly
 * upper bounds against a hang, while timing itself is checked against the steady clock or driven
 * by hand through TestClock.
 */
#include "Platform/Dispatch/Dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/libhvutil/Monitor.h"
#include "Platform/libhvutil/SharedSynchronizable.h"

using namespace std::chrono_literals;
using dispatch::Group;
using dispatch::Semaphore;
using dispatch::Time;
using dispatch::TimerSource;

namespace {

class DispatchDeathTest : public ::testing::Test {
 protected:
  // The "threadsafe" style starts the test binary afresh for the dying statement instead of only
  // forking. A forked child keeps just the calling thread, so worker threads started by earlier
  // tests in the process would be missing in it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Waits until everything queued on `q` so far has run.
void flush(const dispatch::QueueRef& q) {
  // The empty item queues behind what is already there, and sync returns only after it ran. Items
  // posted later, or still waiting for their delay, are not covered. Calling this from an item on
  // `q` itself would end in the fatal "would never return" report.
  q->sync([] {});
}

// Eight threads post 2,000 items each, 16,000 in all. Order is only promised per posting thread,
// so each thread's sequence is tracked apart.
TEST(SerialQueue, KeepsOrderPerPosterAndNeverRunsTwoItemsAtOnce) {
  auto q = dispatch::createSerialQueue("fifo");
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  // Starts at -1 so that a thread's first item passes the order check: for i = 0 the expected
  // predecessor is i - 1 = -1.
  std::vector<int> lastSeen(kThreads, -1);  // only touched on q
  std::atomic<bool> outOfOrder{false};
  int plainCounter = 0;  // unsynchronised on purpose: the queue must make it safe

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        q->async([&, t, i] {
          // fetch_add returns the count before the addition, so anything but 0 means another item
          // is between its add and its sub right now.
          if (inside.fetch_add(1) != 0) overlap = true;
          if (lastSeen[t] != i - 1) outOfOrder = true;
          lastSeen[t] = i;
          ++plainCounter;
          inside.fetch_sub(1);
        });
      }
    });
  }
  // The posters must be joined before the flush. Only then are all their items queued ahead of the
  // flush's empty item, and the plain counters final when read.
  for (auto& p : posters) p.join();
  flush(q);
  EXPECT_FALSE(overlap);
  EXPECT_FALSE(outOfOrder);
  EXPECT_EQ(plainCounter, kThreads * kPerThread);
}

TEST(SerialQueue, SyncFromAnotherQueueReturnsTheValue) {
  auto a = dispatch::createSerialQueue("a");
  auto b = dispatch::createSerialQueue("b");
  int result = a->syncResult([&] {
    EXPECT_TRUE(a->isCurrent());
    return b->syncResult([&] {
      EXPECT_TRUE(b->isCurrent());
      // While b's item runs, a's item is blocked waiting for it. Being further up the chain of
      // sync callers does not make a queue current.
      EXPECT_FALSE(a->isCurrent());
      return 42;
    });
  });
  EXPECT_EQ(result, 42);
  std::string s = b->syncResult([] { return std::string("text"); });
  EXPECT_EQ(s, "text");
}

TEST(SerialQueue, TargetQueueSerialisesChildrenWithIt) {
  auto target = dispatch::createSerialQueue("target");
  auto c1 = dispatch::createSerialQueue("child1", target);
  auto c2 = dispatch::createSerialQueue("child2", target);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto body = [&] {
    if (inside.fetch_add(1) != 0) overlap = true;
    // Giving up the processor between the add and the sub widens the window in which a second body
    // could slip in and be noticed.
    std::this_thread::yield();
    inside.fetch_sub(1);
  };
  for (int i = 0; i < 500; ++i) {
    c1->async(body);
    c2->async(body);
    target->async(body);
  }
  // This sync also waits for the 500 bodies posted to c1. The two flushes below do the same for c2
  // and target, since each queue holds its own items. After all three, no body can still touch the
  // locals.
  bool childSeesTarget = c1->syncResult([&] { return target->isCurrent() && c1->isCurrent(); });
  flush(c2);
  flush(target);
  EXPECT_FALSE(overlap);
  EXPECT_TRUE(childSeesTarget);
}

TEST(SerialQueue, SpecificContextIsFoundThroughTargetsAndFinalised) {
  // The address of `key` identifies the entry, not its value. Both variables are static, so the
  // lambdas below can use them without capturing anything.
  static int key;
  static std::atomic<int> finalised{0};
  {
    auto target = dispatch::createSerialQueue("specific-target");
    auto child = dispatch::createSerialQueue("specific-child", target);
    target->setSpecific(&key, new int(7), [](void* p) {
      delete static_cast<int*>(p);
      ++finalised;
    });
    int seen = child->syncResult([] {
      auto* p = static_cast<int*>(dispatch::getCurrentSpecific(&key));
      return p ? *p : -1;
    });
    EXPECT_EQ(seen, 7);
    // The test thread is on no queue here, so there is no context to search and the lookup gives
    // null.
    EXPECT_EQ(dispatch::getCurrentSpecific(&key), nullptr);
  }
  // The target is freed once the child (which holds it) and any drain in flight let go.
  for (int i = 0; i < 1000 && finalised.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finalised.load(), 1);
}

TEST(SerialQueue, AfterRunsNoSoonerThanAsked) {
  auto q = dispatch::createSerialQueue("after");
  Semaphore done;
  // Read before the post, so the measured span includes the whole delay. Read afterwards, it could
  // miss the start of the delay and come out under 50 ms.
  auto start = std::chrono::steady_clock::now();
  q->after(50ms, [&] { done.signal(); });
  ASSERT_TRUE(done.wait(Time::after(10s)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(SerialQueue, HundredsOfIdleQueuesNeedNoThreadEach) {
  std::vector<dispatch::QueueRef> queues;
  for (int i = 0; i < 2000; ++i) queues.push_back(dispatch::createSerialQueue("idle"));
  std::atomic<int> ran{0};
  auto g = Group::create();
  // The group counts each item until it has run, so one wait covers all 2,000 queues without
  // flushing them one by one.
  for (auto& q : queues) g->async(q, [&] { ++ran; });
  ASSERT_TRUE(g->wait(10s));
  EXPECT_EQ(ran.load(), 2000);
}

// An item that posts to an idle serial queue hands that queue to its own worker: the posted item
// runs on the same thread once the poster returns, after it, not on a second worker.
TEST(SerialQueue, APostToAnIdleQueueRunsOnThePostersThreadAfterIt) {
  // Repeated because an item wrongly given to a second worker could still finish after the poster
  // by luck in a single round.
  for (int round = 0; round < 20; ++round) {
    auto a = dispatch::createSerialQueue("poster");
    auto b = dispatch::createSerialQueue("receiver");  // fresh, so surely idle
    std::atomic<bool> posterDone{false};
    std::thread::id poster, receiver;
    bool afterPoster = false;
    dispatch::Semaphore ran;
    a->async([&] {
      poster = std::this_thread::get_id();
      b->async([&] {
        receiver = std::this_thread::get_id();
        afterPoster = posterDone.load();
        ran.signal();
      });
      // Set after the post on purpose: had b's item started in parallel, it could read false here.
      // True in `afterPoster` means the poster got past this line first.
      posterDone = true;
    });
    ASSERT_TRUE(ran.wait(Time::after(20s)));
    EXPECT_EQ(receiver, poster);
    EXPECT_TRUE(afterPoster);
  }
}

// A thread outside the pool makes the same hand-off inside runWithHandOff: the queue its work
// made ready runs on it, after the work.
TEST(SerialQueue, RunWithHandOffRunsTheQueueItMadeReadyOnTheCaller) {
  auto b = dispatch::createSerialQueue("receiver");
  std::thread::id ranOn;
  // Plain bools are enough, as the work and the handed-off item are expected to run one after the
  // other on this thread.
  bool workDone = false, afterWork = false;
  dispatch::runWithHandOff([&] {
    b->async([&] {
      ranOn = std::this_thread::get_id();
      afterWork = workDone;
    });
    workDone = true;
  });
  // There is no wait before this check, so the queue must have run before runWithHandOff returned.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(afterWork);
}

// The hand-off never waits behind more than the item that made it: not behind a poster that
// blocks, nor behind the next items of the poster's queue, which here wait for it.
TEST(SerialQueue, AHandedOffQueueStillRunsWhileItsPosterWaitsOrGoesOn) {
  auto a = dispatch::createSerialQueue("poster");
  auto b = dispatch::createSerialQueue("receiver");
  dispatch::Semaphore answered;
  std::atomic<bool> blockedSawIt{false};
  a->async([&] {
    dispatch::Semaphore inner;
    b->async([&] { inner.signal(); });
    // If b were held until this item returned, each would wait for the other until the 20 seconds
    // ran out, and the flag would stay false.
    blockedSawIt = inner.wait(Time::after(20s));  // waits for the item it just posted
  });
  std::atomic<bool> ranB{false};
  std::atomic<bool> nextSawIt{false};
  // This item returns at once, leaving b ready just as the next item of a starts. That one spins
  // on `ranB`, so b must get its turn before it or on another thread.
  a->async([&] { b->async([&] { ranB = true; }); });
  a->async([&] {
    // Waits by other means than the dispatch layer's for the item posted by the one before.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!ranB.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    nextSawIt = ranB.load();
    answered.signal();
  });
  ASSERT_TRUE(answered.wait(Time::after(30s)));
  EXPECT_TRUE(blockedSawIt.load());
  EXPECT_TRUE(nextSawIt.load());
}

// An idle queue runs the item on the caller's thread as its next item; a busy one refuses, and
// what is posted during the inline item runs after it.
TEST(SerialQueue, RunIfIdleRunsOnTheCallerOnlyWhenTheQueueIsIdle) {
  auto q = dispatch::createSerialQueue("inline");
  std::vector<int> order;  // only touched on q
  std::thread::id ranOn;
  EXPECT_TRUE(q->runIfIdle([&] {
    ranOn = std::this_thread::get_id();
    EXPECT_TRUE(q->isCurrent());
    // Posted before 1 is pushed, yet expected after it: the inline item occupies q, so the posted
    // one has to wait. That gives the order {1, 2}.
    q->async([&] { order.push_back(2); });
    order.push_back(1);
  }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  dispatch::Semaphore inside, release;
  q->async([&] {
    inside.signal();
    release.wait(Time::after(20s));
  });
  // Makes sure the blocking item has started, so q is certainly busy when runIfIdle is tried.
  ASSERT_TRUE(inside.wait(Time::after(20s)));
  bool ran = false;
  EXPECT_FALSE(q->runIfIdle([&] { ran = true; }));
  release.signal();
  flush(q);
  EXPECT_FALSE(ran);
  // The vector belongs to q, so it is copied out by an item on q instead of being read from this
  // thread.
  EXPECT_EQ(q->syncResult([&] { return order; }), (std::vector<int>{1, 2}));
  // A queue that targets another serial queue is never run inline: its target would not know.
  auto child = dispatch::createSerialQueue("child", q);
  EXPECT_FALSE(child->runIfIdle([] {}));
}

// Work deferred in a round runs on the round's thread when the outermost round ends, in the
// order deferred (what it defers in turn after it), or before the thread blocks; outside a round
// nothing is taken.
TEST(Round, DeferredWorkRunsAtTheRoundsEndInOrderOrBeforeABlockingWait) {
  std::vector<int> ran;
  // Returns whether the work was taken. The callable is held in a named OnceWork because
  // deferToRoundEnd works on the caller's object and leaves it filled when it refuses.
  auto defer = [&](int n) {
    dispatch::OnceWork w = [&ran, n] { ran.push_back(n); };
    return dispatch::deferToRoundEnd(w);
  };
  dispatch::OnceWork outside = [&] { ran.push_back(-1); };
  EXPECT_FALSE(dispatch::deferToRoundEnd(outside));
  EXPECT_TRUE(outside);  // left to the caller
  {
    dispatch::Round round;
    EXPECT_TRUE(defer(1));
    {
      dispatch::Round inner;  // part of the outer round
      dispatch::OnceWork chained = [&] {
        ran.push_back(2);
        // Runs while the outer round is already being worked off. By then 3 is queued, so 4 goes
        // behind it and the result is 1, 2, 3, 4.
        defer(4);
      };
      EXPECT_TRUE(dispatch::deferToRoundEnd(chained));
    }
    EXPECT_TRUE(defer(3));
    // Still empty although the inner round has ended: only the end of the outermost one runs the
    // work.
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  ran.clear();
  {
    dispatch::Round round;
    defer(5);
    {
      // Creating this object already runs the pending work, which is why 5 is checked inside its
      // scope. The round stays open, so 6 is collected afterwards and runs at the round's end.
      dispatch::BlockingWait wait;
      EXPECT_EQ(ran, (std::vector<int>{5}));
    }
    defer(6);
  }
  EXPECT_EQ(ran, (std::vector<int>{5, 6}));
  // Another thread's round is its own.
  {
    dispatch::Round round;
    // The new thread has no round of its own, so the deferral is refused and 7 is never pushed,
    // even though this thread is inside one.
    std::thread([&] { EXPECT_FALSE(defer(7)); }).join();
  }
  EXPECT_EQ(ran, (std::vector<int>{5, 6}));
}

TEST_F(DispatchDeathTest, SyncOntoOwnQueueIsReportedWithItsLabel) {
  EXPECT_DEATH(
      {
        auto q = dispatch::createSerialQueue("com.example.self");
        q->sync([&] { q->sync([] {}); });
      },
      "sync onto queue 'com.example.self'.*would never return");
}

// Items of the child run under its target, and the target is busy with the very item that waits,
// so the sync could never finish.
TEST_F(DispatchDeathTest, SyncOntoAQueueThatTargetsTheCurrentOneIsReported) {
  EXPECT_DEATH(
      {
        auto t = dispatch::createSerialQueue("outer-target");
        auto c = dispatch::createSerialQueue("inner-child", t);
        t->sync([&] { c->sync([] {}); });
      },
      "sync onto queue 'inner-child' from a task already running on queue 'outer-target'");
}

// Checking only whether a is current would not catch this, as a is not current inside b's item.
// The report has to take the blocked callers into account: a waits for b, which would wait for a.
TEST_F(DispatchDeathTest, SyncBackOntoABlockedCallerIsReported) {
  EXPECT_DEATH(
      {
        auto a = dispatch::createSerialQueue("caller-a");
        auto b = dispatch::createSerialQueue("callee-b");
        a->sync([&] { b->sync([&] { a->sync([] {}); }); });
      },
      "sync onto queue 'caller-a'");
}

TEST_F(DispatchDeathTest, LeaveWithoutEnterIsReported) {
  // The leave is made from an item on a queue so that the message has a queue label to name.
  EXPECT_DEATH(
      {
        auto g = Group::create();
        auto q = dispatch::createSerialQueue("leaver");
        q->sync([&] { g->leave(); });
      },
      "group leave without a matching enter \\(on queue 'leaver'\\)");
}

// A timer starts out suspended, so the first resume is the matching one and the second has nothing
// to undo.
TEST_F(DispatchDeathTest, ResumeOfARunningTimerIsReported) {
  EXPECT_DEATH(
      {
        auto t = TimerSource::create(dispatch::createSerialQueue("timer-queue"), "heartbeat");
        t->resume();
        t->resume();
      },
      "resume of timer 'heartbeat' on queue 'timer-queue', which is not suspended");
}

TEST_F(DispatchDeathTest, FatalHandlerSeesTheMessage) {
  EXPECT_DEATH(
      {
        dispatch::setFatalHandler([](const char* m) {
          // Death tests match their pattern against the child's stderr, so the handler has to
          // write there. The pattern also shows that fatal puts "dispatch: " before the text it
          // was given.
          std::fprintf(stderr, "handler got <%s>\n", m);
          std::fflush(stderr);
        });
        dispatch::fatal("boom");
      },
      "handler got <dispatch: boom>");
}

// A resource only one task may own: counts how often it is used and whether it is gone.
struct Owned {
  Owned(std::atomic<int>* u, std::atomic<int>* f, Semaphore* g = nullptr) : uses(u), freed(f), gone(g) {}
  ~Owned() {
    // Counted before the signal, so a thread woken by `gone` already sees the new value. The
    // signal comes last because the waiter may then let the counters and the semaphore go out of
    // scope.
    freed->fetch_add(1);
    if (gone) gone->signal();
  }
  std::atomic<int>* uses;
  std::atomic<int>* freed;
  // May be null, for tests that check `freed` directly on the same thread.
  Semaphore* gone;
};

TEST(OnceWork, APostedTaskOwningAMoveOnlyResourceRunsExactlyOnceOnEveryPath) {
  auto serial = dispatch::createSerialQueue("once-serial");
  auto group = Group::create();
  using Post = std::function<void(dispatch::OnceWork)>;
  struct Path {
    const char* name;
    // Takes a OnceWork rather than a std::function, because the tasks below own a unique_ptr and
    // std::function accepts only copyable callables.
    Post post;
  } paths[] = {
      {"serial async", [&](dispatch::OnceWork w) { serial->async(std::move(w)); }},
      {"global async", [&](dispatch::OnceWork w) { dispatch::globalQueue()->async(std::move(w)); }},
      {"barrier", [&](dispatch::OnceWork w) { serial->barrierAsync(std::move(w)); }},
      {"after", [&](dispatch::OnceWork w) { serial->after(1ms, std::move(w)); }},
      {"group async", [&](dispatch::OnceWork w) { group->async(serial, std::move(w)); }},
      {"group notify", [&](dispatch::OnceWork w) { group->notify(serial, std::move(w)); }},
  };
  for (const Path& path : paths) {
    for (bool large : {false, true}) {  // kept inside the item, or on the heap
      std::atomic<int> uses{0}, freed{0};
      Semaphore ran, gone;
      auto resource = std::make_unique<Owned>(&uses, &freed, &gone);
      // Makes the large closure at least 256 bytes. Its elements are zero, so adding 1 +
      // padding[0] still counts one use, the same as the small variant.
      std::array<char, 256> padding{};
      if (large) {
        path.post([r = std::move(resource), padding, &ran] {
          r->uses->fetch_add(1 + padding[0]);
          ran.signal();
        });
      } else {
        path.post([r = std::move(resource), &ran] {
          r->uses->fetch_add(1);
          ran.signal();
        });
      }
      ASSERT_TRUE(ran.wait(Time::after(10s))) << path.name;
      // `ran` is signalled from inside the task, while what the task owns is freed only when its
      // callable is destroyed afterwards. Without this second wait, the destructor could write to
      // counters that are already gone.
      ASSERT_TRUE(gone.wait(Time::after(10s))) << path.name << " did not free what the task owned";
      flush(serial);
      // Waits until the group has counted its work out, so the next path starts with an empty
      // group. The "group notify" path needs that, since nothing else would empty the group for
      // it.
      ASSERT_TRUE(group->wait(10s));
      EXPECT_EQ(uses.load(), 1) << path.name << (large ? " (large)" : "");
      EXPECT_EQ(freed.load(), 1) << path.name;
    }
  }
}

TEST(OnceWork, MovesItsCallableAndFreesItAfterTheRun) {
  std::atomic<int> uses{0}, freed{0};
  dispatch::OnceWork a([r = std::make_unique<Owned>(&uses, &freed)] { r->uses->fetch_add(1); });
  dispatch::OnceWork b = std::move(a);
  // The move hands over the callable and leaves the source empty, so the resource has one owner
  // and is not freed yet.
  EXPECT_FALSE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(freed.load(), 0);
  b();
  EXPECT_EQ(uses.load(), 1);
  // The callable is destroyed by the run itself, not when `b` goes out of scope, and `b` is empty
  // from then on.
  EXPECT_EQ(freed.load(), 1);
  EXPECT_FALSE(b);
  // Dropped without running: freed all the same.
  dispatch::OnceWork c([r = std::make_unique<Owned>(&uses, &freed)] {});
  c = nullptr;
  EXPECT_EQ(freed.load(), 2);
  // An empty std::function makes an empty item, as it was an empty work before.
  EXPECT_FALSE(dispatch::OnceWork(std::function<void()>()));
  EXPECT_TRUE(dispatch::OnceWork(std::function<void()>([] {})));
}

TEST_F(DispatchDeathTest, ASecondRunOfAOnceWorkIsReported) {
  EXPECT_DEATH(
      {
        dispatch::OnceWork w([] {});
        w();
        w();
      },
      "a once-work item was run a second time");
}

// Records in the test's atomics how its own destruction went: on which queue, and after how many
// tasks. Those atomics must outlive the object, which may be deleted later than the last visible
// reference.
class Doomed : public hvu::SharedSynchronizable<Doomed> {
 public:
  // The constructor is private, so instances come only from here and are held by the shared_ptr
  // that make_shared_ptr returns.
  static std::shared_ptr<Doomed> create(std::atomic<int>* order, std::atomic<bool>* onQueue) {
    return make_shared_ptr(new Doomed(order, onQueue));
  }
  void work() {
    // Captures a plain `this`. That holds because a queued task keeps a reference to the object
    // until it is done, so the object cannot go while work is pending.
    execute([this] {
      assertSynchronized();
      std::this_thread::sleep_for(1ms);
      fOrder->fetch_add(1);
    });
  }
  ~Doomed() override {
    *fOnQueue = isSynchronized();
    // Turns the number of finished tasks into a verdict: 3 gives 100, while a count such as 2,
    // meaning deletion overtook a task, gives -100.
    fDeletedAfter = fOrder->load();
    *fOrder = fDeletedAfter == 3 ? 100 : -100;
  }

 private:
  Doomed(std::atomic<int>* order, std::atomic<bool>* onQueue)
      : SharedSynchronizable("Doomed"), fOrder(order), fOnQueue(onQueue) {}
  std::atomic<int>* fOrder;
  std::atomic<bool>* fOnQueue;
  int fDeletedAfter = 0;
};

TEST(SharedSynchronizable, LastReleaseDestroysOnOwnQueueAfterQueuedWork) {
  std::atomic<int> order{0};
  std::atomic<bool> onQueue{false};
  dispatch::QueueRef q;
  {
    auto d = Doomed::create(&order, &onQueue);
    // The queue is kept apart from the object so that it can still be flushed after the last
    // reference is gone.
    q = d->getQueue();
    d->work();
    d->work();
    d->work();
  }
  // The last task's reference goes when that task is done, which posts the deletion; a second
  // flush waits for it.
  flush(q);
  flush(q);
  EXPECT_EQ(order.load(), 100);  // the destructor ran after the three tasks
  EXPECT_TRUE(onQueue.load());
}

TEST(SharedSynchronizable, ExecuteSyncReturnsTheResultOnTheQueue) {
  std::atomic<int> order{0};
  std::atomic<bool> onQueue{false};
  auto d = Doomed::create(&order, &onQueue);
  dispatch::QueueRef q = d->getQueue();
  EXPECT_FALSE(d->isSynchronized());
  EXPECT_TRUE(d->executeSync([&] { return d->isSynchronized(); }));
  // Released before the flush, so the deletion is queued ahead of the flush's empty item. No task
  // holds a reference here, so one flush is enough.
  d.reset();
  flush(q);  // the destructor writes to this test's locals
}

TEST(Group, WaitTimesOutNoSoonerThanAsked) {
  auto g = Group::create();
  g->enter();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(g->wait(200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  g->leave();
  // With the group empty, even a zero timeout succeeds; the wait then acts as a plain check.
  EXPECT_TRUE(g->wait(0ms));
}

TEST(Group, NotifyRunsOnceWhenTheGroupEmpties) {
  auto g = Group::create();
  auto q = dispatch::createSerialQueue("notify");
  std::atomic<int> notified{0};
  Semaphore done;
  g->enter();
  g->enter();
  // Two enters are open, so the first leave brings the count from 2 to 1 and must not notify; the
  // second brings it to 0 and does.
  g->notify(q, [&] {
    ++notified;
    done.signal();
  });
  g->leave();
  // Gives a notification posted too early the chance to run, so the zero below means none was
  // posted.
  flush(q);
  EXPECT_EQ(notified.load(), 0);
  g->leave();
  ASSERT_TRUE(done.wait(Time::after(10s)));
  // Empties the group a second time. The notification was used up by the first time, so the count
  // stays at 1.
  g->enter();
  g->leave();
  flush(q);
  EXPECT_EQ(notified.load(), 1);
}

TEST(Group, AsyncCountsUntilTheWorkHasRun) {
  auto g = Group::create();
  auto q = dispatch::createSerialQueue("group-async");
  Semaphore gate;
  std::atomic<bool> ran{false};
  g->async(q, [&] {
    // Holds the work back until the test has looked at the group, so isEmpty is false whether or
    // not the item has started.
    gate.wait();
    ran = true;
  });
  EXPECT_FALSE(g->isEmpty());
  gate.signal();
  ASSERT_TRUE(g->wait(10s));
  EXPECT_TRUE(ran);
}

TEST(Timer, ACancelledTimerNeverFiresAfterwards) {
  auto q = dispatch::createSerialQueue("timer");
  auto t = TimerSource::create(q);
  std::atomic<int> fires{0};
  std::atomic<bool> afterCancel{false};
  std::atomic<bool> cancelled{false};
  Semaphore firstFire;
  t->setHandler([&] {
    if (cancelled) afterCancel = true;
    // Only the first fire signals; the handler keeps being called at 1 ms intervals until the
    // cancel.
    if (fires.fetch_add(1) == 0) firstFire.signal();
  });
  Semaphore cancelHandlerRan;
  t->setCancelHandler([&] { cancelHandlerRan.signal(); });
  t->setTimer(Time::now(), 1ms);
  t->resume();
  ASSERT_TRUE(firstFire.wait(Time::after(10s)));
  t->cancel();
  cancelled = true;
  ASSERT_TRUE(cancelHandlerRan.wait(Time::after(10s)));
  // Twenty periods of the 1 ms timer, long enough for a timer that was still alive to fire and set
  // `afterCancel`.
  std::this_thread::sleep_for(20ms);
  flush(q);
  EXPECT_FALSE(afterCancel);
  EXPECT_TRUE(t->isCancelled());
}

TEST(Timer, SuspendedTimerHoldsItsFireUntilResumed) {
  auto clock = dispatch::TestClock::install();
  auto q = dispatch::createSerialQueue("suspended");
  auto t = TimerSource::create(q);
  std::atomic<int> fires{0};
  t->setHandler([&] { ++fires; });
  t->setTimer(Time::after(5s), 0ns);
  t->resume();
  t->suspend();
  // Moves virtual time past the 5-second deadline while the timer is suspended. The fire is due
  // but must be held back.
  clock->advance(10s);
  flush(q);
  EXPECT_EQ(fires.load(), 0);
  t->resume();
  clock->advance(1ms);
  // Polls in real time for about a second at most, since the held fire may reach the queue with
  // some delay. Advancing by zero gives the clock another turn without moving time.
  for (int i = 0; i < 1000 && fires.load() == 0; ++i) {
    std::this_thread::sleep_for(1ms);
    clock->advance(0ns);
  }
  flush(q);
  EXPECT_EQ(fires.load(), 1);
  t->cancel();
}

TEST(TestClock, LongWaitsAndTimersRunInVirtualTime) {
  auto real = std::chrono::steady_clock::now();
  auto clock = dispatch::TestClock::install();

  // A 12-second group wait on another thread ends when virtual time passes its deadline.
  auto g = Group::create();
  g->enter();
  // -1 means the wait has not returned, 0 that it timed out and 1 that the group emptied.
  std::atomic<int> waitResult{-1};
  std::thread waiter([&] { waitResult = g->wait(12s) ? 1 : 0; });
  // The waiter must be waiting before time moves. Otherwise its 12 seconds would start after the
  // advance, and 11 s + 1 s would not reach the deadline.
  ASSERT_TRUE(clock->waitForWaiters(1));
  clock->advance(11s);
  EXPECT_EQ(waitResult.load(), -1);
  clock->advance(1s);
  waiter.join();
  EXPECT_EQ(waitResult.load(), 0);
  g->leave();

  // A 15-second one-shot timer and a repeating one.
  auto q = dispatch::createSerialQueue("virtual");
  std::atomic<int> oneShot{0}, repeating{0};
  auto t1 = TimerSource::create(q);
  t1->setHandler([&] { ++oneShot; });
  // An interval of zero makes a one-shot timer; the repeating one below passes its period instead.
  t1->setTimer(Time::after(15s), 0ns);
  t1->resume();
  auto t2 = TimerSource::create(q);
  t2->setHandler([&] { ++repeating; });
  t2->setTimer(Time::after(15s), 15s);
  t2->resume();
  Semaphore delayed;
  q->after(3600s, [&] { delayed.signal(); });

  clock->advance(14s);
  // Handlers run on q, not inside advance, so the queue is flushed before a counter is read.
  flush(q);
  EXPECT_EQ(oneShot.load(), 0);
  clock->advance(1s);
  flush(q);
  EXPECT_EQ(oneShot.load(), 1);
  EXPECT_EQ(repeating.load(), 1);
  // Time since the timers were set goes from 15 to 60 seconds. The repeating timer adds three
  // fires to its first, making 4, while the one-shot stays at 1.
  clock->advance(45s);  // 30, 45, 60
  flush(q);
  EXPECT_EQ(repeating.load(), 4);
  EXPECT_EQ(oneShot.load(), 1);
  // Brings the total to 3,660 seconds since the post, past the 3,600 asked for.
  clock->advance(3600s);
  EXPECT_TRUE(delayed.wait(Time::after(1s)));
  t1->cancel();
  t2->cancel();

  // A wall-clock deadline follows the same virtual time.
  std::atomic<int> wall{0};
  auto t3 = TimerSource::create(q);
  t3->setHandler([&] { ++wall; });
  t3->setTimer(Time::wallAfter(3600s), 0ns);
  t3->resume();
  clock->advance(3599s);
  flush(q);
  EXPECT_EQ(wall.load(), 0);
  clock->advance(1s);
  flush(q);
  EXPECT_EQ(wall.load(), 1);
  t3->cancel();

  // About two hours of virtual time have passed (7,272 seconds over all advances), so staying
  // under 5 real seconds shows that nothing slept through its delay.
  EXPECT_LT(std::chrono::steady_clock::now() - real, 5s);
}

TEST(Monitor, ExecutesInOrderAndNotifiesOnCompletion) {
  hvu::concurrency::Monitor m("TraceModuleExtreme");
  std::vector<int> seen;
  for (int i = 0; i < 10; ++i) m.executeBlock([&, i] { seen.push_back(i); });
  auto g = Group::create();
  // Holds the completion notice back until the leave below, so it cannot run before the blocks
  // have been checked.
  g->enter();
  Semaphore done;
  std::atomic<bool> onMonitor{false};
  m.notifyOnCompletion(g, dispatch::Priority::kDefault, [&] {
    onMonitor = m.isSynchronized();
    done.signal();
  });
  // Queues behind the ten blocks, so when it returns `seen` is complete and can be read from this
  // thread.
  EXPECT_TRUE(m.executeBlockAndWait([&] { m.assertSynchronized(); }));
  EXPECT_EQ(seen.size(), 10u);
  g->leave();
  ASSERT_TRUE(done.wait(Time::after(10s)));
  EXPECT_TRUE(onMonitor);
  EXPECT_TRUE(m.getWorkGroup()->wait(10s));

  Semaphore gate;
  m.executeBlock([&] { gate.wait(); });
  // The gated block still occupies the monitor, so the limited wait gives up and returns false.
  // The block passed here captures nothing, so it does no harm if it runs later.
  EXPECT_FALSE(m.executeBlockAndWait([] {}, dispatch::Priority::kDefault, 20));
  gate.signal();
  m.executeBlockAndWait([] {});  // the gate lives on this stack
}

TEST(Threads, DetachedThreadsCarryTheirName) {
  Semaphore done;
  std::string name;
  // Linux keeps at most 15 characters of a thread name plus the terminator. This one has 19, so
  // the name read back is its first 15, "TraceFileWriter".
  ASSERT_TRUE(dispatch::startDetachedThread("TraceFileWriterLong", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    // Written before the signal and read after the wait, so the plain string needs no lock.
    name = buf;
    done.signal();
  }));
  ASSERT_TRUE(done.wait(Time::after(10s)));
  EXPECT_EQ(name, "TraceFileWriter");
}

}  // namespace
