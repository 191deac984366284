// The main of every test binary. Like the daemon, which ends with an immediate exit, a test
// process ends without running static destructors: queues and threads may still be working when
// the tests are done, and must not meet destroyed globals. The leak check that would run at exit
// runs here instead. Every test process has a platform root of its own from the start
// (Tests/Support/ProcessRoot.h), removed at the end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Tests/Support/ProcessRoot.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// The check below runs while the tests' threads may still be ending: a thread caught between
// unlinking its thread-local destructor records and freeing them shows them as leaked.
extern "C" const char* __lsan_default_suppressions() { return "leak:__cxa_thread_atexit_impl\n"; }
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wdtest::useProcessRoot();
  // Daemons and clients the tests start write each round's log lines at its end: the tests wait
  // for lines after each request, and a line held for a later write would make every wait long.
  ::setenv("WD_LOG_PROMPT", "1", 0);
  int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // Threads the tests started may still hold an allocation only in flight (made, not yet stored)
  // when the first check runs; a real leak stays unreachable, so only a second report counts.
  if (__lsan_do_recoverable_leak_check() != 0) {
    std::fprintf(stderr, "leak check: found something; checking again once work in flight has settled\n");
    ::usleep(500 * 1000);
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
  }
#endif
  std::error_code ec;
  std::filesystem::remove_all(wdtest::processRoot(), ec);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(result);
}
