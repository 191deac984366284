/*
 * Drives a ZIV log with a hand-set clock, an in-memory property store and a global log file under
 * a temporary root, and checks the exact bytes it produces. Lines go in directly, through the
 * module calls or through a log server, and come out through a dump, the global file, a console or
 * a trace. Many tests note the used byte count before a write and compare just the text the dump
 * holds after that offset. The fixture builds no log by itself, so a test calls make() before the
 * helpers that use the log.
 */
#include "ZIV/Source/Common/ZIVLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogMessage.h"
#include "Platform/libhvutil/Logger.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Common/ZIVLog/ZIVLogTestSupport.h"
#include "ZIV/Source/Common/GlobalLogFile.h"
#include "ZIV/Source/Common/OstrelDebugConsole.h"
#include "Source/Events/LoggingEvents.h"
#include "ZIV/Source/Common/ZIVLogWriter.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

namespace {

using wdtest::CaptureWriter;

// A start time whose millisecond count does not fit 32 bits, as on a real clock.
constexpr uint64_t kStartNs = 1700000000123000000ull;
// Nanoseconds in a millisecond. Clock values and message stamps are in nanoseconds, while the log
// prints seconds with three decimals, so kStartNs + 3500 * kMs shows as 3.500.
constexpr uint64_t kMs = 1000000ull;

// Returns pos unchanged when there is no digit there, which is how the caller detects an empty
// number.
size_t skipDigits(const std::string& s, size_t pos) {
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  return pos;
}

// "<elapsed> misc: Time of day: <s>.<6 digits> (tz=<offset>)\n"
bool isTimeOfDayLine(const std::string& s, const std::string& elapsed = "0.000") {
  const std::string head = elapsed + " misc: Time of day: ";
  if (s.compare(0, head.size(), head) != 0) return false;
  size_t p = skipDigits(s, head.size());
  if (p == head.size() || p >= s.size() || s[p] != '.') return false;
  size_t q = skipDigits(s, p + 1);
  // q - p - 1 is the number of digits after the point, p being the position of the point itself.
  if (q - p - 1 != 6 || s.compare(q, 5, " (tz=") != 0) return false;
  q += 5;
  if (q < s.size() && s[q] == '-') ++q;
  size_t r = skipDigits(s, q);
  // At least one offset digit is needed, and nothing may follow the line's own line feed. A whole
  // history that passes this check therefore holds the time-of-day line and no other text.
  return r > q && s.substr(r) == ")\n";
}

// The members are declared so that the log is destroyed before the global file, the store and the
// clock value it points to, and the temporary root goes last.
class ZIVLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MemoryStore only points at pairs, so a test can look at or change the persisted text
    // directly in that map.
    store = std::make_unique<ZIVPersistentProperties>(std::make_unique<wdtest::MemoryStore>(&pairs));
    globalFile = std::make_unique<GlobalLogFile>(
        GlobalLogFile::Settings{"/var/wireless/Library/Logs/", nullptr});
  }
  void TearDown() override {
    // The log goes first because it was given a plain pointer to the global file. The empty block
    // then waits for work already on the file's queue.
    log.reset();
    globalFile->getQueue()->sync([] {});  // the clean-up runs before the root goes
  }

  // May be called again within a test. The new log is built before the old one is destroyed, so
  // for a moment both refer to the same global file.
  ZIVLog& make(bool readPersisted = false) {
    ZIVLog::Settings s;
    // The log reads its time from now, which stays at kStartNs until a test moves it. Lines
    // stamped by the clock therefore start with 0.000 by default.
    s.clock = [this] { return now.load(); };
    s.globalLog = globalFile.get();
    s.store = store.get();
    s.readPersistedSwitch = readPersisted;
    log = std::make_unique<ZIVLog>(std::move(s));
    return *log;
  }

  // Dumping does not empty the ring, so a test can call this repeatedly and use earlier byte
  // counts as offsets into the result.
  std::string history() {
    CaptureWriter w;
    log->flushTo(w);
    return w.text;
  }

  // The stamp is passed in and does not depend on now. With the defaults, level 40 and text "a"
  // give "0.000 [I] t: a" and a line feed.
  void message(uint64_t atNs, uint32_t level, const std::string& text,
               const std::vector<std::string>& metadata = {}, const std::string& tag = "",
               const std::string& name = "t") {
    log->writeMessage(atNs, level, tag, name, text, metadata);
  }

  std::string globalFileText() {
    return wdtest::readFile(root("/var/wireless/Library/Logs/" + globalFile->getFileName()));
  }

  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  std::atomic<uint64_t> now{kStartNs};
  std::map<std::string, std::string> pairs;
  std::unique_ptr<ZIVPersistentProperties> store;
  std::unique_ptr<GlobalLogFile> globalFile;
  std::unique_ptr<ZIVLog> log;
};

