/*
 * Exercises the writer of dump files on a temporary platform root, with a fixed clock so that file
 * names can be predicted. A dump is opened, written and closed; a name made from the time is
 * remembered, and text can be appended to that file later. The last tests cover the default
 * folders, the UUID text and the making of the crash log folder.
 */
#include "ZIV/Source/Common/FileLogWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Common/ZIVLog/ZIVLogTestSupport.h"
#include "Source/DaemonUtilities.h"

namespace {

using wdtest::fileExists;
using wdtest::listFolder;
using wdtest::readFile;

const std::string kDumps = "/var/wireless/Library/Logs/Baseband/";

// Overrides the clock that file names are made from, so two dumps in a test fall in the same
// second and must compete for one name.
class FixedTimeWriter : public FileLogWriter {
 protected:
  time_t currentTime() const override { return wdtest::fixedLocalTime(); }
};

class FileLogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer does not make its folder: an open in a missing one fails, as a later test shows.
    ASSERT_EQ(createDirectory(kDumps.c_str(), 0775, true), 0);
    writer.setFolder(kDumps.substr(0, kDumps.size() - 1));  // "/" is added
  }
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  FixedTimeWriter writer;
};

// Null and an empty path both ask for a name made from the time. The second dump finds the name
// taken and gets "-1". The remembered name has no ".txt", and in the listing "-1.txt" comes first
// because '-' sorts before '.'.
TEST_F(FileLogWriterTest, TwoDumpsInOneSecondGetACounter) {
  EXPECT_EQ(writer.getFolder(), kDumps);
  ASSERT_TRUE(writer.openNewLog(nullptr));
  writer.printf("first %d\n", 1);
  writer.close();
  EXPECT_STREQ(writer.getLastName(), (kDumps + "log-2016-03-09-14-05-07").c_str());
  ASSERT_TRUE(writer.openNewLog(""));
  writer.writeRaw("second", 6);
  writer.close();
  EXPECT_STREQ(writer.getLastName(), (kDumps + "log-2016-03-09-14-05-07-1").c_str());
  EXPECT_EQ(listFolder(root(kDumps)),
            (std::vector<std::string>{"log-2016-03-09-14-05-07-1.txt", "log-2016-03-09-14-05-07.txt"}));
  EXPECT_EQ(readFile(root(kDumps + "log-2016-03-09-14-05-07.txt")), "first 1\n");
  EXPECT_EQ(readFile(root(kDumps + "log-2016-03-09-14-05-07-1.txt")), "second");
}

TEST_F(FileLogWriterTest, NamedDumpIsTruncatedAndLeavesTheLastNameAlone) {
  const std::string path = kDumps + "snap-ziv.txt";
  ASSERT_TRUE(writer.openNewLog(path.c_str()));
  writer.printf("a long first text");
  writer.close();
  ASSERT_TRUE(writer.openNewLog(path.c_str()));
  writer.printf("short");
  writer.close();
  EXPECT_EQ(readFile(root(path)), "short");
  // Only names made from the time are remembered, so a later append cannot land in a dump the
  // caller named.
  EXPECT_STREQ(writer.getLastName(), "");
}

TEST_F(FileLogWriterTest, FailedOpenIsLoggedAndAnswersFalse) {
  writer.setFolder("/var/wireless/missing/");
  EXPECT_FALSE(writer.openNewLog(nullptr));
  EXPECT_FALSE(writer.isOpen());
  EXPECT_TRUE(logs.has("rm:", "fopen(/var/wireless/missing/log-2016-03-09-14-05-07.txt) failed: "
                              "No such file or directory (2)"));
  writer.printf("nowhere");  // nothing open: nothing happens
  writer.writeRaw("x", 1);
}

TEST_F(FileLogWriterTest, AppendToLastLogOnlyWhileClosed) {
  // The path is the remembered name plus ".txt", which is just ".txt" before the first dump.
  writer.appendToLastLog("no last log yet");
  EXPECT_TRUE(logs.has("rm:", "couldn't open .txt"));

  ASSERT_TRUE(writer.openNewLog(nullptr));
  writer.printf("body\n");
  writer.appendToLastLog("ignored while open\n");
  writer.close();
  writer.appendToLastLog("tail %s\n", "added");
  EXPECT_EQ(readFile(root(kDumps + "log-2016-03-09-14-05-07.txt")), "body\ntail added\n");
}

TEST_F(FileLogWriterTest, CountsOnlyFilesWhoseNamesBeginWithLog) {
  EXPECT_EQ(writer.countLogs(), 0);
  ASSERT_TRUE(writer.openNewLog(nullptr));
  writer.close();
  ASSERT_TRUE(writer.openNewLog((kDumps + "other.txt").c_str()));
  writer.close();
  ::mkdir(root(kDumps + "logfolder").c_str(), 0755);
  // One of three entries counts: other.txt has the wrong prefix, and logfolder has the right one
  // but is a folder.
  EXPECT_EQ(writer.countLogs(), 1);
  writer.setFolder("/nowhere");
  EXPECT_EQ(writer.countLogs(), 0);
}

TEST_F(FileLogWriterTest, FullRingOfTheZivLogLandsInADump) {
  wdtest::ZIVLogRig rig;
  ZIVLog& log = *rig.log;
  log.setEnabled(true);
  // Even without the time in front, these lines come to 66890 bytes, more than the 65536 the ring
  // gives back, so the oldest text is gone and the newest line ends the dump.
  for (int i = 0; i < 4000; ++i) log.writeMessage(0, 40, "", "t", "line " + std::to_string(i), {});
  ASSERT_TRUE(writer.openNewLog(nullptr));
  log.flushTo(writer);
  writer.close();
  std::string text = readFile(root(kDumps + "log-2016-03-09-14-05-07.txt"));
  EXPECT_EQ(text.size(), 65536u);
  const std::string last = "[I] t: line 3999\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST(FileLogWriterInstance, DumpsGoToTheWirelessHomeUntilSystemInitSaysOtherwise) {
  EXPECT_EQ(FileLogWriter::getInstance()->getFolder(), "/var/wireless/Library/Logs/Baseband/");
  EXPECT_EQ(getBasebandCrashLogFolder(), "/var/wireless/Library/Logs/Wreckfile/Baseband/");
}

TEST(FileLogWriterUuid, RandomUuidTextCutToTheBuffer) {
  FileLogWriter w;
  char a[64], b[64], cut[9];
  w.makeUUIDString(a, sizeof a);
  w.makeUUIDString(b, sizeof b);
  // The size includes the terminator, so 9 bytes hold the first 8 characters.
  w.makeUUIDString(cut, sizeof cut);
  const std::string text = a;
  ASSERT_EQ(text.size(), 36u) << text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-') << text;
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) && !std::islower(text[i])) << text;
    }
  }
  EXPECT_EQ(text[14], '4') << "version 4";
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << "RFC 4122 variant";
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::strlen(cut), 8u);
}

TEST(BasebandCrashLogFolder, IsMadeWithItsParentsForTheDaemonOnly) {
  wdtest::TempRoot root;
  ::umask(022);
  createBasebandCrashLogFolder();
  struct stat st {};
  ASSERT_EQ(::stat(root("/var/wireless/Library/Logs/Wreckfile/Baseband").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A umask of 022 takes nothing from 0750, so this is the mode asked for; a folder made with 0777
  // would show 0755 here.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

}  // namespace
