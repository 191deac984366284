// The daemon program's REST bus, reached with restctl as a diagnostic tool would: what is set
// below "/wd/prefs-nb" outlives the daemon.

#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";

class RestDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin"}) fs::create_directories(fRoot(d));
    std::ofstream(fRoot("/etc/vemo/entitlements.json"))
        << R"({"entries": [{"executable": "/usr/bin/internal-client",
                             "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["internal"]}},
                            {"executable": "/usr/bin/internal-messages",
                             "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["internal"]}},
                            {"executable": "/usr/bin/spi-listener",
                             "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
    fTool = install("restctl", "/usr/bin/internal-client");
    fMessages = install("vemoctl", "/usr/bin/internal-messages");
    fListener = install("vemoctl", "/usr/bin/spi-listener");
  }

  std::string install(const std::string& program, const std::string& device) {
    std::string path = fRoot(device);
    fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/" + program, path);
    fs::permissions(path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    return path;
  }

  // Runs the daemon until start-up is complete, lets `body` talk to it, then stops it.
  template <typename F>
  void withDaemon(F body) {
    std::string log = fRoot("/var/log/Wendmire.log");
    fs::remove(log);  // the line awaited below is this run's
    wdtest::DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));
    body();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExitCode(), 0);
  }

  std::string tool(std::vector<std::string> args) {
    args.insert(args.begin(), fTool);
    wdtest::ChildProcess c(args);
    int status = c.wait(40s);
    return std::to_string(status) + " " + c.output();
  }

  // The whole preferences node, without the date of the next bundle update check that the
  // carrier bundle handler saves in the same domain at every start.
  std::string prefsNode() {
    const std::string out = tool({"get", "/wd/prefs-nb"});
    const size_t blank = out.find(' ');
    vemo::dict node(vemo::fromJson(out.substr(blank + 1)));
    if (node.isNull()) return out;
    node.remove("kNextCarrierBundleUpdateCheck");
    return out.substr(0, blank + 1) + vemo::toJson(node) + "\n";
  }

  // The preferences node's domain file (the daemon's user's).
  std::string prefsFile() const {
    return fRoot("/var/wireless/Library/Preferences/com.vorlane.wendmire.device_specific_nobackup.plist");
  }

  // A request to the request server with vemoctl; its status and output.
  std::string request(const std::string& json) {
    wdtest::ChildProcess c({fMessages, "send", "com.vorlane.wendmire.vemo", json});
    int status = c.wait(40s);
    return std::to_string(status) + " " + c.output();
  }

  wdtest::TempRoot fRoot;
  std::string fTool;
  std::string fMessages;
  std::string fListener;
};

TEST_F(RestDaemon, APrefsNodeValueOutlivesTheDaemonAndTheNullObjectRemovesIt) {
  withDaemon([&] {
    EXPECT_EQ(tool({"get", "/wd"}), "0 [\"device_info\",\"props\",\"events\",\"triggers\",\"requests\",\"prefs-nb\"]\n");
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Color", "\"blue\""}), "0 true\n");
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Count", "3"}), "0 true\n");
  });
  withDaemon([&] {
    EXPECT_EQ(tool({"get", "/wd/prefs-nb/Color"}), "0 \"blue\"\n");
    EXPECT_EQ(prefsNode(), "0 {\"Color\":\"blue\",\"Count\":3}\n");
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Color", "null"}), "0 true\n");
  });
  withDaemon([&] { EXPECT_EQ(prefsNode(), "0 {\"Count\":3}\n"); });
}

