#pragma once
// The trace file of this system: a ring buffer in memory of a power-of-two capacity, written to
// its path once.
//
// Mode bit 0 (kOstrelTraceFileOverwrite) set: when full, the oldest bytes are overwritten (and
// counted as dropped). Clear: the oldest bytes are kept and what does not fit is refused.

#include <cstdint>
#include <memory>
#include <string>

#include "ZIV/TraceModuleExtreme/ZIVTraceFile.h"

inline constexpr uint32_t kOstrelTraceFileOverwrite = 1u;

class OstrelTraceFile : public ZIVTraceFile {
 public:
  // `path` is a device path (mapped under the platform root when written). A capacity that is
  // not a power of two is a broken invariant of the caller.
  OstrelTraceFile(std::string path, uint32_t capacity, uint32_t mode);
  ~OstrelTraceFile() override;
  OstrelTraceFile(const OstrelTraceFile&) = delete;
  OstrelTraceFile& operator=(const OstrelTraceFile&) = delete;

  // Only in memory.
  uint32_t write(const void* bytes, uint32_t length) override;
  // Opens the path (created, truncated, mode 0644) and writes the held bytes oldest first. On
  // failure the data stays in memory and a later call may succeed. Once only.
  bool writeToDisk() override;
  uint32_t getSize() const override { return fHeld; }
  uint32_t getCapacity() const override { return fCapacity; }
  uint32_t getFreeSpace() const override { return fCapacity - fHeld; }

  // Bytes accepted since creation, and bytes overwritten because the buffer was full.
  uint32_t getTotal() const { return fTotal; }
  uint32_t getDropped() const { return fDropped; }
  const std::string& getPath() const { return fPath; }

 private:
  std::string fPath;
  std::unique_ptr<uint8_t[]> fBuffer;
  uint32_t fTotal = 0;
  uint32_t fDropped = 0;
  uint32_t fHeld = 0;
  uint32_t fCapacity;
  uint32_t fMode;
};
