// carrierctl as a new user tries it: fetch against a folder with a property list served by
// `python3 -m http.server` on 127.0.0.1 (an ephemeral port); settings get against the mobile
// user's preferences and carrier files of the platform root. Then the tool's output, log lines
// and exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/HostilePlists.h"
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

// The sample bundles in the wearable's system location, as the local run puts them there, and
// the mobile user's preferences folder; answers the location (a device path).
std::string copySampleBundles(const wdtest::TempRoot& root) {
  namespace fs = std::filesystem;
  const std::string system = "/System/Library/Carrier Bundles/Tablor";
  fs::create_directories(root(system));
  fs::create_directories(root("/var/mobile/Library/Preferences"));
  for (const char* sample : {"310410", "31041_GID1-AB", "Default.bundle", "Unknown.bundle"}) {
    fs::copy(std::string(WD_SOURCE_DIR) + "/Tools/carrier-bundles/" + sample, root(system + "/" + sample),
             fs::copy_options::recursive);
  }
  return system;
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

// Lists nested far too deep, whatever hides their closing tags, are refused with exit status 1
// like any list that cannot be loaded: fetched over HTTP, or as a bundle's information list.
TEST_F(CarrierCtl, DeepListsAreRefusedWithoutACrash) {
  const auto hostile = wdtest::hostileDeepPlists();
  for (size_t i = 0; i < hostile.size(); ++i) {
    std::ofstream(fRoot("/served/deep" + std::to_string(i) + ".plist"), std::ios::binary) << hostile[i].bytes;
  }
  PlainHttpServer server(fRoot("/served"));
  ASSERT_NE(server.port(), 0);
  for (size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].name);
    const std::string url = server.url("/deep" + std::to_string(i) + ".plist");
    ToolRun r = run({kTool, "fetch", url});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("cb.network: Failed to load the file: " + url + "\n"));
  }

  const std::string system = copySampleBundles(fRoot);
  std::ofstream(fRoot(system + "/310410/Info.plist"), std::ios::binary | std::ios::trunc) << hostile[1].bytes;
  ToolRun listed = run({kTool, "list", system});
  EXPECT_TRUE(listed.status == 0 || listed.status == 1) << listed.status << "\n" << listed.err;
  EXPECT_THAT(listed.err, HasSubstr("nesting deeper than 512"));
}

void writeList(const std::string& hostPath, const std::string& dictBody) {
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
  std::ofstream(hostPath) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << dictBody
                          << "</dict></plist>\n";
}

class CarrierCtlSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string prefs = fRoot("/var/mobile/Library/Preferences/");
    writeList(prefs + "com.vorlane.carrier.plist",
              "<key>AttachAPN</key><string>carrier.apn</string>"
              "<key>IMS</key><dict><key>Enabled</key><true/></dict>");
    writeList(prefs + "com.vorlane.carrier.default.plist",
              "<key>AttachAPN</key><string>default.apn</string><key>AllowsVoIP</key><false/>"
              "<key>IMS</key><dict><key>Port</key><integer>5060</integer></dict>");
  }
  wdtest::TempRoot fRoot;
};

std::string sourceLine(const std::string& key, const std::string& domain, const std::string& source) {
  return "cs: The key: " + key + " value is requested from domain: " + domain + ". Source of value is: " + source;
}

