// The test utility library's loader, the daemon's call-backs and the two requests of test
// clients, with libraries built in the tree copied under a temporary platform root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "Source/HvTestUtil.h"
#include "Source/ModelMask.h"
#include "Source/TestUtilPlugin.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "Source/Base/SettingsServices.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"

namespace {

namespace fs = std::filesystem;

const std::string kSmsOnly = std::string(WD_BINARY_DIR) + "/tests/libhv_test_util_sms_only.so";
const std::string kBoth = std::string(WD_BINARY_DIR) + "/tests/libhv_test_util_both.so";

// What reached the daemon's receive paths.
std::mutex gLock;
std::vector<std::string> gReceived;
void record(const std::string& what) {
  std::lock_guard<std::mutex> lock(gLock);
  gReceived.push_back(what);
}
std::vector<std::string> received() {
  std::lock_guard<std::mutex> lock(gLock);
  return gReceived;
}

class RecordingController : public sms::Controller {
 public:
  void simulateSmsReceived(const std::string& pdu) override { record("sms " + pdu); }
};

class RecordingModel : public MessageCenterModel {
 public:
  void resetMmsSettings(dispatch::GroupHold) override {}
  static void install() { MessageCenterModel::installForTesting(std::make_shared<RecordingModel>()); }
  static void remove() { MessageCenterModel::installForTesting(nullptr); }
  bool handleWapPush(const std::string& push, uint32_t value) override {
    record("wap " + push + " " + std::to_string(value));
    return push == "push";
  }
};

class TestUtilTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(fRoot("/usr/local/lib"));
    std::lock_guard<std::mutex> lock(gLock);
    gReceived.clear();
  }
  void TearDown() override {
    sms::Controller::setInstanceForTesting(nullptr);
    RecordingModel::remove();
    setModelMask(0);
    HvTestUtilImpl::setAfterCheckHookForTesting(nullptr);
  }
  // Copies a built library to the fixed path with `mode`.
  void install(const std::string& library, mode_t mode = 0644) {
    fs::remove(fRoot(kHvTestUtilLibraryPath));
    fs::copy_file(library, fRoot(kHvTestUtilLibraryPath));
    ASSERT_EQ(::chmod(fRoot(kHvTestUtilLibraryPath).c_str(), mode), 0);
  }

  wdtest::TempRoot fRoot;
};

TEST_F(TestUtilTest, OnlyARegularFileOfRootOrTheDaemonNotWritableByOthersIsLoaded) {
  struct Case {
    const char* name;
    std::function<void(TestUtilTest&)> setUp;
    bool sms;
    bool deferred;
  } cases[] = {
      {"no file", [](TestUtilTest&) {}, false, false},
      {"only the SMS entry point", [](TestUtilTest& t) { t.install(kSmsOnly); }, true, false},
      {"both entry points", [](TestUtilTest& t) { t.install(kBoth); }, true, true},
      {"read-only for everyone", [](TestUtilTest& t) { t.install(kBoth, 0444); }, true, true},
      {"writable by others", [](TestUtilTest& t) { t.install(kBoth, 0646); }, false, false},
      {"writable by its group", [](TestUtilTest& t) { t.install(kBoth, 0664); }, false, false},
      {"owned by another user",
       [](TestUtilTest& t) {
         t.install(kBoth);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(t.fRoot(kHvTestUtilLibraryPath).c_str(), 4242, 4242), 0);
         }
       },
       ::geteuid() != 0, ::geteuid() != 0},  // only root can give a file away
      {"a folder", [](TestUtilTest& t) { fs::create_directories(t.fRoot(kHvTestUtilLibraryPath)); }, false, false},
      {"not a shared object",
       [](TestUtilTest& t) { wdtest::writeFile(t.fRoot(kHvTestUtilLibraryPath), "#!/bin/sh\n"); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fRoot(kHvTestUtilLibraryPath));
    c.setUp(*this);
    std::shared_ptr<HvTestUtilImpl> loader = HvTestUtilImpl::create();
    EXPECT_EQ(loader->getSimulateSmsReceived() != nullptr, c.sms);
    EXPECT_EQ(loader->getSimulateDeferredMessage() != nullptr, c.deferred);
  }
}

