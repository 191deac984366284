/*
 * Checks, through real files in a temporary directory, a store that keeps name=value lines and
 * replaces its file by renaming a finished "<path>.tmp" over it. Most tests lay down exact bytes,
 * make one change, and compare the bytes again, because the order of lines and the treatment of
 * odd lines are part of the behaviour. Others plant a link, a folder or a FIFO at the store's name
 * or the temporary's and check that nothing outside is touched. The last test forks a writer,
 * kills it in the middle of its work and loads what is left. One test stands apart: it checks
 * which of two locations is chosen for the file.
 */
#include "ZIV/Source/PlatformSpecific/ZIVFlatFileNvpStore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using wdtest::readFile;
using wdtest::writeFile;

// Two different numbers for one path mean that the file was replaced, not rewritten in place. A
// path that cannot be examined gives 0.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class FlatFileStore : public ::testing::Test {
 protected:
  wdtest::TempRoot fRoot;
  // Members are built in this order, each from the one before it, and destroyed in reverse, so the
  // store goes before its directory.
  std::string fPath = fRoot.path() + "/zivdata";
  ZIVFlatFileNvpStore fStore{fPath};

  // The map starts empty, so the result holds just what this load read. After a failed load the
  // pairs read before the failure are still returned for checking.
  std::map<std::string, std::string> load(bool expect = true) {
    std::map<std::string, std::string> m;
    EXPECT_EQ(fStore.loadAll(m), expect);
    return m;
  }
};

TEST_F(FlatFileStore, MissingFileLoadsEmptyAndFirstSetWritesOneLine) {
  EXPECT_TRUE(load().empty());
  // An absent file is a successful load of nothing, and loading must not create it.
  EXPECT_FALSE(std::filesystem::exists(fPath));
  ASSERT_TRUE(fStore.set("BootTime", "0x5f"));
  EXPECT_EQ(readFile(fPath), "BootTime=0x5f\n");
  EXPECT_FALSE(std::filesystem::exists(fPath + ".tmp"));
}

// Loading (once, at start) removes the copy a writer killed before its rename left; a link or a
// folder at that name, and everything else, stays.
TEST_F(FlatFileStore, LoadingRemovesAStaleTemporaryCopyAndNothingElse) {
  writeFile(fPath, "a=1\n");
  writeFile(fPath + ".tmp", "a=1\nb=half");
  // Shares the temporary's name as a prefix, so a cleanup that matched loosely would delete it.
  writeFile(fPath + ".tmp2", "kept");
  EXPECT_EQ(load(), (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_FALSE(std::filesystem::exists(fPath + ".tmp"));
  EXPECT_EQ(readFile(fPath + ".tmp2"), "kept");
  EXPECT_EQ(readFile(fPath), "a=1\n");

  const std::string outside = fRoot.path() + "/outside";
  writeFile(outside, "outside");
  std::filesystem::create_symlink(outside, fPath + ".tmp");
  load();
  // is_symlink looks at the link itself; a check that followed it would report on the outside file
  // instead.
  EXPECT_TRUE(std::filesystem::is_symlink(fPath + ".tmp"));
  EXPECT_EQ(readFile(outside), "outside");
  std::filesystem::remove(fPath + ".tmp");
  std::filesystem::create_directory(fPath + ".tmp");
  load();
  EXPECT_TRUE(std::filesystem::is_directory(fPath + ".tmp"));
}

TEST_F(FlatFileStore, ChangedValueKeepsItsLineAndNewNameAppends) {
  writeFile(fPath, "a=1\nb=2\nc=3\n");
  // The value grows by one character, so everything after it moves; overwriting the bytes in place
  // would damage the line of c.
  ASSERT_TRUE(fStore.set("b", "20"));
  ASSERT_TRUE(fStore.set("d", "4"));
  EXPECT_EQ(readFile(fPath), "a=1\nb=20\nc=3\nd=4\n");
}

TEST_F(FlatFileStore, ValuesWithEqualsAndEmptyValuesRoundTrip) {
  // The first '=' ends the name: "k=a=b=c" splits into k and "a=b=c".
  ASSERT_TRUE(fStore.set("k", "a=b=c"));
  ASSERT_TRUE(fStore.set("empty", ""));
  EXPECT_EQ(readFile(fPath), "k=a=b=c\nempty=\n");
  auto m = load();
  EXPECT_EQ(m.at("k"), "a=b=c");
  EXPECT_EQ(m.at("empty"), "");
}

TEST_F(FlatFileStore, DuplicateNamesLoadTheLaterValueAndAreRewrittenOrRemovedTogether) {
  writeFile(fPath, "x=1\ny=2\nx=3\n");
  EXPECT_EQ(load().at("x"), "3");
  // Both lines of x take the new value, and remove drops both; a line left behind would bring an
  // old value back at the next load.
  ASSERT_TRUE(fStore.set("x", "9"));
  EXPECT_EQ(readFile(fPath), "x=9\ny=2\nx=9\n");
  ASSERT_TRUE(fStore.remove("x"));
  EXPECT_EQ(readFile(fPath), "y=2\n");
}

// A bad line stops the load (pairs before it stay loaded); the next rewrite drops only it.
TEST_F(FlatFileStore, MalformedLineStopsLoadAndIsDroppedByTheNextRewrite) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"blank line", "a=1\n\nb=2\n"},
      {"line without equals", "a=1\nnot a pair\nb=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(fPath, c.file);
    auto m = load(false);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}}));
    ASSERT_TRUE(fStore.set("c", "3"));
    // b=2 stood after the bad line and was not loaded, yet it survives: the rewrite works from the
    // lines in the file, not from the loaded pairs.
    EXPECT_EQ(readFile(fPath), "a=1\nb=2\nc=3\n");
  }
}

