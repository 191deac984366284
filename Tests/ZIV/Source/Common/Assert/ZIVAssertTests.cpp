#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/libgarnet/QmiMessageBase.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libquorse/QrsException.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "Tests/Support/Files.h"

namespace {

using wdtest::readFile;


// Each assertion runs in a forked child; the log server of the test writes synchronously into a
// file and the system log goes under the temporary root, so the parent reads both afterwards.
struct AssertTest : ::testing::Test {
  wdtest::TempRoot root;
  std::string logFile = root("/ziv.log");
  hvu::LogServerPtr server = hvu::LogServer::create("ziv");
  AssertTest() {
    server->addWriter(hvu::FdLogWriter::createForFile(logFile));
    hvu::LogServer::setDefault(server);
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  ~AssertTest() override { hvu::LogServer::setDefault(nullptr); }
  std::string log() { return readFile(logFile); }
  std::string systemLog() { return readFile(root(systemlog::kSystemLogFile)); }
};

const char* const kThisFile = "Tests/ZIV/Source/Common/Assert/ZIVAssertTests.cpp";

}  // namespace

TEST_F(AssertTest, WithAMessageTheBannerGoesToTheNamedLoggerAndTheLineToTheSystemLog) {
  const int line = __LINE__ + 1;
  EXPECT_EXIT(ZIV_ASSERT_MSG("ServiceManager", 1 + 1 == 3, "stage %d of %s", 5, "shutdown"), ::testing::KilledBySignal(SIGABRT), "");
  std::string banner = "[I] ServiceManager:TestBody: \n**********\n   ASSERT 1 + 1 == 3\n stage 5 of shutdown\n at " +
                       std::string(kThisFile) + ":" + std::to_string(line) + "\n**********\n";
  EXPECT_NE(log().find(banner), std::string::npos) << log();
  std::string syslogLine = "<err>: Assertion failure: ( 1 + 1 == 3 ), in file " + std::string(kThisFile) +
                           ", line: " + std::to_string(line) + "\n";
  EXPECT_NE(systemLog().find(syslogLine), std::string::npos) << systemLog();
}

// The child is a fresh process (not a fork), so its file writer batches on its own thread as in
// the daemon: the lines logged just before a fatal assertion are still in the file after the
// process died. The child runs the test again and keeps the file name it inherits.
TEST_F(AssertTest, LinesLoggedJustBeforeAFatalAssertionAreInTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("WD_ASSERT_TEST_LOG", logFile.c_str(), 0);
  EXPECT_EXIT(
      {
        auto own = hvu::LogServer::create("ziv");
        own->addWriter(hvu::FdLogWriter::createForFile(::getenv("WD_ASSERT_TEST_LOG")));
        hvu::LogServer::setDefault(own);
        hvu::StaticLogger l("ServiceManager", own);
        for (int i = 0; i < 50; ++i) l.forceLog(40, "before the assertion " + std::to_string(i));
        ZIV_ASSERT_MSG("ServiceManager", false, "the end");
      },
      ::testing::KilledBySignal(SIGABRT), "");
  ::unsetenv("WD_ASSERT_TEST_LOG");
  std::string text = log();
  for (int i = 0; i < 50; ++i) {
    EXPECT_NE(text.find("[I] ServiceManager: before the assertion " + std::to_string(i) + "\n"), std::string::npos) << text;
  }
  EXPECT_LT(text.find("before the assertion 49\n"), text.find(" the end\n")) << text;
}

TEST_F(AssertTest, WithoutAMessageOnlyTheSystemLogLine) {
  int line = __LINE__ + 1;
  EXPECT_EXIT(ZIV_ASSERT(line < 0), ::testing::KilledBySignal(SIGABRT), "Assertion failure: \\( line < 0 \\)");
  EXPECT_EQ(log(), "");
  EXPECT_NE(systemLog().find("Assertion failure: ( line < 0 ), in file " + std::string(kThisFile) +
                             ", line: " + std::to_string(line) + "\n"),
            std::string::npos)
      << systemLog();
}

TEST_F(AssertTest, TheErrnoVariantNamesTheError) {
  int line = __LINE__ + 1;
  EXPECT_EXIT(ZIV_ASSERT_ERRNO(line < 0, ENOENT), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_NE(systemLog().find("Assertion failure: ( line < 0 ), in file " + std::string(kThisFile) +
                             ", line: " + std::to_string(line) +
                             ", \"errno: 2 ( No such file or directory )\"\n"),
            std::string::npos)
      << systemLog();
}

TEST_F(AssertTest, TheLibraryHooksLogOnMiscAndStop) {
  struct Case {
    void (*raise)();
    const char* misc;
    const char* expression;
  };
  const Case cases[] = {
      {[] { _QrsException::raise("queue %s overflow", "rx"); },
       "[I] misc: ZIV ASSERT from Qrs assertion: queue rx overflow\n",
       "( 0 && \"Qrs assertion; see ZIV log\" ), in file ZIV/Source/Common/ZIVAssert, line: "},
      {[] {
         const uint8_t tlv[3] = {1, 2, 3};
         qmi::MessageBase::reportParsingError(0x0024, 0x10, tlv, 3);
       },
       "[I] misc: ZIV ASSERT: QMI parsing error in message with msgId=0x0024 during tlvId=0x10 (tlv_len=3)\n",
       "( 0 && \"QMI parsing error; see ZIV log\" ), in file ZIV/Source/Common/ZIVAssert, line: "},
      {[] {
         uint8_t out[16];
         qmi::MutableMessageBase::reportWriteError(0x0155, qmi::WriteBuffer{out, sizeof out}, 12);
       },
       "[I] misc: ZIV ASSERT: QMI serialization error in message with msgId=0x0155 (12 bytes written to buf of size 16 bytes)\n",
       "( 0 && \"QMI serialization error; see ZIV log\" ), in file ZIV/Source/Common/ZIVAssert, line: "},
      {[] { dispatch::fatal("not on queue 'a'"); },
       "[I] misc: ZIV ASSERT: dispatch: not on queue 'a'\n",
       "( dispatch: not on queue 'a' ), in file Platform/Dispatch/Dispatch, line: 0"},
  };
  for (const Case& c : cases) {
    ::truncate(logFile.c_str(), 0);
    EXPECT_EXIT(c.raise(), ::testing::KilledBySignal(SIGABRT), "") << c.misc;
    EXPECT_NE(log().find(c.misc), std::string::npos) << log();
    EXPECT_NE(systemLog().find(std::string("<err>: Assertion failure: ") + c.expression), std::string::npos)
        << systemLog();
  }
}

TEST(ZIVAssert, NoAssertionIsInProgress) { EXPECT_FALSE(zivAssertionInProgress()); }

TEST(ZIVAssert, SourcePathsStartAtTheRepositoryFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/work/main/ZIV/Source/Common/ZIVLog.cpp", "ZIV/Source/Common/ZIVLog.cpp"},
      {"/home/x/Source/Main.cpp", "Source/Main.cpp"},
      {"/build/Platform/Dispatch/Dispatch.cpp", "Platform/Dispatch/Dispatch.cpp"},
      {"relative.cpp", "relative.cpp"},
  };
  for (auto [in, out] : cases) EXPECT_STREQ(zivAssertSourcePath(in), out);
}
