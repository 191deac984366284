// The diagnostic requests, sent by real client processes to the request server of the test
// process, with the daemon's log server, ZIV log, REST server and persistent store behind them.

#include "Source/Handlers/DiagnosticsHandlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/Vemo/VemoJson.h"
#include "Source/HvLogServer.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/Files.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

using wdtest::queryNode;
using wdtest::setNode;

namespace {

std::string boolText(bool b) { return b ? "true" : "false"; }

class Diagnostics : public wdtest::RestFixture {
 protected:
  std::shared_ptr<hvu::LogServer> makeLogServer() override { return HvLogServer::getInstance(); }
  void prepareRoot() override { std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences")); }

  std::string internal(const std::string& json) { return send("vemo-internal", json); }
  vemo::dict internalDict(const std::string& json) { return vemo::dict(vemo::fromJson(internal(json))); }
  std::string zivdata() const { return wdtest::readFile(fRoot("/var/wireless/Library/Preferences/zivdata")); }
};

TEST_F(Diagnostics, AClientWithoutInternalIsRefusedEveryRequest) {
  const char* requests[] = {
      R"({"kRequest":"kModifyLogSettings","kQueryLogSettings":true})",
      R"({"kRequest":"kModuleOperation","kModuleOperation":"connect"})",
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"clear"})",
  };
  for (const char* r : requests) {
    EXPECT_EQ(send("vemo-plain", r), R"({"kPosixError":13})") << r;
    EXPECT_EQ(send("spi-client", r), R"({"kPosixError":13})") << r;
  }
  EXPECT_TRUE(fLines->waitFor("VEMO Entitlement Failed: 'internal' entitlement required for kZIVPropertyOperation"));
}

TEST_F(Diagnostics, ModuleOperationsReadAndWriteNodesFromTheDeferredReply) {
  setNode("/wd/props/diag", vemo::makeInt64(5));
  EXPECT_EQ(internal(R"({"kRequest":"kModuleOperation","kModuleOperation":"get","kModuleResourcePath":"/wd/props/diag"})"),
            R"({"kModuleValue":5})");
  EXPECT_EQ(logged("reply to request 'kModuleOperation' was removed."), 1u);  // not sent by the server
  EXPECT_EQ(internal(R"({"kRequest":"kModuleOperation","kModuleOperation":"get","kModuleResourcePath":"/wd/props/none"})"),
            R"({"kModuleValue":null})");
  EXPECT_EQ(internal(R"({"kRequest":"kModuleOperation","kModuleOperation":"set","kModuleResourcePath":"/wd/props/diag",)"
                     R"("kModuleValue":"six"})"),
            R"({"kModuleValue":null})");
  EXPECT_EQ(queryNode("/wd/props/diag").stringValue(), "six");
  // Nothing to do: the empty reply, at once.
  size_t removed = logged("was removed.");
  EXPECT_EQ(internal(R"({"kRequest":"kModuleOperation","kModuleOperation":"get","kModuleResourcePath":""})"), "{}");
  EXPECT_EQ(internal(R"({"kRequest":"kModuleOperation","kModuleOperation":"push","kModuleResourcePath":"/wd"})"), "{}");
  EXPECT_EQ(logged("was removed."), removed);
  // The endpoint travels as a descriptor; the client prints its number.
  std::string connect = internal(R"({"kRequest":"kModuleOperation","kModuleOperation":"connect"})");
  EXPECT_EQ(connect.rfind(R"({"endpoint":{"$endpoint":)", 0), 0u) << connect;
}

TEST_F(Diagnostics, QueryLogSettingsAnswersTheThreeSwitches) {
  ZIVLog* ziv = ZIVLog::getInstance();
  std::string expected = "{\"kGlobalLogEnabled\":" + boolText(ziv->getWriteGlobalLogs()) +
                         ",\"kZIVLogEnabled\":" + boolText(ziv->isEnabled()) +
                         ",\"kConsoleLogEnabled\":" + boolText(ziv->hasConsole()) + "}";
  EXPECT_EQ(internal(R"({"kRequest":"kModifyLogSettings","kQueryLogSettings":true})"), expected);
  // The switch first, then the query reads it back over the same key.
  std::string both = internal(R"({"kRequest":"kModifyLogSettings","kZIVLogEnabled":true,"kQueryLogSettings":true})");
  EXPECT_EQ(both, "{\"kZIVLogEnabled\":" + boolText(ziv->isEnabled()) + ",\"kGlobalLogEnabled\":" +
                      boolText(ziv->getWriteGlobalLogs()) + ",\"kConsoleLogEnabled\":" + boolText(ziv->hasConsole()) + "}");
  // With a radio module the switch goes to its ZIV log trace instead.
  if (!getRadioModule()) {
    EXPECT_TRUE(ziv->isEnabled());
    internal(R"({"kRequest":"kModifyLogSettings","kZIVLogEnabled":false})");
    EXPECT_FALSE(ziv->isEnabled());
  }
}

