// carrierctl fetch as a new user tries it: a folder with a property list served by
// `python3 -m http.server` on 127.0.0.1 (an ephemeral port), then the tool's output, log lines and
// exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::string kTool = std::string(WD_BINARY_DIR) + "/bin/carrierctl";

constexpr const char* kPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "  <key>BundleName</key><string>Carrier One</string>\n"
    "  <key>Version</key><integer>31</integer>\n"
    "  <key>Enabled</key><true/>\n"
    "  <key>MVNOs</key><array><string>a</string><real>1.5</real></array>\n"
    "  <key>Digest</key><data>AAEC</data>\n"
    "</dict>\n</plist>\n";

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun run(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "no_proxy=*"});
  wdtest::ChildProcess c(args, {.separateStderr = true});
  int status = c.wait(60s);
  return {status, c.output(), c.errors()};
}

// `python3 -m http.server` in a folder, on a port the system picks.
class PlainHttpServer {
 public:
  explicit PlainHttpServer(const std::string& folder)
      : fProcess(std::make_unique<wdtest::ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder},
            wdtest::ChildOptions{.separateStderr = true})) {
    const std::string marker = " port ";
    auto until = std::chrono::steady_clock::now() + 60s;
    while (fPort == 0 && std::chrono::steady_clock::now() < until) {
      std::string out = fProcess->output();
      size_t at = out.find(marker);
      if (at != std::string::npos && out.find(' ', at + marker.size()) != std::string::npos) {
        fPort = std::stoi(out.substr(at + marker.size()));
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(fPort) + path; }
  int port() const { return fPort; }

 private:
  std::unique_ptr<wdtest::ChildProcess> fProcess;
  int fPort = 0;
};

class CarrierCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(fRoot("/served"));
    std::ofstream(fRoot("/served/x.plist")) << kPlist;
  }
  wdtest::TempRoot fRoot;
};

TEST_F(CarrierCtl, FetchPrintsTheListAndLogsItsSize) {
  PlainHttpServer server(fRoot("/served"));
  ASSERT_NE(server.port(), 0);
  ToolRun r = run({kTool, "fetch", server.url("/x.plist")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"BundleName\":\"Carrier One\",\"Digest\":{\"$data\":\"AAEC\"},\"Enabled\":true,"
            "\"MVNOs\":[\"a\",1.5],\"Version\":31}\n");
  EXPECT_THAT(r.err, HasSubstr("cb.network: File " + server.url("/x.plist") +
                               " retrieved, file size: " + std::to_string(std::string(kPlist).size())));
}

TEST_F(CarrierCtl, WhatCannotBeLoadedExitsWithOneAfterTheLineThatSaysWhy) {
  PlainHttpServer server(fRoot("/served"));
  ASSERT_NE(server.port(), 0);
  std::ofstream(fRoot("/served/notes.txt")) << "not a property list";
  wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x.plist";
  struct Case {
    std::string url;
    std::string why;
  } cases[] = {
      {server.url("/missing.plist"), "fetchURLData: " + server.url("/missing.plist") + ": HTTP status 404"},
      {server.url("/notes.txt"), "holds no property list"},
      {nowhere, "no connection"},
      {"file://" + fRoot("/served/x.plist"), "not an http or https URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ToolRun r = run({kTool, "fetch", c.url});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The line that says why, then the one that names the URL, last.
    const std::string failed = "cb.network: Failed to load the file: " + c.url + "\n";
    EXPECT_THAT(r.err, HasSubstr(c.why));
    ASSERT_GE(r.err.size(), failed.size());
    EXPECT_EQ(r.err.substr(r.err.size() - failed.size()), failed);
    EXPECT_LT(r.err.find(c.why), r.err.find(failed));
  }
}

TEST(CarrierCtlUsage, WrongArgumentsGiveTheUsageOnStandardErrorWithTwo) {
  wdtest::TempRoot root;
  for (std::vector<std::string> wrong : {std::vector<std::string>{"fetch"},
                                         std::vector<std::string>{"fetch", "http://127.0.0.1/a", "extra"},
                                         std::vector<std::string>{"fetch", "--bogus"},
                                         std::vector<std::string>{"get", "http://127.0.0.1/a"}}) {
    wrong.insert(wrong.begin(), kTool);
    ToolRun r = run(wrong);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("usage: carrierctl fetch URL\n"));
  }
  ToolRun notURL = run({kTool, "fetch", "127.0.0.1/x.plist"});
  EXPECT_EQ(notURL.status, 2);
  EXPECT_EQ(notURL.err, "carrierctl: not a URL: '127.0.0.1/x.plist'\n");
}

}  // namespace
