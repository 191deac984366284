/*
 * Exercises the file functions of plat::files against a real folder tree under a temporary root. A
 * call names its target with At::device, which resolves below that root, and the checks then look
 * at the same place through fRoot() with plain POSIX calls, so results do not depend on the
 * functions being tested. Interrupted writes are produced in two ways: a hook that runs just
 * before the rename, and forked writers that are killed. The hook is shared by the whole process,
 * so a test that sets it has to clear it again.
 */
#include "Platform/Files/Files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <set>

#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using plat::files::At;
namespace files = plat::files;

using wdtest::readFile;

// The chmod after writing sets the exact mode, whatever the umask did when the file was created.
void put(const std::string& hostPath, const std::string& text, mode_t mode = 0644) {
  wdtest::writeFile(hostPath, text);
  ::chmod(hostPath.c_str(), mode);
}

// Lists hidden entries too, so comparing the whole set also reveals a forgotten temporary. A
// folder that cannot be opened gives an empty set, the same as an empty folder.
std::set<std::string> names(const std::string& hostFolder) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(hostFolder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.insert(n);
    }
    ::closedir(d);
  }
  return out;
}

// Looks at the name itself, not at a link's target, and keeps the setuid, setgid and sticky bits.
// A missing file gives 0, which none of the expected modes here equals.
mode_t modeOf(const std::string& hostPath) {
  struct stat st {};
  return ::lstat(hostPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isLink(const std::string& hostPath) {
  struct stat st {};
  return ::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

files::ReplaceOptions withMode(mode_t mode) {
  files::ReplaceOptions o;
  o.mode = mode;
  return o;
}
// With keepMode an existing file's mode wins over the one passed here, as 0600 does over 0644 in
// ReplaceKeepsTheOldModeWhenAsked.
files::ReplaceOptions keepingMode(mode_t otherwise) {
  files::ReplaceOptions o = withMode(otherwise);
  o.keepMode = true;
  return o;
}
files::ReplaceOptions fixedTemporary(const std::string& name) {
  files::ReplaceOptions o;
  o.temporaryName = name;
  return o;
}
files::WalkLimits limits(int depth, size_t entries) {
  files::WalkLimits l;
  l.maxDepth = depth;
  l.maxEntries = entries;
  return l;
}

class Files : public ::testing::Test {
 protected:
  // A fixed umask makes the expected modes independent of the shell that starts the tests. Under
  // 077, for instance, a folder asked for with 0750 would come out as 0700. TearDown puts the old
  // mask back for the rest of the process.
  void SetUp() override { fOldMask = ::umask(022); }
  void TearDown() override { ::umask(fOldMask); }
  wdtest::TempRoot fRoot;
  mode_t fOldMask = 022;
};

TEST_F(Files, ReplaceWritesANewFileWithItsModeAndLeavesNoTemporary) {
  ASSERT_EQ(files::replaceFile(At::device("/data"), "one\n", withMode(0640)), 0);
  EXPECT_EQ(readFile(fRoot("/data")), "one\n");
  EXPECT_EQ(modeOf(fRoot("/data")), 0640u);
  EXPECT_EQ(names(fRoot.path()), std::set<std::string>{"data"});
}

TEST_F(Files, ReplaceKeepsTheOldModeWhenAsked) {
  put(fRoot("/data"), "old", 0600);
  ASSERT_EQ(files::replaceFile(At::device("/data"), "new", keepingMode(0644)), 0);
  EXPECT_EQ(readFile(fRoot("/data")), "new");
  EXPECT_EQ(modeOf(fRoot("/data")), 0600u);
  // Without keepMode the given mode wins.
  ASSERT_EQ(files::replaceFile(At::device("/data"), "newer", withMode(0644)), 0);
  EXPECT_EQ(modeOf(fRoot("/data")), 0644u);
}

TEST_F(Files, ReplaceInAnOpenFolderByName) {
  ::mkdir(fRoot("/folder").c_str(), 0755);
  files::UniqueFd folder(::open(fRoot("/folder").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder.valid());
  ASSERT_EQ(files::replaceFile(At::in(folder.get(), "f"), "x", withMode(0600)), 0);
  EXPECT_EQ(readFile(fRoot("/folder/f")), "x");
  EXPECT_EQ(names(fRoot("/folder")), std::set<std::string>{"f"});
}

TEST_F(Files, ReplaceSwapsALinkAtTheNameInsteadOfWritingThroughIt) {
  put(fRoot("/victim"), "keep");
  ASSERT_EQ(::symlink(fRoot("/victim").c_str(), fRoot("/data").c_str()), 0);
  ASSERT_EQ(files::replaceFile(At::device("/data"), "mine"), 0);
  // The rename takes over the name, so the link is gone and its former target keeps its text.
  EXPECT_FALSE(isLink(fRoot("/data")));
  EXPECT_EQ(readFile(fRoot("/data")), "mine");
  EXPECT_EQ(readFile(fRoot("/victim")), "keep");
}

TEST_F(Files, AFixedTemporaryNameIsUsedAndWhateverIsThereIsNeverWrittenThrough) {
  put(fRoot("/victim"), "keep");
  // A stale temporary that is a link to another file, and one that is a hard link of it.
  ASSERT_EQ(::symlink(fRoot("/victim").c_str(), fRoot("/store.tmp").c_str()), 0);
  std::string seenTemporary;
  // The hook is a lambda without captures, so it reaches the local string through this static
  // pointer. The pointer is set on each run, before the hook is installed.
  static std::string* seen = nullptr;
  seen = &seenTemporary;
  files::testing::setBeforeRename([](const char* t) {
    *seen = t;
    return true;
  });
  ASSERT_EQ(files::replaceFile(At::device("/store"), "a=1\n", fixedTemporary("store.tmp")), 0);
  EXPECT_EQ(seenTemporary, fRoot("/store.tmp"));
  // The first replace renamed store.tmp to store, so the name is free again. A hard link shares
  // the victim's inode: truncating or writing the existing temporary would change the victim, and
  // neither O_NOFOLLOW nor a link check would notice.
  ASSERT_EQ(::link(fRoot("/victim").c_str(), fRoot("/store.tmp").c_str()), 0);
  ASSERT_EQ(files::replaceFile(At::device("/store"), "a=2\n", fixedTemporary("store.tmp")), 0);
  // The hook must go before seenTemporary does, or a later replace would write through a dangling
  // pointer.
  files::testing::setBeforeRename(nullptr);
  EXPECT_EQ(readFile(fRoot("/store")), "a=2\n");
  EXPECT_EQ(readFile(fRoot("/victim")), "keep");
  EXPECT_EQ(names(fRoot.path()), (std::set<std::string>{"store", "victim"}));
  // A temporary name must be a plain name in the same folder.
  EXPECT_EQ(files::replaceFile(At::device("/store"), "x", fixedTemporary("../x.tmp")), EINVAL);
}

TEST_F(Files, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
  put(fRoot("/data"), "old");
  // The callback fills the temporary itself; the error it returns becomes the result of
  // replaceFile, and the half-written temporary is removed.
  EXPECT_EQ(files::replaceFile(At::device("/data"), [](int fd) {
              files::writeAll(fd, "half");
              return ENOSPC;
            }),
            ENOSPC);
  EXPECT_EQ(readFile(fRoot("/data")), "old");
  EXPECT_EQ(names(fRoot.path()), std::set<std::string>{"data"});

  // A crash just before the rename: the old file is whole, the temporary stays for the next start.
  files::testing::setBeforeRename([](const char*) { return false; });
  // A hook that returns false ends the replace at that point with EINTR and without cleanup, much
  // as a crash would leave the folder.
  EXPECT_EQ(files::replaceFile(At::device("/data"), "new"), EINTR);
  files::testing::setBeforeRename(nullptr);
  EXPECT_EQ(readFile(fRoot("/data")), "old");
  // The old file and the abandoned temporary.
  EXPECT_EQ(names(fRoot.path()).size(), 2u);
  std::vector<std::string> removed;
  ASSERT_EQ(files::removeStaleTemporaries(At::device("/"), {files::temporaryPatternFor("data")}, &removed), 0);
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_EQ(names(fRoot.path()), std::set<std::string>{"data"});

  // No folder, or a name that is no file name.
  EXPECT_EQ(files::replaceFile(At::device("/missing/data"), "x"), ENOENT);
  EXPECT_EQ(files::replaceFile(At::device("/data/.."), "x"), EINVAL);
}

// A writer killed at any moment leaves either no file or one complete version, never a mix.
TEST_F(Files, AWriterKilledAtRandomMomentsLeavesAWholeVersion) {
  const std::string path = fRoot("/versions");
  // The fixed seed repeats the same delays in each run, though where the writer is when the signal
  // arrives still depends on scheduling.
  std::mt19937 random(12345);
  for (int round = 0; round < 30; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child writes versions until it is killed. It leaves by itself just when a replace
      // fails, and the WIFSIGNALED check below then reports it.
      for (unsigned v = 0;; ++v) {
        // Each version describes itself, so a reader can check it alone. Version 1 has 4096 + 7919
        // = 12015 bytes of 'b' after the line "v1 12015"; sizes go up and down between versions,
        // so leftovers of a longer one would show.
        size_t size = 4096 + (v * 7919) % 60000;
        std::string body = "v" + std::to_string(v) + " " + std::to_string(size) + "\n";
        body.append(size, static_cast<char>('a' + v % 26));
        if (files::replaceFile(At::host(path), body) != 0) ::_exit(1);
      }
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

    std::string text = readFile(path);
    // Empty text means either no file yet, which is fine when the kill came before the first
    // rename, or an empty file, which is not. access() tells the two apart.
    if (text.empty()) {
      EXPECT_EQ(::access(path.c_str(), F_OK), -1) << "an empty file was left in round " << round;
      continue;
    }
    unsigned v = 0;
    size_t size = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "v%u %zu", &v, &size), 2) << "round " << round;
    size_t body = text.find('\n') + 1;
    ASSERT_EQ(text.size() - body, size) << "a partial version in round " << round;
    // The length alone would not reveal bytes of another version, so the whole body must be the
    // one letter that belongs to v.
    EXPECT_EQ(text.find_first_not_of(static_cast<char>('a' + v % 26), body), std::string::npos);
  }
  // The temporaries the killed writers left behind are found by the pattern and go.
  ASSERT_EQ(files::removeStaleTemporaries(At::device("/"), {files::temporaryPatternFor("versions")}), 0);
  std::set<std::string> left = names(fRoot.path());
  // Erasing does nothing if no round got as far as a complete version.
  left.erase("versions");
  EXPECT_TRUE(left.empty());
}

TEST_F(Files, ForkedChildrenDrawTemporaryNamesOfTheirOwn) {
  // The parent has drawn a name already, so its generator is set up when the children fork.
  const std::string parentFirst = files::temporaryNameFor("x");
  // Collects the names drawn by the parent and the four children; an insert that fails means a
  // duplicate. Children that inherited the generator's state unchanged would all draw the same
  // next name.
  std::set<std::string> names{parentFirst};
  for (int child = 0; child < 4; ++child) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child sends its name through the pipe and leaves with _exit, which skips the exit
      // handlers and stdio buffers inherited from the test process.
      const std::string name = files::temporaryNameFor("x");
      ::_exit(::write(fds[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    char buffer[300] = {};
    // The parent has closed its own write end, so a child that dies without writing gives end of
    // file and n == 0 here, not a read that blocks forever.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(names.insert(std::string(buffer, static_cast<size_t>(n))).second)
        << "child " << child << " drew a name already drawn: " << std::string(buffer, static_cast<size_t>(n));
  }
  EXPECT_TRUE(names.insert(files::temporaryNameFor("x")).second) << "the parent drew a child's name";
}

TEST_F(Files, TemporaryPatternMatchesOnlyTheApisOwnTemporaries) {
  // The star and the brackets are wildcards to fnmatch, so the pattern must escape them to match
  // this name literally.
  const std::string base = "a*b[1].plist";
  std::string pattern = files::temporaryPatternFor(base);
  for (int i = 0; i < 20; ++i) {
    std::string t = files::temporaryNameFor(base);
    EXPECT_EQ(::fnmatch(pattern.c_str(), t.c_str(), 0), 0) << t;
    EXPECT_NE(t, files::temporaryNameFor(base));
  }
  // Near misses, in order: the file itself, an empty suffix, an X in place of the literal star, 13
  // suffix characters instead of 12, a G that is no lowercase hex digit, and 11 characters.
  for (const char* other : {"a*b[1].plist", ".a*b[1].plist.", ".aXb[1].plist.0123456789ab", ".a*b[1].plist.0123456789abc",
                            ".a*b[1].plist.0123456789aG", ".a*b[1].plist.0123456789a"}) {
    EXPECT_NE(::fnmatch(pattern.c_str(), other, 0), 0) << other;
  }
  // Long names are cut the same way in both.
  std::string longName(300, 'n');
  EXPECT_EQ(::fnmatch(files::temporaryPatternFor(longName).c_str(), files::temporaryNameFor(longName).c_str(), 0), 0);
  // A file name on Linux may have 255 bytes, so a 300-byte base has to be shortened to leave room
  // for the dot and the suffix.
  EXPECT_LT(files::temporaryNameFor(longName).size(), 255u);
}

TEST_F(Files, ReplaceWithSymlinkSwapsAFileOrALink) {
  put(fRoot("/link"), "a file first");
  ASSERT_EQ(files::replaceWithSymlink(At::device("/link"), "/somewhere/else"), 0);
  char target[256] = {};
  ASSERT_GT(::readlink(fRoot("/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/somewhere/else");
  ASSERT_EQ(files::replaceWithSymlink(At::device("/link"), "second"), 0);
  // readlink adds no terminator. Without clearing, the 6 bytes of "second" would be followed by
  // the tail of the longer first target.
  std::fill(std::begin(target), std::end(target), 0);
  ASSERT_GT(::readlink(fRoot("/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "second");
  EXPECT_EQ(names(fRoot.path()), std::set<std::string>{"link"});
  EXPECT_EQ(files::replaceWithSymlink(At::device("/link"), ""), EINVAL);
}

TEST_F(Files, RenameNeverReplaces) {
  put(fRoot("/a"), "A");
  put(fRoot("/b"), "B");
  // Both files must be unchanged after the refusal, as the two reads below check.
  EXPECT_EQ(files::renameNoReplace(At::device("/a"), At::device("/b")), EEXIST);
  EXPECT_EQ(readFile(fRoot("/a")), "A");
  EXPECT_EQ(readFile(fRoot("/b")), "B");
  ASSERT_EQ(files::renameNoReplace(At::device("/a"), At::device("/c")), 0);
  EXPECT_EQ(readFile(fRoot("/c")), "A");
  EXPECT_EQ(::access(fRoot("/a").c_str(), F_OK), -1);
  EXPECT_EQ(files::renameNoReplace(At::device("/a"), At::device("/d")), ENOENT);
  // A dangling link at the target is something there too.
  ASSERT_EQ(::symlink("/nowhere", fRoot("/dangling").c_str()), 0);
  EXPECT_EQ(files::renameNoReplace(At::device("/c"), At::device("/dangling")), EEXIST);
  EXPECT_EQ(readFile(fRoot("/c")), "A");
}

TEST_F(Files, AHardLinkNamesTheSourcesFileAndNeverReplacesAnything) {
  put(fRoot("/a"), "A");
  ASSERT_EQ(::symlink("a", fRoot("/to-a").c_str()), 0);
  ASSERT_EQ(files::hardLink(At::device("/to-a"), At::device("/b")), 0);  // the file, not the link
  struct stat a {}, b {};
  ASSERT_EQ(::lstat(fRoot("/a").c_str(), &a), 0);
  ASSERT_EQ(::lstat(fRoot("/b").c_str(), &b), 0);
  // Same inode and a count of 2 show that /b names the regular file. A hard link to the symlink
  // would have had the symlink's inode and left the count of /a at 1.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  put(fRoot("/c"), "C");
  ASSERT_EQ(::symlink("c", fRoot("/to-c").c_str()), 0);
  EXPECT_EQ(files::hardLink(At::device("/a"), At::device("/c")), EEXIST);
  // The new name is taken by a link, which counts as existing and is not followed to /c.
  EXPECT_EQ(files::hardLink(At::device("/a"), At::device("/to-c")), EEXIST);
  EXPECT_EQ(readFile(fRoot("/c")), "C");
  EXPECT_EQ(files::hardLink(At::device("/missing"), At::device("/d")), ENOENT);
}

TEST_F(Files, RenameReplacing) {
  put(fRoot("/a"), "A");
  put(fRoot("/b"), "B");
  ASSERT_EQ(files::renameReplacing(At::device("/a"), At::device("/b")), 0);
  EXPECT_EQ(readFile(fRoot("/b")), "A");
  EXPECT_EQ(::access(fRoot("/a").c_str(), F_OK), -1);
  EXPECT_EQ(files::renameReplacing(At::device("/a"), At::device("/c")), ENOENT);
}

TEST_F(Files, CreateExclusiveNeverOpensWhatIsThere) {
  files::UniqueFd fd;
  ASSERT_EQ(files::createExclusive(At::device("/new"), 0600, &fd), 0);
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(files::writeAll(fd.get(), "hello"), 0);
  // Closes the file and leaves fd invalid, so the check after the refused calls shows that they
  // handed out no descriptor.
  fd.reset();
  EXPECT_EQ(readFile(fRoot("/new")), "hello");
  EXPECT_EQ(modeOf(fRoot("/new")), 0600u);

  EXPECT_EQ(files::createExclusive(At::device("/new"), 0600, &fd), EEXIST);
  // A dangling link: its target is not created.
  ASSERT_EQ(::symlink(fRoot("/target").c_str(), fRoot("/dangling").c_str()), 0);
  EXPECT_EQ(files::createExclusive(At::device("/dangling"), 0600, &fd), EEXIST);
  EXPECT_EQ(::access(fRoot("/target").c_str(), F_OK), -1);
  EXPECT_FALSE(fd.valid());

  // The last argument adds open flags; F_GETFL confirms that O_APPEND reached the descriptor.
  ASSERT_EQ(files::createExclusive(At::device("/appended"), 0644, &fd, O_APPEND), 0);
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_APPEND, O_APPEND);
}

TEST_F(Files, MakeFoldersUnderTheRoot) {
  ASSERT_EQ(files::makeFolders(At::device("/var/a/b/c"), 0750), 0);
  struct stat st {};
  ASSERT_EQ(::stat(fRoot("/var/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // Existing folders count as success, and trailing or doubled slashes are accepted.
  EXPECT_EQ(files::makeFolders(At::device("/var/a/b/c/")), 0);  // already there
  EXPECT_EQ(files::makeFolders(At::device("/var//a/d")), 0);
  put(fRoot("/var/file"), "x");
  // A regular file in the way gives ENOTDIR both in the middle of the path and at its end, so
  // "already there" holds for folders alone.
  EXPECT_EQ(files::makeFolders(At::device("/var/file/sub")), ENOTDIR);
  EXPECT_EQ(files::makeFolders(At::device("/var/file")), ENOTDIR);
  // Relative to an open folder.
  files::UniqueFd var(::open(fRoot("/var").c_str(), O_RDONLY | O_DIRECTORY));
  // The path is resolved from the open descriptor, so x/y appears below /var.
  ASSERT_EQ(files::makeFolders(At::in(var.get(), "x/y")), 0);
  EXPECT_EQ(::stat(fRoot("/var/x/y").c_str(), &st), 0);
}

TEST_F(Files, ReadFileRefusesWhatIsNotASmallRegularFile) {
  put(fRoot("/small"), "12345");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
  // readFile that waited would hang this test instead of returning EINVAL.
  ASSERT_EQ(::mkfifo(fRoot("/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(fRoot("/small").c_str(), fRoot("/link").c_str()), 0);
  ::mkdir(fRoot("/folder").c_str(), 0755);
  // The limit is inclusive: the 5 bytes of /small fit a limit of 5 and give EFBIG at 4. The same
  // link is read through by default and refused with ELOOP when noFollow is set.
  struct Case {
    const char* device;
    size_t limit;
    bool noFollow;
    int expected;
  } cases[] = {
      {"/small", 5, false, 0},        {"/small", 4, false, EFBIG},  {"/fifo", 100, false, EINVAL},
      {"/folder", 100, false, EINVAL}, {"/link", 100, false, 0},     {"/link", 100, true, ELOOP},
      {"/missing", 100, false, ENOENT},
  };
  for (const Case& c : cases) {
    // The starting text shows that a failed read leaves the caller's string alone.
    std::string out = "untouched";
    EXPECT_EQ(files::readFile(At::device(c.device), c.limit, &out, c.noFollow), c.expected) << c.device;
    EXPECT_EQ(out, c.expected == 0 ? "12345" : "untouched") << c.device;
  }
}

TEST_F(Files, WalkTreeReportsLinksWithoutFollowingThem) {
  ASSERT_EQ(files::makeFolders(At::device("/tree/b/deep")), 0);
  ASSERT_EQ(files::makeFolders(At::device("/outside/secret")), 0);
  put(fRoot("/tree/a"), "a");
  put(fRoot("/tree/b/c"), "c");
  put(fRoot("/tree/b/deep/d"), "d");
  ASSERT_EQ(::symlink(fRoot("/outside").c_str(), fRoot("/tree/b/link").c_str()), 0);

  std::vector<std::string> seen;
  auto all = [&](const files::WalkEntry& e) {
    // Packs path, kind and depth into one string: "b/deep/2" is the folder b/deep at depth 2, and
    // "b/link@2" a link at the same depth.
    seen.push_back(e.relative + (S_ISLNK(e.status.st_mode) ? "@" : S_ISDIR(e.status.st_mode) ? "/" : "") +
                   std::to_string(e.depth));
    return files::WalkStep::kContinue;
  };
  ASSERT_EQ(files::walkTree(At::device("/tree"), all), 0);
  // The exact order is part of the check: names sorted within a folder, and a folder before its
  // contents. Nothing below b/link appears, so /outside was not entered.
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b/1", "b/c2", "b/deep/2", "b/deep/d3", "b/link@2"}));

  seen.clear();
  ASSERT_EQ(files::walkTree(At::device("/tree"),
                            [&](const files::WalkEntry& e) {
                              seen.push_back(e.relative);
                              // A skipped folder is still reported itself, but b/deep/d is not,
                              // and the walk goes on with b/link.
                              return e.name == "deep" ? files::WalkStep::kSkip : files::WalkStep::kContinue;
                            }),
            0);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b/c", "b/deep", "b/link"}));

  seen.clear();
  ASSERT_EQ(files::walkTree(At::device("/tree"),
                            [&](const files::WalkEntry& e) {
                              seen.push_back(e.relative);
                              // Stopping is no error: the walk returns 0 right after the entry
                              // that asked for it.
                              return e.name == "c" ? files::WalkStep::kStop : files::WalkStep::kContinue;
                            }),
            0);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b/c"}));

  // The tree reaches depth 3 with b/deep/d and has six entries, so a depth limit of 2 and an entry
  // limit of 3 are each exceeded while the other limit has room.
  EXPECT_EQ(files::walkTree(At::device("/tree"), all, limits(2, 1000)), E2BIG);
  EXPECT_EQ(files::walkTree(At::device("/tree"), all, limits(16, 3)), E2BIG);
  // The start itself is never a link followed.
  EXPECT_EQ(files::walkTree(At::device("/tree/b/link"), all), ENOTDIR);
  EXPECT_EQ(files::walkTree(At::device("/tree/a"), all), ENOTDIR);
}

TEST_F(Files, RemoveStaleTemporariesTakesOnlyRegularFilesOfThoseNames) {
  ASSERT_EQ(files::makeFolders(At::device("/prefs")), 0);
  const std::string own = files::temporaryNameFor("domain.plist");
  put(fRoot("/prefs/" + own), "stale");
  put(fRoot("/prefs/zivdata.tmp"), "stale");
  put(fRoot("/prefs/zivdata"), "keep");
  put(fRoot("/prefs/domain.plist"), "keep");
  put(fRoot("/victim"), "keep");
  // The link and the folder get names that match the pattern just as the stale file's does, so it
  // is their type that must save them.
  const std::string linkName = files::temporaryNameFor("domain.plist");
  ASSERT_EQ(::symlink(fRoot("/victim").c_str(), fRoot("/prefs/" + linkName).c_str()), 0);
  const std::string folderName = files::temporaryNameFor("domain.plist");
  ASSERT_EQ(::mkdir(fRoot("/prefs/" + folderName).c_str(), 0755), 0);

  const std::vector<std::string> patterns = {"zivdata.tmp", files::temporaryPatternFor("domain.plist")};
  std::vector<std::string> removed;
  ASSERT_EQ(files::removeStaleTemporaries(At::device("/prefs"), patterns, &removed), 0);
  // Sorted so that the check does not depend on the order of the folder listing; the temporary's
  // leading dot puts it before "zivdata.tmp".
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{own, "zivdata.tmp"}));
  // What stays is the two real files, whose names match no pattern, and the link and folder, whose
  // names do.
  EXPECT_EQ(names(fRoot("/prefs")), (std::set<std::string>{"zivdata", "domain.plist", linkName, folderName}));
  EXPECT_EQ(readFile(fRoot("/victim")), "keep");

  // The folder itself is not reached through a link; a missing folder has nothing stale.
  put(fRoot("/prefs/zivdata.tmp"), "stale");
  ASSERT_EQ(::symlink(fRoot("/prefs").c_str(), fRoot("/prefs-link").c_str()), 0);
  EXPECT_EQ(files::removeStaleTemporaries(At::device("/prefs-link"), patterns), ENOTDIR);
  // The stale file is still there, so the refused call removed nothing through the link.
  EXPECT_EQ(readFile(fRoot("/prefs/zivdata.tmp")), "stale");
  EXPECT_EQ(files::removeStaleTemporaries(At::device("/nothing-here"), patterns), 0);
}

}  // namespace