TEST_F(CarrierCtlSettings, GetAnswersEachKeyWithItsSource) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::vector<std::string> lines;
  } cases[] = {
      {{"com.vorlane.carrier", "AttachAPN"}, 0, "\"carrier.apn\"\n",
       {sourceLine("AttachAPN", "com.vorlane.carrier", "kCarrierSettingValueSourceCarrierBundle")}},
      {{"com.vorlane.carrier", "AllowsVoIP", "--sync"}, 0, "false\n",
       {sourceLine("AllowsVoIP", "com.vorlane.carrier", "kCarrierSettingValueSourceDefaultBundle")}},
      {{"com.vorlane.carrier", "Nothing"}, 1, "",
       {sourceLine("Nothing", "com.vorlane.carrier", "kCarrierSettingValueSourceDefault")}},
      {{"com.vorlane.carrier", "AllowsVoIP", "--from-domain"}, 1, "",
       {sourceLine("AllowsVoIP", "com.vorlane.carrier", "kCarrierSettingValueSourceDefault")}},
      // Without a REST server the data domain reads the carrier domain.
      {{"com.vorlane.carrier.data", "AttachAPN"}, 0, "\"carrier.apn\"\n",
       {sourceLine("AttachAPN", "com.vorlane.carrier.data", "kCarrierSettingValueSourceCarrierBundle")}},
      // A key path: the carrier's "IMS" has no "Port", so the default bundle's path answers.
      {{"com.vorlane.carrier", "IMS", "Port"}, 0, "5060\n",
       {sourceLine("IMS", "com.vorlane.carrier", "kCarrierSettingValueSourceCarrierBundle"),
        sourceLine("IMS", "com.vorlane.carrier.default", "kCarrierSettingValueSourceCarrierBundle")}},
      {{"com.vorlane.carrier", "IMS", "Enabled"}, 0, "true\n",
       {sourceLine("IMS", "com.vorlane.carrier", "kCarrierSettingValueSourceCarrierBundle")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {kTool, "settings", "get"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    size_t at = 0;
    for (const auto& line : c.lines) {
      size_t found = r.err.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << r.err;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(r.err.find(" value is requested from domain: ", at), std::string::npos) << r.err;
  }
}

TEST_F(CarrierCtlSettings, ALoadedFileAnswersInsteadOfTheStore) {
  writeList(fRoot("/bundles/carrier.plist"), "<key>AttachAPN</key><string>file.apn</string>");
  ToolRun r = run({kTool, "settings", "get", "com.vorlane.carrier", "AttachAPN", "--load",
                   "com.vorlane.carrier=/bundles/carrier.plist"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"file.apn\"\n");
  EXPECT_THAT(r.err, HasSubstr("cs: Reloading the carrier preferences from file: /bundles/carrier.plist\n"));
  EXPECT_THAT(r.err, HasSubstr("cs: Pref file for com.vorlane.carrier is already loaded, looking for key: AttachAPN\n"));
  // A file that is not there: the store answers.
  r = run({kTool, "settings", "get", "com.vorlane.carrier", "AttachAPN", "--load",
           "com.vorlane.carrier=/bundles/none.plist"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"carrier.apn\"\n");
}

TEST(CarrierCtlUsage, AWrongArgumentIsNamedFirstThenTheUsageFollowsWithTwo) {
  wdtest::TempRoot root;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "no command given"},
      {{"fetch"}, "fetch takes one URL"},
      {{"fetch", "http://127.0.0.1/a", "extra"}, "fetch takes one URL"},
      {{"fetch", "--bogus"}, "unknown option '--bogus' for fetch"},
      {{"get", "http://127.0.0.1/a"}, "unknown command 'get'"},
      {{"settings", "get", "com.vorlane.carrier"}, "settings get takes a DOMAIN and at least one KEY"},
      {{"settings", "put", "d", "k"}, "settings takes get DOMAIN KEY..."},
      {{"settings", "get", "d", "k", "--load"}, "--load needs DOMAIN=FILE"},
      {{"settings", "get", "d", "k", "--load", "d"}, "--load takes DOMAIN=FILE, not 'd'"},
      {{"settings", "get", "d", "k", "--load", "=f"}, "--load takes DOMAIN=FILE, not '=f'"},
      {{"settings", "get", "d", "k", "--bogus"}, "unknown option '--bogus' for settings get"},
      {{"parse"}, "parse takes one NAME"},
      {{"digest", "a", "b"}, "digest takes one FILE"},
      {{"digest-plist", "--x"}, "unknown option '--x' for digest-plist"},
      {{"link", "nosuchtype", "/x"}, "unknown bundle type 'nosuchtype' (carrier, carrier_2, operator, bootstrap, default)"},
      {{"unlink"}, "unlink takes one TYPE"},
      {{"overlay", "mvnx", "/b", "{}"}, "unknown overlay step 'mvnx' (mvno, s2, multimode)"},
      {{"command", "{}", "--assume-vaild"}, "unknown option '--assume-vaild' for command"},
  };
  for (const auto& [arguments, cause] : cases) {
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), kTool);
    ToolRun r = run(args);
    SCOPED_TRACE(cause);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("carrierctl: " + cause + "\nusage: carrierctl fetch URL\n"));
  }
  ToolRun notURL = run({kTool, "fetch", "127.0.0.1/x.plist"});
  EXPECT_EQ(notURL.status, 2);
  EXPECT_EQ(notURL.err, "carrierctl: not a URL: '127.0.0.1/x.plist'\n");
}

