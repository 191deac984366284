#pragma once
// A console device the ZIV log can feed: the ZIV log gives it each new piece of text.

#include <cstddef>
#include <cstdint>

class ZIVPolledIO {
 public:
  virtual ~ZIVPolledIO();
  // Reads up to `size` bytes; the count read.
  virtual int read(char* buffer, size_t size) = 0;
  // Takes the bytes; the count taken (text beyond it is lost for this device).
  virtual int write(const char* bytes, size_t length) = 0;
  virtual void poll() {}

 protected:
  ZIVPolledIO() = default;

  uint32_t fWord0 = 0;
  uint32_t fWord1 = 0;
  uint32_t fWord2 = 0;
  char* fHeapBuffer = nullptr;  // freed by the destructor
};