// Removes the leading time-of-day line of a history.
std::string afterTimeOfDay(const std::string& text) {
  // Text without a line feed gives an empty string, so a missing time-of-day line makes the
  // comparison fail instead of passing by accident.
  size_t lf = text.find('\n');
  return lf == std::string::npos ? std::string() : text.substr(lf + 1);
}

// The clock is never moved here, so 3.500 can come only from the message's own time less the log's
// start.
TEST_F(ZIVLogTest, MessageThroughTheLogServerIsStampedFromTheLogsOwnStart) {
  make().setEnabled(true);
  hvu::LogServerPtr server = hvu::LogServer::create("ziv");
  server->addWriter(ZIVLogWriter::create(log.get()));
  server->write(std::make_shared<const hvu::LogMessage>(kStartNs + 3500 * kMs, 50, 0, "log",
                                                        "Restoring default config"));
  EXPECT_EQ(afterTimeOfDay(history()), "3.500 [N] log: Restoring default config\n");
}

TEST_F(ZIVLogTest, LineFormats) {
  struct Case {
    const char* what;
    uint64_t atMs;
    uint32_t level;
    std::string tag;
    std::string text;
    std::vector<std::string> metadata;
    std::string line;
  };
  // The cases pin the rules of a message line: one trailing line feed is taken off, the metadata
  // is appended, and one line feed closes the line. "c" with two line feeds thus keeps one and
  // gains one. Seconds are not split into minutes, as 61999 ms prints as 61.999, and a level
  // without a letter prints as a question mark.
  const std::vector<Case> cases = {
      {"plain", 0, 40, "", "a", {}, "0.000 [I] t: a\n"},
      {"one line feed kept", 1, 20, "", "b\n", {}, "0.001 [D] t: b\n"},
      {"only the last line feed dropped", 2, 10, "", "c\n\n", {}, "0.002 [T] t: c\n\n"},
      {"metadata", 61999, 70, "", "d", {"a", "b"}, "61.999 [W] t: d MD[[a]] MD[[b]]\n"},
      {"metadata after the line feed is dropped", 5, 80, "", "e\n", {"x"}, "0.005 [E] t: e MD[[x]]\n"},
      {"tag", 1000, 100, "17", "f", {}, "1.000 [F|17] t: f\n"},
      {"unknown level", 3, 30, "", "g", {}, "0.003 [?] t: g\n"},
      {"level 50", 4, 50, "", "h", {}, "0.004 [N] t: h\n"},
  };
  make().setEnabled(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t before = log->getUsedBytes();
    message(kStartNs + c.atMs * kMs, c.level, c.text, c.metadata, c.tag);
    std::string all = history();
    // Holds while the ring has not wrapped and is what makes the earlier byte count a valid offset
    // into the dump.
    ASSERT_EQ(all.size(), static_cast<size_t>(log->getUsedBytes()));
    EXPECT_EQ(all.substr(static_cast<size_t>(before)), c.line);
  }
}

TEST_F(ZIVLogTest, ElapsedTimeIsUnsigned32BitMilliseconds) {
  make().setEnabled(true);
  int32_t before = log->getUsedBytes();
  // The difference of -1 ms wraps to 4294967295 in 32 unsigned bits, printed as 4294967.295.
  message(kStartNs - kMs, 40, "early");  // one millisecond before the start
  EXPECT_EQ(history().substr(static_cast<size_t>(before)), "4294967.295 [I] t: early\n");
}