// Bundle names and digests as a new user tries them.
TEST(CarrierCtlBundles, ParseAndDigestsMatchTheirReferences) {
  wdtest::TempRoot root;
  ToolRun parsed = run({kTool, "parse", "310410_GID1-ab_gid1-cd_ID-8901"});
  EXPECT_EQ(parsed.status, 0);
  EXPECT_EQ(parsed.out,
            "{\"GID1\":\"ab\",\"IntegratedCircuitCardIdentity\":\"8901\","
            "\"InternationalMobileSubscriberIdentity\":\"310410\"}\n");

  // A relative FILE is taken as it is, so the tool's line equals sha1sum's.
  std::filesystem::create_directories(root("/work"));
  std::ofstream(root("/work/some.bin"), std::ios::binary) << std::string(5000, 'z');
  ToolRun digest = run({"/bin/sh", "-c", "cd '" + root("/work") + "' && '" + kTool + "' digest some.bin"});
  EXPECT_EQ(digest.status, 0);
  EXPECT_EQ(digest.out, wdtest::commandOutput("cd '" + root("/work") + "' && sha1sum some.bin"));
  ToolRun missing = run({kTool, "digest", "/work/none.bin"});
  EXPECT_EQ(missing.status, 1);

  const std::string fixtures = std::string(WD_SOURCE_DIR) + "/Tests/Source/CarrierBundles/Bundles/";
  std::filesystem::copy_file(fixtures + "fixtures/versions.plist", root("/work/versions.plist"));
  ToolRun plistDigest = run({kTool, "digest-plist", "/work/versions.plist"});
  EXPECT_EQ(plistDigest.status, 0);
  const std::string reference = wdtest::commandOutput("python3 '" + fixtures + "canonical_form.py' '" + root("/work/versions.plist") +
                                      "' | python3 -c 'import hashlib, sys; print(hashlib.sha1(bytes.fromhex(sys.stdin.read().strip())).hexdigest())'");
  EXPECT_EQ(plistDigest.out, reference.substr(0, 40) + "\n");
  std::ofstream(root("/work/float.plist")) << "<plist><dict><key>r</key><real>1.5</real></dict></plist>";
  ToolRun refused = run({kTool, "digest-plist", "/work/float.plist"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("a floating-point number"));
}

// Finding, linking and listing bundles as a new user does on a local run with its helper.
TEST(CarrierCtlBundles, FindLinkUnlinkAndList) {
  wdtest::TempRoot root;
  namespace fs = std::filesystem;
  const std::string system = copySampleBundles(root);
  ToolRun found = run({kTool, "find", "{\"InternationalMobileSubscriberIdentity\":\"310410123456789\",\"GID1\":\"AB\"}"});
  EXPECT_EQ(found.status, 0) << found.err;
  // The GID1 bundle scores higher but lists other products only: the plain prefix wins the match.
  EXPECT_THAT(found.out, StartsWith("winner: " + system + "/310410\n"));
  EXPECT_THAT(found.out, HasSubstr("31041_GID1-AB, Score: 68, include cookie: true"));
  EXPECT_THAT(found.out, HasSubstr("310410, Score: 53.6, include cookie: false"));
  ToolRun none = run({kTool, "find", "{\"InternationalMobileSubscriberIdentity\":\"208011234567890\"}"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(run({kTool, "find", "[1]"}).status, 2);

  ToolRun listed = run({kTool, "list", system});
  EXPECT_EQ(listed.out, "310410\n31041_GID1-AB\nDefault.bundle\nUnknown.bundle\n");

  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--service", "mobile", "--log-file", root("/helper.log")});
  ASSERT_TRUE(helper.ready());
  ToolRun linked = run({kTool, "link", "carrier", system + "/310410"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  const std::string link = root("/var/mobile/Library/Carrier Bundle.bundle");
  const std::string preferences = root("/var/mobile/Library/Preferences/com.vorlane.carrier.plist");
  EXPECT_EQ(fs::read_symlink(link), "../../../System/Library/Carrier Bundles/Tablor/310410");
  EXPECT_EQ(fs::canonical(preferences), fs::canonical(root(system + "/310410/carrier.plist")));
  ToolRun unlinked = run({kTool, "unlink", "carrier"});
  EXPECT_EQ(unlinked.status, 0) << unlinked.err;
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_FALSE(fs::is_symlink(preferences));
  EXPECT_EQ(run({kTool, "link", "nothing", system + "/310410"}).status, 2);
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// What the README's steps met: a link to a path that is no bundle, a link over a preferences file
// an earlier step wrote, a link with no helper running. Each fails with its cause and changes
// nothing.
TEST(CarrierCtlBundles, ALinkThatCannotBeMadeSaysWhyAndTouchesNothing) {
  wdtest::TempRoot root;
  namespace fs = std::filesystem;
  const std::string system = copySampleBundles(root);
  const std::string link = root("/var/mobile/Library/Carrier Bundle.bundle");
  const std::string preferences = root("/var/mobile/Library/Preferences/com.vorlane.carrier.plist");
  auto nothingLinked = [&] { return !fs::exists(fs::symlink_status(link)) && !fs::is_symlink(preferences); };

  ToolRun noHelper = run({kTool, "link", "carrier", system + "/310410"});
  EXPECT_EQ(noHelper.status, 1);
  EXPECT_THAT(firstLine(noHelper.err),
              StartsWith("carrierctl: the mobile helper com.vorlane.wendmire.mobile-helper is not reachable (platform root "));
  EXPECT_TRUE(nothingLinked());

  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--service", "mobile", "--log-file", root("/helper.log")});
  ASSERT_TRUE(helper.ready());
  for (const std::string& notABundle : {std::string("/nowhere"), system, system + "/310410/carrier.plist"}) {
    ToolRun r = run({kTool, "link", "carrier", notABundle});
    EXPECT_EQ(r.status, 1) << notABundle;
    EXPECT_THAT(firstLine(r.err), StartsWith("carrierctl: no bundle at '" + notABundle + "' (")) << r.err;
    EXPECT_TRUE(nothingLinked()) << notABundle;
  }

  const std::string mine = "<plist version=\"1.0\"><dict><key>AttachAPN</key><string>mine</string></dict></plist>";
  wdtest::writeFile(preferences, mine);
  ToolRun overFile = run({kTool, "link", "carrier", system + "/310410"});
  EXPECT_EQ(overFile.status, 1);
  EXPECT_EQ(firstLine(overFile.err),
            "carrierctl: " + preferences + " is not a link; leaving it and making no link (move it away first)");
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  ToolRun unlinked = run({kTool, "unlink", "carrier"});
  EXPECT_EQ(firstLine(unlinked.err), "carrierctl: " + preferences + " is not a link; leaving it");
  ASSERT_FALSE(fs::is_symlink(preferences));
  EXPECT_EQ(wdtest::readFile(preferences), mine);
}

TEST(CarrierCtlBundles, AnUnknownBundleCommandIsNamed) {
  wdtest::TempRoot root;
  copySampleBundles(root);
  ToolRun r = run({kTool, "command", "{\"kBundleCommand\":\"kNoSuchCommand\"}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(firstLine(r.err), StartsWith("carrierctl: unknown bundle command 'kNoSuchCommand' in \"kBundleCommand\" ("));
}

// One overlay step on a sample bundle, as a new user runs it on a local run with its helper.
TEST(CarrierCtlBundles, AnMvnoOverlayIsInstalledOnceAndThenReused) {
  wdtest::TempRoot root;
  namespace fs = std::filesystem;
  const std::string bundle = "/System/Library/Carrier Bundles/Tablor/310410";
  fs::create_directories(root(bundle));
  fs::create_directories(root("/var/wireless/Library"));  // the daemon's system init makes it
  fs::create_directories(root("/var/mobile/Library/Carrier Bundles"));
  fs::copy(std::string(WD_SOURCE_DIR) + "/Tools/carrier-bundles/310410", root(bundle), fs::copy_options::recursive);
  const std::string criteria = "{\"InternationalMobileSubscriberIdentity\":\"310410123456789\",\"GID1\":\"AB\"}";
  const std::string overridden = "/var/mobile/Library/Carrier Bundles/Overlay/mvno+carrier+310410+310410_GID1-AB+2.1.plist";

  ToolRun noHelper = run({kTool, "overlay", "mvno", bundle, criteria});
  EXPECT_EQ(noHelper.status, 1);
  EXPECT_THAT(noHelper.out, StartsWith("result: kOverrideBundleFailure\n"));
  EXPECT_THAT(noHelper.err, HasSubstr("Failed to create mobile helper to move the generated overlay files"));

  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--service", "mobile", "--log-file", root("/helper.log")});
  ASSERT_TRUE(helper.ready());
  ToolRun first = run({kTool, "overlay", "mvno", bundle, criteria});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, StartsWith("result: kOverrideBundleSuccess\n"));
  EXPECT_THAT(first.out, HasSubstr("Carrier plist        : " + overridden + "\n"));
  EXPECT_THAT(first.out, HasSubstr("Overridden           : kMVNOOverlay\n"));
  EXPECT_THAT(first.err, HasSubstr("Removing file mvno+carrier+310410+310410_GID1-AB+2.1.plist"));  // the first run's
  struct stat st {};
  ASSERT_EQ(::stat(root(overridden).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string installed = wdtest::readFile(root(overridden));
  EXPECT_THAT(installed, HasSubstr("<string>Sample MVNO</string>"));
  EXPECT_THAT(installed, ::testing::Not(HasSubstr("MVNOOverrides")));

  ToolRun again = run({kTool, "overlay", "mvno", bundle, criteria});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.err, HasSubstr("Overridden file " + overridden + " already exists, not generating again"));
  EXPECT_THAT(again.err, ::testing::Not(HasSubstr("Moving ")));

  ToolRun none = run({kTool, "overlay", "multimode", bundle, criteria});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.out, StartsWith("result: kOverrideNotRequired\n"));
  EXPECT_EQ(run({kTool, "overlay", "device", bundle, criteria}).status, 2);
  EXPECT_EQ(run({kTool, "overlay", "mvno", bundle, "[1]"}).status, 2);
}

}  // namespace

// The bundle server's commands from the shell, as a new user tries them on a local run: the
// tool hands one command to a server in its own process, on the root's sample bundles, with the
// running helper making the links.
TEST(CarrierCtlBundles, CommandAnswersAsTheBundleServer) {
  wdtest::TempRoot root;
  namespace fs = std::filesystem;
  const std::string system = copySampleBundles(root);
  fs::create_directories(root("/var/mobile/Library/Carrier Bundles"));
  fs::create_directories(root("/var/wireless/Library"));
  const std::string sim =
      "\"kMatchingCriteria\":{\"InternationalMobileSubscriberIdentity\":\"310410123456789\","
      "\"IntegratedCircuitCardIdentity\":\"8901410123456789\",\"GID1\":\"AB\"}";
  const std::string matchCarrier = "{\"kBundleCommand\":\"kMatchBundle\",\"kBundleType\":1,\"kWirelessTechnology\":4," + sim + "}";
  // Bundles and links, with link targets; the daemon's own preferences and staged files may change.
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (const char* top : {"/System", "/var/mobile/Library"}) {
      for (const auto& e : fs::recursive_directory_iterator(root(top))) {
        const std::string device = e.path().string().substr(root("").size());
        if (device.find("/Preferences/com.vorlane.wendmire") != std::string::npos) continue;
        out.push_back(device + (e.is_symlink() ? " -> " + fs::read_symlink(e.path()).string() : ""));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };

  ToolRun looked = run({kTool, "command",
                        "{\"kBundleCommand\":\"kLookupBundle\",\"kBundleType\":1,\"kMatchingCriteria\":"
                        "{\"InternationalMobileSubscriberIdentity\":\"310410123456789\"}}"});
  EXPECT_EQ(looked.status, 0) << looked.err;
  EXPECT_THAT(looked.out, StartsWith("{\"kNameOfBundle\":\"310410\",\"kBundleIdentifier\":\"com.vorlane.carrier.sample-one\""));
  EXPECT_THAT(looked.out, ::testing::Not(HasSubstr("kLinkingPath")));
  EXPECT_THAT(looked.err, HasSubstr("cb.server: Received command at the server: kLookupBundle"));

  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--service", "mobile", "--log-file", root("/helper.log")});
  ASSERT_TRUE(helper.ready());
  const auto before = snapshot();
  ToolRun failed = run({kTool, "command", matchCarrier});
  EXPECT_EQ(failed.status, 0) << failed.err;
  EXPECT_THAT(failed.out, HasSubstr("\"kBundleMatchResult\":5}"));
  EXPECT_THAT(failed.err, HasSubstr("There was an error setting up the BundleType::kCarrier bundle"));
  // Nothing went and no link changed; the overlay step may have added its generated file.
  const auto after = snapshot();
  for (const std::string& entry : before) EXPECT_TRUE(std::count(after.begin(), after.end(), entry)) << entry;
  for (const std::string& entry : after) {
    if (std::count(before.begin(), before.end(), entry)) continue;
    EXPECT_TRUE(entry.find("/Carrier Bundles/Overlay") != std::string::npos || entry.ends_with("/ICCIDCache")) << entry;
  }

  ToolRun linked = run({kTool, "command", matchCarrier, "--assume-valid"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_THAT(linked.out, HasSubstr("\"kMatchedPath\":\"" + system + "/310410\""));
  EXPECT_THAT(linked.out, HasSubstr("\"kBundleMatchResult\":3}"));
  EXPECT_EQ(fs::read_symlink(root("/var/mobile/Library/Carrier Bundle.bundle")),
            "../../../System/Library/Carrier Bundles/Tablor/310410");
  EXPECT_TRUE(fs::is_symlink(root("/var/mobile/Library/Preferences/com.vorlane.carrier.plist")));
  ToolRun setting = run({kTool, "settings", "get", "com.vorlane.carrier", "CarrierName"});
  EXPECT_EQ(setting.out, "\"Sample MVNO\"\n") << setting.err;  // through the links, the overlay's value

  // A later run starts from the links: the same match is no change, and without the switch the
  // links stay where they are.
  ToolRun again = run({kTool, "command", matchCarrier, "--assume-valid"});
  EXPECT_THAT(again.out, HasSubstr("\"kBundleMatchResult\":0}"));
  const auto linkedState = snapshot();
  EXPECT_THAT(run({kTool, "command", matchCarrier}).out, HasSubstr("\"kBundleMatchResult\":5}"));
  EXPECT_EQ(snapshot(), linkedState);

  ToolRun update = run({kTool, "command", "{\"kBundleCommand\":\"kCheckBundleUpdate\",\"kUpdateTrigger\":1}"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.out, "null\nbundle_update_results: \n");
  EXPECT_EQ(run({kTool, "command", "[1]"}).status, 2);
  EXPECT_EQ(run({kTool, "command", matchCarrier, "--valid"}).status, 2);
}

