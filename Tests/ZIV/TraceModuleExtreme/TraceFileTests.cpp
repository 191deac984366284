#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Support/Files.h"
#include "Tests/ZIV/TraceModuleExtreme/TraceTestSupport.h"
#include "ZIV/TraceModuleExtreme/OstrelTraceFile.h"
#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"
#include "ZIV/TraceModuleExtreme/TraceTime.h"

namespace {

using tracetest::waitUntil;
using wdtest::readFile;

class TraceFiles : public tracetest::TraceTest {
 protected:
  TraceFiles() { std::filesystem::create_directories(fRoot("/trace")); }
};

// ---------------------------------------------------------------------------------------------
// OstrelTraceFile

TEST_F(TraceFiles, WritesFillTheRingByItsMode) {
  struct Step {
    std::string bytes;
    uint32_t taken;
  };
  struct Case {
    const char* name;
    uint32_t mode;
    std::vector<Step> steps;
    uint32_t held, dropped;
    std::string onDisk;
  };
  const Case cases[] = {
      {"truncating: the first write fills it, the next takes nothing", 2, {{"0123456789", 8}, {"AB", 0}}, 8, 0,
       "01234567"},
      {"overwriting: the oldest bytes give way", 1, {{"ABCDEF", 6}, {"GHIJ", 4}}, 8, 2, "CDEFGHIJ"},
      {"overwriting: wraps more than once", 3, {{"ABCDEF", 6}, {"GHIJ", 4}, {"KLMNOPQ", 7}}, 8, 9, "JKLMNOPQ"},
      {"overwriting: one write longer than the ring keeps its end", 1, {{"ab", 2}, {"0123456789", 10}}, 8, 4,
       "23456789"},
      {"truncating: exactly full, then nothing", 0, {{"ABCD", 4}, {"EFGH", 4}, {"I", 0}}, 8, 0, "ABCDEFGH"},
      {"nothing written: an empty file", 0, {}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/trace/" + std::to_string(&c - cases) + ".txt";
    OstrelTraceFile file(path, 8, c.mode);
    uint32_t total = 0;
    for (const Step& s : c.steps) {
      EXPECT_EQ(file.write(s.bytes.data(), static_cast<uint32_t>(s.bytes.size())), s.taken);
      total += s.taken;
    }
    EXPECT_EQ(file.getSize(), c.held);
    EXPECT_EQ(file.getDropped(), c.dropped);
    EXPECT_EQ(file.getTotal(), total);
    EXPECT_EQ(file.getFreeSpace(), 8 - c.held);
    EXPECT_EQ(file.getCapacity(), 8u);
    ASSERT_TRUE(file.writeToDisk());
    EXPECT_EQ(file.getState(), ZIVTraceFile::kStateInDisk);
    EXPECT_EQ(readFile(fRoot(path)), c.onDisk);
  }
}

TEST_F(TraceFiles, AFileInAMissingFolderKeepsItsDataUntilTheFolderExists) {
  OstrelTraceFile file("/trace/later/a.txt", 16, 2);
  ASSERT_EQ(file.write("hello", 5), 5u);
  EXPECT_FALSE(file.writeToDisk());
  EXPECT_EQ(texts(), std::vector<std::string>{"Opening /trace/later/a.txt failed, errno = No such file or directory\n"});
  EXPECT_EQ(file.getState(), ZIVTraceFile::kStateInMemory);
  EXPECT_EQ(file.getSize(), 5u);
  ASSERT_EQ(file.write(" you", 4), 4u);  // still in memory: writes go on

  std::filesystem::create_directories(fRoot("/trace/later"));
  ASSERT_TRUE(file.writeToDisk());
  EXPECT_EQ(readFile(fRoot("/trace/later/a.txt")), "hello you");
  struct stat st {};
  ASSERT_EQ(::stat(fRoot("/trace/later/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(TraceFiles, BrokenInvariantsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OstrelTraceFile("/trace/x", 6, 0), "Assertion failure: \\( \\( fCapacity & \\( fCapacity - 1 \\) \\) == 0 \\)");
  EXPECT_DEATH(OstrelTraceFile("/trace/x", 0, 0), "Assertion failure: \\( fCapacity != 0 \\)");
  EXPECT_DEATH(
      {
        OstrelTraceFile file("/trace/x", 8, 0);
        file.writeToDisk();
        file.write("a", 1);
      },
      "Assertion failure: \\( getState\\(\\) == kStateInMemory \\)");
  EXPECT_DEATH(
      {
        OstrelTraceFile file("/trace/x", 8, 0);
        file.writeToDisk();
        file.writeToDisk();
      },
      "Assertion failure: \\( getState\\(\\) != kStateInDisk \\)");
}

// ---------------------------------------------------------------------------------------------
// TraceTime

TEST(TraceTimeRecord, StampSnapshotNameAndPath) {
  struct tm t {};
  t.tm_year = 2016 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 1;
  TraceTime time;
  EXPECT_FALSE(time.isValid());
  time.set(t);
  EXPECT_TRUE(time.isValid());
  EXPECT_EQ(time.getStamp(), "2016-01-01-00-00-00");
  EXPECT_EQ(time.getSnapshotName(), "log-bb-2016-01-01-00-00-00");
  time.setPath("/var/wireless/Library/Logs/Baseband/");
  EXPECT_EQ(time.getPath(), "/var/wireless/Library/Logs/Baseband/log-bb-2016-01-01-00-00-00");
}

TEST(TraceTimeRecord, ParsingTakesExactlySixNumbers) {
  struct Case {
    const char* text;
    bool parsed;
    const char* stamp;  // afterwards
  };
  const Case cases[] = {
      {"2019-12-31-23-59-58", true, "2019-12-31-23-59-58"},
      {"2019-12-31-23-59", false, "2016-01-01-00-00-00"},  // five numbers: unchanged
      {"", false, "2016-01-01-00-00-00"},
      {"log-bb-2019-12-31-23-59-58", false, "2016-01-01-00-00-00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TraceTime time;
    ASSERT_TRUE(time.parse("2016-01-01-00-00-00", kTraceTimeStampFormat));
    EXPECT_EQ(time.parse(c.text, kTraceTimeStampFormat), c.parsed);
    EXPECT_EQ(time.getStamp(), c.stamp);
  }
  TraceTime never;
  EXPECT_FALSE(never.parse("1-2-3-4-5", kTraceTimeStampFormat));
  EXPECT_FALSE(never.isValid());
}

TEST(TraceTimeRecord, NowIsTheLocalWallClock) {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  TraceTime time;
  time.setToNow();
  EXPECT_TRUE(time.isValid());
  EXPECT_EQ(time.fYear, local.tm_year + 1900);
  EXPECT_EQ(time.getStamp().size(), 19u);
}

// ---------------------------------------------------------------------------------------------
// TraceFileWriter

// A trace file whose write waits until the test opens its gate, and says when it was written.
class GatedFile : public ZIVTraceFile {
 public:
  explicit GatedFile(bool open = false) : fOpen(open) {}
  uint32_t write(const void*, uint32_t) override { return 0; }
  bool writeToDisk() override {
    std::unique_lock<std::mutex> lock(fLock);
    fStarted = true;
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return fOpen; });
    fWritten = true;
    setState(kStateInDisk);
    return true;
  }
  uint32_t getSize() const override { return 0; }
  uint32_t getCapacity() const override { return 0; }
  uint32_t getFreeSpace() const override { return 0; }

  void open() {
    std::lock_guard<std::mutex> lock(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  void waitUntilStarted() {
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait(lock, [&] { return fStarted; });
  }
  bool written() {
    std::lock_guard<std::mutex> lock(fLock);
    return fWritten;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen;
  bool fStarted = false;
  bool fWritten = false;
};

// Threads of this process named "TraceFileWriter".
int writerThreads() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string comm = readFile(std::string("/proc/self/task/") + e->d_name + "/comm");
    if (comm == "TraceFileWriter\n") ++count;
  }
  ::closedir(dir);
  return count;
}

std::string contentOf(int thread, int file) {
  return "thread " + std::to_string(thread) + " file " + std::to_string(file) + "\n";
}

TEST_F(TraceFiles, FilesFromManyThreadsAllReachTheDisk) {
  TraceFileWriter writer;
  constexpr int kThreads = 4;
  constexpr int kFiles = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&writer, t] {
      for (int f = 0; f < kFiles; ++f) {
        auto* file = new OstrelTraceFile("/trace/" + std::to_string(t) + "-" + std::to_string(f), 64, 2);
        std::string text = contentOf(t, f);
        file->write(text.data(), static_cast<uint32_t>(text.size()));
        writer.enqueue(true, file);
      }
    });
  }
  for (auto& th : threads) th.join();
  writer.waitUntilEmpty();
  for (int t = 0; t < kThreads; ++t) {
    for (int f = 0; f < kFiles; ++f) {
      EXPECT_EQ(readFile(fRoot("/trace/" + std::to_string(t) + "-" + std::to_string(f))), contentOf(t, f));
    }
  }
}

TEST_F(TraceFiles, AFileThatCannotBeWrittenIsStillDeleted) {
  TraceFileWriter writer;
  auto* lost = new OstrelTraceFile("/no/such/folder/a.txt", 64, 2);
  lost->write("x", 1);
  writer.enqueue(true, lost);  // a leak here fails the sanitizer run
  OstrelTraceFile kept("/trace/kept.txt", 64, 2);
  kept.write("kept", 4);
  writer.enqueue(false, &kept);
  writer.waitUntilEmpty();
  EXPECT_EQ(kept.getState(), ZIVTraceFile::kStateInDisk);
  EXPECT_EQ(readFile(fRoot("/trace/kept.txt")), "kept");
  EXPECT_EQ(linesWith("Opening /no/such/folder/a.txt failed").size(), 1u);
}

TEST_F(TraceFiles, TheWriterThreadLivesOnlyWhileFilesWait) {
  TraceFileWriter writer;
  EXPECT_EQ(writerThreads(), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first enqueue" : "enqueue after the queue drained");
    GatedFile first;
    GatedFile last;
    writer.enqueue(false, &first);
    writer.enqueue(false, &last);
    first.waitUntilStarted();
    EXPECT_EQ(writerThreads(), 1);

    std::atomic<bool> returned{false};
    std::atomic<bool> lastWrittenAtReturn{false};
    std::thread waiter([&] {
      writer.waitUntilEmpty();
      lastWrittenAtReturn = last.written();
      returned = true;
    });
    first.open();
    last.waitUntilStarted();
    EXPECT_FALSE(returned.load());  // the last file is still being written
    last.open();
    waiter.join();
    EXPECT_TRUE(lastWrittenAtReturn.load());
    EXPECT_TRUE(waitUntil([] { return writerThreads() == 0; }));
  }
}

TEST_F(TraceFiles, DestroyingAWriterWaitsForItsFiles) {
  constexpr int kFiles = 20;
  {
    TraceFileWriter writer;
    for (int f = 0; f < kFiles; ++f) {
      auto* file = new OstrelTraceFile("/trace/d" + std::to_string(f), 65536, 2);
      std::string text(60000, static_cast<char>('a' + f));
      file->write(text.data(), static_cast<uint32_t>(text.size()));
      writer.enqueue(true, file);
    }
  }
  for (int f = 0; f < kFiles; ++f) {
    EXPECT_EQ(readFile(fRoot("/trace/d" + std::to_string(f))), std::string(60000, static_cast<char>('a' + f)));
  }
}

}  // namespace
