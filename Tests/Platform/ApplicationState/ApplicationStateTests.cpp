// Application-state records: appstatectl writes them, the monitor reports their changes, and a
// record that is not the daemon's to trust is ignored.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ApplicationState/ApplicationState.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
const std::string kTool = std::string(WD_BINARY_DIR) + "/bin/appstatectl";

std::string run(const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> argv = {kTool};
  argv.insert(argv.end(), args.begin(), args.end());
  wdtest::ChildProcess tool(argv, {.separateStderr = true});
  const int rc = tool.wait(30s);
  if (status) *status = rc;
  return tool.output();
}

int64_t number(TsDictionaryRef info, const char* key) {
  int64_t v = -1;
  TsTypeRef value = TsDictionaryGetValueForKey(info, key);
  if (TsGetTypeID(value) == kTsTypeIDNumber) TsNumberGetInt64(static_cast<TsNumberRef>(value), &v);
  return v;
}

TEST(ApplicationState, TheToolWritesReadsAndRemovesARecord) {
  wdtest::TempRoot root;
  const std::string pid = std::to_string(::getpid());
  int status = -1;
  run({"set", pid, "4", "--display-id", "com.example.app", "--background-modes", "voip,audio"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(run({"get", pid}), pid + " 4 com.example.app voip,audio\n");
  appstate::Record record;
  ASSERT_EQ(appstate::readRecord(::getpid(), &record, nullptr), appstate::ReadResult::kOk);
  EXPECT_EQ(record.backgroundModes, (std::vector<std::string>{"voip", "audio"}));
  EXPECT_EQ(record.startTime, appstate::processStartTime(::getpid()).value());
  struct stat st {};
  ASSERT_EQ(::stat(root(appstate::recordPath(::getpid())).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  run({"remove", pid}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(appstate::readRecord(::getpid(), nullptr, nullptr), appstate::ReadResult::kMissing);
  run({"set", "999999999", "4"}, &status);  // no such process
  EXPECT_EQ(status, 1);
  run({"set", pid}, &status);
  EXPECT_EQ(status, 2);
}

// Records a process could have made to grant itself something are not used.
TEST(ApplicationState, UntrustedOrStaleRecordsAreIgnored) {
  wdtest::TempRoot root;
  const pid_t self = ::getpid();
  const std::string file = root(appstate::recordPath(self));
  appstate::Record good{self, 4, "com.example.app", {"voip"}, appstate::processStartTime(self).value()};
  struct Case {
    const char* what;
    std::function<void()> make;
    appstate::ReadResult expected;
  } cases[] = {
      {"a good record", [&] { ASSERT_EQ(appstate::writeRecord(good), 0); }, appstate::ReadResult::kOk},
      {"writable by others",
       [&] {
         ASSERT_EQ(appstate::writeRecord(good), 0);
         ::chmod(file.c_str(), 0666);
       },
       appstate::ReadResult::kRefused},
      {"a link to a record",
       [&] {
         ASSERT_EQ(appstate::writeRecord(good), 0);
         std::filesystem::rename(file, file + ".real");
         std::filesystem::create_symlink(file + ".real", file);
       },
       appstate::ReadResult::kRefused},
      {"an earlier process's record",
       [&] {
         appstate::Record stale = good;
         stale.startTime += 1;
         ASSERT_EQ(appstate::writeRecord(stale), 0);
       },
       appstate::ReadResult::kStale},
      {"no record", [] {}, appstate::ReadResult::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".real");
    c.make();
    EXPECT_EQ(appstate::readRecord(self, nullptr, nullptr), c.expected);
  }
  if (::geteuid() == 0) {  // another owner can only be made by root
    ASSERT_EQ(appstate::writeRecord(good), 0);
    ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
    EXPECT_EQ(appstate::readRecord(self, nullptr, nullptr), appstate::ReadResult::kRefused);
  }
}

TEST(ApplicationState, TheMonitorReportsChangedRecordsAndAnswersQueries) {
  wdtest::TempRoot root;
  const pid_t self = ::getpid();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<int64_t, int64_t>> reports;  // (pid, state)
  PlqApplicationStateMonitor monitor;
  monitor.setHandler([&](TsDictionaryRef info) {
    std::lock_guard<std::mutex> l(lock);
    reports.emplace_back(number(info, PlqApplicationStateProcessIDKey), number(info, PlqApplicationStateKey));
    changed.notify_all();
  });
  auto waitForReports = [&](size_t n) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, 30s, [&] { return reports.size() >= n; });
  };
  const std::string pid = std::to_string(self);
  run({"set", pid, "4"});
  ASSERT_TRUE(waitForReports(1));
  run({"set", pid, "4"});  // unchanged: not reported
  run({"set", pid, "8"});
  ASSERT_TRUE(waitForReports(2));
  {
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{self, 4}, {self, 8}}));
  }

  // The query: the state with a record, none without one.
  auto query = [&](pid_t p) {
    std::mutex m;
    std::condition_variable done;
    int64_t state = -2;
    bool answered = false;
    monitor.applicationInfoForPID(p, [&](TsDictionaryRef info) {
      std::lock_guard<std::mutex> l(m);
      state = number(info, PlqApplicationStateKey);
      answered = true;
      done.notify_all();
    });
    std::unique_lock<std::mutex> l(m);
    done.wait_for(l, 30s, [&] { return answered; });
    return state;
  };
  EXPECT_EQ(query(self), 8);
  EXPECT_EQ(query(1), -1);  // no record: no state
  EXPECT_EQ(monitor.backgroundModesForPID(self), std::vector<std::string>{});
  monitor.invalidate();
}

}  // namespace