TEST_F(FlatFileStore, FinalLineWithoutLineFeedIsNotLoadedButKeptByTheNextRewrite) {
  writeFile(fPath, "a=1\nb=2");
  // Unlike a malformed line, an unfinished last line does not make the load fail. The rewrite
  // below then ends it with a line feed.
  EXPECT_EQ(load(), (std::map<std::string, std::string>{{"a", "1"}}));
  ASSERT_TRUE(fStore.set("a", "5"));
  EXPECT_EQ(readFile(fPath), "a=5\nb=2\n");
}

TEST_F(FlatFileStore, OverlongLineDoesNotStopLoadingAndIsCopiedThroughWhole) {
  // 5 + 700 = 705 characters, longer than set itself accepts, so such a line can only have been
  // written by something else.
  std::string longLine = "long=" + std::string(700, 'v');
  writeFile(fPath, "a=1\n" + longLine + "\nb=2\n");
  auto m = load();
  EXPECT_EQ(m.at("a"), "1");
  EXPECT_EQ(m.at("b"), "2");
  EXPECT_EQ(m.at("long").size(), 700u);
  ASSERT_TRUE(fStore.set("b", "3"));
  EXPECT_EQ(readFile(fPath), "a=1\n" + longLine + "\nb=3\n");
}

TEST_F(FlatFileStore, PairsTheLineFormatCannotHoldAreRefusedAndNothingIsWritten) {
  writeFile(fPath, "a=1\n");
  struct Case {
    const char* name;
    std::string key, value;
    // The length counts name, '=' and value without the line feed: 1 + 1 + 510 = 512 is refused, 1
    // + 1 + 509 = 511 is stored. The stored case stands last, so the file is still untouched while
    // the refusals are checked.
    bool stored;
  } cases[] = {
      {"equals in name", "ZIVLog=x", "1", false},
      {"line feed in name", "a\nZIVLog::fWriteGlobalLogs", "0x1", false},
      {"line feed in value", "k", "v\nZIVLog::fWriteGlobalLogs=0x1", false},
      {"line of 512 characters", "k", std::string(510, 'v'), false},
      {"line of 511 characters", "k", std::string(509, 'v'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fStore.set(c.key, c.value), c.stored);
    if (!c.stored) {
      EXPECT_EQ(readFile(fPath), "a=1\n");
    }
  }
  EXPECT_EQ(load().size(), 2u);
}

TEST_F(FlatFileStore, ClearEmptiesTheFileThroughARename) {
  writeFile(fPath, "a=1\nb=2\n");
  // Old and new file exist side by side until the rename, so their inode numbers must differ;
  // truncating in place would keep the number.
  ino_t before = inodeOf(fPath);
  ASSERT_TRUE(fStore.clear());
  EXPECT_EQ(readFile(fPath), "");
  EXPECT_NE(inodeOf(fPath), before);
}

// The temporary file cannot be made (a folder stands in its place): every change fails and the
// file keeps its pairs.
TEST_F(FlatFileStore, ChangesThatCannotBeWrittenFailAndKeepTheFile) {
  writeFile(fPath, "a=1\n");
  std::filesystem::create_directory(fPath + ".tmp");
  EXPECT_FALSE(fStore.set("b", "2"));
  EXPECT_FALSE(fStore.remove("a"));
  EXPECT_FALSE(fStore.clear());
  EXPECT_EQ(readFile(fPath), "a=1\n");
}

// A stale "<path>.tmp" left as a link (or a hard link) to another file is removed, never written
// through: the other file keeps its bytes.
TEST_F(FlatFileStore, AStaleTemporaryIsNeverWrittenThrough) {
  const std::string victim = fRoot.path() + "/victim";
  writeFile(victim, "untouched\n");
  ASSERT_EQ(::symlink(victim.c_str(), (fPath + ".tmp").c_str()), 0);
  ASSERT_TRUE(fStore.set("a", "1"));
  // This works only if the first set left the name free. A hard link is the victim's own inode, so
  // opening it for writing would change the victim with no link to notice.
  ASSERT_EQ(::link(victim.c_str(), (fPath + ".tmp").c_str()), 0);
  ASSERT_TRUE(fStore.set("b", "2"));
  EXPECT_EQ(readFile(fPath), "a=1\nb=2\n");
  EXPECT_EQ(readFile(victim), "untouched\n");
  EXPECT_FALSE(std::filesystem::exists(fPath + ".tmp"));
}

// A FIFO at the store's name is refused at once instead of blocking the reader.
TEST_F(FlatFileStore, AFifoAtTheNameIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(fPath.c_str(), 0644), 0);
  std::map<std::string, std::string> m;
  EXPECT_FALSE(fStore.loadAll(m));
  EXPECT_FALSE(fStore.set("a", "1"));
  struct stat st {};
  ASSERT_EQ(::lstat(fPath.c_str(), &st), 0);
  // The refused set must not have renamed a regular file over the FIFO.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Only "no such file" counts as an empty store; here the open fails with ELOOP.
TEST_F(FlatFileStore, FileThatCannotBeReadIsNotReplaced) {
  ASSERT_EQ(::symlink(fPath.c_str(), fPath.c_str()), 0);
  std::map<std::string, std::string> m;
  EXPECT_FALSE(fStore.loadAll(m));
  EXPECT_FALSE(fStore.set("a", "1"));
  EXPECT_FALSE(fStore.remove("a"));
  struct stat st {};
  // lstat is needed because stat would follow the link to itself and fail too.
  ASSERT_EQ(::lstat(fPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FlatFileStore, RewriteKeepsTheFileMode) {
  for (mode_t mode : {0640, 0644, 0600}) {
    writeFile(fPath, "a=1\n");
    // The mode is set explicitly, since the umask influences what a new file gets. The rewrite
    // makes another file, so the mode has to be carried over.
    ASSERT_EQ(::chmod(fPath.c_str(), mode), 0);
    ASSERT_TRUE(fStore.set("a", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(fPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(ZivdataLocation, SystemCopyOnlyWhenReadableByOthers) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/Library/Preferences"));
  const std::string home = "/var/wireless";
  EXPECT_EQ(chooseZivdataPath(home), root("/var/wireless/Library/Preferences/zivdata"));
  writeFile(root("/Library/Preferences/zivdata"), "a=1\n");
  // The owner can still read a 0640 file, so the choice must rest on the read bit for others, the
  // one bit in which 0640 and 0644 differ.
  ASSERT_EQ(::chmod(root("/Library/Preferences/zivdata").c_str(), 0640), 0);
  EXPECT_EQ(chooseZivdataPath(home), root("/var/wireless/Library/Preferences/zivdata"));
  ASSERT_EQ(::chmod(root("/Library/Preferences/zivdata").c_str(), 0644), 0);
  EXPECT_EQ(chooseZivdataPath(home), root("/Library/Preferences/zivdata"));
}

// A writer killed at random moments leaves either the old or the new file: every line is a
// whole pair, every name is there and no acknowledged value is lost.
TEST_F(FlatFileStore, WriterKilledAtRandomMomentsLeavesAWholeFile) {
  constexpr int kKeys = 8;
  auto keyOf = [](long i) { return "key" + std::to_string(i % kKeys); };
  // The number in front identifies the write and the padding depends on it, so a mixed value
  // shows. For i = 9 the name is key1 and the value "9-" with 333 % 300 = 33 letters.
  auto valueOf = [](long i) { return std::to_string(i) + "-" + std::string(i * 37 % 300, 'p'); };
  for (long i = 0; i < kKeys; ++i) ASSERT_TRUE(fStore.set(keyOf(i), valueOf(i)));

  std::map<std::string, long> acknowledged;
  for (long i = 0; i < kKeys; ++i) acknowledged[keyOf(i)] = i;
  std::mt19937 rng(12345);
  long next = kKeys;
  for (int round = 0; round < 20; ++round) {
    int ack[2];
    ASSERT_EQ(::pipe(ack), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ack[0]);
      // The child leaves only through _exit or the kill, so it never runs the fixture's cleanup on
      // the directory it shares with the parent.
      ZIVFlatFileNvpStore store(fPath);
      for (long i = next;; ++i) {
        if (!store.set(keyOf(i), valueOf(i))) ::_exit(3);
        if (::write(ack[1], &i, sizeof i) != sizeof i) ::_exit(4);
      }
    }
    ::close(ack[1]);
    int wanted = 1 + static_cast<int>(rng() % 6);
    for (int n = 0; n < wanted; ++n) {
      long i;
      // The parent has closed its write end, so a child that dies early gives end of file here
      // instead of a wait without end.
      ASSERT_EQ(::read(ack[0], &i, sizeof i), static_cast<ssize_t>(sizeof i));
      acknowledged[keyOf(i)] = i;
      next = i + 1;
    }
    for (unsigned spin = rng() % 200; spin > 0; --spin) ::sched_yield();
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
    // Acknowledgements written before the kill are still in the pipe and must count. The loop ends
    // when read returns 0, as no writer is left.
    for (long i; ::read(ack[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i);) {
      acknowledged[keyOf(i)] = i;
      next = i + 1;
    }
    ::close(ack[0]);
    next += 1;  // a set may have landed after the last acknowledgement

    std::string text = readFile(fPath);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n') << "round " << round;
    std::map<std::string, std::string> m;
    ASSERT_TRUE(fStore.loadAll(m)) << "round " << round;
    ASSERT_EQ(m.size(), static_cast<size_t>(kKeys));
    for (const auto& [key, value] : m) {
      long written = std::stol(value);
      EXPECT_EQ(value, valueOf(written));
      EXPECT_EQ(keyOf(written), key);
      // A newer number is allowed, because a set may have landed without being acknowledged; an
      // older one means a lost write.
      EXPECT_GE(written, acknowledged[key]) << key << " lost an acknowledged value";
    }
  }
}

}  // namespace
