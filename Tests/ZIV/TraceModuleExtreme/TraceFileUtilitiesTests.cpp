/*
 * Runs the trace file utilities on real files below a temporary root and checks both what they
 * leave on disk and what they log. The tests set up and inspect through host paths made by the
 * fixture's helpers, while the utilities are given the device paths. Lines can arrive later from
 * the global queue, so expected ones are polled for. Locks are tried against a forked process, and
 * broken invariants through death tests. The error tests at the end depend on process-wide alert
 * state, which the fixture resets around every test.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Sockets/UnixSocket.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Tests/Support/Files.h"
#include "Tests/ZIV/TraceModuleExtreme/TraceTestSupport.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wdtest::readFile;
using wdtest::writeFile;

class TraceUtilities : public tracetest::TraceTest {
 protected:
  // That an alert was shown is remembered for the whole process, not per test: further errors then
  // only log. Without this reset, a test that expects an alert would depend on which tests ran
  // before it.
  TraceUtilities() { trace::testing::resetFileErrorAlert(); }
  // Undoing the forced notification failure here, and not only in the test that sets it, also
  // covers a test that ends early on a failed ASSERT.
  ~TraceUtilities() override {
    ts::testing::setUserNotificationCreateFails(false);
    trace::testing::resetFileErrorAlert();
  }

  std::string host(const std::string& device) const { return fRoot(device); }
  // Makes the missing parents first, so a test can name a deep path in one call. The default text
  // serves cases where only the presence of the file matters.
  void file(const std::string& device, const std::string& text = "x") const {
    std::filesystem::create_directories(std::filesystem::path(host(device)).parent_path());
    writeFile(host(device), text);
  }
  void folder(const std::string& device) const { std::filesystem::create_directories(host(device)); }
  // lstat looks at the name itself, so a dangling link counts as existing. With stat it would look
  // absent, and the link checks below would prove nothing.
  bool exists(const std::string& device) const {
    struct stat st {};
    return ::lstat(host(device).c_str(), &st) == 0;
  }
  // A link to a folder answers false here, unlike TraceIsDirectory, which resolves the link.
  bool isFolder(const std::string& device) const {
    struct stat st {};
    return ::lstat(host(device).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. If
  // lstat fails, the zeroed struct gives mode 0.
  mode_t modeOf(const std::string& device) const {
    struct stat st {};
    ::lstat(host(device).c_str(), &st);
    return st.st_mode & 07777;
  }
  // Every entry below the root, as device paths, sorted.
  std::vector<std::string> everything() const {
    std::vector<std::string> out;
    // The iterator lists links but does not enter the folders they point at. Cutting off the
    // root's length leaves the leading slash: with a root of /tmp/r, /tmp/r/one/two becomes
    // /one/two.
    for (const auto& e : std::filesystem::recursive_directory_iterator(fRoot.path())) {
      out.push_back(e.path().string().substr(fRoot.path().size()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// Utilities on real files, one case each: set-up, the call, what must hold afterwards.

TEST_F(TraceUtilities, EachUtilityOnRealFiles) {
  // 255 bytes fill a whole file name, so the name itself can be created but no suffix fits after
  // it.
  const std::string longName(255, 'n');
  // An empty trcLines is a check in itself: the loop at the end then requires that the call logged
  // nothing new.
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> runAndCheck;
    std::vector<std::string> trcLines;  // the "trc" lines that must appear (in any order)
  };
  // The lambdas refer to the fixture and to longName, so the table is only usable inside this
  // test.
  const std::vector<Case> cases = {
      {"unique path: the -2 form when the path and its -1 form exist",
       [&] {
         file("/t/a");
         file("/t/a-1");
         ::symlink("/nowhere", host("/t/b").c_str());
       },
       [&] {
         EXPECT_EQ(TraceUniquePath("/t/a"), "/t/a-2");
         EXPECT_EQ(TraceUniquePath("/t/c"), "/t/c");
         EXPECT_EQ(TraceUniquePath("/t/b"), "/t/b-1");  // a dangling link takes its name
       },
       {}},
      {"moving contents: a taken name gets the -1 form",
       [&] {
         file("/src/f", "new");
         file("/src/g", "g");
         file("/dst/f", "old");
       },
       [&] {
         EXPECT_TRUE(TraceMoveDirectoryContents("/src", "/dst"));
         EXPECT_EQ(readFile(host("/dst/f")), "old");
         EXPECT_EQ(readFile(host("/dst/f-1")), "new");
         EXPECT_EQ(readFile(host("/dst/g")), "g");
         EXPECT_FALSE(exists("/src/f"));
       },
       {"Warning: using filename /dst/f-1\n"}},
      {"moving contents: a failed rename is reported and the others still move",
       [&] {
         file("/src/" + longName, "new");  // its -1 form is one byte over the longest name
         file("/dst/" + longName, "old");
         file("/src/other", "other");
       },
       [&] {
         // False means that at least one entry stayed behind, not that the move was given up:
         // other has arrived, and both files with the long name keep their contents.
         EXPECT_FALSE(TraceMoveDirectoryContents("/src", "/dst"));
         EXPECT_EQ(readFile(host("/dst/other")), "other");
         EXPECT_EQ(readFile(host("/src/" + longName)), "new");
         EXPECT_EQ(readFile(host("/dst/" + longName)), "old");
       },
       {"File Error: 'Failed to rename /src/" + longName.substr(0, 200)}},
      {"moving contents: a folder cannot move into itself, the rest moves",
       [&] {
         folder("/src/sub");
         file("/src/other", "other");
       },
       [&] {
         // The kernel refuses to rename a folder to a place inside itself with EINVAL, which is
         // the "Invalid argument" in the expected line.
         EXPECT_FALSE(TraceMoveDirectoryContents("/src", "/src/sub"));
         EXPECT_EQ(readFile(host("/src/sub/other")), "other");
         EXPECT_TRUE(isFolder("/src/sub"));
       },
       {"File Error: 'Failed to rename /src/sub to /src/sub/sub, err = Invalid argument\n'\n"}},
      {"moving folders and links: each goes as itself",
       [&] {
         file("/src/dir/inner", "inner");
         ::symlink("/nowhere", host("/src/link").c_str());
         folder("/dst/dir");
       },
       [&] {
         // The folder already at /dst/dir is not merged with: the moved one becomes dir-1 and
         // brings inner along. The link has no target, so it can only arrive if the link itself is
         // renamed.
         EXPECT_TRUE(TraceMoveDirectoryContents("/src", "/dst"));
         EXPECT_EQ(readFile(host("/dst/dir-1/inner")), "inner");
         EXPECT_TRUE(std::filesystem::is_symlink(host("/dst/link")));
       },
       {"Warning: using filename /dst/dir-1\n"}},
      {"moving contents of an empty folder",
       [&] {
         folder("/src");
         folder("/dst");
       },
       [&] { EXPECT_TRUE(TraceMoveDirectoryContents("/src", "/dst")); },
       {}},
      {"making folders: three levels from the root down",
       [] {},
       [&] {
         // The usual umask of 022 takes nothing away from 0750, so the exact mode can be compared
         // on each level, including the parents made on the way.
         EXPECT_TRUE(TraceMakeDirectory("/one/two/three", 0750, true));
         for (const char* level : {"/one", "/one/two", "/one/two/three"}) {
           EXPECT_TRUE(isFolder(level)) << level;
           EXPECT_EQ(modeOf(level), 0750u) << level;
         }
       },
       {}},
      {"making folders: something at the path answers true and makes nothing",
       [&] { file("/one/two", "file"); },
       [&] {
         // True only says that something is at the path. A caller that needs a folder there has to
         // check for one, since here it is a file.
         EXPECT_TRUE(TraceMakeDirectory("/one/two", 0750, true));
         EXPECT_EQ(readFile(host("/one/two")), "file");
         // /var and /var/log come from the loop's own preparation, so they belong in each full
         // listing.
         EXPECT_EQ(everything(), (std::vector<std::string>{"/one", "/one/two", "/var", "/var/log"}));
       },
       {}},
      {"making folders: a file on the way, or a missing parent without all parents",
       [&] { file("/one/two", "file"); },
       [&] {
         EXPECT_FALSE(TraceMakeDirectory("/one/two/three", 0750, true));
         EXPECT_FALSE(TraceMakeDirectory("/x/y", 0750, false));
         // Has to come after the call for /x/y: once /x exists, that call would no longer lack a
         // parent.
         EXPECT_TRUE(TraceMakeDirectory("/x", 0750, false));
         EXPECT_TRUE(isFolder("/x"));
       },
       {}},
      {"creating a folder that exists is reported",
       [&] { folder("/made"); },
       [&] { EXPECT_FALSE(TraceCreateDirectory("/made", 0750)); },
       {"File Error: 'Failed to create directory /made (0750), err = File exists'\n"}},
      {"removing a tree that does not exist answers false and removes nothing",
       [&] { file("/keep/a"); },
       [&] {
         EXPECT_FALSE(TraceRemoveTree("/keep/missing"));
         EXPECT_EQ(everything(), (std::vector<std::string>{"/keep", "/keep/a", "/var", "/var/log"}));
       },
       {}},
      {"listing a folder gives . and .. too",
       [&] {
         file("/l/a");
         folder("/l/sub");
       },
       [&] {
         std::vector<std::string> names;
         // Code that walks a tree with this list has to skip . and .. itself, or it would loop on
         // the folder or climb out of it.
         TraceListDirectory("/l", names);
         std::sort(names.begin(), names.end());
         EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "sub"}));
         std::vector<std::string> none;
         TraceListDirectory("/l/missing", none);
         EXPECT_TRUE(none.empty());
       },
       {}},
      {"a failed rename is reported with its number",
       [] {},
       [&] { EXPECT_FALSE(TraceRenamePath("/missing", "/elsewhere")); },
       {"File Error: 'Failed to rename /missing to /elsewhere, err = No such file or directory (2)\n'\n"}},
      {"a rename and a chmod that work",
       [&] { file("/r/a", "a"); },
       [&] {
         EXPECT_TRUE(TraceRenamePath("/r/a", "/r/b"));
         EXPECT_TRUE(TraceChmodPath("/r/b", 0600));
         EXPECT_EQ(modeOf("/r/b"), 0600u);
         // The rename above took /r/a away, so this chmod fails with ENOENT. The mode appears in
         // the log in octal without its leading zero, 600.
         EXPECT_FALSE(TraceChmodPath("/r/a", 0600));
       },
       {"File Error: 'Failed to chmod /r/a to 600, err = No such file or directory (2)\n'\n"}},
      {"is-a-folder follows the named path",
       [&] {
         folder("/d");
         file("/f");
         ::symlink(host("/d").c_str(), host("/ld").c_str());
       },
       [&] {
         EXPECT_TRUE(TraceIsDirectory("/d"));
         // The path is resolved before it is judged, so a link to a folder passes as a folder.
         EXPECT_TRUE(TraceIsDirectory("/ld"));
         EXPECT_FALSE(TraceIsDirectory("/f"));
       },
       {"Warning: /f does not exist or has incorrect permissions, or symbolic link pointing non-exist file \n"}},
      {"last path components",
       [] {},
       [] {
         EXPECT_EQ(TraceLastPathComponent("/a/b/c"), "c");
         // Slashes at the end are dropped before the last component is taken, so /a/b// gives b,
         // and a path of slashes alone leaves an empty name.
         EXPECT_EQ(TraceLastPathComponent("/a/b//"), "b");
         EXPECT_EQ(TraceLastPathComponent("name"), "name");
         EXPECT_EQ(TraceLastPathComponent("/"), "");
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root. The wipe also takes /var/log, which has to be there
    // again for the system log file.
    std::filesystem::remove_all(fRoot.path());
    std::filesystem::create_directories(host("/var/log"));
    trace::testing::resetFileErrorAlert();
    c.setUp();
    // Recorded lines pile up over the cases of this one test, so silence is judged by growth.
    // Counting after setUp keeps out anything the preparation logged.
    const size_t before = texts().size();
    c.runAndCheck();
    for (const std::string& line : c.trcLines) {
      EXPECT_TRUE(waitForLines(line)) << line;
    }
    if (c.trcLines.empty()) {
      dispatch::globalQueue()->sync([] {});
      EXPECT_EQ(texts().size(), before) << (texts().empty() ? "" : texts().back());
    }
  }
}

TEST_F(TraceUtilities, AFailedRemoveIsLoggedFromTheGlobalQueueWithItsError) {
  folder("/full");
  file("/full/a");
  TraceRemovePath("/missing");
  TraceRemovePath("/full");
  // This has to be fatal, because the code below indexes two lines.
  ASSERT_TRUE(waitForLines("Failed to remove", 2));
  std::vector<tracetest::Line> lines = linesWith("Failed to remove");
  // The two removals may be logged in either order. Sorting by text puts /full before /missing.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.text < b.text; });
  EXPECT_EQ(lines[0].text, "Failed to remove /full, err = Directory not empty\n");
  EXPECT_EQ(lines[1].text, "Failed to remove /missing, err = No such file or directory\n");
  for (const auto& l : lines) {
    EXPECT_EQ(l.queue, dispatch::globalQueue()->label());
    EXPECT_EQ(l.level, 40);
  }
}

// Inside a tree nothing is followed: a link goes as a link and the folder it points at keeps
// what it holds.
TEST_F(TraceUtilities, RemovingATreeNeverFollowsTheLinksInIt) {
  file("/outside/keep.txt", "keep");
  file("/tree/a", "a");
  file("/tree/sub/deeper/b", "b");
  ::symlink(host("/outside").c_str(), host("/tree/link").c_str());
  ::symlink(host("/outside").c_str(), host("/tree/sub/link").c_str());
  ::symlink(host("/nowhere").c_str(), host("/tree/dangling").c_str());
  // The tree holds a link to a folder at the top, another one level down, and a dangling one.
  // Following either of the first two would delete keep.txt.
  EXPECT_TRUE(TraceRemoveTree("/tree"));
  EXPECT_FALSE(exists("/tree"));
  EXPECT_EQ(readFile(host("/outside/keep.txt")), "keep");
  dispatch::globalQueue()->sync([] {});
  EXPECT_THAT(texts(), ::testing::IsEmpty());  // no "does not exists" warning for the dangling link
}

// A folder the process may not change keeps its entries: the tree stays, with one line for the
// entry that stayed and none for the folders above it.
TEST_F(TraceUtilities, ATreeWhosePartCannotBeRemovedIsKept) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes entries of any folder";
  file("/tree/a", "a");
  file("/tree/ro/b", "b");
  ::chmod(host("/tree/ro").c_str(), 0500);
  // The answer is kept until ro is writable again, so the folder can be deleted afterwards
  // whatever the checks find. Mode 0500 lets the process list and enter ro but not remove b from
  // it.
  bool result = TraceRemoveTree("/tree");
  ::chmod(host("/tree/ro").c_str(), 0700);
  EXPECT_FALSE(result);
  EXPECT_TRUE(exists("/tree/ro/b"));
  // A failed removal is not undone: what could be deleted is gone, even though the call answers
  // false.
  EXPECT_FALSE(exists("/tree/a"));
  EXPECT_TRUE(waitForLines("Failed to remove /tree/ro/b, err = Permission denied\n"));
  dispatch::globalQueue()->sync([] {});
  EXPECT_EQ(linesWith("Failed to remove").size(), 1u);
}

TEST_F(TraceUtilities, CopyingAFile) {
  std::string bytes;
  // A running alphabet ties the text to its position, so a piece written in the wrong place would
  // normally show, which a single repeated letter would hide.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>('a' + i % 26);
  file("/c/source", bytes);
  EXPECT_TRUE(TraceCopyFile("/c/source", "/c/copy"));
  EXPECT_EQ(readFile(host("/c/copy")), bytes);
  EXPECT_EQ(modeOf("/c/copy"), 0644u);

  EXPECT_FALSE(TraceCopyFile("/c/missing", "/c/copy2"));
  // A source that cannot be opened must not leave an empty destination behind.
  EXPECT_FALSE(exists("/c/copy2"));
  EXPECT_TRUE(waitForLines("File Error: 'Error opening file /c/missing, err = No such file or directory\n'\n"));

  EXPECT_FALSE(TraceCopyFile("/c/source", "/c/nofolder/copy"));
  EXPECT_TRUE(waitForLines("File Error: 'Failed to open file /c/nofolder/copy for writing'\n"));
}

// A copy that loses a chunk is no copy: it stops at the failed write and leaves nothing behind.
TEST_F(TraceUtilities, ACopyWhoseWritesFailLeavesNoDestination) {
  file("/c/source", std::string(5000, 's'));
  // /dev/full can be opened but fails every write with ENOSPC. If the link were not made, the copy
  // would create an ordinary file and succeed, hence the ASSERT.
  ASSERT_EQ(::symlink("/dev/full", host("/c/full").c_str()), 0);
  EXPECT_FALSE(TraceCopyFile("/c/source", "/c/full"));
  EXPECT_EQ(linesWith("Writing to /c/full failed, errno = No space left on device\n").size(), 1u);
  // What has gone is the link at the destination name. Removing a link does not touch the device
  // it points at.
  EXPECT_FALSE(exists("/c/full"));
  EXPECT_EQ(readFile(host("/c/source")), std::string(5000, 's'));
}

// ---------------------------------------------------------------------------------------------
// Locks

// Another process holding a lock of `kind` on `hostPath` until killed.
class LockHolder {
 public:
  // The child reports over a pipe once it has tried to lock, and the parent blocks on that byte.
  // So locked() is settled when the constructor returns, and no test has to sleep. If the pipe
  // cannot be made, fPid stays -1 and locked() answers false.
  LockHolder(const std::string& hostPath, const std::string& kind) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    // A second process is needed because fcntl record locks belong to the process: within one
    // process they would not conflict.
    fPid = ::fork();
    if (fPid == 0) {
      ::close(ready[0]);
      // Read-only is enough for both kinds, and a folder cannot be opened for writing at all.
      int fd = ::open(hostPath.c_str(), O_RDONLY);
      bool locked = false;
      if (fd >= 0 && kind == "flock") locked = ::flock(fd, LOCK_EX) == 0;
      if (fd >= 0 && kind == "read") {
        // The zeroed start and length cover everything from the beginning to the end, however
        // large, since a length of 0 means no upper limit.
        struct flock l {};
        l.l_type = F_RDLCK;
        l.l_whence = SEEK_SET;
        // F_SETLK returns at once when refused, so the child can answer n instead of leaving the
        // parent waiting.
        locked = ::fcntl(fd, F_SETLK, &l) == 0;
      }
      char c = locked ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      // The child must keep its descriptor open to hold the lock, and must not return, or it would
      // carry on with the parent's test.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // If fork failed, or the child died before writing, the closed write end makes read return 0,
    // and the lock counts as not taken.
    fLocked = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  // The kernel drops the locks when the child ends. Waiting for it means they are gone before the
  // next holder starts, and leaves no zombie.
  ~LockHolder() {
    if (fPid > 0) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, nullptr, 0);
    }
  }
  bool locked() const { return fLocked; }

 private:
  pid_t fPid = -1;
  bool fLocked = false;
};

TEST_F(TraceUtilities, LockingAFolderIsNeverHeldOffByAnotherProcess) {
  folder("/traces/Sondrel");
  for (const char* kind : {"read", "flock"}) {
    SCOPED_TRACE(kind);
    LockHolder other(host("/traces/Sondrel"), kind);
    ASSERT_TRUE(other.locked());
    int fd = TraceLockPath("/traces/Sondrel", 50);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(texts().empty());
    // The lock is ours: the kernel reports no conflicting lock for a reader.
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    // F_GETLK takes no lock. It sets l_type to F_UNLCK when no other process holds a conflicting
    // one, and never reports the caller's own locks.
    ASSERT_EQ(::fcntl(fd, F_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_UNLCK);
    TraceUnlockPath("/traces/Sondrel", fd);
    // F_GETFD fails with EBADF on a closed descriptor. errno is read right after it, before
    // another call can change it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
    EXPECT_EQ(errno, EBADF);
  }
}

TEST_F(TraceUtilities, LockingAMissingPathAnswersMinusOne) {
  // A missing path is an ordinary outcome, logged and answered with -1. Only a path that exists
  // but cannot be opened stops the process, as the next test shows.
  EXPECT_EQ(TraceLockPath("/traces/missing", 50), -1);
  EXPECT_THAT(texts(), ElementsAre("Failed to open /traces/missing, err = No such file or directory\n"));
}

// Our own trace paths that exist and still cannot be locked, unlocked or read are broken
// invariants. A socket at the name cannot be opened, even by root.
TEST_F(TraceUtilities, BrokenInvariantsOfLocksAndCopiesStopTheProcess) {
  // This style starts the test program anew for each death check rather than only forking, which
  // suits a process with queue threads. The code ahead of each check therefore runs again in the
  // child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The -1 that TraceLockPath gives for a missing path must not be passed on to the unlock.
  EXPECT_DEATH(TraceUnlockPath("/traces/x", -1), "Assertion failure: \\( false \\)");

  folder("/traces");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  plat::sockets::UnixAddress address;
  ASSERT_EQ(plat::sockets::UnixAddress::make(host("/traces/socket"), &address), 0);
  ASSERT_EQ(::bind(s, address.get(), address.length()), 0);
  EXPECT_DEATH(TraceLockPath("/traces/socket", 1), "Assertion failure: \\( false \\)");
  ::close(s);

  folder("/c/folder");
  // A folder can be opened for reading, so the open succeeds and the first read fails with EISDIR.
  // That is why this ends in the assertion and not in the logged open error.
  EXPECT_DEATH(TraceCopyFile("/c/folder", "/c/copy"),
               "Assertion failure: \\( ret >= 0 \\), in file .*, \"errno: 21 \\( Is a directory \\)\"");
}

// ---------------------------------------------------------------------------------------------
// Error report

const std::string kAlertText =
    "A file operation for Halvessa tracing has failed, you may be out of disk space. Details '";

// Two errors reported at once from two threads: both logged from the global queue, and an alert
// with the first one to get there.
TEST_F(TraceUtilities, TwoErrorsReportedAtOnceAreBothLoggedAndShowTheAlert) {
  std::atomic<int> ready{0};
  auto report = [&](const char* which) {
    // Each thread reports in and spins until the other has too, so that the two calls overlap as
    // closely as possible.
    ++ready;
    while (ready.load() < 2) {
    }
    // The newline at the end of the format stays inside the quotes, which explains the \n'\n in
    // the expected lines.
    TraceReportFileError("Failed to open '%s' to write meta data file\n", which);
  };
  std::thread a(report, "/x/a");
  std::thread b(report, "/x/b");
  a.join();
  b.join();
  ASSERT_TRUE(waitForLines("File Error: ", 2));
  EXPECT_THAT(texts(), ::testing::UnorderedElementsAre("File Error: 'Failed to open '/x/a' to write meta data file\n'\n",
                                                       "File Error: 'Failed to open '/x/b' to write meta data file\n'\n"));
  for (const auto& l : linesWith("File Error: ")) EXPECT_EQ(l.queue, dispatch::globalQueue()->label());
  ASSERT_TRUE(tracetest::waitUntil([&] { return !tsLinesWith("User notification:").empty(); }));
  // Either thread may get there first, so the match stops at /x/ and leaves the last letter open.
  EXPECT_THAT(tsLinesWith("User notification:")[0],
              HasSubstr("level 3, time-out 20 s, header \"Halvessa Trace File Error\", message \"" + kAlertText +
                        "Failed to open '/x/"));
}

// The blocks run on a concurrent queue: however the two meet, one alert, and later errors only log.
TEST_F(TraceUtilities, ErrorsHandledAtOnceShowOneAlert) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      TraceHandleFileError(("error " + std::to_string(i)).c_str());
    });
  }
  for (auto& t : threads) t.join();
  // TraceHandleFileError does its work on the calling thread, so after the joins the counts can be
  // checked without waiting.
  EXPECT_EQ(linesWith("File Error: 'error ").size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(tsLinesWith("User notification:").size(), 1u);
  TraceHandleFileError("later");
  EXPECT_EQ(linesWith("File Error: 'later'\n").size(), 1u);
  EXPECT_EQ(tsLinesWith("User notification:").size(), 1u);
}

TEST_F(TraceUtilities, AMessageIsCutTo255Characters) {
  TraceReportFileError("%s", std::string(400, 'm').c_str());
  ASSERT_TRUE(waitForLines("File Error: "));
  // The cut applies to the message alone: of 400 characters 255 remain, and the closing quote and
  // newline still follow.
  EXPECT_EQ(linesWith("File Error: ")[0].text, "File Error: '" + std::string(255, 'm') + "'\n");
  ASSERT_TRUE(tracetest::waitUntil([&] { return !tsLinesWith("User notification:").empty(); }));
  EXPECT_THAT(tsLinesWith("User notification:")[0], HasSubstr("Details '" + std::string(255, 'm') + "'\""));
}

TEST_F(TraceUtilities, AnAlertThatCannotBeShownIsTriedAgainByTheNextError) {
  ts::testing::setUserNotificationCreateFails(true);
  TraceReportFileError("first");
  ASSERT_TRUE(waitForLines("TraceHandleFileError: Failed to create user notification\n", 1, "misc"));
  EXPECT_EQ(linesWith("Couldn't show user notification Title: 'Halvessa Trace File Error' Message: '" + kAlertText +
                      "first'' \n")
                .size(),
            1u);
  EXPECT_THAT(readFile(host(systemlog::kSystemLogFile)),
              HasSubstr("<notice>: TraceHandleFileError: Failed to create user notification"));
  // The failed attempt must not count as the one alert, or the second error below would stay
  // silent.
  EXPECT_TRUE(tsLinesWith("User notification:").empty());

  ts::testing::setUserNotificationCreateFails(false);
  TraceReportFileError("second");
  ASSERT_TRUE(tracetest::waitUntil([&] { return !tsLinesWith("User notification:").empty(); }));
  // The retry shows the new error's text. The message of the first error is found only in the
  // logs.
  EXPECT_THAT(tsLinesWith("User notification:")[0], HasSubstr(kAlertText + "second'"));
}

}  // namespace