// With both switches off there is no ring at all, so these lines are dropped and not kept for
// later.
TEST_F(ZIVLogTest, NothingReachesTheRingWhileBothSwitchesAreOff) {
  make();
  message(kStartNs, 40, "lost");
  log->logNamed("x", "lost too\n");
  EXPECT_FALSE(log->hasBuffer());
  EXPECT_EQ(history(), "");

  // The fresh ring opens with a time-of-day line stamped by the clock at the moment of switching
  // on, here 2.500. The match covers the whole history, so it also shows that neither lost line
  // came back.
  now += 2500 * kMs;
  log->setEnabled(true);
  std::string h = history();
  EXPECT_TRUE(isTimeOfDayLine(h, "2.500")) << h;
}

TEST_F(ZIVLogTest, SwitchingLoggingOnAgainStartsAFreshRing) {
  make().setEnabled(true);
  message(kStartNs, 40, "old");
  // With the other switch off as well, this releases the ring and the old line with it.
  log->setEnabled(false);
  EXPECT_FALSE(log->hasBuffer());
  log->setEnabled(true);
  EXPECT_TRUE(isTimeOfDayLine(history()));
}

// The ring lives as long as either switch is on; only turning off the last one releases it.
TEST_F(ZIVLogTest, TheSecondSwitchKeepsTheRing) {
  make().setEnabled(true);
  message(kStartNs, 40, "kept");
  log->setWriteGlobalLogs(ZIVLog::kSet, true, false);
  log->setEnabled(false);  // global logs still on
  EXPECT_NE(history().find("0.000 [I] t: kept\n"), std::string::npos);
}

// Module numbers are mapped to names, 19 being "misc", and an unknown number gives an empty name
// before the colon. These calls add no line feed of their own, so the piece after "no line feed"
// continues on the same line.
TEST_F(ZIVLogTest, ModuleLines) {
  make().setEnabled(true);
  now += 42 * kMs;
  int32_t before = log->getUsedBytes();
  log->logModule(19, "Init %d\n", 7);
  log->logNamed("abc", "no line feed");
  log->logModule(99, "unknown module\n");
  EXPECT_EQ(history().substr(static_cast<size_t>(before)),
            "0.042 misc: Init 7\n0.042 abc: no line feed0.042 : unknown module\n");
}

// Each line of the text gets its own prefix. A final line feed ends the last line without starting
// another, yet an empty text still gives one empty line. The text is not used as a format, so "%d"
// comes out as it is.
TEST_F(ZIVLogTest, MultiLineText) {
  struct Case {
    const char* text;
    const char* lines;
  };
  const Case cases[] = {
      {"a\nb", "0.000 trc: a\n0.000 trc: b\n"},
      {"a\n", "0.000 trc: a\n"},
      {"", "0.000 trc: \n"},
      {"\n\nc", "0.000 trc: \n0.000 trc: \n0.000 trc: c\n"},
      {"50%d\n", "0.000 trc: 50%d\n"},
  };
  make().setEnabled(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t before = log->getUsedBytes();
    log->logMultiLine(12, c.text);
    EXPECT_EQ(history().substr(static_cast<size_t>(before)), c.lines);
  }
}

TEST_F(ZIVLogTest, LongFormattedPieceIsCutAndMarked) {
  make().setEnabled(true);
  std::string big(70000, 'x');
  int32_t before = log->getUsedBytes();
  log->logNamed("n", "%s", big.c_str());
  std::string text = history().substr(static_cast<size_t>(before));
  ASSERT_EQ(text.substr(0, 9), "0.000 n: ");
  std::string piece = text.substr(9);
  // A formatted piece is held to 65472 bytes including the 17-byte marker, which leaves 65472 - 17
  // = 65455 bytes of the original text. The prefix is not counted in this.
  EXPECT_EQ(piece.size(), 65472u);
  EXPECT_EQ(piece.substr(piece.size() - 17), " ... (truncated)\n");
  EXPECT_EQ(piece.find_first_not_of('x'), piece.size() - 17);
}

