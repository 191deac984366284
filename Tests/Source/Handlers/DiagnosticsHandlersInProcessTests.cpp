// The diagnostic request handlers called in-process through a fake registry: what they
// register, and their answers, without a request server or client processes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Source/Handlers/DiagnosticsHandlers.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVLog.h"

namespace {

vemo::dict request(const std::string& json) { return vemo::dict(vemo::fromJson(json)); }
std::string json(const vemo::dict& d) { return vemo::toJson(d); }
std::string boolText(bool b) { return b ? "true" : "false"; }

class DiagnosticsInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
    installDiagnosticsHandlers(fRegistry);
  }
  std::string call(const std::string& json) {
    vemo::dict r = request(json);
    return ::json(fRegistry.call(r.getString("kRequest"), r));
  }

  wdtest::TempRoot fRoot;
  wdtest::FakeRequestHandlerRegistry fRegistry;
};

TEST_F(DiagnosticsInProcess, RegistersItsThreeRequestsWithReplyAndTheInternalPermission) {
  std::vector<std::string> names;
  for (const auto& e : fRegistry.entries()) {
    names.push_back(e.name);
    EXPECT_EQ(e.permission, kPermissionInternal) << e.name;
    EXPECT_NE(e.withReply, nullptr) << e.name;
    EXPECT_EQ(e.plain, nullptr) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"kModifyLogSettings", "kModuleOperation", "kZIVPropertyOperation"}));
}

// The process's installers, as the request server runs them, include these once each.
TEST_F(DiagnosticsInProcess, TheProcessInstallersRegisterEveryNameOnce) {
  wdtest::FakeRequestHandlerRegistry all;
  all.installAll();
  std::vector<std::string> names;
  for (const auto& e : all.entries()) names.push_back(e.name);
  for (const char* n : {"kModifyLogSettings", "kModuleOperation", "kZIVPropertyOperation", "kPing",
                        "kWhois", "kRegisterNotification", "kUnregisterNotification"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << n;
  }
}

TEST_F(DiagnosticsInProcess, PersistentPropertiesAreReadWrittenClearedAndRefusedWhenTheFileCannotHoldThem) {
  auto get = [&](const std::string& name) {
    return call(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"get","kZIVPropertyName":")" + name + "\"}");
  };
  EXPECT_EQ(get("never.stored"), R"({"kZIVPropertyValue":"<missing>"})");
  EXPECT_EQ(call(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"diag.key",)"
                 R"("kZIVPropertyValue":"v1"})"),
            "{}");
  EXPECT_EQ(get("diag.key"), R"({"kZIVPropertyValue":"v1"})");
  const std::string file = fRoot("/var/wireless/Library/Preferences/zivdata");
  std::string before = wdtest::readFile(file);
  ASSERT_NE(before.find("diag.key"), std::string::npos);

  const struct {
    const char* request;
    const char* reply;
  } refused[] = {
      // Pairs the file cannot hold: an invalid argument.
      {R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"a=b","kZIVPropertyValue":"x"})",
       R"({"kPosixError":22})"},
      {R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"diag.key","kZIVPropertyValue":"two\nlines"})",
       R"({"kPosixError":22})"},
      {R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"line\nfeed","kZIVPropertyValue":"x"})",
       R"({"kPosixError":22})"},
      // No name: nothing stored, and said so.
      {R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"","kZIVPropertyValue":"x"})",
       R"({"kPosixError":22})"},
      // An operation there is none of: nothing happens.
      {R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"rename","kZIVPropertyName":"diag.key"})", "{}"},
  };
  for (const auto& r : refused) EXPECT_EQ(call(r.request), r.reply) << r.request;
  EXPECT_EQ(wdtest::readFile(file), before);
  EXPECT_EQ(get("diag.key"), R"({"kZIVPropertyValue":"v1"})");

  EXPECT_EQ(call(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"clear"})"), "{}");
  EXPECT_EQ(get("diag.key"), R"({"kZIVPropertyValue":"<missing>"})");
}

TEST_F(DiagnosticsInProcess, QueryLogSettingsAnswersTheThreeSwitches) {
  ZIVLog* ziv = ZIVLog::getInstance();
  EXPECT_EQ(call(R"({"kRequest":"kModifyLogSettings","kQueryLogSettings":true})"),
            "{\"kGlobalLogEnabled\":" + boolText(ziv->getWriteGlobalLogs()) + ",\"kZIVLogEnabled\":" +
                boolText(ziv->isEnabled()) + ",\"kConsoleLogEnabled\":" + boolText(ziv->hasConsole()) + "}");
  EXPECT_EQ(call(R"({"kRequest":"kModifyLogSettings","kSetLogConfig":"loud"})"), R"({"kSetLogConfig":false})");
}

}  // namespace
