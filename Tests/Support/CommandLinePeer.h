// The two ends of a test peer program's line protocol: `say` prints one line and flushes it at
// once, so the test reading it over a pipe sees it now; `forEachInputLine` hands each line read
// from standard input (without its newline) to `handle` until the input ends.
//
//   say("ready");
//   forEachInputLine([&](const std::string& line) { if (line == "ping") say("pong"); });

#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace wdtest {

inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A last line without its newline is not handed out.
template <typename Handle>
void forEachInputLine(Handle handle) {
  std::string line;
  char c;
  while (::read(0, &c, 1) > 0) {
    if (c != '\n') {
      line += c;
      continue;
    }
    handle(line);
    line.clear();
  }
}

}  // namespace wdtest