TEST_F(Diagnostics, ASwitchAndAConfigurationComeInOneReply) {
  vemo::dict both = internalDict(R"({"kRequest":"kModifyLogSettings","kGlobalLogEnabled":true,"kGetLogConfig":1})");
  EXPECT_EQ(both.keys(), (std::vector<std::string>{"kGlobalLogEnabled", "kGetLogConfig"}));
  EXPECT_TRUE(both.getBool("kGlobalLogEnabled"));
  EXPECT_TRUE(both.getDict("kGetLogConfig").getDict("kDomainLogLevels").isDictionary());
  EXPECT_TRUE(ZIVLog::getInstance()->getWriteGlobalLogs());
  // The handler sends the reply itself, so the client may have it before the server logs this.
  EXPECT_TRUE(fLines->waitFor("reply to request 'kModifyLogSettings' was removed."));
  EXPECT_EQ(logged("reply to request 'kModifyLogSettings' was removed."), 1u);
  internal(R"({"kRequest":"kModifyLogSettings","kGlobalLogEnabled":false})");
  EXPECT_FALSE(ZIVLog::getInstance()->getWriteGlobalLogs());

  // The domains win over the query of the switches.
  vemo::dict domains = internalDict(R"({"kRequest":"kModifyLogSettings","kGetLogDomains":1,"kQueryLogSettings":1})");
  EXPECT_EQ(domains.keys(), std::vector<std::string>{"kGetLogDomains"});
  EXPECT_TRUE(domains.getDict("kGetLogDomains").getDict("kLogDomains").isDictionary());
}

TEST_F(Diagnostics, SetLogConfigTakesOnlyADictionary) {
  EXPECT_EQ(internal(R"({"kRequest":"kModifyLogSettings","kSetLogConfig":"loud"})"), R"({"kSetLogConfig":false})");
  EXPECT_EQ(internal(R"({"kRequest":"kModifyLogSettings","kSetLogConfig":{"kDomainLogLevels":{"diag.test":70}}})"),
            R"({"kSetLogConfig":true})");
  EXPECT_EQ(fLog->getConfiguredLevel("diag.test"), std::optional<hvu::LogLevel>(70));
  // A customer build keeps no saved copy to hand out.
  EXPECT_EQ(internal(R"({"kRequest":"kModifyLogSettings","kGetSavedLogConfig":1})"), R"({"kGetSavedLogConfig":null})");
}

TEST_F(Diagnostics, AConsoleWithoutARootHelperIsNotAttached) {
  EXPECT_EQ(internal(R"({"kRequest":"kModifyLogSettings","kConsoleLogEnabled":true})"), R"({"kConsoleLogEnabled":false})");
  EXPECT_FALSE(ZIVLog::getInstance()->hasConsole());
  EXPECT_EQ(internal(R"({"kRequest":"kModifyLogSettings","kConsoleLogEnabled":false})"), R"({"kConsoleLogEnabled":false})");
}

TEST_F(Diagnostics, PersistentPropertiesAreReadWrittenAndRefusedWhenTheFileCannotHoldThem) {
  auto get = [&](const std::string& name) {
    return internal(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"get","kZIVPropertyName":")" +
                    name + "\"}");
  };
  EXPECT_EQ(get("never.stored"), R"({"kZIVPropertyValue":"<missing>"})");
  EXPECT_EQ(internal(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"diag.key",)"
                     R"("kZIVPropertyValue":"v1"})"),
            "{}");
  EXPECT_EQ(get("diag.key"), R"({"kZIVPropertyValue":"v1"})");
  std::string before = zivdata();
  ASSERT_NE(before.find("diag.key"), std::string::npos);

  // A refused pair is answered with the request server's error key, never like a stored one.
  const std::string tooLong = R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set",)"
                              R"("kZIVPropertyName":"diag.key","kZIVPropertyValue":")" + std::string(503, 'v') + "\"}";
  const char* refused[] = {
      tooLong.c_str(),  // with the name, one character over a line
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"a=b","kZIVPropertyValue":"x"})",
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"diag.key","kZIVPropertyValue":"two\nlines"})",
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"line\nfeed","kZIVPropertyValue":"x"})",
  };
  for (const char* r : refused) EXPECT_EQ(internal(r), R"({"kPosixError":22})") << r;
  EXPECT_EQ(zivdata(), before);
  // Only a named string is a value: anything else neither empties the stored one nor looks stored.
  const char* notStrings[] = {
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"diag.key","kZIVPropertyValue":12})",
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"diag.key","kZIVPropertyValue":{"a":"b"}})",
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"diag.key"})",
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"","kZIVPropertyValue":"x"})",
      R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":12,"kZIVPropertyValue":"x"})",
  };
  for (const char* r : notStrings) EXPECT_EQ(internal(r), R"({"kPosixError":22})") << r;
  EXPECT_EQ(zivdata(), before);
  EXPECT_EQ(get("diag.key"), R"({"kZIVPropertyValue":"v1"})");
  EXPECT_EQ(get("a=b"), R"({"kZIVPropertyValue":"<missing>"})");
  EXPECT_EQ(logged("was not stored"), 4u);

  // A well-formed pair the file cannot take (its temporary name is taken by a folder) is a
  // failed write, and the value read back is still the stored one.
  const std::string temp = fRoot("/var/wireless/Library/Preferences/zivdata.tmp");
  std::filesystem::create_directories(temp + "/blocker");
  EXPECT_EQ(internal(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set","kZIVPropertyName":"diag.key",)"
                     R"("kZIVPropertyValue":"v2"})"),
            R"({"kPosixError":5})");
  EXPECT_EQ(get("diag.key"), R"({"kZIVPropertyValue":"v1"})");
  std::filesystem::remove_all(temp);

  EXPECT_EQ(internal(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"clear"})"), "{}");
  EXPECT_EQ(get("diag.key"), R"({"kZIVPropertyValue":"<missing>"})");
}

}  // namespace
