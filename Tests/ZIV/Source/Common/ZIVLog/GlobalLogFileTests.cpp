/*
 * Exercises the global log file and the clean-up that archives and trims old files, on a temporary
 * platform root. Opening picks an unused time-stamped name, points the "latest" link at it and
 * leaves the clean-up to the file's queue. Writes go to the open file, and one that passes the
 * size limit opens the next. The clean-up hard-links the current file into the archive, moves
 * earlier ones there and erases the oldest when the archive is too big. Tests must therefore drain
 * the queue before they look at the archive.
 */
#include "ZIV/Source/Common/GlobalLogFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Common/ZIVLog/ZIVLogTestSupport.h"
#include "Source/DaemonUtilities.h"

namespace {

using wdtest::fileExists;
using wdtest::listFolder;
using wdtest::readFile;

const std::string kLogs = "/var/wireless/Library/Logs/";
const std::string kArchive = kLogs + "Wreckfile/Baseband/";

// The name part of wdtest::fixedLocalTime.
const std::string kStamp = "Wendmire-2016-03-09-14-05-07";

class GlobalLogFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<GlobalLogFile> makeFile() {
    // The fixed clock gives each file of a test the same stamp, so names differ only by their
    // counter.
    return std::make_unique<GlobalLogFile>(GlobalLogFile::Settings{kLogs, [] { return wdtest::fixedLocalTime(); }});
  }
  // The empty block runs after the work queued before it, so a clean-up started by an open has
  // finished when this returns. Without it, checks of the archive would race with the clean-up.
  void drain(GlobalLogFile& f) { f.getQueue()->sync([] {}); }
  std::string host(const std::string& device) { return root(device); }
  // Makes the parent folders as well, taking the path up to its last slash. It has to return void
  // for the ASSERT macros, and a failure in here ends this helper but not the test that called it.
  void makeFileOfSize(const std::string& device, off_t size) {
    createDirectory(device.substr(0, device.rfind('/') + 1).c_str(), 0755, true);
    int fd = ::open(host(device).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << device;
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: only the size counts
    ::close(fd);
  }
  // Answers 0 when the file cannot be examined, so two missing files would compare equal; check
  // for a nonzero inode before comparing.
  ino_t inode(const std::string& device) {
    struct stat st {};
    return ::stat(host(device).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
};

TEST_F(GlobalLogFileTest, OpensATimeStampedFileWithARelativeLatestLink) {
  auto f = makeFile();
  f->openGlobalLogFile(1000);
  drain(*f);
  EXPECT_EQ(f->getFileName(), kStamp + ".txt");
  EXPECT_EQ(f->getSizeLimit(), 1000);
  // readlink adds no terminator. The zeroed buffer and the one byte held back from the size make
  // the target a proper string.
  char target[PATH_MAX] = {};
  ASSERT_GT(::readlink(host(kLogs + "latest-global-log.txt").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, (kStamp + ".txt").c_str());
  struct stat st {};
  ASSERT_EQ(::stat(host(kLogs).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the folder made on the first open
}

TEST_F(GlobalLogFileTest, WritesWithoutAFileAreDropped) {
  GlobalLogFile f(GlobalLogFile::Settings{kLogs, nullptr});
  // No file was opened, so the write answers -1 and, as checked below, not even the folder is
  // made.
  EXPECT_EQ(f.writeGlobalLog("x", 1), -1);
  f.syncGlobalLog();
  EXPECT_FALSE(fileExists(host(kLogs)));
}

// With a limit of 10, the first write brings the count to exactly 10 and nothing happens. The next
// 3 bytes make 13, which is past the limit: they still go to the old file, and by the time that
// write returns a new file is open with its count at 0. A text is thus never split between two
// files.
TEST_F(GlobalLogFileTest, RollsOverOnTheWriteAfterThePassingOne) {
  auto f = makeFile();
  f->openGlobalLogFile(10);
  EXPECT_EQ(f->writeGlobalLog("0123456789", 10), 10);  // at the limit, not past it
  EXPECT_EQ(f->getFileName(), kStamp + ".txt");
  EXPECT_EQ(f->writeGlobalLog("abc", 3), 3);  // carries the file past its limit, still goes there
  EXPECT_EQ(f->getFileName(), kStamp + "-1.txt");
  EXPECT_EQ(f->getBytesWritten(), 0u);
  EXPECT_EQ(f->writeGlobalLog("next", 4), 4);
  drain(*f);
  // The clean-up of the second open archived the first file.
  EXPECT_EQ(readFile(host(kArchive + kStamp + ".txt")), "0123456789abc");
  EXPECT_EQ(readFile(host(kLogs + kStamp + "-1.txt")), "next");
}

TEST_F(GlobalLogFileTest, TheDaemonsLimitIs32MiB) {
  auto f = makeFile();
  f->openGlobalLogFile(33554432);
  std::string chunk(1 << 20, 'x');
  // 32 chunks of 1048576 bytes are 33554432, exactly the limit; the single byte after them is what
  // passes it.
  for (int i = 0; i < 32; ++i) f->writeGlobalLog(chunk.data(), chunk.size());
  EXPECT_EQ(f->getFileName(), kStamp + ".txt");  // exactly 32 MiB: not yet past
  f->writeGlobalLog("y", 1);
  EXPECT_EQ(f->getFileName(), kStamp + "-1.txt");
  drain(*f);
}

TEST_F(GlobalLogFileTest, ARestartInTheSameSecondNeverOverwritesTheFirstFile) {
  std::string first(5000, 'A');
  {
    auto before = makeFile();
    before->openGlobalLogFile(33554432);
    before->writeGlobalLog(first.data(), first.size());
    // Lets the first clean-up end before the object goes away, as a daemon that stopped some time
    // ago would have left things.
    drain(*before);
  }
  auto after = makeFile();  // the restarted daemon
  after->openGlobalLogFile(33554432);
  after->writeGlobalLog("B", 1);
  drain(*after);
  EXPECT_EQ(after->getFileName(), kStamp + "-1.txt");
  // The first file keeps its whole text (archived now, by the new file's clean-up).
  EXPECT_EQ(readFile(host(kArchive + kStamp + ".txt")), first);
  EXPECT_EQ(readFile(host(kLogs + kStamp + "-1.txt")), "B");
  char target[PATH_MAX] = {};
  ASSERT_GT(::readlink(host(kLogs + "latest-global-log.txt").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, (kStamp + "-1.txt").c_str());

  // A name taken only in the archive is skipped too.
  after->openGlobalLogFile(33554432);
  // This open took "-2", and its clean-up moves "-1" out of the logs folder. Once that is done,
  // the plain name and "-1" exist only in the archive, so the next open shows that both folders
  // are searched: it has to reach "-3".
  drain(*after);
  after->openGlobalLogFile(33554432);
  EXPECT_EQ(after->getFileName(), kStamp + "-3.txt");
  drain(*after);
  EXPECT_EQ(readFile(host(kArchive + kStamp + ".txt")), first);
  EXPECT_EQ(readFile(host(kArchive + kStamp + "-1.txt")), "B");
}

TEST_F(GlobalLogFileTest, CurrentFileIsHardLinkedAndASecondCleanUpSeesTheLink) {
  auto f = makeFile();
  f->openGlobalLogFile(33554432);
  drain(*f);
  const std::string current = kStamp + ".txt";
  EXPECT_TRUE(logs.has("zivlog", "Will skip the current file '" + current + "'"));
  EXPECT_TRUE(logs.has("zivlog", " - hard-linked the current file '" + current + "'"));
  EXPECT_NE(inode(kLogs + current), 0u);
  // Equal inodes prove a hard link; a copy would have the same text but an inode of its own.
  EXPECT_EQ(inode(kLogs + current), inode(kArchive + current));
  // Text written later is in both, being one file.
  f->writeGlobalLog("later", 5);
  EXPECT_EQ(readFile(host(kArchive + current)), "later");

  // Called directly, the clean-up runs on this thread, so no drain is needed before the checks.
  cleanUpGlobalLogs(kLogs, current);
  EXPECT_TRUE(logs.has("zivlog",
                       " - skipping file '" + current + "', this file is already hard-linked."));
  EXPECT_TRUE(fileExists(host(kLogs + current)));
}

TEST_F(GlobalLogFileTest, ThePreviousCurrentFileLeavesTheLogsFolder) {
  auto f = makeFile();
  f->openGlobalLogFile(33554432);
  drain(*f);
  // The first file is already linked into the archive. Once it is no longer the current one, the
  // clean-up only has to take its name out of the logs folder.
  f->openGlobalLogFile(33554432);  // same second: "-1"
  drain(*f);
  EXPECT_FALSE(fileExists(host(kLogs + kStamp + ".txt")));
  EXPECT_TRUE(fileExists(host(kArchive + kStamp + ".txt")));
  EXPECT_TRUE(logs.has("zivlog", " - archived '" + kStamp + ".txt'"));
  EXPECT_EQ(listFolder(host(kLogs)),
            (std::vector<std::string>{kStamp + "-1.txt", "Wreckfile", "latest-global-log.txt"}));
}

TEST_F(GlobalLogFileTest, TheArchiveFolderIsTheDaemonsOwn) {
  ::umask(022);
  auto f = makeFile();
  f->openGlobalLogFile(33554432);
  drain(*f);
  f->openGlobalLogFile(33554432);
  drain(*f);
  struct stat st {};
  ASSERT_EQ(::stat(host(kArchive).c_str(), &st), 0);
  // The umask of 022 would leave 0755 of a folder made with 0777, so 0750 shows that others are
  // shut out on purpose.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(GlobalLogFileTest, OldPrefixIsArchivedUnderTheNewOneAndNothingArchivedIsReplaced) {
  makeFileOfSize(kLogs + "GlobalLogs-2015-01-01-00-00-00.txt", 7);
  makeFileOfSize(kLogs + "Wendmire-2015-01-02-00-00-00.txt", 3);
  // The same name with another size stands for different content. The archived 11 bytes must
  // survive, so the incoming 3 bytes are stored under the next free counter.
  makeFileOfSize(kArchive + "Wendmire-2015-01-02-00-00-00.txt", 11);  // a different file
  makeFileOfSize(kLogs + "notes.txt", 1);
  ::mkdir(host(kLogs + "Wendmire-folder").c_str(), 0755);
  cleanUpGlobalLogs(kLogs, "");

  EXPECT_TRUE(fileExists(host(kArchive + "Wendmire-2015-01-01-00-00-00.txt")));
  EXPECT_TRUE(logs.has("zivlog", " - archived 'GlobalLogs-2015-01-01-00-00-00.txt'"));
  EXPECT_EQ(readFile(host(kArchive + "Wendmire-2015-01-02-00-00-00.txt")).size(), 11u);
  EXPECT_EQ(readFile(host(kArchive + "Wendmire-2015-01-02-00-00-00-1.txt")).size(), 3u);
  EXPECT_TRUE(logs.has("zivlog", " - archived 'Wendmire-2015-01-02-00-00-00.txt' as "
                                 "'Wendmire-2015-01-02-00-00-00-1.txt'"));
  EXPECT_TRUE(logs.has("zivlog", " - skipping file 'notes.txt', not a recognized prefix"));
  EXPECT_TRUE(logs.has("zivlog", " - skipping file 'Wendmire-folder', not a regular file."));
  EXPECT_EQ(listFolder(host(kLogs)),
            (std::vector<std::string>{"Wendmire-folder", "Wreckfile", "notes.txt"}));
  // 7 + 3 + 11 = 21: the total covers the archive only, so the byte of notes.txt, which stays
  // behind, is not in it.
  EXPECT_TRUE(logs.has("zivlog", " - total globals size is 21, no need to trim"));
}

TEST_F(GlobalLogFileTest, MissingFoldersSkipTheCleanUp) {
  cleanUpGlobalLogs(kLogs, "x");
  EXPECT_TRUE(logs.has("zivlog", "Unable to open global logs folder; skipping cleanup"));
  EXPECT_TRUE(logs.has("zivlog", "Unable to open dest path; skipping cleanup"));
}

// Files are erased oldest first for as long as the total is 1 GiB or more. In the counter row the
// total is 1.75 GiB: erasing the file without a counter leaves 1.25, erasing "-1" leaves 0.75, and
// "-2" and "-10" stay. The last row adds up to 4294967396 bytes, which a 32-bit total would wrap
// to 100 and so trim nothing.
TEST_F(GlobalLogFileTest, ArchiveIsTrimmedOldestFirstByStampAndCounter) {
  constexpr off_t kGiB = 1073741824;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, off_t>> files;  // in the archive
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"under the limit",
       {{"Wendmire-2016-01-01-00-00-00.txt", kGiB - 1}},
       {"Wendmire-2016-01-01-00-00-00.txt"}},
      {"exactly 1 GiB removes one file",
       {{"Wendmire-2016-01-01-00-00-00.txt", kGiB / 2}, {"Wendmire-2016-01-02-00-00-00.txt", kGiB / 2}},
       {"Wendmire-2016-01-02-00-00-00.txt"}},
      {"1.2 GiB: oldest until below",
       {{"Wendmire-2016-01-03-00-00-00.txt", kGiB * 3 / 10},
        {"Wendmire-2016-01-01-00-00-00.txt", kGiB * 3 / 10},
        {"Wendmire-2016-01-02-00-00-00.txt", kGiB * 3 / 10},
        {"Wendmire-2016-01-04-00-00-00.txt", kGiB * 3 / 10}},
       {"Wendmire-2016-01-02-00-00-00.txt", "Wendmire-2016-01-03-00-00-00.txt",
        "Wendmire-2016-01-04-00-00-00.txt"}},
      {"the counter orders files of one second",
       {{"Wendmire-2016-01-01-00-00-00-1.txt", kGiB / 2},
        {"Wendmire-2016-01-01-00-00-00.txt", kGiB / 2},
        {"Wendmire-2016-01-01-00-00-00-10.txt", kGiB / 2},
        {"Wendmire-2016-01-01-00-00-00-2.txt", kGiB / 4}},
       {"Wendmire-2016-01-01-00-00-00-10.txt", "Wendmire-2016-01-01-00-00-00-2.txt"}},
      {"more than 4 GiB in all",
       {{"Wendmire-2016-01-01-00-00-00.txt", 2 * kGiB},
        {"Wendmire-2016-01-02-00-00-00.txt", 2 * kGiB},
        {"Wendmire-2016-01-03-00-00-00.txt", 100}},
       {"Wendmire-2016-01-03-00-00-00.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs an empty archive, or files left by the row before would count towards its
    // total.
    std::filesystem::remove_all(host("/var"));
    for (const auto& [name, size] : c.files) makeFileOfSize(kArchive + name, size);
    cleanUpGlobalLogs(kLogs, "");
    EXPECT_EQ(listFolder(host(kArchive)), c.left);
  }
  // The captured log spans all rows, so messages can be checked after the loop; this total comes
  // from the last row.
  EXPECT_TRUE(logs.has("zivlog", " - total globals size is 4294967396, too large; trimming older files"));
  EXPECT_TRUE(logs.has("zivlog", " - erased file '" + kArchive.substr(0, kArchive.size() - 1) +
                                     "/Wendmire-2016-01-01-00-00-00.txt' due to total size"));
}

// The stamp decides first, then the counter as a number, so 2 comes before 10 and no counter comes
// before 1. A name without a readable stamp is older than any stamped one, and two such names
// compare as text.
TEST(GlobalLogNames, OrderOfArchivedNames) {
  struct Case {
    const char* older;
    const char* newer;
  };
  const Case cases[] = {
      {"Wendmire-2016-03-09-14-05-07.txt", "Wendmire-2016-03-09-14-05-07-1.txt"},
      {"Wendmire-2016-03-09-14-05-07-2.txt", "Wendmire-2016-03-09-14-05-07-10.txt"},
      {"Wendmire-2016-03-09-14-05-07-9.txt", "Wendmire-2016-03-09-14-05-08.txt"},
      {"Wendmire-2015-12-31-23-59-59.txt", "Wendmire-2016-01-01-00-00-00.txt"},
      {"Wendmire-odd.txt", "Wendmire-2000-01-01-00-00-00.txt"},
      {"Wendmire-a.txt", "Wendmire-b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.older);
    EXPECT_TRUE(globalLogNameIsOlder(c.older, c.newer));
    // Checking the reverse as well shows that the order is strict, which sorting by it requires.
    EXPECT_FALSE(globalLogNameIsOlder(c.newer, c.older));
  }
}

}  // namespace
