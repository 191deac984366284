/*
 * Checks the persistent properties over a flat file of name=value lines: what is written, how
 * typed getters read the text back, and what happens to cache and file when a change is refused or
 * fails. The fixture tests open the file through objects of their own, and opening it again stands
 * for a reload. The tests of the process-wide instance run each start in a forked child, because
 * that instance loads only once per process.
 */
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/PlatformSpecific/ZIVFlatFileNvpStore.h"

namespace {

using wdtest::readFile;
using wdtest::writeFile;

// fPath is built from fRoot, so fRoot has to stay declared before it.
class PersistentProperties : public ::testing::Test {
 protected:
  wdtest::TempRoot fRoot;
  std::string fPath = fRoot.path() + "/zivdata";

  // Each call gives an object with an empty history that loads the file as it is now.
  std::unique_ptr<ZIVPersistentProperties> open() {
    return std::make_unique<ZIVPersistentProperties>(std::make_unique<ZIVFlatFileNvpStore>(fPath));
  }
};

TEST_F(PersistentProperties, ValuesSurviveAReload) {
  {
    auto p = open();
    EXPECT_TRUE(p->setString("current_NAI_src", "custom"));
    EXPECT_TRUE(p->setHexValue("WendmireStartsThisBoot", 3u));
    EXPECT_TRUE(p->setHexValue64("BootTime", 0x1234567890ull));
    EXPECT_TRUE(p->setPersistentHexByte("EULBOEnabled", true));
  }
  // Pairs keep the order in which they were set, and numbers are stored as 0x text without leading
  // zeros. A flag is stored as 0x0 or 0x1.
  EXPECT_EQ(readFile(fPath),
            "current_NAI_src=custom\nWendmireStartsThisBoot=0x3\nBootTime=0x1234567890\n"
            "EULBOEnabled=0x1\n");
  auto p = open();
  EXPECT_TRUE(p->loadedCleanly());
  EXPECT_EQ(p->get("current_NAI_src", "standard"), "custom");
  uint32_t starts = 0;
  EXPECT_TRUE(p->getHexValue("WendmireStartsThisBoot", starts));
  EXPECT_EQ(starts, 3u);
  uint64_t boot = 0;
  EXPECT_TRUE(p->getHexValue64("BootTime", boot));
  EXPECT_EQ(boot, 0x1234567890ull);
  bool on = false;
  EXPECT_TRUE(getPersistentHexByte(p.get(), "EULBOEnabled", on));
  EXPECT_TRUE(on);
}

// A getter succeeds whenever the name exists, even if the text is no number: "zz" reads as 0.
// Values too wide are cut to their low bits, so 0x123456789 gives 0x23456789 as 32 bits and 0x89
// as a byte, and -1 gives all ones. A flag is true for any value other than zero here.
TEST_F(PersistentProperties, TypedGettersParseTheStoredText) {
  writeFile(fPath, "hex=0x1f\nbare=1\nzero=0x0\ntext=zz\nlong=0x123456789\nwide=0x1ff\n"
                   "neg=-1\ndouble=2.5\n");
  auto p = open();
  struct Case {
    const char* key;
    uint32_t u32;
    bool flag;
    uint8_t byte;
  } cases[] = {
      {"hex", 0x1f, true, 0x1f},          {"bare", 1, true, 1},
      {"zero", 0, false, 0},              {"text", 0, false, 0},
      {"long", 0x23456789, true, 0x89},   {"wide", 0x1ff, true, 0xff},
      {"neg", 0xffffffff, true, 0xff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // No case expects 7, so a getter that reported success without storing a value would be
    // noticed.
    uint32_t u = 7;
    bool f = false;
    uint8_t b = 7;
    EXPECT_TRUE(p->getHexValue(c.key, u));
    EXPECT_TRUE(p->getPersistentHexByte(c.key, f));
    EXPECT_TRUE(p->getPersistentHexByte(c.key, b));
    EXPECT_EQ(u, c.u32);
    EXPECT_EQ(f, c.flag);
    EXPECT_EQ(b, c.byte);
  }
  double d = 0;
  EXPECT_TRUE(p->getDoubleValue("double", d));
  EXPECT_DOUBLE_EQ(d, 2.5);
}

TEST_F(PersistentProperties, AbsentNameLeavesTheCallersValue) {
  auto p = open();
  uint32_t u = 42;
  bool f = true;
  std::string s = "keep";
  double d = 1.5;
  EXPECT_FALSE(p->getHexValue("missing", u));
  EXPECT_FALSE(p->getPersistentHexByte("missing", f));
  EXPECT_FALSE(p->getString("missing", s));
  EXPECT_FALSE(p->getDoubleValue("missing", d));
  EXPECT_EQ(u, 42u);
  EXPECT_TRUE(f);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(p->get("missing", "<missing>"), "<missing>");
}

TEST_F(PersistentProperties, RemoveOfAnAbsentNameDoesNotTouchTheFile) {
  writeFile(fPath, "a=1\n");
  auto p = open();
  struct stat before {};
  ASSERT_EQ(::stat(fPath.c_str(), &before), 0);
  EXPECT_TRUE(p->remove("b"));
  struct stat after {};
  ASSERT_EQ(::stat(fPath.c_str(), &after), 0);
  // The same inode shows that the file was not replaced by a newly written one.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(p->remove("a"));
  EXPECT_EQ(readFile(fPath), "");
}

// A change that cannot be written leaves both the cache and the file as they were.
TEST_F(PersistentProperties, FailedWritesKeepTheCache) {
  writeFile(fPath, "a=1\nb=2\n");
  auto p = open();
  // A directory under the name of the store's temporary file makes every write fail until it is
  // removed.
  std::filesystem::create_directory(fPath + ".tmp");
  EXPECT_FALSE(p->set("a", "9"));
  EXPECT_FALSE(p->remove("b"));
  EXPECT_FALSE(p->clear());
  EXPECT_EQ(p->get("a", ""), "1");
  EXPECT_EQ(p->get("b", ""), "2");
  EXPECT_EQ(readFile(fPath), "a=1\nb=2\n");
  std::filesystem::remove(fPath + ".tmp");
  // The same object works again once the obstacle is gone, so a failed write leaves no lasting
  // error.
  EXPECT_TRUE(p->clear());
  EXPECT_EQ(p->get("a", "gone"), "gone");
}

TEST_F(PersistentProperties, RefusedPairsDoNotEnterTheCache) {
  auto p = open();
  EXPECT_FALSE(p->set("a=b", "1"));
  // Read back from the file, the line feed would split this into two pairs, the second one turning
  // on the switch that the ZIV log persists.
  EXPECT_FALSE(p->set("k", "1\nZIVLog::fWriteGlobalLogs=0x1"));
  EXPECT_FALSE(p->set("k", std::string(600, 'x')));
  EXPECT_EQ(p->get("a=b", "none"), "none");
  EXPECT_EQ(p->get("k", "none"), "none");
  EXPECT_FALSE(std::filesystem::exists(fPath));
}

// The empty line is the malformed one, and loading stops there, so b never reaches the cache.
TEST_F(PersistentProperties, MalformedFileKeepsThePairsBeforeTheBadLine) {
  writeFile(fPath, "a=1\n\nb=2\n");
  auto p = open();
  EXPECT_FALSE(p->loadedCleanly());
  EXPECT_EQ(p->get("a", ""), "1");
  EXPECT_EQ(p->get("b", "absent"), "absent");
  EXPECT_TRUE(p->set("c", "3"));
  // b is still written although the cache lacks it, so a change keeps the pairs found in the file
  // and does not just dump the cache. The empty line is dropped.
  EXPECT_EQ(readFile(fPath), "a=1\nb=2\nc=3\n");
}

TEST_F(PersistentProperties, GetLockedWithoutTheLockIsAnInternalError) {
  auto p = open();
  std::string out;
  // The death test runs the call in a child process. The message is therefore looked up in the
  // system log under the root, which the parent can read afterwards.
  EXPECT_DEATH(p->getLocked("a", out), "");
  EXPECT_NE(readFile(fRoot("/var/log/system.log"))
                .find("Assertion failure: ( (fsLock).isLocked() ), in file "
                      "ZIV/Source/Common/ZIVPersistentProperties.cpp"),
            std::string::npos);
  // The lock is static and so shared by all instances. With it held, the same call simply reports
  // the absent name.
  ZIVPersistentProperties::lock().lock();
  EXPECT_FALSE(p->getLocked("a", out));
  ZIVPersistentProperties::lock().unlock();
}

}  // namespace

namespace {

// The process-wide instance loads its file once, so each "start" of the daemon runs in a child
// process; the child's exit code reports what it read.
template <typename F>
int inChild(F&& body) {
  pid_t child = ::fork();
  // _exit skips destructors and exit handlers, so the child does not remove the temporary root
  // that the parent still uses.
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status carries only 8 bits, so a body must return 0 to 255. A child ended by a signal
  // gives -1, which no body can produce.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PersistentPropertiesInstance, ValuesSurviveARestartInTheWirelessUsersCopy) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/var/wireless/Library/Preferences"));
  EXPECT_EQ(inChild([] {
              return ZIVPersistentProperties::instance()->setHexValue("WendmireStartsThisBoot", 7u) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(readFile(root("/var/wireless/Library/Preferences/zivdata")), "WendmireStartsThisBoot=0x7\n");
  EXPECT_EQ(inChild([] {
              // Starts at 0 so that a value that was not found ends the child with 0 instead of
              // the expected 7.
              uint32_t n = 0;
              ZIVPersistentProperties::instance()->getHexValue("WendmireStartsThisBoot", n);
              return static_cast<int>(n);
            }),
            7);
}

// The system copy is used only when others may read it.
TEST(PersistentPropertiesInstance, SystemCopyIsUsedOnlyWhenReadableByOthers) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/var/wireless/Library/Preferences"));
  std::filesystem::create_directories(root("/Library/Preferences"));
  writeFile(root("/var/wireless/Library/Preferences/zivdata"), "who=wireless\n");
  writeFile(root("/Library/Preferences/zivdata"), "who=system\n");
  // Run in a new child each time, so the choice of file is made afresh after each change of mode.
  auto who = [] { return ZIVPersistentProperties::instance()->get("who", "") == "system" ? 1 : 2; };
  // 0640 takes the read permission from others, so the wireless user's copy is used; 0644 below
  // gives it back.
  ASSERT_EQ(::chmod(root("/Library/Preferences/zivdata").c_str(), 0640), 0);
  EXPECT_EQ(inChild(who), 2);
  ASSERT_EQ(::chmod(root("/Library/Preferences/zivdata").c_str(), 0644), 0);
  EXPECT_EQ(inChild(who), 1);
}

}  // namespace