// Message text takes another path than formatted text: nothing is marked, and what stays is the
// tail of 70000 - 65536 = 4464 bytes. The text is made of running numbers, so the comparison shows
// which part was kept.
TEST_F(ZIVLogTest, LongMessageTextKeepsItsLastBytes) {
  make().setEnabled(true);
  std::string big;
  for (int i = 0; big.size() < 70000; ++i) big += std::to_string(i) + ",";
  big.resize(70000);
  int32_t before = log->getUsedBytes();
  message(kStartNs, 40, big);
  std::string text = history().substr(static_cast<size_t>(before));
  const std::string prefix = "0.000 [I] t: ";
  // The extra byte is the line feed that closes the line.
  ASSERT_EQ(text.size(), prefix.size() + 4464 + 1);
  EXPECT_EQ(text, prefix + big.substr(70000 - 4464) + "\n");
}

TEST_F(ZIVLogTest, PieceEndingExactlyAtTheEndOfTheRingIsWholeAndTheNextStartsAtZero) {
  make().setEnabled(true);
  message(kStartNs, 40, std::string(200, 'a'));  // so that the piece fits 65472 bytes
  const int32_t used = log->getUsedBytes();
  const std::string prefix = "0.000 n: ";
  // Sized so that the prefix and the text together take exactly the bytes left in the ring.
  std::string fill(static_cast<size_t>(ZIVLog::kBufferSize - used) - prefix.size(), 'f');
  log->logNamed("n", "%s", fill.c_str());
  // The position rests at the end instead of returning to 0. It is the next write that starts
  // again from the beginning.
  EXPECT_EQ(log->getWritePosition(), ZIVLog::kBufferSize);
  std::string whole = history();
  ASSERT_EQ(whole.size(), 65536u);  // the ring's full length: the piece was stored whole
  EXPECT_EQ(whole.substr(whole.size() - fill.size() - prefix.size()), prefix + fill);

  log->logNamed("m", "next\n");
  EXPECT_EQ(log->getWritePosition(), 14);  // "0.000 m: next\n" from offset 0
  std::string after = history();
  // Formatted text leaves its terminator at the write position, which the dump skips.
  ASSERT_EQ(after.size(), 65535u);
  EXPECT_EQ(after.substr(after.size() - 14), "0.000 m: next\n");
}

// The 5000 lines come to 113890 bytes, so the ring wraps and the time-of-day line is overwritten.
TEST_F(ZIVLogTest, FullRingDumpsItsNewest64KbOldestFirst) {
  make().setEnabled(true);
  std::vector<std::string> lines;
  for (int i = 0; i < 5000; ++i) {
    lines.push_back("0.000 [I] t: line " + std::to_string(i) + "\n");
    message(kStartNs, 40, "line " + std::to_string(i));
  }
  std::string all;
  for (const auto& l : lines) all += l;
  std::string h = history();
  ASSERT_EQ(h.size(), 65536u);  // message lines leave no terminator behind
  // The dump is cut by bytes and not by lines. The last lines are 23 bytes long, so 65536 bytes
  // hold 2849 of them plus the final 9 bytes of the one before, and the dump opens in the middle
  // of a line.
  EXPECT_EQ(h, all.substr(all.size() - 65536));

  log->logNamed("m", "module\n");  // formatted: leaves its terminator at the write position
  EXPECT_EQ(history().size(), 65535u);
}

