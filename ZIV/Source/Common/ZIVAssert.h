#pragma once
// Internal assertions: a broken invariant of our own code stops the process.
//
//   ZIV_ASSERT(fState != nullptr);
//   ZIV_ASSERT_MSG("ServiceManager", stage <= kLoggingSystem, "bad stage %u", stage);
//   ZIV_ASSERT_ERRNO(fd >= 0, errno);
//
// With a message, the banner
//   "\n**********\n   ASSERT <expression>\n <message>\n at <file>:<line>\n**********"
// goes at level 40 to a temporary logger "<object or module name>:<function>". Then, always,
// "Assertion failure: ( <expression> ), in file <file>, line: <line>" goes to the system log
// at error priority, and the process aborts (SIGABRT, no handler of ours).
//
// Before main runs, installZIVAssertHandlers routes the AT-command library's exceptions, the
// QMI library's parse and serialisation errors and the dispatch layer's fatal path here.

#include <cstdarg>

// The source path from the repository root ("ZIV/Source/Common/ZIVLog.cpp").
const char* zivAssertSourcePath(const char* file);

[[noreturn]] void zivAssertFailed(const char* expression, const char* file, int line);
[[noreturn]] void zivAssertFailedErrno(const char* expression, const char* file, int line, int err);
[[noreturn]] void zivAssertFailedWithMessage(const char* loggerName, const char* function,
                                             const char* expression, const char* file, int line,
                                             const char* format, ...)
    __attribute__((format(printf, 6, 7)));
[[noreturn]] void zivAssertFailedWithMessageErrno(const char* loggerName, const char* function,
                                                  const char* expression, const char* file,
                                                  int line, int err, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

// The process-wide "assertion in progress" flag; nothing sets it, so it reads false.
bool zivAssertionInProgress();

// Installs the three library hooks and the dispatch fatal handler (done once before main; safe
// to call again).
void installZIVAssertHandlers();

#define ZIV_ASSERT(expr) \
  ((expr) ? (void)0 : zivAssertFailed(#expr, zivAssertSourcePath(__FILE__), __LINE__))
#define ZIV_ASSERT_ERRNO(expr, err) \
  ((expr) ? (void)0 : zivAssertFailedErrno(#expr, zivAssertSourcePath(__FILE__), __LINE__, (err)))
#define ZIV_ASSERT_MSG(name, expr, ...)                                                     \
  ((expr) ? (void)0                                                                         \
          : zivAssertFailedWithMessage((name), __func__, #expr, zivAssertSourcePath(__FILE__), \
                                       __LINE__, __VA_ARGS__))
#define ZIV_ASSERT_MSG_ERRNO(name, expr, err, ...)                                     \
  ((expr) ? (void)0                                                                    \
          : zivAssertFailedWithMessageErrno((name), __func__, #expr,                   \
                                            zivAssertSourcePath(__FILE__), __LINE__, (err), \
                                            __VA_ARGS__))
