#pragma once
// Runs a helper program of the tests as a child process and waits for it.

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace tstest {

struct ChildResult {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;
};

inline pid_t spawnChild(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

inline ChildResult waitChild(pid_t pid) {
  ChildResult r;
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args) {
  return waitChild(spawnChild(program, args));
}

inline std::string childHelper() { return std::string(WD_BINARY_DIR) + "/tests/tessaline_test_child"; }

}  // namespace tstest
