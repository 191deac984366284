#pragma once
// The AT-command library's fatal errors. `raise` hands the exception to the installed handler
// (the daemon's assertion hook, which stops the process); without one, or if it returns, the
// process aborts.

#include <string>

class _QrsException {
 public:
  using Handler = void (*)(const _QrsException& exception);

  explicit _QrsException(std::string text) : fText(std::move(text)) {}
  const std::string& getText() const { return fText; }
  const char* what() const { return fText.c_str(); }

  static void setExceptionHandler(Handler handler);
  static Handler getExceptionHandler();
  [[noreturn]] static void raise(const char* format, ...) __attribute__((format(printf, 1, 2)));

 private:
  std::string fText;
};
