/*
 * Sends lines through loggers and a log server and checks what comes out of the writers. A logger
 * passes lines at or above the level the server has for its dotted name. An in-memory writer lets
 * a test read messages back directly, while the tests of the file writer read the file itself. The
 * default server is one slot for the whole process, so a test that sets it clears it again. Where
 * a process has to exit or abort, the child of a death test does so and the parent reads the file
 * it left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/LogTag.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "Platform/libhvutil/Singleton.h"
#include "Tests/Support/TempRoot.h"

using hvu::ts::TsSharedRef;

namespace {

// Takes over the reference that a Create function returned, so the object is released when the
// wrapper goes.
TsSharedRef<TsTypeRef> own(TsTypeRef object) { return TsSharedRef<TsTypeRef>::adopt(object); }

// {"kDomainLogLevels": {name: value, ...}} from pairs of names and already-made values.
TsSharedRef<TsDictionaryRef> levelsConfig(std::vector<std::pair<std::string, TsTypeRef>> levels) {
  // This function consumes the values: the dictionary holds its own reference, so the caller's is
  // released right after the insert. Callers therefore pass freshly created objects, and retain a
  // shared constant such as kTsBooleanTrue first.
  auto inner = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (auto& [name, value] : levels) {
    TsDictionarySetValueForKey(inner, name, value);
    TsRelease(value);
  }
  auto outer = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(outer, "kDomainLogLevels", inner);
  // Built from the plain pointer, the result needs a reference of its own, as outer gives up its
  // one on return.
  return TsSharedRef<TsDictionaryRef>(outer.get());
}

// The caller owns the result: levelsConfig releases it, and elsewhere own() wraps it.
TsTypeRef num(int64_t v) { return TsNumberCreateInt64(v); }

// Declaration order matters, because the server is created with the memory writer. 100 messages
// are enough for the tests that read from it; the one that logs far more brings a larger writer.
struct Fixture : ::testing::Test {
  std::shared_ptr<hvu::MemoryBufferedLogWriter> memory = hvu::MemoryBufferedLogWriter::create(100, hvu::MemoryBufferedLogWriter::UNLIMITED);
  hvu::LogServerPtr server = hvu::LogServer::create("test", memory);
};

}  // namespace

TEST(LogLevels, LettersOfTheLevels) {
  // Levels match exactly and are not rounded to a neighbour: 40 is 'I' but 41 is '?'.
  const std::pair<hvu::LogLevel, char> cases[] = {
      {10, 'T'}, {20, 'D'}, {40, 'I'}, {50, 'N'}, {70, 'W'}, {80, 'E'}, {100, 'F'},
      {0, '?'},  {30, '?'}, {41, '?'}, {255, '?'}};
  for (auto [level, letter] : cases) EXPECT_EQ(hvu::levelLetter(level), letter) << level;
}

TEST_F(Fixture, ConfiguredNameGovernsItsLoggersAndDottedChildren) {
  server->updateConfig(levelsConfig({{"qrs.client", num(255)}, {"qrs.client.NAS", num(40)}, {"sms", num(70)}}));
  struct Case { const char* domain; hvu::LogLevel level; };
  const Case cases[] = {
      {"qrs.client.PDS", 255},  // from the dotted parent
      {"qrs.client.NAS", 40},   // its own level wins
      {"qrs.client", 255},
      {"qrs", 0},               // a parent is not governed by its child
      {"sms", 70},
      {"sms:x", 0},             // only dots make children
      {"data", 0},              // nothing configured: everything is written
  };
  for (const Case& c : cases) {
    // Created after the configuration, so it must take its level at construction; the next test
    // covers loggers that are older than the change.
    hvu::StaticLogger l(c.domain, server);
    EXPECT_EQ(l.getLogLevel(), c.level) << c.domain;
    // The threshold is inclusive. For "sms" at 70, level 70 is written and 69 is not.
    EXPECT_EQ(l.enabled(c.level), true) << c.domain;
    // Level 0 has nothing below it to try.
    if (c.level > 0) {
      EXPECT_FALSE(l.enabled(c.level - 1)) << c.domain;
    }
  }
}

TEST_F(Fixture, LoggersFollowLaterChangesAndUpdatesMerge) {
  hvu::StaticLogger sms("sms", server);
  hvu::StaticLogger data("data", server);
  EXPECT_TRUE(sms.enabled(10));
  server->updateConfig(levelsConfig({{"sms", num(80)}, {"data", num(50)}}));
  EXPECT_FALSE(sms.enabled(70));
  EXPECT_TRUE(sms.enabled(80));
  // A later update that names only "data" leaves "sms" where it was.
  server->updateConfig(levelsConfig({{"data", num(0)}}));
  EXPECT_FALSE(sms.enabled(70));
  // "data" went from 50 to 0 by the second update, which opens it for level 10 again.
  EXPECT_TRUE(data.enabled(10));
  // A level set to 0 stays listed as an entry, though it lets through as much as no entry at all.
  EXPECT_EQ(server->copyConfiguredLevels(), (std::map<std::string, hvu::LogLevel>{{"data", 0}, {"sms", 80}}));
}

TEST_F(Fixture, WrongTypedLevelsAreSkippedWithALogLineAndTheRestApplied) {
  // The refused values are a number written as text, one below zero, one of 2^32, one with a
  // fraction and a boolean. They must be skipped one by one, without losing the good entries
  // beside them.
  server->updateConfig(levelsConfig({
      {"good", num(70)},
      {"text", TsStringCreateWithCString("40")},
      {"negative", num(-1)},
      {"huge", num(4294967296LL)},
      {"fraction", TsNumberCreateDouble(40.5)},
      {"flag", TsRetain(kTsBooleanTrue)},
      {"whole", TsNumberCreateDouble(20.0)},  // an integral real is a number like any other
  }));
  EXPECT_EQ(server->copyConfiguredLevels(), (std::map<std::string, hvu::LogLevel>{{"good", 70}, {"whole", 20}}));
  std::vector<std::string> lines = memory->copyTexts("log");
  // One line for each of the five refused names, under the server's own logger name "log".
  ASSERT_EQ(lines.size(), 5u);
  for (const char* name : {"text", "negative", "huge", "fraction", "flag"}) {
    bool found = false;
    // The quotes belong to the search, so a name is found as the quoted entry and not as a word of
    // the message.
    for (const std::string& l : lines) found |= l.find(std::string("'") + name + "'") != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
  for (const auto& m : memory->copyMessages()) EXPECT_EQ(m->getLevel(), 70u);
}

TEST_F(Fixture, ConfigurationsThatAreNotDictionariesChangeNothing) {
  // An existing level is needed to show that the bad updates leave it in place.
  server->setDomainLevel("sms", 40);
  auto notDict = own(TsStringCreateWithCString("kDomainLogLevels"));
  server->updateConfig(notDict);
  server->updateConfig(nullptr);
  auto outer = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  // The levels entry is a number here, so the outer dictionary is right and the inner one is not.
  // The temporary drops its reference at the end of the statement and the dictionary keeps its
  // own.
  TsDictionarySetValueForKey(outer, "kDomainLogLevels", own(num(5)));
  server->updateConfig(outer);
  EXPECT_EQ(server->copyConfiguredLevels(), (std::map<std::string, hvu::LogLevel>{{"sms", 40}}));
  // One line for each of the three refused updates, the null one included.
  EXPECT_EQ(memory->copyTexts("log").size(), 3u);
}

TEST_F(Fixture, SimpleConfigRoundTripsAndFullConfigListsTrackedDomains) {
  server->updateConfig(levelsConfig({{"qrs.client.PDS", num(255)}, {"sms", num(40)}}));
  // Tracked loggers appear in the full configuration with the level in force, whether or not their
  // names were configured: "data.ctr" gets 0, and "sms.cb" gets 40 from "sms".
  hvu::TrackedLogger tracked("DataServiceController", "data.ctr", server);
  hvu::TrackedLogger child("X", "sms.cb", server);

  auto simple = server->getSimpleConfig();
  // Compared by their printed form, which covers keys and values at once.
  EXPECT_EQ(TsDescription(simple), TsDescription(levelsConfig({{"qrs.client.PDS", num(255)}, {"sms", num(40)}})));

  auto other = hvu::LogServer::create("other");
  other->updateConfig(simple);
  EXPECT_EQ(other->copyConfiguredLevels(), server->copyConfiguredLevels());

  auto full = server->getConfig();
  auto domains = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(full, "kLogDomains"));
  ASSERT_TRUE(domains);
  // Starts at -1, so that the 0 expected for "data.ctr" must have been read from the number.
  int64_t v = -1;
  ASSERT_TRUE(TsNumberGetInt64(static_cast<TsNumberRef>(TsDictionaryGetValueForKey(domains, "data.ctr")), &v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(TsNumberGetInt64(static_cast<TsNumberRef>(TsDictionaryGetValueForKey(domains, "sms.cb")), &v));
  EXPECT_EQ(v, 40);
  EXPECT_EQ(TsDescription(TsDictionaryGetValueForKey(full, "kLogServerName")), "test");
  auto writers = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(full, "kLogWriters"));
  ASSERT_TRUE(writers);
  // Writers are listed under the names they give themselves.
  EXPECT_TRUE(TsDictionaryGetValueForKey(writers, "MemoryBuffered"));
}

TEST_F(Fixture, ConfigurationCanBeReadFromTheServersOwnQueue) {
  server->setDomainLevel("sms", 40);
  std::string seen;
  // The call is made on the very queue that belongs to the server. Waiting there for that same
  // queue would deadlock, so the read has to run in place.
  server->getQueue()->sync([&] { seen = TsDescription(server->getSimpleConfig()); });
  EXPECT_NE(seen.find("sms"), std::string::npos);
}

TEST_F(Fixture, MessagesCarryStampLevelTagNameTextAndMetadata) {
  hvu::StaticLogger log("ServiceManager", "svcmgr", server);
  // Taken from the clock that stamps the messages; with the reading after the two lines it
  // brackets the stamp without a fixed tolerance.
  uint64_t before = hvu::Clock::now_in_nanoseconds();
  uint64_t tag = 0;
  {
    // The tag holds for this thread until the block ends, so the line logged after the brace has
    // tag 0 and an empty tag text.
    hvu::LogTag scope;
    tag = scope.tag();
    // MetaData values go to a list of their own, in order, and not into the text; true is printed
    // as 1, as on a standard stream.
    HVU_LOG_STREAM(log, 50) << "ServiceManager::start: " << 3 << " services " << true
                            << hvu::MetaData("stage=5") << hvu::MetaData("b");
  }
  HVU_LOG(log, 80, "%s failed: %d", "open", 2);
  uint64_t after = hvu::Clock::now_in_nanoseconds();

  auto messages = memory->copyMessages();
  ASSERT_EQ(messages.size(), 2u);
  const hvu::LogMessage& m = *messages[0];
  EXPECT_GE(m.getTimestamp(), before);
  EXPECT_LE(m.getTimestamp(), after);
  EXPECT_EQ(m.getLevel(), 50u);
  EXPECT_EQ(m.getTag(), tag);
  EXPECT_EQ(m.getName(), "svcmgr");
  EXPECT_EQ(m.getText(), "ServiceManager::start: 3 services 1");
  EXPECT_EQ(m.getMetaData(), (std::vector<std::string>{"stage=5", "b"}));
  EXPECT_EQ(messages[1]->getText(), "open failed: 2");
  EXPECT_EQ(messages[1]->getTag(), 0u);
  EXPECT_EQ(messages[1]->getTagText(), "");
}

TEST_F(Fixture, DisabledStatementsEvaluateNothing) {
  server->setDomainLevel("quiet", 60);
  hvu::StaticLogger quiet("quiet", server);
  int evaluated = 0;
  // Counts how often an argument is computed. The macros must test the level first, so that a
  // disabled statement costs no more than that test.
  auto arg = [&] { ++evaluated; return 1; };
  HVU_LOG(quiet, 50, "%d", arg());
  HVU_LOG_STREAM(quiet, 40) << arg();
  // A plain call, whose arguments are evaluated in any case; what counts here is that log itself
  // drops the line.
  quiet.log(10, "%d", 1);
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(memory->getCount(), 0u);
  // Level 60 equals the threshold and so is written, as is 70, which gives two evaluations and two
  // messages.
  HVU_LOG(quiet, 60, "%d", arg());
  HVU_LOG_STREAM(quiet, 70) << arg();
  EXPECT_EQ(evaluated, 2);
  EXPECT_EQ(memory->getCount(), 2u);
}

TEST(Logger, WithoutAServerNothingIsWritten) {
  // Clears the shared default, or the logger below would find a server left there.
  hvu::LogServer::setDefault(nullptr);
  hvu::StaticLogger orphan("misc");
  int evaluated = 0;
  HVU_LOG(orphan, 100, "%d", ++evaluated);
  // Even a level above all the named ones is off, so the threshold is not what keeps the line out.
  EXPECT_FALSE(orphan.enabled(1000));
  EXPECT_EQ(evaluated, 0);
  orphan.forceLog(100, "dropped");  // must not crash
}

TEST(Logger, LoggersWithoutAServerTakeTheDefaultOne) {
  auto memory = hvu::MemoryBufferedLogWriter::create(10, hvu::MemoryBufferedLogWriter::UNLIMITED);
  auto server = hvu::LogServer::create("default", memory);
  hvu::LogServer::setDefault(server);
  // Passes no server, so its logger must take the default one, which is why setDefault comes
  // before the object is made.
  struct Thing : hvu::SharedLoggable<Thing> {
    Thing() : SharedLoggable("Thing", "thing") {}
    void hello() { HVU_LOG(fLogger, 40, "Thing::hello: hi"); }
  };
  auto thing = Thing::make_shared_ptr(new Thing);
  thing->hello();
  // Cleared before the checks, so that a failing one can't leave this server in place for later
  // tests.
  hvu::LogServer::setDefault(nullptr);
  EXPECT_EQ(memory->copyTexts("thing"), std::vector<std::string>{"Thing::hello: hi"});
  auto domains = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(server->getConfig(), "kLogDomains"));
  // The object is still alive here, and its logger is listed by the server it found through the
  // default.
  EXPECT_TRUE(TsDictionaryGetValueForKey(domains, "thing"));
}

TEST(MemoryBufferedLogWriter, KeepsTheNewestWithinBothLimits) {
  // Six texts of 4 bytes go to both writers. The first keeps 3 messages and so drops 3; the second
  // has room for 100 messages but 10 bytes, so it keeps 2.
  auto byCount = hvu::MemoryBufferedLogWriter::create(3, hvu::MemoryBufferedLogWriter::UNLIMITED);
  auto byBytes = hvu::MemoryBufferedLogWriter::create(100, 10);
  for (int i = 0; i < 6; ++i) {
    hvu::LogMessage m(0, 40, 0, "n", "msg" + std::to_string(i));
    byCount->write(m);
    byBytes->write(m);
  }
  EXPECT_EQ(byCount->copyTexts(), (std::vector<std::string>{"msg3", "msg4", "msg5"}));
  EXPECT_EQ(byCount->getDropped(), 3u);
  EXPECT_EQ(byBytes->copyTexts(), (std::vector<std::string>{"msg4", "msg5"}));  // a third: 12 > 10 bytes
  // Two texts of 4 bytes: the logger name is not counted.
  EXPECT_EQ(byBytes->getBytes(), 8u);
}

namespace {
// Its flush blocks until the test signals, which lets a test hold a server's flush open for as
// long as it wants.
struct BlockingWriter : hvu::LogWriter {
  dispatch::Semaphore release;
  // Atomic because flush runs on another thread than the one that reads the count.
  std::atomic<int> flushed{0};
  std::atomic<int> started{0};
  void write(const hvu::LogMessage&) override {}
  void flush() override {
    // One signal lets one flush through.
    release.wait();
    ++flushed;
  }
  void start() override { ++started; }
  std::string getName() const override { return "Blocking"; }
};
}  // namespace

TEST_F(Fixture, FlushGroupEmptiesOnlyWhenEveryWriterHasFlushed) {
  auto a = std::make_shared<BlockingWriter>();
  auto b = std::make_shared<BlockingWriter>();
  server->addWriter(a);
  server->addWriter(b);
  // Returns while both writers are still blocked; the group stands for the flushes that are under
  // way.
  dispatch::GroupRef group = server->flush();
  EXPECT_FALSE(group->isEmpty());
  a->release.signal();
  EXPECT_FALSE(group->wait(std::chrono::milliseconds(20)));  // b still holds it
  // Needed for more than the check: without the signal this writer's flush would stay blocked.
  b->release.signal();
  EXPECT_TRUE(group->wait(std::chrono::seconds(30)));
  EXPECT_EQ(a->flushed + b->flushed, 2);
}

TEST_F(Fixture, StartStartsWritersOnceIncludingLaterOnes) {
  auto a = std::make_shared<BlockingWriter>();
  server->addWriter(a);
  // Adding a writer to a server that has not started does not start it.
  EXPECT_EQ(a->started, 0);
  server->start();
  // The second start must not reach the writer again, or the count below would be 2.
  server->start();
  auto b = std::make_shared<BlockingWriter>();
  // The server is already running, so the writer is started as it is added.
  server->addWriter(b);
  EXPECT_EQ(a->started, 1);
  EXPECT_EQ(b->started, 1);
}

TEST_F(Fixture, AWriterThatLogsDoesNotComeBackIntoItself) {
  // Logs from inside write. If the server passed that line on, write would be entered again and
  // again without end.
  struct Echo : hvu::LogWriter {
    hvu::LogServerPtr server;
    int writes = 0;
    void write(const hvu::LogMessage&) override {
      ++writes;
      hvu::StaticLogger("echo", server).log(40, "again");
    }
    std::string getName() const override { return "Echo"; }
  };
  auto echo = std::make_shared<Echo>();
  // The writer now holds the server and the server holds the writer, a cycle that would keep both
  // alive. Both links are undone at the end of the test.
  echo->server = server;
  server->addWriter(echo);
  hvu::StaticLogger("x", server).log(40, "once");
  EXPECT_EQ(echo->writes, 1);
  // The inner line "again" is dropped for the other writers too, so the memory holds just "once".
  EXPECT_EQ(memory->getCount(), 1u);
  server->removeWriter(echo);
  echo->server.reset();
}

TEST_F(Fixture, ManyThreadsLogWhileTheConfigurationChanges) {
  constexpr int kThreads = 6, kEach = 300;
  // Room for far more than the 1800 lines the threads can write, so none is pushed out and the
  // counts can be compared exactly.
  auto big = hvu::MemoryBufferedLogWriter::create(100000, hvu::MemoryBufferedLogWriter::UNLIMITED);
  server->addWriter(big);
  std::vector<std::thread> threads;
  std::atomic<int> written{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      hvu::StaticLogger l("worker.w" + std::to_string(t), server);
      for (int i = 0; i < kEach; ++i) {
        // The level may change between the check and the write. forceLog does not check again, so
        // a line that is counted is also written.
        if (l.enabled(40)) {
          l.forceLog(40, "line");
          ++written;
        }
      }
    });
  }
  // Switches the parent "worker" between 0 and 255, which opens and closes level 40 for the
  // children "worker.w0" to "worker.w5" while they log.
  for (int i = 0; i < 200; ++i) server->setDomainLevel("worker", i % 2 ? 255 : 0);
  for (auto& th : threads) th.join();
  // Holds for any interleaving; how many lines got through is left open.
  EXPECT_EQ(big->getCount(), static_cast<size_t>(written.load()));
}

// A deferred line keeps its place among its thread's lines and its own time, is made once, and
// is written by whatever comes first: the thread's next line, a second deferred line, its emit
// or its scope's end.
TEST_F(Fixture, ADeferredLineKeepsItsPlaceAndIsMadeOnce) {
  hvu::StaticLogger log("req", server);
  // Passed through an untyped pointer, it tells the callback what to write and counts how often it
  // was called.
  struct Made {
    int count = 0;
    const char* text;
  };
  // Captures nothing, so what it needs comes through the context. Casting the const away is valid
  // because the objects passed are not const themselves.
  auto make = [](const void* context, hvu::LogMessageBuffer& out) {
    auto* m = static_cast<Made*>(const_cast<void*>(context));
    ++m->count;
    out << m->text;
  };
  struct Case {
    const char* name;
    std::function<void(hvu::DeferredLine&)> after;  // what the thread does while the line waits
    std::vector<std::string> texts;
  };
  // Outlives the cases, since one of them defers a line that reads it.
  Made second{0, "second deferred"};
  const Case cases[] = {
      {"the thread's next line", [&](hvu::DeferredLine&) { log.forceLog(40, "handler line"); },
       {"deferred", "handler line"}},
      {"emit, then a line", [&](hvu::DeferredLine& d) { d.emit(); d.emit(); log.forceLog(40, "after"); },
       {"deferred", "after"}},
      {"the scope's end", [](hvu::DeferredLine&) {}, {"deferred"}},
      {"a second deferred line",
       [&](hvu::DeferredLine&) { hvu::DeferredLine again(log, 40, make, &second); },
       {"deferred", "second deferred"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory->clear();
    second.count = 0;
    // Declared outside the inner block, because the line's destructor may still call make with
    // this pointer.
    Made first{0, "deferred"};
    uint64_t before = hvu::Clock::now_in_nanoseconds();
    {
      hvu::DeferredLine line(log, 40, make, &first);
      // Twice the 1 ms allowed by the time check below: a stamp taken when the line is written
      // would be at least 2 ms late.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      c.after(line);
    }
    std::vector<hvu::LogMessagePtr> messages = memory->copyMessages();
    std::vector<std::string> texts;
    for (const auto& m : messages) texts.push_back(m->getText());
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(first.count, 1);
    // The checks after it read the first message, so an empty list has to stop the test here.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0]->getName(), "req");
    EXPECT_EQ(messages[0]->getLevel(), 40);
    // Its time is when it was made, not when it was written.
    EXPECT_LT(messages[0]->getTimestamp() - before, 1'000'000u);
  }
}

// A flush from another thread writes the line a stuck thread still holds (a watchdog's flush
// before it crashes the process), once: the stuck thread's own emit later writes nothing more.
TEST_F(Fixture, AFlushFromAnotherThreadWritesTheLineAStuckThreadHolds) {
  hvu::StaticLogger log("req", server);
  // The flags fix the order: the thread defers its line, the test flushes, and then the thread
  // goes on.
  std::atomic<bool> deferred{false}, flushed{false};
  int made = 0;
  std::thread stuck([&] {
    hvu::DeferredLine line(
        log, 40, [](const void* context, hvu::LogMessageBuffer& out) {
          ++*static_cast<int*>(const_cast<void*>(context));
          out << "request: kStuck";
        },
        &made);
    // Set once the line is held and not before, so the flush can't come too early.
    deferred = true;
    while (!flushed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    line.emit();
    log.forceLog(40, "handler done");
  });
  while (!deferred) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The line is deferred but not yet written; otherwise the flush below would prove nothing.
  EXPECT_EQ(memory->getCount(), 0u);
  // Called on the test's thread while the owner of the line is still waiting, so the text is made
  // and written by a thread that did not defer it.
  server->flushNow();
  EXPECT_EQ(memory->copyTexts(), (std::vector<std::string>{"request: kStuck"}));
  flushed = true;
  stuck.join();
  EXPECT_EQ(memory->copyTexts(), (std::vector<std::string>{"request: kStuck", "handler done"}));
  // The emit on the stuck thread, after the flush, did not make the text a second time.
  EXPECT_EQ(made, 1);
}

TEST(FdLogWriter, LineFormat) {
  struct Case {
    hvu::LogMessage message;
    const char* line;
  };
  const Case cases[] = {
      {hvu::LogMessage(3500000000ull, 50, 0, "log", "Restoring default config"), "3.500 [N] log: Restoring default config\n"},
      {hvu::LogMessage(1000012000000ull, 40, 17, "svcmgr", "text\n"), "1000.012 [I|17] svcmgr: text\n"},
      {hvu::LogMessage(0, 30, 0, "x", "t", {"a", "b"}), "0.000 [?] x: t MD[[a]] MD[[b]]\n"},
  };
  // The time is nanoseconds shown as seconds with three decimals: 3500000000 gives 3.500. A tag
  // appears after the level letter unless it is 0, a text that ends in a line break gets no second
  // one, and metadata follows the text.
  for (const Case& c : cases) EXPECT_EQ(hvu::FdLogWriter::formatLine(c.message), c.line);
}

TEST(Singleton, OneInstanceAcrossThreads) {
  struct Counted {
    // A function-local static, because a class defined inside a function can't have static data
    // members.
    static std::atomic<int>& made() { static std::atomic<int> n{0}; return n; }
    static std::shared_ptr<Counted> create() {
      ++made();
      return std::make_shared<Counted>();
    }
  };
  using S = hvu::Singleton<Counted, Counted, hvu::PthreadMutexGuardPolicy<Counted>>;
  // Asking for an existing instance must not create one, or the count below would no longer say
  // anything about the race.
  EXPECT_EQ(S::existingInstance(), nullptr);
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each writes to its own slot and the vector does not
  // move.
  std::vector<std::shared_ptr<Counted>> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = S::instance(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Counted::made(), 1);
  for (auto& s : seen) EXPECT_EQ(s, seen[0]);
}

// Lines from several threads, many batches' worth: every line reaches the file once, and each
// thread's lines in the order it logged them (callers that find the batch full write it).
TEST(FdLogWriter, AFloodPastTheBatchLosesAndReordersNoLine) {
  wdtest::TempRoot root;
  const std::string logFile = root("/flood.log");
  constexpr int kThreads = 6, kEach = 4000;
  auto writer = hvu::FdLogWriter::createForFile(logFile);
  ASSERT_TRUE(writer);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "t" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) writer->write(hvu::LogMessage(0, 40, 0, name, "line " + std::to_string(i) + std::string(40, '.')));
    });
  }
  for (auto& th : threads) th.join();
  // After the threads have ended, the last batch may be partly filled and still in memory.
  writer->flush();
  // Guards the test itself: 24000 lines of at least 50 bytes, 1200000 in all, must exceed ten
  // batches, or the path for a full batch might not be taken.
  ASSERT_GT(static_cast<size_t>(kThreads * kEach * 50), 10 * hvu::FdLogWriter::kBatchBytes);
  std::ifstream in(logFile);
  // The number expected next from each thread. A lost, repeated or swapped line breaks the
  // sequence at once.
  std::vector<int> next(kThreads, 0);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    int t = -1, i = -1;
    // A line torn or mixed with another does not yield both numbers, and the test stops there and
    // shows it.
    ASSERT_EQ(std::sscanf(line.c_str(), "0.000 [I] t%d: line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
  // Catches lines missing at the end of a thread's sequence, which the order check can't see.
  EXPECT_EQ(lines, kThreads * kEach);
}

// What is logged goes out without a flush too, a little later, from the writer's own thread.
TEST(FdLogWriter, BatchedLinesReachTheFileWithoutAFlush) {
  wdtest::TempRoot root;
  const std::string logFile = root("/later.log");
  auto writer = hvu::FdLogWriter::createForFile(logFile);
  writer->write(hvu::LogMessage(3500000000ull, 50, 0, "log", "first"));
  writer->write(hvu::LogMessage(3500000000ull, 50, 0, "log", "second"));
  std::string text;
  // Polls for up to about 10 seconds. The first line has 21 bytes and both have 43, so 40 bytes
  // are reached just when the second is there too.
  for (int i = 0; i < 2000 && text.size() < 40; ++i) {
    std::ifstream in(logFile);
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    if (text.size() < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(text, "3.500 [N] log: first\n3.500 [N] log: second\n");
}

// On a thread that serves rounds, the round's lines wait for its end and then go out together,
// in order; a flush (the fatal paths) writes them at once.
TEST(FdLogWriter, LinesLoggedInARoundAreWrittenWhenItEnds) {
  wdtest::TempRoot root;
  const std::string logFile = root("/round.log");
  auto writer = hvu::FdLogWriter::createForFile(logFile);
  ASSERT_TRUE(writer);
  // Opens the file anew for each look, so it sees what has been written and not what the writer
  // still holds.
  auto contents = [&] {
    std::ifstream in(logFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  {
    // The round lasts as long as this object, and its destructor writes the held lines.
    dispatch::Round round;
    writer->write(hvu::LogMessage(3500000000ull, 50, 0, "log", "first"));
    writer->write(hvu::LogMessage(3500000000ull, 50, 0, "log", "second"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // no other thread writes them
    EXPECT_EQ(contents(), "");
  }
  EXPECT_EQ(contents(), "3.500 [N] log: first\n3.500 [N] log: second\n");
  {
    dispatch::Round round;
    writer->write(hvu::LogMessage(3500000000ull, 50, 0, "log", "third"));
    // The flush goes out while the round is still open, and the file is read before it ends.
    writer->flush();
    EXPECT_EQ(contents(), "3.500 [N] log: first\n3.500 [N] log: second\n3.500 [N] log: third\n");
    // Logged after the flush, this line waits for the end of the round again, so a flush does not
    // switch the holding off.
    writer->write(hvu::LogMessage(3500000000ull, 50, 0, "log", "fourth"));
  }
  EXPECT_EQ(contents(), "3.500 [N] log: first\n3.500 [N] log: second\n3.500 [N] log: third\n3.500 [N] log: fourth\n");
}

// On a thread that lets work outlive its rounds (the I/O loop), a round's lines wait for a later
// round or the thread's next due time, in order; a process that exits with lines held writes them.
TEST(FdLogWriter, LinesHeldPastTheirRoundGoOutLaterInOrderAndAtExit) {
  wdtest::TempRoot root;
  const std::string logFile = root("/linger.log");
  auto contents = [&] {
    std::ifstream in(logFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  auto writer = hvu::FdLogWriter::createForFile(logFile);
  ASSERT_TRUE(writer);
  // On a thread of its own, because the permission to linger is given to the thread that asks for
  // it and would otherwise stay with the test's main thread.
  std::thread([&] {
    dispatch::allowLingeringOnThisThread();
    // With nothing held there is no due time, which is expressed as the latest possible one.
    EXPECT_EQ(dispatch::lingeringWorkDue(), std::chrono::steady_clock::time_point::max());
    // Read before the first line is logged, so it is a lower bound for the moment from which the
    // due time counts.
    const auto start = std::chrono::steady_clock::now();
    for (const char* text : {"first", "second"}) {
      dispatch::Round round;
      writer->write(hvu::LogMessage(3500000000ull, 50, 0, "log", text));
    }
    // Both rounds ended well within the age at which held lines go out (unless this machine
    // stalled that long, which says nothing of the writer).
    if (std::chrono::steady_clock::now() - start < dispatch::kLingerAge) {
      EXPECT_EQ(contents(), "");
      const auto due = dispatch::lingeringWorkDue();  // the limit after the first line
      // The exact moment of the first line is not known, so the due time is checked between the
      // limit counted from the start and the limit counted from now.
      EXPECT_GE(due, start + dispatch::kLingerLimit);
      EXPECT_LE(due, std::chrono::steady_clock::now() + dispatch::kLingerLimit);
    }
    dispatch::runLingeringWork();  // what the loop does once its wait reaches the due time
    EXPECT_EQ(contents(), "3.500 [N] log: first\n3.500 [N] log: second\n");
    // Writing the lines also clears the due time, so a loop that waits for it would not wake up
    // for nothing.
    EXPECT_EQ(dispatch::lingeringWorkDue(), std::chrono::steady_clock::time_point::max());
  }).join();

  // The child runs this test alone from the start (no threads of other tests): it takes the
  // parent's file from the environment it inherits.
  const char* given = std::getenv("WD_TEST_EXIT_LOG");
  // The parent finds no variable and uses its own directory; the child finds the path there.
  // Without it the child would write under its own new root, where the parent does not look.
  const std::string exitFile = given ? given : root("/exit.log");
  ::setenv("WD_TEST_EXIT_LOG", exitFile.c_str(), 1);
  // This style starts the test program again for the child instead of just forking, which is why
  // the path has to travel through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto w = hvu::FdLogWriter::createForFile(exitFile);
        dispatch::Semaphore held;
        std::thread([&] {
          dispatch::allowLingeringOnThisThread();
          {
            // The round ends before the signal below, but the thread allows lingering, so the line
            // is still held when the main thread exits.
            dispatch::Round round;
            w->write(hvu::LogMessage(3500000000ull, 50, 0, "log", "held"));
          }
          // Sent after the round is over, so the exit can't overtake the line.
          held.signal();
          // Still running at the exit, as the I/O loop; a plain wait (a dispatch one would write).
          std::mutex m;
          std::condition_variable never;
          std::unique_lock<std::mutex> lock(m);
          never.wait(lock, [] { return false; });
        }).detach();
        held.wait(dispatch::Time::forever());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("WD_TEST_EXIT_LOG");
  std::ifstream in(exitFile);
  std::stringstream text;
  text << in.rdbuf();
  // The thread that logged the line was still blocked, so the exit itself must have written it.
  EXPECT_EQ(text.str(), "3.500 [N] log: held\n");
}

TEST(TerminationHandler, LogsTheReasonFlushesAndAborts) {
  wdtest::TempRoot root;
  const std::string logFile = root("/term.log");
  // An exception that leaves a thread's function ends in std::terminate, which calls the installed
  // handler. The process must then still die by SIGABRT, so the handler logs but does not swallow
  // the failure.
  EXPECT_EXIT(
      {
        auto server = hvu::LogServer::create("ziv");
        server->addWriter(hvu::FdLogWriter::createForFile(logFile));
        hvu::install_termination_handler(server);
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::ifstream in(logFile);
  std::stringstream text;
  text << in.rdbuf();
  // Searched for and not compared whole, because the line starts with a time that differs from run
  // to run. The writer batches its lines, so finding this one shows that it was flushed before the
  // abort.
  EXPECT_NE(text.str().find("[F] log: Terminating: uncaught exception: boom"), std::string::npos) << text.str();
}
