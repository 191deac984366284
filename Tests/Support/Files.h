#pragma once
// Whole-file reads and writes for tests, and waiting for text another process writes (inotify,
// no sleeping).

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wdtest {

// What a shell command prints on standard output (popen).
inline std::string commandOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// How many times `needle` stands in `text` (overlapping ones counted).
inline size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The lines of a file that contain `needle`.
inline std::vector<std::string> linesContaining(const std::string& path, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Blocks until `holds(contents)` is true of the file (true) or `timeout` passed (false). The
// file's folder must exist; the file may appear later.
template <typename Holds>
bool waitForFile(const std::string& path, Holds holds, std::chrono::milliseconds timeout) {
  const std::string folder = path.substr(0, path.rfind('/'));
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool found = false;
  for (;;) {
    if (holds(readFile(path))) {
      found = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  ::close(fd);
  return found;
}

// Blocks until the file holds `needle` (true) or `timeout` passed (false).
inline bool waitForText(const std::string& path, const std::string& needle,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return waitForFile(path, [&](const std::string& text) { return text.find(needle) != std::string::npos; }, timeout);
}

// Blocks until the file holds `needle` at least `count` times: a daemon's lines reach its log
// file a little after what they tell of is seen by its clients.
inline bool waitForLines(const std::string& path, const std::string& needle, size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return waitForFile(path, [&](const std::string& text) { return countOf(text, needle) >= count; }, timeout);
}

}  // namespace wdtest