// A toggle always changes the switch and so always fires. A set fires only when the value differs,
// which leaves three events out of the five calls.
TEST_F(ZIVLogTest, ToggleFiresTheEventEachTimeAndASetToTheSameValueFiresNothing) {
  std::vector<bool> fired;
  event::Connection c =
      event::global_logging_enabled.connect([&](bool on) { fired.push_back(on); });
  make();
  log->setWriteGlobalLogs(ZIVLog::kToggle, false, false);
  EXPECT_TRUE(log->getWriteGlobalLogs());
  log->setWriteGlobalLogs(ZIVLog::kToggle, true, false);  // the value is ignored
  EXPECT_FALSE(log->getWriteGlobalLogs());
  log->setWriteGlobalLogs(ZIVLog::kSet, false, false);
  log->setWriteGlobalLogs(ZIVLog::kSet, true, false);
  log->setWriteGlobalLogs(ZIVLog::kSet, true, false);
  // The event is global and outlives the test, while the observer refers to the local vector, so
  // it has to be disconnected before the test returns.
  c.disconnect();
  EXPECT_EQ(fired, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(pairs.empty());  // nothing persisted
}

// The new value must be stored before the event fires, and no lock that these two calls need may
// be held meanwhile. Otherwise the observer would see the old value or block.
TEST_F(ZIVLogTest, ObserversMayCallBackIntoTheLogWhileTheEventFires) {
  bool seen = false;
  event::Connection c = event::global_logging_enabled.connect([&](bool on) {
    seen = log->getWriteGlobalLogs() == on;
    log->logNamed("obs", "called back\n");
  });
  make().setWriteGlobalLogs(ZIVLog::kSet, true, false);
  c.disconnect();
  EXPECT_TRUE(seen);
  EXPECT_NE(history().find("obs: called back\n"), std::string::npos);
}

TEST_F(ZIVLogTest, PersistedSwitchIsStoredAndReadBackOnlyWhereTheBuildKeepsIt) {
  // The third argument asks for the value to be persisted, as hexadecimal text under the name
  // checked below.
  make().setWriteGlobalLogs(ZIVLog::kSet, true, true);
  EXPECT_EQ(pairs["ZIVLog::fWriteGlobalLogs"], "0x1");
  log->setWriteGlobalLogs(ZIVLog::kSet, false, true);
  EXPECT_EQ(pairs["ZIVLog::fWriteGlobalLogs"], "0x0");

  struct Case {
    const char* stored;
    bool readPersisted;
    bool on;
  };
  // A null stored value means the name is absent, which leaves the switch off. A stored 0x1 has no
  // effect when the log is told not to read it.
  const Case cases[] = {
      {"0x1", true, true}, {"0x1", false, false}, {"0x0", true, false}, {nullptr, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "absent") + (c.readPersisted ? " read" : ""));
    pairs.clear();
    if (c.stored) pairs["ZIVLog::fWriteGlobalLogs"] = c.stored;
    // The properties answer from a cache, so a change made straight in the map needs a new object
    // to be seen.
    store = std::make_unique<ZIVPersistentProperties>(std::make_unique<wdtest::MemoryStore>(&pairs));
    make(c.readPersisted);
    EXPECT_EQ(log->getWriteGlobalLogs(), c.on);
    EXPECT_EQ(log->hasBuffer(), c.on);
  }
  EXPECT_TRUE(globalFile->isOpen());  // opened at construction by the first case
}

TEST_F(ZIVLogTest, GlobalLogFileGetsTheHeaderThenEveryLine) {
  make().setWriteGlobalLogs(ZIVLog::kSet, true, false);
  // 32 MiB, that is 32 * 1024 * 1024 bytes.
  EXPECT_EQ(globalFile->getSizeLimit(), 33554432);
  message(kStartNs + 1500 * kMs, 40, "to the file");
  std::string text = globalFileText();

  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Ten header lines, two time-of-day lines and the message.
  ASSERT_EQ(lines.size(), 13u) << text;
  const char* const heads[] = {"System time: ",
                               "ZIV start time in System (sec): ",
                               "ZIV start time (msec): ",
                               "Version: Halvessa-3670",
                               "Build revision: 3670~1",
                               "Build reason: stock",
                               "OS-Version: ",
                               "Hardware-Model: ",
                               "Process-Info: pid=",
                               "boot-args: "};
  // rfind with position 0 can match only at the very start, so each line is tested for its
  // beginning while the machine-dependent rest is left open.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[i].rfind(heads[i], 0), 0u) << lines[i];
  EXPECT_EQ(lines[1], "ZIV start time in System (sec): " + std::to_string(log->getStartSeconds()));
  EXPECT_EQ(lines[2], "ZIV start time (msec): " + std::to_string(log->getStartMilliseconds()));
  EXPECT_EQ(lines[8].rfind("Process-Info: pid=" + std::to_string(::getpid()) + ", system uptime=", 0),
            0u);
  // The fresh ring's line and the one written on opening the file, then the message.
  EXPECT_TRUE(isTimeOfDayLine(lines[10] + "\n"));
  EXPECT_TRUE(isTimeOfDayLine(lines[11] + "\n"));
  EXPECT_EQ(lines[12], "1.500 [I] t: to the file");
}

