#pragma once
// A trace file: data collected in memory, written to disk once, whole, by the trace module's
// background writer (TraceFileWriter.h).
//
//   ZIVTraceFile* f = new OstrelTraceFile("/var/.../0x00000001-ziv.txt", 65536, 2);
//   f->write(bytes, n);             // a copy into memory
//   writer.enqueue(true, f);        // written to disk and deleted on the writer thread

#include <cstdint>

class ZIVTraceFile {
 public:
  enum State : uint32_t {
    kStateInMemory = 0,  // the data is in the memory buffer
    kStateInDisk = 1,    // the data was written to the file and the buffer freed
  };

  virtual ~ZIVTraceFile() = default;
  // The number of bytes taken.
  virtual uint32_t write(const void* bytes, uint32_t length) = 0;
  virtual bool writeToDisk() = 0;
  // Bytes held.
  virtual uint32_t getSize() const = 0;
  virtual uint32_t getCapacity() const = 0;
  // Capacity minus bytes held.
  virtual uint32_t getFreeSpace() const = 0;

  State getState() const { return fState; }

 protected:
  void setState(State state) { fState = state; }

 private:
  State fState = kStateInMemory;
};
