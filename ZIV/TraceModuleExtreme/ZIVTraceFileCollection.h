#pragma once
// A stream of trace data kept as a rotating set of numbered files in one folder:
//
//   folder/0x00000000-ziv.txt  0x00000001-ziv.txt ...   data files, written by the writer
//   folder/0x00000000.meta ...                           start stamp and size (with meta files)
//
// The newest file is filled in memory; rotate() hands it to the trace module's writer and
// starts the next. At most `maximumFiles` files are kept (0: no limit), the memory file
// included. For a snapshot, moveTo() renames the whole folder away and starts afresh; finalize()
// then joins the moved files into one, or describes them in "info.txt".
//
// No lock of its own: the owner serialises every call. Paths are device paths.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ZIV/TraceModuleExtreme/OstrelTraceFile.h"
#include "ZIV/TraceModuleExtreme/TraceTime.h"

class TraceFileWriter;

inline constexpr const char* kTraceDataFileNameFormat = "0x%08X%s";
inline constexpr const char* kTraceMetaFileSuffix = ".meta";
inline constexpr const char* kTraceInfoFileName = "info.txt";
// The collection's folders hold the telephony log history: the daemon's own.
inline constexpr mode_t kTraceCollectionFolderMode = 0750;

class ZIVTraceFileCollection {
 public:
  // A collection that has run init(); the caller owns it.
  static ZIVTraceFileCollection* create(TraceFileWriter* writer, const std::string& folder, const std::string& suffix,
                                        uint32_t maximumFiles, uint32_t fileCapacity, bool writeMeta);

  ZIVTraceFileCollection() = default;
  // Loses the memory file's data, forgets queued files not yet written and removes the folder.
  virtual ~ZIVTraceFileCollection();
  ZIVTraceFileCollection(const ZIVTraceFileCollection&) = delete;
  ZIVTraceFileCollection& operator=(const ZIVTraceFileCollection&) = delete;

  // Starts empty: whatever `folder` held is removed, the folder is made again (parents too).
  // False when it cannot be made.
  virtual bool init(TraceFileWriter* writer, const std::string& folder, const std::string& suffix,
                    uint32_t maximumFiles, uint32_t fileCapacity, bool writeMeta);

  void openMemoryFile();
  uint32_t getFreeSpace() const;
  // The bytes must fit (check getFreeSpace() and rotate first).
  void write(const void* bytes, uint32_t amount);
  // Hands the memory file to the writer, retires the oldest file past the limit, and with
  // `openNext` starts the next memory file.
  void rotate(bool openNext);
  // `newFolder` ends in '/'. Every data file is on disk, then the folder is renamed to it; the
  // collection restarts at index 0 in its own folder either way. False when the rename or the
  // new folder failed.
  bool moveTo(const std::string& newFolder);
  // After moveTo: with `fileName` (or without meta files) joins the moved files, in index order,
  // into `movedFolder` + `fileName` and removes them; otherwise writes `header` and a description
  // of each file into "info.txt". False when anything was lost on the way.
  bool finalize(const std::string& movedFolder, const std::string& header, const std::string& fileName);

  // Takes effect at the next rotation (0: no limit).
  void setMaximumFiles(uint32_t maximumFiles) { fMaximumFiles = maximumFiles; }
  uint32_t getMaximumFiles() const { return fMaximumFiles; }
  const std::string& getFolder() const { return fFolder; }
  uint32_t getOldestIndex() const { return fOldestIndex; }
  uint32_t getCurrentIndex() const { return fCurrentIndex; }

  std::string dataFileName(uint32_t index) const;
  static std::string metaFileName(uint32_t index);

 private:
  void closeMemoryFile();
  void reset();
  // Takes the data file of `index` out of the writer's queue, or off the disk once written.
  void retireDataFile(uint32_t index);
  bool join(const std::string& movedFolder, int out, const std::string& joined);
  bool describe(const std::string& movedFolder, const std::string& header);

  TraceFileWriter* fWriter = nullptr;
  std::string fFolder;
  std::string fSuffix;
  uint32_t fMaximumFiles = 0;
  uint32_t fFileCapacity = 0;
  bool fWriteMeta = false;
  uint32_t fOldestIndex = 0;
  uint32_t fCurrentIndex = 0;
  uint32_t fFileCount = 1;
  uint32_t fMovedFirst = 0;
  uint32_t fMovedEnd = 0;
  OstrelTraceFile* fMemoryFile = nullptr;
  TraceTime fStartTime;
  // Writer tickets of the data files handed over and not yet known to be written, by index.
  std::map<uint32_t, uint64_t> fQueued;
};