// The first switch stays on, so the log still takes messages after the global switch goes off. The
// second message is missing from the file for that reason alone, not because logging stopped.
TEST_F(ZIVLogTest, SwitchingGlobalLogsOffLeavesTheFileButWritesNothingMore) {
  make().setEnabled(true);
  log->setWriteGlobalLogs(ZIVLog::kSet, true, false);
  message(kStartNs, 40, "while on");
  log->setWriteGlobalLogs(ZIVLog::kSet, false, false);
  message(kStartNs, 40, "while off");
  std::string text = globalFileText();
  EXPECT_NE(text.find("while on"), std::string::npos);
  EXPECT_EQ(text.find("while off"), std::string::npos);
  EXPECT_TRUE(globalFile->isOpen());
}

TEST_F(ZIVLogTest, SignalFlipsGlobalLogsOnlyWithARadioModule) {
  make();
  // Without a radio module the call leaves the switch alone; with one, each call flips it and
  // nothing is persisted.
  zivLogToggleOutputForSignal(*log, false);
  EXPECT_FALSE(log->getWriteGlobalLogs());
  zivLogToggleOutputForSignal(*log, true);
  EXPECT_TRUE(log->getWriteGlobalLogs());
  zivLogToggleOutputForSignal(*log, true);
  EXPECT_FALSE(log->getWriteGlobalLogs());
  EXPECT_TRUE(pairs.empty());
}

// Accepts at most fTakes bytes per write and reports its own destruction. The string and the flag
// belong to the test and must outlive the console.
class FakeConsole : public ZIVPolledIO {
 public:
  FakeConsole(std::string* out, bool* destroyed, size_t takes = SIZE_MAX)
      : fOut(out), fDestroyed(destroyed), fTakes(takes) {}
  ~FakeConsole() override { *fDestroyed = true; }
  int read(char*, size_t) override { return 0; }
  int write(const char* bytes, size_t length) override {
    size_t n = std::min(length, fTakes);
    fOut->append(bytes, n);
    return static_cast<int>(n);
  }

 private:
  std::string* fOut;
  bool* fDestroyed;
  size_t fTakes;
};

TEST_F(ZIVLogTest, ConsoleGetsEachNewPieceAndIsReplacedAndDestroyed) {
  std::string first, second;
  bool firstGone = false, secondGone = false;
  make().setEnabled(true);
  log->setConsole(std::make_unique<FakeConsole>(&first, &firstGone));
  EXPECT_TRUE(log->hasConsole());
  message(kStartNs, 40, "one");
  const std::string line = "0.000 [I] t: one\n";
  // Something must precede the message, and the subtraction in the next check relies on this too.
  // The extra text is the time-of-day line, written to the ring before the console was attached.
  ASSERT_GT(first.size(), line.size());
  EXPECT_TRUE(isTimeOfDayLine(first.substr(0, first.size() - line.size()))) << first;
  EXPECT_EQ(first.substr(first.size() - line.size()), line);

  // The log owns its console, so setting another destroys the first. The new one takes 3 bytes per
  // write and gets only what is logged from now on, not the lines the first already had.
  log->setConsole(std::make_unique<FakeConsole>(&second, &secondGone, 3));
  EXPECT_TRUE(firstGone);
  message(kStartNs, 40, "two");
  EXPECT_EQ(second, "0.0");  // a short write is not retried
  log->setConsole(nullptr);
  EXPECT_TRUE(secondGone);
  EXPECT_FALSE(log->hasConsole());
}

