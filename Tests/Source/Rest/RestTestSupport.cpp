#include "Tests/Source/Rest/RestTestSupport.h"

#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Handlers/DiagnosticsHandlers.h"
#include "Source/WdVemoServer/WdVemoServerWatchdog.h"
#include "Tests/Support/ChildProcess.h"

namespace fs = std::filesystem;

// The diagnostic requests hand out the REST endpoint; this reference links their unit, and so
// its installer, into every test program that uses the fixture.
void (*gLinkDiagnosticsHandlers)(RequestHandlerRegistry&) = &installDiagnosticsHandlers;

namespace wdtest {

vemo::object queryNode(const std::string& path) {
  Answer a;
  WdRestServer::getInstance()->queryInternalNode(path, a.completion());
  return a.wait();
}

vemo::object setNode(const std::string& path, const vemo::object& value) {
  Answer a;
  WdRestServer::getInstance()->setInternalNode(path, value, a.completion());
  return a.wait();
}

std::shared_ptr<hvu::LogServer> RestFixture::makeLogServer() { return hvu::LogServer::create("test"); }

void RestFixture::SetUp() {
  ts::testing::resetPreferencesCache();
  // One log server per process: the servers and the static loggers bind to the first default.
  static std::shared_ptr<hvu::LogServer>* sLog = nullptr;  // never freed
  if (!sLog) {
    sLog = new std::shared_ptr<hvu::LogServer>(makeLogServer());
    hvu::LogServer::setDefault(*sLog);
    (*sLog)->start();
  }
  fLog = *sLog;
  fLog->addWriter(fLines);
  fs::create_directories(fRoot("/etc/vemo"));
  std::ofstream policy(fRoot("/etc/vemo/entitlements.json"));
  policy << R"({"entries": [
    {"executable": "/usr/bin/internal-client", "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["internal"]}},
    {"executable": "/usr/bin/vemo-internal", "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["internal"]}},
    {"executable": "/usr/bin/spi-client", "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}
  ]})";
  policy.close();
  ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
  prepareRoot();

  // The watchdog is one per process and watches one server: the one of an earlier test of this
  // process (a whole binary run directly, not one test per process as ctest runs it) lets go.
  VemoServerWatchdog::resetForTesting();
  fVemo = WdVemoServer::create(false);
  WdVemoServer::start();
  ASSERT_TRUE(fLines->waitFor("Hv server handlers installed"));
  // One REST server per process: a test run of several tests in one process shares it.
  bool made = WdRestServer::peekInstance() == nullptr;
  fRest = WdRestServer::getInstance();
  if (made) fRest->executeSync([&] { fRest->start_sync(); });
}

void RestFixture::TearDown() {
  fLog->flush()->wait(std::chrono::seconds(10));
  fLog->removeWriter(fLines);
}

std::string RestFixture::client(const std::string& program, const std::string& name) {
  std::string path = fRoot("/usr/bin/" + name);
  if (!fs::exists(path)) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/" + program, path);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  return path;
}

std::string RestFixture::send(const std::string& who, const std::string& json) {
  ChildProcess c({vemoctl(who), "send", kWdVemoServiceName, json, "--timeout", "20"});
  int status = c.wait(std::chrono::seconds(40));
  std::string out = c.output();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // vemoctl prints every reply; a refusal ends it with 4, an error answer with 5.
  int expected = out == R"({"kPosixError":13})" ? 4 : out.rfind(R"({"error":)", 0) == 0 ? 5 : 0;
  EXPECT_EQ(status, expected) << json << ": " << out;
  return out;
}

}  // namespace wdtest