TEST_F(RestDaemon, ASetTheDomainCannotTakeIsAnsweredFalseAndEarlierKeysSurviveARestart) {
  withDaemon([&] { EXPECT_EQ(tool({"set", "/wd/prefs-nb/Color", "\"blue\""}), "0 true\n"); });
  // A domain file close to the most the preferences layer writes and reads back.
  const std::string file = prefsFile();
  ASSERT_TRUE(fs::exists(file));
  std::ofstream(file, std::ios::trunc) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                       << "\t<key>Color</key>\n\t<string>blue</string>\n\t<key>Filler</key>\n\t<string>"
                                       << std::string((16u << 20) - 100000, 'f') << "</string>\n</dict>\n</plist>\n";
  const std::string big = "\"" + std::string(120000, 'b') + "\"";
  withDaemon([&] {
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Big", big}), "0 false\n");
    EXPECT_EQ(tool({"get", "/wd/prefs-nb/Big"}), "0 null\n");
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Small", "\"x\""}), "0 true\n");
    EXPECT_TRUE(wdtest::waitForText(fRoot("/var/log/Wendmire.log"), "PlistResource: could not write"));
  });
  withDaemon([&] {
    EXPECT_EQ(tool({"get", "/wd/prefs-nb/Color"}), "0 \"blue\"\n");
    EXPECT_EQ(tool({"get", "/wd/prefs-nb/Small"}), "0 \"x\"\n");
    EXPECT_EQ(tool({"get", "/wd/prefs-nb/Big"}), "0 null\n");
  });
}

TEST_F(RestDaemon, AnOversizedDomainFileIsKeptAsideLoggedAndTheNodeStartsEmpty) {
  withDaemon([&] { EXPECT_EQ(tool({"set", "/wd/prefs-nb/Color", "\"blue\""}), "0 true\n"); });
  const std::string file = prefsFile();
  ASSERT_TRUE(fs::exists(file));
  const size_t planted = 17u << 20;
  std::ofstream(file, std::ios::trunc) << std::string(planted, ' ');
  withDaemon([&] {
    EXPECT_EQ(prefsNode(), "0 {}\n");
    EXPECT_TRUE(wdtest::waitForText(fRoot("/var/log/Wendmire.log"), "is larger than 16777216"));
    EXPECT_EQ(tool({"set", "/wd/prefs-nb/Fresh", "1"}), "0 true\n");
  });
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(fs::path(file).parent_path())) {
    if (e.path().filename().string().rfind(fs::path(file).filename().string() + ".unreadable-", 0) == 0) {
      aside.push_back(e.path().string());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(aside[0]), planted);
  withDaemon([&] { EXPECT_EQ(prefsNode(), "0 {\"Fresh\":1}\n"); });
}

