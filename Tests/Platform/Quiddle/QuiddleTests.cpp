#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "Tests/Support/TempRoot.h"

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

struct QuiddleTest : ::testing::Test {
  wdtest::TempRoot root;
  std::shared_ptr<hvu::MemoryBufferedLogWriter> memory =
      hvu::MemoryBufferedLogWriter::create(50, hvu::MemoryBufferedLogWriter::UNLIMITED);
  QuiddleTest() {
    hvu::LogServer::setDefault(hvu::LogServer::create("test", memory));
    quiddle::testing::reset();
  }
  ~QuiddleTest() override {
    quiddle::testing::reset();
    hvu::LogServer::setDefault(nullptr);
  }
  void writeFile(const std::string& text) {
    std::string host = root(quiddle::kDeviceDescriptionFile);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host) << text;
  }
  std::vector<std::string> lines() { return memory->copyTexts("quiddle"); }
};

const char* kPlistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

}  // namespace

TEST_F(QuiddleTest, MissingFileGivesTheCustomerDefaultsAndOneLogLine) {
  EXPECT_EQ(quiddle::copyString("ProductType"), "Wristlet4,2");
  EXPECT_EQ(quiddle::copyBool("InternalBuild"), false);
  EXPECT_EQ(quiddle::copyBool("CarrierInstallCapability"), false);
  EXPECT_EQ(TsTypeSharedRef::adopt(QdCopyAnswer(TSSTR("ReleaseType"))).get(), nullptr);
  EXPECT_EQ(quiddle::copyString("BuildVersion"), "21S100");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("no device description"), std::string::npos);
}

TEST_F(QuiddleTest, TheFilesAnswersWinAndTheRestKeepTheirDefaults) {
  writeFile(std::string(kPlistHead) +
            "<dict><key>InternalBuild</key><true/><key>ReleaseType</key><string>Desense</string>"
            "<key>ProductType</key><integer>7</integer></dict></plist>\n");
  EXPECT_EQ(quiddle::copyBool("InternalBuild"), true);
  EXPECT_EQ(quiddle::copyString("ReleaseType"), "Desense");
  EXPECT_EQ(quiddle::copyString("ProductType"), "");  // an answer that is not a string
  EXPECT_EQ(quiddle::copyBool("ProductType"), std::nullopt);
  EXPECT_EQ(quiddle::copyString("HWModelStr"), "W42AP");
  EXPECT_TRUE(lines().empty());
}

TEST_F(QuiddleTest, BrokenOrWrongFilesGiveTheDefaultsAndAnErrorLine) {
  const std::string cases[] = {
      "not a property list",
      std::string(kPlistHead) + "<dict><key>InternalBuild</key><true/>",  // cut short
      std::string(kPlistHead) + "<array><string>InternalBuild</string></array></plist>\n",
  };
  for (const std::string& text : cases) {
    quiddle::testing::reset();
    memory->clear();
    writeFile(text);
    EXPECT_EQ(quiddle::copyBool("InternalBuild"), false) << text;
    ASSERT_EQ(lines().size(), 1u) << text;
    EXPECT_NE(lines()[0].find("using the defaults"), std::string::npos);
  }
}

TEST_F(QuiddleTest, ManyQuestionsInOneRequest) {
  auto questions = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(questions, TSSTR("InternalBuild"));
  TsArrayAppendValue(questions, TSSTR("ReleaseType"));  // no answer: left out
  TsArrayAppendValue(questions, TsNumberCreateInt32(3) /* not a question */);
  TsRelease(TsArrayGetValueAtIndex(questions, 2));
  auto answers = TsDictionarySharedRef::adopt(QdCopyMultipleAnswers(questions));
  ASSERT_TRUE(answers);
  EXPECT_EQ(TsDictionaryGetCount(answers), 1);
  EXPECT_EQ(TsDictionaryGetValueForKey(answers, "InternalBuild"), kTsBooleanFalse);
  EXPECT_EQ(QdCopyMultipleAnswers(reinterpret_cast<TsArrayRef>(TSSTR("x"))), nullptr);
}

TEST_F(QuiddleTest, TheShippedFileHoldsTheDefaults) {
  std::ifstream in(std::string(WD_SOURCE_DIR) + "/Platform/Quiddle/DeviceDescription.plist");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string error;
  auto shipped = TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, &error));
  ASSERT_TRUE(shipped) << error;
  EXPECT_TRUE(TsEqual(shipped, QdDefaultAnswers())) << TsDescription(shipped);
}

// The device-name notification rereads on one queue while others ask: every answer a reader gets
// is the file's, and none is read from storage the reread let go (ASan reports that one).
TEST_F(QuiddleTest, ReadersOnOtherThreadsKeepTheirAnswersAcrossRereads) {
  writeFile(std::string(kPlistHead) +
            "<dict><key>UserAssignedDeviceName</key><string>Renamed</string>"
            "<key>InternalBuild</key><true/></dict></plist>\n");
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      auto questions = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
      TsArrayAppendValue(questions, TSSTR("InternalBuild"));
      TsArrayAppendValue(questions, TSSTR("SerialNumber"));
      while (!done.load()) {
        bool right = true;
        switch (i) {
          case 0: right = quiddle::copyString("UserAssignedDeviceName") == "Renamed"; break;
          case 1: right = quiddle::copyBool("InternalBuild") == true; break;
          case 2: {
            auto serial = TsTypeSharedRef::adopt(QdCopyAnswer(TSSTR("SerialNumber")));
            right = TsEqual(serial, TSSTR("W42Q00000000"));
            break;
          }
          default: {
            auto answers = TsDictionarySharedRef::adopt(QdCopyMultipleAnswers(questions));
            right = TsDictionaryGetCount(answers) == 2 &&
                    TsDictionaryGetValueForKey(answers, "InternalBuild") == kTsBooleanTrue;
          }
        }
        if (!right) wrong.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  int rereads = 0;
  while (reads.load() < 20000 || rereads < 2000) {
    quiddle::reread();
    ++rereads;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(lines().empty());
}
