// The local metrics service: its record file, its peer rule, and kmdctl against it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Kemtrel/Kemtrel.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Platform/libkmdmetrics/kmdmetrics.pb.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

kmd::MetricContainerPtr containerWith(uint32_t id, const google::protobuf::MessageLite& m, uint64_t ts) {
  auto c = std::make_unique<kmd::MetricContainer>(id);
  c->storeMetric(m, id, ts);
  return c;
}

TEST(KemtrelSink, EachSubmissionIsOneLengthPrefixedRecordInAPrivateFile) {
  wdtest::TempRoot root;
  kmd::SubmissionSink sink;
  kmd::metrics::WendmireStart m;
  m.set_timestamp(77);
  m.set_restart(true);
  ASSERT_EQ(sink.append(8, *containerWith(0x8004B, m, 77)), 0);
  ASSERT_EQ(sink.append(9, *containerWith(0x80014, kmd::metrics::MetricWdAirplaneMode(), 78)), 0);
  EXPECT_EQ(sink.sync(), 0);
  auto records = metrictest::readRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].component(), 8u);
  EXPECT_EQ(records[0].id(), 0x8004Bu);
  EXPECT_EQ(records[0].timestamp(), 77u);
  EXPECT_TRUE(metrictest::decode<kmd::metrics::WendmireStart>(records[0]).restart());
  EXPECT_EQ(records[1].component(), 9u);
  struct stat st {};
  ASSERT_EQ(::stat((root.path() + kmd::kSubmissionsFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(KemtrelSink, AFullFileMovesAsideReplacingTheOlderOne) {
  wdtest::TempRoot root;
  kmd::SubmissionSink sink;
  kmd::metrics::MetricWdMMSSendStart big;
  big.set_text(std::string(1 << 20, 'x'));  // about 1 MiB a record
  auto append = [&](int n) {
    for (int i = 0; i < n; ++i) {
      big.set_size(i);
      ASSERT_EQ(sink.append(8, *containerWith(0x8000E, big, 1)), 0);
    }
  };
  append(7);
  EXPECT_FALSE((::access((root.path() + kmd::kSubmissionsOldFile).c_str(), F_OK) == 0));
  append(1);  // the eighth reaches 8 MiB
  ASSERT_TRUE((::access((root.path() + kmd::kSubmissionsOldFile).c_str(), F_OK) == 0));
  EXPECT_EQ(metrictest::readRecords(kmd::kSubmissionsOldFile).size(), 8u);
  EXPECT_TRUE(metrictest::readRecords().empty());
  append(9);  // a second full file replaces the first
  auto old = metrictest::readRecords(kmd::kSubmissionsOldFile);
  ASSERT_EQ(old.size(), 8u);
  EXPECT_EQ(metrictest::decode<kmd::metrics::MetricWdMMSSendStart>(old[0]).size(), 0);
  EXPECT_EQ(metrictest::decode<kmd::metrics::MetricWdMMSSendStart>(old[7]).size(), 7);
  EXPECT_EQ(metrictest::readRecords().size(), 1u);
}

TEST(KemtrelPeers, OnlyRootAndTheServicesOwnUser) {
  const struct {
    uid_t peer;
    uid_t own;
    bool allowed;
  } cases[] = {
      {0, 1000, true},      // root
      {1000, 1000, true},   // the daemon's user
      {1001, 1000, false},  // another
      {65534, 0, false},
      {0, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(kmd::isPeerAllowed(c.peer, c.own), c.allowed) << c.peer << " " << c.own;
}

// kmdctl against this process's service.
class KmdctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto service = kmd::LocalService::shared();
    ASSERT_TRUE(service->startListener());
    service->setConfiguration(kmd::metrics::allMetricIds());
    service->drain();
    fConnection = std::make_shared<kmd::KmdServerConnection>(8);
    // A queriable metric that submits a counter record, as the counters do.
    for (uint32_t id : {0x8001Fu, 0x80020u}) {
      fConnection->RegisterQueriableMetricCallbackForIdentifier(
          [this](uint32_t id) {
            ++fQueries;
            auto c = kmd::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(id);
            if (!c) return;
            kmd::metrics::MOSMSSendSuccessfulCount m;
            m.set_timestamp(kmd::getKmdTimestamp());
            m.set_count(4);
            c->storeMetric(m, id, m.timestamp());
            fConnection->SubmitMetric(std::move(c));
          },
          id);
    }
    fConnection->RegisterQueriableMetricCallbackForLogging([this](TsDictionaryRef profile) {
      std::lock_guard<std::mutex> held(fLock);
      TsDictionaryApply(profile, [this](TsStringRef key, TsTypeRef value) {
        std::string text = TsGetTypeID(value) == kTsTypeIDString
                               ? std::string(TsStringGetView(static_cast<TsStringRef>(value)))
                               : std::string("?");
        fProfile.push_back(std::string(TsStringGetView(key)) + "=" + text);
      });
    });
    fConnection->RegisterConfigurationChangeCallback([this](const auto& wanted, const auto& other) {
      std::lock_guard<std::mutex> held(fLock);
      fChanges.push_back(wanted);
      EXPECT_TRUE(other.empty());
    });
  }
  void TearDown() override {
    kmd::LocalService::shared()->stopListener();
    kmd::LocalService::shared()->registerConfigurationChange(nullptr);
    kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
    kmd::LocalService::shared()->drain();
  }
  static std::string kmdctl() { return std::string(WD_BINARY_DIR) + "/bin/kmdctl"; }
  int run(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), kmdctl());
    wdtest::ChildProcess c(args, {.captureStderr = true});
    int status = c.wait(60s);
    if (out) *out = c.output();
    return status;
  }

  wdtest::TempRoot fRoot;
  std::shared_ptr<kmd::KmdServerConnection> fConnection;
  std::atomic<int> fQueries{0};
  std::mutex fLock;
  std::vector<std::string> fProfile;
  std::vector<std::vector<uint32_t>> fChanges;
};

TEST_F(KmdctlTest, QueryConfigProfilePrintAndRaw) {
  std::string out;
  ASSERT_EQ(run({"query", "0x8001F"}, &out), 0) << out;
  EXPECT_EQ(fQueries.load(), 1);
  ASSERT_EQ(metrictest::recordsOf(0x8001F).size(), 1u);

  ASSERT_EQ(run({"config", "0x8001F"}, &out), 0) << out;
  {
    std::lock_guard<std::mutex> held(fLock);
    ASSERT_EQ(fChanges.size(), 1u);
    EXPECT_EQ(fChanges[0], std::vector<uint32_t>{0x8001F});
  }
  EXPECT_EQ(run({"query", "0x80020"}, &out), 5) << out;
  EXPECT_NE(out.find("not in the configuration"), std::string::npos) << out;
  EXPECT_EQ(fQueries.load(), 1);
  EXPECT_TRUE(metrictest::recordsOf(0x80020).empty());

  ASSERT_EQ(run({"profile", R"({"enableZIV":"true","zivSize":"16"})"}, &out), 0) << out;
  {
    std::lock_guard<std::mutex> held(fLock);
    EXPECT_EQ(fProfile, (std::vector<std::string>{"enableZIV=true", "zivSize=16"}));
  }

  ASSERT_EQ(run({"print"}, &out), 0) << out;
  EXPECT_NE(out.find(R"({"component":8,"id":"0x8001F","name":"MOSMSSendSuccessfulCount","timestamp":)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("count":4)"), std::string::npos) << out;

  // The raw bytes are the message itself.
  wdtest::ChildProcess raw({kmdctl(), "raw", "0"});
  ASSERT_EQ(raw.wait(60s), 0);
  EXPECT_EQ(raw.output(), metrictest::recordsOf(0x8001F).at(0).message());
  EXPECT_EQ(run({"raw", "1"}, &out), 6) << out;
}

TEST_F(KmdctlTest, ATornLastRecordEndsTheListingWithANote) {
  fConnection->SubmitMetric(containerWith(0x80014, kmd::metrics::MetricWdAirplaneMode(), 5));
  kmd::metrics::MetricWdAirplaneMode second;
  second.set_mode(3);
  fConnection->SubmitMetric(containerWith(0x80014, second, 6));
  const std::string path = fRoot.path() + kmd::kSubmissionsFile;
  std::string bytes = wdtest::readFile(path);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() - 2)), 0);
  std::string out;
  ASSERT_EQ(run({"print"}, &out), 0) << out;
  EXPECT_NE(out.find(R"("timestamp":5)"), std::string::npos) << out;
  EXPECT_EQ(out.find(R"("timestamp":6)"), std::string::npos) << out;
  EXPECT_NE(out.find("the last record is torn"), std::string::npos) << out;
}

