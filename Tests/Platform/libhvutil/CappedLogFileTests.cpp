// The size-capped log file: real files under a temporary folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/libhvutil/CappedLogFile.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/libhvutil/LogMessage.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using hvu::CappedLogFile;

// Writes lines to real files and checks the sizes, names and contents that rotation leaves behind.
// The live file keeps its plain path, ".1" is the newest old file and higher numbers are older, up
// to the keep count. A file is rotated only once it has reached its cap, and lines are never
// split, so it may exceed the cap by at most one line. The limits are given directly or through
// two environment variables, which belong to the whole process and are therefore unset after use.
bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string numberedLine(int i) {
  // Each line is 5 + 6 + 1 + 80 + 1 = 93 bytes, which fits the buffer. The padded number keeps the
  // length constant, and the first test relies on that to cut files back into lines.
  char buf[128];
  std::snprintf(buf, sizeof buf, "line %06d %s\n", i, std::string(80, 'x').c_str());
  return buf;
}

TEST(CappedLogFile, StopsAtItsCapPlusOneLineAndKeepsTheNewestFiles) {
  constexpr uint64_t kCap = 4096;
  const size_t lineSize = numberedLine(0).size();
  for (unsigned keep : {0u, 1u, 3u}) {
    wdtest::TempRoot root;
    const std::string path = root("/Wendmire.log");
    auto file = CappedLogFile::open(path, {kCap, keep});
    ASSERT_TRUE(file);
    constexpr int kLines = 400;  // about ten caps
    for (int i = 0; i < kLines; ++i) {
      std::string line = numberedLine(i);
      file->write(line.data(), line.size());
      ASSERT_LE(std::filesystem::file_size(path), kCap + lineSize) << "keep " << keep << " line " << i;
    }
    // The files, oldest first, hold the newest lines in order without a gap.
    std::string all;
    // With keep 0 the loop does not run and only the live file is read.
    for (unsigned i = keep; i >= 1; --i) {
      std::string old = path + "." + std::to_string(i);
      ASSERT_TRUE(exists(old)) << old;
      // 44 lines make 4092 bytes, just under the cap, so a full file holds 45 lines, or 4185
      // bytes.
      EXPECT_GE(std::filesystem::file_size(old), kCap) << old;
      EXPECT_LE(std::filesystem::file_size(old), kCap + lineSize) << old;
      all += wdtest::readFile(old);
    }
    EXPECT_FALSE(exists(path + "." + std::to_string(keep + 1))) << "keep " << keep;
    all += wdtest::readFile(path);
    ASSERT_EQ(all.size() % lineSize, 0u);
    size_t count = all.size() / lineSize;
    ASSERT_GT(count, 0u);
    // With keep 1, the old file has 45 lines and the live one 40, so count is 85 and the first
    // line expected is 400 - 85 = 315.
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(all.substr(i * lineSize, lineSize), numberedLine(kLines - static_cast<int>(count) + static_cast<int>(i)))
          << "keep " << keep;
    }
  }
}

TEST(CappedLogFile, AFileAlreadyPastTheCapIsRotatedBeforeItGrows) {
  wdtest::TempRoot root;
  const std::string path = root("/Wendmire.log");
  // The temporary stream closes at the end of this statement, so all 10001 bytes are on disk
  // before the log is opened.
  std::ofstream(path) << std::string(10000, 'o') << "\n";
  auto file = CappedLogFile::open(path, {4096, 2});
  ASSERT_TRUE(file);
  std::string line = numberedLine(1);
  file->write(line.data(), line.size());
  EXPECT_EQ(wdtest::readFile(path), line);
  EXPECT_EQ(std::filesystem::file_size(path + ".1"), 10001u);
}

TEST(CappedLogFile, SettingsComeFromTheEnvironmentWithDefaults) {
  struct Case {
    const char* maxBytes;
    const char* keep;
    uint64_t wantBytes;
    unsigned wantKeep;
  } cases[] = {
      {nullptr, nullptr, CappedLogFile::kDefaultMaxBytes, CappedLogFile::kDefaultKeep},
      {"1048576", "5", 1048576, 5},
      {"100", "x", CappedLogFile::kDefaultMaxBytes, CappedLogFile::kDefaultKeep},  // too small, not a number
      {"12abc", "0", CappedLogFile::kDefaultMaxBytes, 0},
  };
  // Each variable falls back on its own: "12abc" gives the default size while the "0" beside it is
  // kept as a valid count.
  for (const auto& c : cases) {
    if (c.maxBytes) ::setenv("WD_LOG_FILE_MAX_BYTES", c.maxBytes, 1);
    else ::unsetenv("WD_LOG_FILE_MAX_BYTES");
    if (c.keep) ::setenv("WD_LOG_FILE_KEEP", c.keep, 1);
    else ::unsetenv("WD_LOG_FILE_KEEP");
    CappedLogFile::Limits l = CappedLogFile::limitsFromEnvironment();
    EXPECT_EQ(l.maxBytes, c.wantBytes) << (c.maxBytes ? c.maxBytes : "unset");
    EXPECT_EQ(l.keep, c.wantKeep) << (c.keep ? c.keep : "unset");
  }
  ::unsetenv("WD_LOG_FILE_MAX_BYTES");
  ::unsetenv("WD_LOG_FILE_KEEP");
}

// The daemon's file writer goes through the cap; its lines are the same as on a descriptor.
TEST(CappedLogFile, TheFileWriterRotatesItsFile) {
  wdtest::TempRoot root;
  const std::string path = root("/Wendmire.log");
  ::setenv("WD_LOG_FILE_MAX_BYTES", "4096", 1);
  ::setenv("WD_LOG_FILE_KEEP", "1", 1);
  // The limits are read during this call, so the variables can be unset straight after it.
  auto writer = hvu::FdLogWriter::createForFile(path);
  ::unsetenv("WD_LOG_FILE_MAX_BYTES");
  ::unsetenv("WD_LOG_FILE_KEEP");
  ASSERT_TRUE(writer);
  hvu::LogMessage m(1000000000ull, 40, 0, "test", std::string(100, 't'));
  const std::string line = hvu::FdLogWriter::formatLine(m);
  // The message texts alone come to 10000 bytes, more than twice the cap, so the file rotates more
  // than once and the check for ".2" means something.
  for (int i = 0; i < 100; ++i) writer->write(m);
  writer->flush();  // lines may wait in the writer's batch
  EXPECT_LE(std::filesystem::file_size(path), 4096 + line.size());
  EXPECT_GE(std::filesystem::file_size(path + ".1"), 4096u);
  EXPECT_FALSE(exists(path + ".2"));
  // The old file starts with a whole line, as rotation falls between lines.
  EXPECT_EQ(wdtest::readFile(path + ".1").substr(0, line.size()), line);
}

}  // namespace