// A trace that keeps what it is given in memory and copies it into a dump.
class MemoryTrace : public ZIVLogTrace {
 public:
  explicit MemoryTrace(ZIVLog* log) : ZIVLogTrace(log) {}
  void appendFromZIVLog(const char* bytes, size_t length) override {
    // Batches arrive on whichever thread is logging, while the test reads the history from its
    // own.
    std::lock_guard<std::mutex> held(fLock);
    fHistory.append(bytes, length);
  }
  void copyHistoryTo(LogWriter& writer) override {
    // The text is copied first so that the lock is not held during the call into the writer.
    std::string copy = copyHistory();
    writer.writeRaw(copy.data(), copy.size());
  }
  std::string copyHistory() const {
    std::lock_guard<std::mutex> held(fLock);
    return fHistory;
  }

 private:
  mutable std::mutex fLock;
  std::string fHistory;
};

TEST_F(ZIVLogTest, TraceGetsTextInBatchesOfMoreThan4KbAndTheDumpComesFromIt) {
  make().setEnabled(true);
  MemoryTrace trace(log.get());
  // Text already in the ring counts as pending for a trace attached later, so the expected text
  // starts with this line.
  std::string all = history();  // the time-of-day line
  log->setTraceSink(&trace, true);
  int i = 0;
  // Each line is about 100 bytes, so some forty of them pass the limit. The message that takes the
  // total above 4096 hands over everything pending before it returns, and the trace then equals
  // the whole text.
  while (all.size() <= 4096) {
    EXPECT_EQ(trace.copyHistory(), "") << "streamed before 4096 bytes were pending";
    std::string text = "line " + std::to_string(i++) + std::string(80, '.');
    message(kStartNs, 40, text);
    all += "0.000 [I] t: " + text + "\n";
  }
  EXPECT_EQ(trace.copyHistory(), all);

  // Too short to fill another batch, so the trace does not have it until the dump asks for it.
  message(kStartNs, 40, "pending");
  all += "0.000 [I] t: pending\n";
  EXPECT_NE(trace.copyHistory(), all);
  CaptureWriter dump;
  log->flushTo(dump);  // streams what is pending, then copies the trace's history
  EXPECT_EQ(dump.text, all);

  log->setTraceSink(&trace, false);
  // These 100 lines of 114 bytes would fill two batches if the trace were still attached.
  for (int k = 0; k < 100; ++k) message(kStartNs, 40, std::string(100, 'z'));
  EXPECT_EQ(trace.copyHistory(), all);
}

// A trace whose first batch is held until the test lets it go.
class HeldTrace : public MemoryTrace {
 public:
  using MemoryTrace::MemoryTrace;
  // fEntered tells the test that a batch has arrived, and fReturned is set last, once the batch is
  // stored. fRelease stays true after the first batch, so later ones are not held.
  void appendFromZIVLog(const char* bytes, size_t length) override {
    fEntered = true;
    while (!fRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MemoryTrace::appendFromZIVLog(bytes, length);
    fReturned = true;
  }
  std::atomic<bool> fEntered{false}, fRelease{false}, fReturned{false};
};

// The caller may destroy the trace as soon as setTraceSink returns, so the switch must wait until
// a batch being delivered is finished.
TEST_F(ZIVLogTest, SwitchingTheTraceOffWaitsForABatchUnderWay) {
  make().setEnabled(true);
  auto trace = std::make_unique<HeldTrace>(log.get());
  log->setTraceSink(trace.get(), true);
  // 100 lines of 114 bytes exceed one batch, so this thread is sure to end up inside the held
  // trace.
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) message(kStartNs, 40, std::string(100, 'w'));
  });
  while (!trace->fEntered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> off{false};
  std::thread switcher([&] {
    log->setTraceSink(trace.get(), false);
    off = true;
  });
  // Gives a switch that does not wait enough time to return and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(off) << "switched off while the trace still held a batch";
  trace->fRelease = true;
  switcher.join();
  // join returns only after setTraceSink has, so the batch must be complete by now.
  EXPECT_TRUE(trace->fReturned);
  writer.join();
  trace.reset();  // nothing reaches it any more
  // Enough text for further batches, which would go to the destroyed trace if the log still kept
  // its pointer.
  for (int i = 0; i < 100; ++i) message(kStartNs, 40, std::string(100, 'x'));
}

