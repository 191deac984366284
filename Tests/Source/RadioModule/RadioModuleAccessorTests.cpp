// The radio-module accessor decides once per process, so each case runs the probe program in a
// process of its own, on a platform root whose device description names the device.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Tests/Support/TempRoot.h"

extern char** environ;

namespace {

struct ProbeRun {
  std::string output;
  std::map<std::string, std::string> results;
  std::vector<std::string> lines;  // log lines, "<domain>: <text>"

  bool logged(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  size_t index(const std::string& line) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return i;
    }
    return lines.size();
  }
};

std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

// Writes the device description and runs the probe with `threads` callers.
ProbeRun runProbe(const std::string& productType, const std::string& hardwareModel, int threads = 1) {
  wdtest::TempRoot root;
  std::filesystem::path file = root(quiddle::kDeviceDescriptionFile);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      << "<key>ProductType</key><string>" << xmlEscaped(productType) << "</string>"
                      << "<key>HWModelStr</key><string>" << xmlEscaped(hardwareModel) << "</string>"
                      << "</dict></plist>\n";
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = std::string(WD_BINARY_DIR) + "/bin/WdTestRadioProbe";
  std::string count = std::to_string(threads);
  char* argv[] = {program.data(), count.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ProbeRun run;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.output;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("log ", 0) == 0) {
      run.lines.push_back(line.substr(4));
    } else if (size_t eq = line.find('='); eq != std::string::npos) {
      run.results[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return run;
}

TEST(RadioModuleAccessor, TheOwnFamilyGivesKind33AndAStartedModuleWhateverTheModel) {
  ProbeRun run = runProbe("Wristlet4,2", "W42AP");
  EXPECT_EQ(run.results["module"], "1") << run.output;
  EXPECT_EQ(run.results["started"], "1");
  EXPECT_EQ(run.results["kind"], "33");
  EXPECT_EQ(run.results["class"], "8");
  EXPECT_EQ(run.results["contexts"], "2");
  EXPECT_EQ(run.results["baseband"], "0");
  EXPECT_EQ(run.results["productType"], "Wristlet4,2");
  EXPECT_EQ(run.results["hardwareModel"], "W42AP");
  EXPECT_EQ(run.results["moduleCreated"], "1");
  EXPECT_EQ(run.results["dataService"], "1");  // the packet-data controller the radio start made
  EXPECT_EQ(run.results["entitlementActive"], "0");
  size_t first = run.index("rm: machine = Wristlet4,2 model = W42AP");
  ASSERT_LT(first, run.lines.size()) << run.output;
  EXPECT_EQ(run.lines.at(first + 1), "NOBB:NoBBRadioModule:NoBBRadioModule: ");  // made, then started
  EXPECT_EQ(run.lines.at(first + 2), "rm: Machine name: Wristlet4,2");
  EXPECT_EQ(run.lines.at(first + 3), "rm: Model name: W42AP");
  EXPECT_LT(run.index("rm: ----------------- Starting NoBBRadioModule ----------------"), run.index("evt: Firing event 'moduleCreated'"));
  EXPECT_LT(run.index("evt: Firing event 'moduleCreated'"), run.lines.size());

  EXPECT_EQ(runProbe("Wristlet9,1", "unknown-model").results["kind"], "33");
}

TEST(RadioModuleAccessor, AnUnknownModelOfAModelSpecificFamilyGivesNoModuleAndNoEvent) {
  ProbeRun run = runProbe("Handrel12,3", "X99AP");
  EXPECT_EQ(run.results["module"], "0") << run.output;
  EXPECT_EQ(run.results["same"], "1");  // null on every call
  EXPECT_EQ(run.results["constructed"], "0");
  EXPECT_EQ(run.results["moduleCreated"], "0");
  EXPECT_TRUE(run.logged("rm: unrecognized machine/model"));
  EXPECT_FALSE(run.logged("rm: Machine name: Handrel12,3"));
  EXPECT_FALSE(run.logged("evt: Firing event 'moduleCreated'"));
  EXPECT_EQ(run.results["class"], "0");  // the configuration keeps its defaults
}

TEST(RadioModuleAccessor, AProductTypeWithoutAFamilyWordTakesTheMuxerPath) {
  ProbeRun run = runProbe("Gadget1,1", "W42AP");
  EXPECT_EQ(run.results["module"], "0") << run.output;
  EXPECT_EQ(run.results["constructed"], "0");
  EXPECT_EQ(run.results["moduleCreated"], "1");
  std::vector<std::string> expected = {"rm: machine = Gadget1,1 model = W42AP", "rm: muxer app personality",
                                       "rm: Machine name: Gadget1,1", "rm: Model name: W42AP",
                                       "rm: ERROR: Not RadioModule loaded!", "evt: Firing event 'moduleCreated'"};
  size_t first = run.index(expected[0]);
  ASSERT_LT(first + expected.size(), run.lines.size() + 1) << run.output;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.lines[first + i], expected[i]);
}

TEST(RadioModuleAccessor, FamilyWordsMatchAnywhereAndTheFirstRowInTableOrderWins) {
  struct Case {
    const char* productType;
    const char* model;
    const char* kind;
  } cases[] = {
      {"Handrel12,3", "H39AP", "39"},      // model-specific: the model decides
      {"Tablor7,1", "T10AP", "10"},
      {"Podlet3,1", "P45AP", "45"},
      {"Handrel12,3", "P05AP", "5"},       // any row of the model table, whatever the family
      {"xxWristletyy", "-", "33"},         // in the middle of the product type
      {"WristletHubbin1,1", "-", "31"},    // the hub row comes first in the table
      {"HubbinTablor", "T13AP", "13"},     // a model-specific family before the hub row
      {"Simulator", "x86", "48"},
      {"Wrist", "-", "0"},                 // a part of a word does not match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productType);
    ProbeRun run = runProbe(c.productType, c.model);
    EXPECT_EQ(run.results["kind"], c.kind) << run.output;
  }
}

TEST(RadioModuleAccessor, ManyThreadsAtStartCreateTheModuleExactlyOnce) {
  ProbeRun run = runProbe("Wristlet4,2", "W42AP", 8);
  EXPECT_EQ(run.results["module"], "1") << run.output;
  EXPECT_EQ(run.results["same"], "1");
  EXPECT_EQ(run.results["constructed"], "1");
  EXPECT_EQ(run.results["started"], "1");
  EXPECT_EQ(run.results["moduleCreated"], "1");
}

}  // namespace
