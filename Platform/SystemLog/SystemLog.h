#pragma once
// The system log as the daemon calls it: openlog / setlogmask / syslog / closelog with the
// <syslog.h> constants.
//
//   systemlog::openlog("Wendmire", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_DAEMON);
//   systemlog::setlogmask(LOG_UPTO(LOG_NOTICE));
//   systemlog::syslog(LOG_ERR, "Assertion failure: ( %s ), in file %s, line: %d", e, f, l);
//
// With a platform root other than "/" (VORLANE_ROOT), each line is appended to
// "<root>/var/log/system.log" instead:
//   "2026-12-21 19:20:01.123 Wendmire[4242] <err>: text"
// (local time, identity, process id, priority name, text with control characters written as
// #ooo). Otherwise the lines go to syslog(3). Before openlog the identity is the program's name.
// Lines whose priority the mask leaves out are dropped.

#include <syslog.h>

#include <cstdarg>
#include <string>

namespace systemlog {

void openlog(const char* ident, int option, int facility);
// Returns the previous mask; 0 leaves the mask unchanged (as setlogmask(3)).
int setlogmask(int mask);
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vsyslog(int priority, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void closelog();

// "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug".
const char* priorityName(int priority);
// The device path of the file used under a platform root.
inline constexpr const char* kSystemLogFile = "/var/log/system.log";

}  // namespace systemlog