// The daemon killed at random moments while clients set values: every value it acknowledged is
// there after the restart, for the preferences node and for the ZIV properties alike.
TEST_F(RestDaemon, EveryAcknowledgedSetSurvivesAKillAtARandomMoment) {
  constexpr int kRounds = 20;
  constexpr long kZivKeys = 4;
  std::map<std::string, std::string> prefs;  // acknowledged: key -> JSON value
  std::map<std::string, long> ziv;           // acknowledged: name -> the latest index stored under it
  std::mt19937 rng(20261226);
  long next = 0;
  const std::string log = fRoot("/var/log/Wendmire.log");
  const std::string prefsFolder = fRoot("/var/wireless/Library/Preferences/");
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round == kRounds) {
      // What writers killed before their rename leave (besides what these kills left), and a
      // file of another name that must stay.
      std::ofstream(prefsFolder + ".com.vorlane.wendmire.device_specific_nobackup.plist.AbC123") << "half";
      std::ofstream(prefsFolder + "zivdata.tmp") << "half";
      std::ofstream(prefsFolder + "zivdata.tmp.keep") << "kept";
    }
    fs::remove(log);
    wdtest::DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));
    if (round == kRounds) {
      // The store loads at its first use; the preferences node's domain was read at start.
      request(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"get","kZIVPropertyName":"x"})");
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(prefsFolder)) left.push_back(e.path().filename().string());
      std::sort(left.begin(), left.end());
      // The bundle server's content cache is written when the bundle handler's start, which runs
      // after "Wendmire Init: complete", has the server initialised.
      std::erase(left, "com.vorlane.wendmire.carrier_bundle.plist");
      // ... and may be in the middle of that write (its temporary file) while the folder is read.
      std::erase_if(left, [](const std::string& n) {
        return n.rfind(".com.vorlane.wendmire.carrier_bundle.plist.", 0) == 0;
      });
      // The metric counters' domain is written at every start.
      EXPECT_EQ(left, (std::vector<std::string>{"com.vorlane.Wendmire.counts.plist",
                                                "com.vorlane.wendmire.device_specific_nobackup.plist", "zivdata",
                                                "zivdata.tmp.keep"}));
    }

    // What was acknowledged before the kill is read back.
    std::string stored = tool({"get", "/wd/prefs-nb"});
    for (const auto& [key, value] : prefs) {
      EXPECT_NE(stored.find("\"" + key + "\":" + value), std::string::npos) << key << " lost; got " << stored;
    }
    for (const auto& [name, index] : ziv) {
      std::string got = request(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"get",)"
                                R"("kZIVPropertyName":")" + name + "\"}");
      size_t at = got.find("\"kZIVPropertyValue\":\"v");
      ASSERT_NE(at, std::string::npos) << name << " lost; got " << got;
      EXPECT_GE(std::stol(got.substr(at + 22)), index) << name << " lost its acknowledged value";
    }
    if (round == kRounds) {
      daemon.signal(SIGTERM);
      EXPECT_EQ(daemon.waitForExitCode(), 0);
      break;
    }

    // Two clients set values until the daemon is killed, after a few acknowledgements.
    std::mutex lock;
    std::condition_variable acknowledged;
    int acks = 0;
    std::atomic<bool> killed{false};
    std::atomic<long> counter{next};
    auto loop = [&](auto set) {
      while (!killed) {
        long i = counter++;
        if (set(i)) {
          std::lock_guard<std::mutex> held(lock);
          ++acks;
          acknowledged.notify_all();
        }
      }
    };
    std::thread prefsClient([&] {
      loop([&](long i) {
        std::string key = "K" + std::to_string(i);
        std::string value = std::to_string(i);
        if (tool({"set", "/wd/prefs-nb/" + key, value}) != "0 true\n") return false;
        std::lock_guard<std::mutex> held(lock);
        prefs[key] = value;
        return true;
      });
    });
    std::thread zivClient([&] {
      loop([&](long i) {
        std::string name = "crash.key" + std::to_string(i % kZivKeys);
        std::string reply = request(R"({"kRequest":"kZIVPropertyOperation","kZIVPropertyOperation":"set",)"
                                    R"("kZIVPropertyName":")" + name + R"(","kZIVPropertyValue":"v)" +
                                    std::to_string(i) + "\"}");
        if (reply != "0 {}\n") return false;
        std::lock_guard<std::mutex> held(lock);
        ziv[name] = std::max(ziv[name], i);
        return true;
      });
    });
    {
      std::unique_lock<std::mutex> held(lock);
      int wanted = 1 + static_cast<int>(rng() % 4);
      EXPECT_TRUE(acknowledged.wait_for(held, 60s, [&] { return acks >= wanted; }));
    }
    for (unsigned spin = rng() % 20000; spin > 0; --spin) std::this_thread::yield();
    daemon.signal(SIGKILL);
    killed = true;
    prefsClient.join();
    zivClient.join();
    ASSERT_TRUE(daemon.waitForExit().has_value());
    next = counter;
  }
}

// The phone-number registration manager follows the properties restctl sets: with the number
// read, SMS available and registered home, a client of the registration state hears it can run.
TEST_F(RestDaemon, ThePhoneNumberRegistrationStateFollowsTheProperties) {
  withDaemon([&] {
    wdtest::ChildProcess listener({fListener, "listen", "com.vorlane.wendmire.vemo",
                                   R"({"kRequest":"kRegisterNotification","kEvent":140})", "--count", "1", "--timeout",
                                   "60"},
                                  {.separateStderr = true});
    ASSERT_TRUE(wdtest::waitForText(fRoot("/var/log/Wendmire.log"),
                                    "registered for event kHvEventPhoneNumberRegistrationState(140)"));
    EXPECT_EQ(tool({"set", "/wd/props/phone_number", R"({"read":true})"}), "0 true\n");
    EXPECT_EQ(tool({"set", "/wd/props/sms_status", R"({"status":"1"})"}), "0 true\n");
    EXPECT_EQ(tool({"set", "/wd/props/reg_net_info1", R"({"rat":7,"reg_status":4})"}), "0 true\n");
    ASSERT_EQ(listener.wait(60s), 0);
    EXPECT_EQ(listener.output(),
              R"({"kNotificationEvent":140,"kNotificationDict":{"NetworkRegistrationState":true},"kEvent":140})" "\n");
    EXPECT_EQ(request(R"({"kRequest":"kSmsIsMmsConfigured"})"), "0 {\"kSmsMmsIsConfigured\":false}\n");
  });
}

}  // namespace