TEST_F(ZIVLogTest, ManyThreadsNeverInterleaveAndEveryLineReachesTheGlobalLog) {
  make().setWriteGlobalLogs(ZIVLog::kSet, true, false);
  hvu::LogServerPtr server = hvu::LogServer::create("ziv");
  server->addWriter(ZIVLogWriter::create(log.get()));
  constexpr int kThreads = 8;
  constexpr int kLines = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      hvu::StaticLogger logger("w" + std::to_string(t), server);
      for (int k = 0; k < kLines; ++k) HVU_LOG(logger, 40, "line %d of thread %d ......", k, t);
    });
  }
  for (auto& th : threads) th.join();
  // Lines may still be on their way to the file, so they are pushed out before it is read.
  log->flush();

  std::string text = globalFileText();
  std::stringstream in(text);
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  for (std::string l; std::getline(in, l);) {
    unsigned sec = 0, ms = 0;
    int t = -1, k = -1, t2 = -1;
    if (std::sscanf(l.c_str(), "%u.%u [I] w%d: line %d of thread %d", &sec, &ms, &t, &k, &t2) != 5) {
      continue;  // the header and the time-of-day lines
    }
    char expected[128];
    // sscanf does not report whether the text after its last number matched, so the line is
    // rebuilt from the parsed values and compared in full. That catches a line with another one
    // attached to its end.
    std::snprintf(expected, sizeof expected, "%u.%03u [I] w%d: line %d of thread %d ......", sec, ms,
                  t, k, t2);
    ASSERT_EQ(l, expected) << "two lines ran into each other";
    ASSERT_TRUE(t >= 0 && t < kThreads && t2 == t) << l;
    // Lines of different threads may mix freely, but within one thread the numbers must run 0, 1,
    // 2 and so on. One counter per thread therefore detects lost, repeated and reordered lines.
    ASSERT_EQ(k, next[t]) << "lost or reordered: " << l;
    ++next[t];
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kLines);
  // The ring holds the newest 64 KB of the same text.
  std::string ring = history();
  // 12000 lines of at least 40 bytes make 480000 bytes or more, so the ring has wrapped several
  // times and is full.
  ASSERT_EQ(ring.size(), 65536u);
  EXPECT_EQ(text.substr(text.size() - ring.size()), ring);
}

TEST(ZIVLogWriter, FlushOfTheServerReachesTheGlobalLog) {
  wdtest::TempRoot root;
  // Declared after the root and before the server, so the server and its writer go first, then the
  // log, and the root last.
  wdtest::ZIVLogRig rig;
  rig.log->setWriteGlobalLogs(ZIVLog::kSet, true, false);
  hvu::LogServerPtr server = hvu::LogServer::create("ziv");
  auto writer = ZIVLogWriter::create(rig.log.get());
  EXPECT_EQ(writer->getQueue()->label(), "ZIVLogWriter");
  server->addWriter(writer);
  hvu::StaticLogger logger("log", server);
  HVU_LOG(logger, 50, "HvLogServer shut down");
  // The flush is asynchronous. Waiting on its result makes sure the line has passed through the
  // writer's queue and into the file before the file is read.
  EXPECT_TRUE(server->flush()->wait(std::chrono::seconds(20)));
  std::string text = wdtest::readFile(root("/var/wireless/Library/Logs/" + rig.file.getFileName()));
  EXPECT_NE(text.find("[N] log: HvLogServer shut down\n"), std::string::npos);
}

}  // namespace
