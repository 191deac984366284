#pragma once
// The debug console: ZIV log text written through the root helper process, at most 1024 bytes
// per write.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "ZIV/Source/Common/ZIVPolledIO.h"

// The root-helper operation the console needs: write `count` (at most 1024) bytes to the debug
// console; false when the call failed, else true with the helper's written count.
class DebugConsoleConnection {
 public:
  virtual ~DebugConsoleConnection();
  virtual bool writeConsole(const char* data, uint32_t count, uint32_t& written) = 0;
};

class OstrelDebugConsole : public ZIVPolledIO {
 public:
  static constexpr size_t kStagingSize = 1024;

  // A console on a new root-helper connection; null when no connection can be made.
  static std::unique_ptr<OstrelDebugConsole> create();
  // How create makes its connection (the helper client installs this); none by default.
  using Connector = std::function<std::shared_ptr<DebugConsoleConnection>()>;
  static void setConnector(Connector connector);

  explicit OstrelDebugConsole(std::shared_ptr<DebugConsoleConnection> connection);
  ~OstrelDebugConsole() override;

  int read(char* buffer, size_t size) override;
  // Sends the first 1024 bytes; the helper's count, or 0 when the call fails or there is no
  // connection. Text beyond the first 1024 bytes is dropped.
  int write(const char* bytes, size_t length) override;

 private:
  std::shared_ptr<DebugConsoleConnection> fConnection;
  char fStaging[kStagingSize];
};
