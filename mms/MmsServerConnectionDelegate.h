#pragma once
// What a connection to the MMSC reports to the operation it runs for.

#include <cstdint>

class MmsServerConnectionDelegate {
 public:
  virtual ~MmsServerConnectionDelegate() = default;
  // The exchange goes on: keep the device awake this many seconds more.
  virtual void renewPowerAssertion(int64_t seconds) = 0;
  virtual void reportBytesSent(uint64_t) {}
  virtual void reportBytesReceived(uint64_t) {}
};