TEST_F(TestUtilTest, AFileSwappedInAfterTheCheckIsNotTheOneLoaded) {
  install(kSmsOnly);
  HvTestUtilImpl::setAfterCheckHookForTesting([] {
    // Another user's library, open to everyone, takes the name once the check has passed.
    const std::string path = plat::path(kHvTestUtilLibraryPath);
    fs::remove(path);
    fs::copy_file(kBoth, path);
    ::chmod(path.c_str(), 0666);
  });
  std::shared_ptr<HvTestUtilImpl> loader = HvTestUtilImpl::create();
  EXPECT_TRUE(loader->isLoaded());
  EXPECT_NE(loader->getSimulateSmsReceived(), nullptr);
  EXPECT_EQ(loader->getSimulateDeferredMessage(), nullptr);  // the swapped-in file would offer it
}

TEST_F(TestUtilTest, TheCallBacksReachTheFacadesOrAreDropped) {
  std::shared_ptr<TestUtilPlugin> plugin = TestUtilPlugin::instance();
  EXPECT_EQ(plugin, TestUtilPlugin::instance());
  plugin->simulateSmsReceived("dropped");
  EXPECT_FALSE(plugin->simulateWapPushReceived("dropped", 1));
  EXPECT_TRUE(received().empty());
  sms::Controller::setInstanceForTesting(std::make_shared<RecordingController>());
  RecordingModel::install();
  plugin->simulateSmsReceived("pdu");
  // The model's answer comes back through the plug-in.
  EXPECT_TRUE(plugin->simulateWapPushReceived("push", 9));
  EXPECT_FALSE(plugin->simulateWapPushReceived("other", 2));
  EXPECT_EQ(received(), (std::vector<std::string>{"sms pdu", "wap push 9", "wap other 2"}));
}

class TestRequestsTest : public TestUtilTest {
 protected:
  void SetUp() override {
    TestUtilTest::SetUp();
    fRegistry.installAll();
  }
  bool succeeded(const char* request, const vemo::dict& args) {
    vemo::dict reply = fRegistry.call(request, args);
    EXPECT_TRUE(reply.contains("kDidSucceed"));
    return reply.getBool("kDidSucceed");
  }
  vemo::dict pdu() {
    vemo::dict d;
    d.set_value("kHvSmsPdu", vemo::makeString("07911326040000F0"));
    return d;
  }
  wdtest::FakeRequestHandlerRegistry fRegistry;
};

TEST_F(TestRequestsTest, BothNeedTheSmsPermission) {
  for (const char* name : {"kSimulateSmsReceived", "kSimulateDeferredMessage"}) {
    const auto* entry = fRegistry.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->permission, kPermissionSms);
    EXPECT_NE(entry->withReply, nullptr);
  }
}

TEST_F(TestRequestsTest, ALibraryWithTheSmsEntryPointOnlyAnswersTheSmsRequest) {
  install(kSmsOnly);
  setModelMask(0x20000);
  sms::Controller::setInstanceForTesting(std::make_shared<RecordingController>());
  EXPECT_TRUE(succeeded("kSimulateSmsReceived", pdu()));
  EXPECT_FALSE(succeeded("kSimulateDeferredMessage", vemo::dict()));
  EXPECT_EQ(received(), std::vector<std::string>{"sms from the library: 07911326040000F0"});
}

TEST_F(TestRequestsTest, WithoutAMessageCenterInTheMaskNeitherCallsTheLibrary) {
  install(kBoth);
  setModelMask(0x1040200);  // this device's mask
  sms::Controller::setInstanceForTesting(std::make_shared<RecordingController>());
  EXPECT_FALSE(succeeded("kSimulateSmsReceived", pdu()));
  EXPECT_FALSE(succeeded("kSimulateDeferredMessage", vemo::dict()));
  EXPECT_TRUE(received().empty());
}

TEST_F(TestRequestsTest, WithoutTheLibraryBothFail) {
  setModelMask(0x20000);
  EXPECT_FALSE(succeeded("kSimulateSmsReceived", pdu()));
  EXPECT_FALSE(succeeded("kSimulateDeferredMessage", vemo::dict()));
  // Looked for once: a library installed later is not noticed.
  install(kBoth);
  EXPECT_FALSE(succeeded("kSimulateSmsReceived", pdu()));
}

TEST_F(TestRequestsTest, ASimulatedSmsWithoutAnSmsFacadeIsDropped) {
  install(kBoth);
  setModelMask(0x20000);
  RecordingModel::install();
  EXPECT_TRUE(succeeded("kSimulateSmsReceived", pdu()));  // the call was made
  EXPECT_TRUE(succeeded("kSimulateDeferredMessage", vemo::dict()));
  EXPECT_EQ(received(), std::vector<std::string>{"wap deferred 7"});
}

}  // namespace
