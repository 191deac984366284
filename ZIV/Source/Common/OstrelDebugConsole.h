#pragma once
// The debug console: ZIV log text written through the root helper process, at most 1024 bytes
// per write.

#include <cstddef>
#include <memory>

#include "Helper/Shared/Client/WdHelper.h"
#include "ZIV/Source/Common/ZIVPolledIO.h"

class OstrelDebugConsole : public ZIVPolledIO {
 public:
  static constexpr size_t kStagingSize = 1024;

  // A console on a new root-helper connection; null when the connection cannot be made.
  static std::unique_ptr<OstrelDebugConsole> create();

  // Keeps `helper` (the root helper's connection; none makes every write fail).
  explicit OstrelDebugConsole(WdHelperRef helper);
  ~OstrelDebugConsole() override;

  int read(char* buffer, size_t size) override;
  // Sends the first 1024 bytes; the helper's count, or 0 when the call fails or there is no
  // connection. Text beyond the first 1024 bytes is dropped.
  int write(const char* bytes, size_t length) override;

 private:
  WdHelperRef fHelper;
  char fStaging[kStagingSize];
};