TEST_F(KmdctlTest, ProtocDecodesARawMessage) {
  if (::system("command -v protoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no protoc";
  std::string out;
  ASSERT_EQ(run({"query", "0x8001F"}, &out), 0) << out;
  const std::string cmd = kmdctl() + " raw 0 | protoc --decode_raw";
  wdtest::ChildProcess c({"/bin/sh", "-c", cmd}, {.captureStderr = true});
  ASSERT_EQ(c.wait(60s), 0) << c.output();
  EXPECT_NE(c.output().find("1: "), std::string::npos) << c.output();
  EXPECT_NE(c.output().find("3: 4"), std::string::npos) << c.output();
}

TEST_F(KmdctlTest, AnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run kmdctl as nobody";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  // Let "nobody" reach the socket, so the refusal is the service's own.
  ASSERT_EQ(::chmod(fRoot.path().c_str(), 0755), 0);
  for (const char* d : {"/var", "/var/run", "/var/run/vemo"}) ::chmod((fRoot.path() + d).c_str(), 0755);
  ::chmod((fRoot.path() + "/var/run/vemo/" + kmd::kKemtrelServiceName).c_str(), 0777);
  wdtest::ChildProcess c({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kmdctl(),
                          "query", "0x8001F"},
                         {.captureStderr = true});
  EXPECT_NE(c.wait(60s), 0);
  // Closed at accept: another user's connection never holds a descriptor of the service.
  EXPECT_NE(c.output().find("was closed by the service"), std::string::npos) << c.output();
  EXPECT_EQ(fQueries.load(), 0);
}

}  // namespace
