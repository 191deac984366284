#include "ZIV/TraceModuleExtreme/ZIVTraceFileCollection.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"
#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"

namespace {

// Truncate when full: a memory file refuses what does not fit rather than overwriting.
constexpr uint32_t kMemoryFileMode = 2;

// The whole text, or false (reported) when the file does not open or a write fails; a failed
// write goes unreported without `writeFailure`.
bool writeTextFile(const std::string& path, const std::string& text, const char* openFailure,
                   const char* writeFailure) {
  int fd = TraceOpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, false, 0644);
  if (fd < 0) {
    TraceReportFileError(openFailure, path.c_str());
    return false;
  }
  bool written = TraceWriteAll(fd, text.data(), text.size(), path);
  if (!written && writeFailure) TraceReportFileError(writeFailure, path.c_str());
  if (TraceCloseFile(fd) != 0) written = false;
  return written;
}

// Up to the first line feed (or the end), at most `limit` characters.
std::string firstLine(const std::string& text, size_t from, size_t* next, size_t limit) {
  size_t end = text.find('\n', from);
  if (end == std::string::npos) end = text.size();
  *next = end < text.size() ? end + 1 : end;
  return text.substr(from, std::min(end - from, limit));
}

}  // namespace

ZIVTraceFileCollection* ZIVTraceFileCollection::create(TraceFileWriter* writer, const std::string& folder,
                                                       const std::string& suffix, uint32_t maximumFiles,
                                                       uint32_t fileCapacity, bool writeMeta) {
  auto* collection = new ZIVTraceFileCollection;
  collection->init(writer, folder, suffix, maximumFiles, fileCapacity, writeMeta);
  return collection;
}

ZIVTraceFileCollection::~ZIVTraceFileCollection() {
  delete fMemoryFile;
  if (!fWriter) return;  // never initialised
  // Files still queued would be written into a folder that is about to go, or make it again.
  for (const auto& [index, ticket] : fQueued) fWriter->retire(ticket, fFolder + dataFileName(index));
  fQueued.clear();
  fWriter->waitUntilEmpty();
  TraceRemoveTree(fFolder);
}

bool ZIVTraceFileCollection::init(TraceFileWriter* writer, const std::string& folder, const std::string& suffix,
                                  uint32_t maximumFiles, uint32_t fileCapacity, bool writeMeta) {
  fWriter = writer;
  fFolder = TraceFolderPath(folder);
  fSuffix = suffix;
  fMaximumFiles = maximumFiles;
  fFileCapacity = fileCapacity;
  fWriteMeta = writeMeta;
  fOldestIndex = 0;
  fCurrentIndex = 0;
  fFileCount = 1;
  fMovedFirst = fMovedEnd = 0;
  fQueued.clear();
  openMemoryFile();
  TraceRemoveTree(fFolder + "/");
  return TraceMakeDirectory(fFolder, kTraceCollectionFolderMode, true);
}

std::string ZIVTraceFileCollection::dataFileName(uint32_t index) const {
  char name[32];
  std::snprintf(name, sizeof name, "0x%08X", index);
  return name + fSuffix;
}

std::string ZIVTraceFileCollection::metaFileName(uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, kTraceDataFileNameFormat, index, kTraceMetaFileSuffix);
  return name;
}

void ZIVTraceFileCollection::openMemoryFile() {
  ZIV_ASSERT(fMemoryFile == __null);
  fMemoryFile = new OstrelTraceFile(fFolder + dataFileName(fCurrentIndex), fFileCapacity, kMemoryFileMode);
  fStartTime.setToNow();
}

uint32_t ZIVTraceFileCollection::getFreeSpace() const {
  ZIV_ASSERT(fMemoryFile);
  return fMemoryFile->getFreeSpace();
}

void ZIVTraceFileCollection::write(const void* bytes, uint32_t amount) {
  ZIV_ASSERT(fMemoryFile);
  if (amount != 0 && fMemoryFile->getSize() == 0) fStartTime.setToNow();
  uint32_t ret = fMemoryFile->write(bytes, amount);
  ZIV_ASSERT((unsigned)ret == amount);
}

void ZIVTraceFileCollection::closeMemoryFile() {
  ZIV_ASSERT(fMemoryFile);
  const uint32_t size = fMemoryFile->getSize();
  fQueued[fCurrentIndex] = fWriter->enqueue(true, fMemoryFile);
  fMemoryFile = nullptr;
  if (!fWriteMeta) return;
  const std::string path = fFolder + metaFileName(fCurrentIndex);
  const std::string text = fStartTime.getStamp() + "\n" + std::to_string(size) + "\n";
  writeTextFile(path, text, "Failed to open '%s' to write meta data file\n", nullptr);
}

void ZIVTraceFileCollection::retireDataFile(uint32_t index) {
  const std::string path = fFolder + dataFileName(index);
  auto it = fQueued.find(index);
  if (it == fQueued.end()) {
    TraceRemovePath(path);
    return;
  }
  const uint64_t ticket = it->second;
  fQueued.erase(it);
  // Still queued it never reaches the disk; written (or being written) it goes after the write.
  fWriter->retire(ticket, path);
}

void ZIVTraceFileCollection::rotate(bool openNext) {
  closeMemoryFile();
  ++fFileCount;
  if (fMaximumFiles != 0 && fFileCount > fMaximumFiles) {
    retireDataFile(fOldestIndex);
    if (fWriteMeta) TraceRemovePath(fFolder + metaFileName(fOldestIndex));
    ++fOldestIndex;
  }
  ++fCurrentIndex;
  if (openNext) openMemoryFile();
}

void ZIVTraceFileCollection::reset() {
  fOldestIndex = 0;
  fCurrentIndex = 0;
  fFileCount = 1;
  openMemoryFile();
}

bool ZIVTraceFileCollection::moveTo(const std::string& path) {
  ZIV_ASSERT(path[path.length() - 1] == '/');
  fWriter->waitUntilEmpty();
  rotate(false);
  fWriter->waitUntilEmpty();
  fQueued.clear();  // all written
  fMovedFirst = fOldestIndex;
  fMovedEnd = fCurrentIndex;
  bool moved = true;
  if (TraceRenamePath(fFolder, path)) {
    if (!TraceMakeDirectory(fFolder, kTraceCollectionFolderMode, true)) {
      TraceReportFileError("Failed to create folder '%s'\n", fFolder.c_str());
      moved = false;
    }
  } else {
    TraceReportFileError("Failed to rename '%s' to %s\n", fFolder.c_str(), path.c_str());
    moved = false;
  }
  reset();
  return moved;
}

bool ZIVTraceFileCollection::finalize(const std::string& movedFolder, const std::string& header,
                                      const std::string& fileName) {
  const std::string folder = TraceFolderPath(movedFolder);
  bool result;
  if (!fileName.empty() || !fWriteMeta) {
    const std::string joined = folder + fileName;
    int out = TraceOpenFile(joined, O_WRONLY | O_CREAT | O_TRUNC, true, 0644);
    if (out < 0) return false;  // the moved range stays for another try
    result = join(folder, out, joined);
    if (TraceCloseFile(out) != 0) result = false;
  } else {
    result = describe(folder, header);
  }
  fMovedFirst = fMovedEnd = 0;
  return result;
}

bool ZIVTraceFileCollection::join(const std::string& folder, int out, const std::string& joined) {
  bool result = true;
  for (uint32_t index = fMovedFirst; index != fMovedEnd; ++index) {
    const std::string path = folder + dataFileName(index);
    int in = TraceOpenFile(path, O_RDONLY | O_NONBLOCK, true, 0);
    if (in < 0) {
      // The rest of the history cannot be joined in order: say so rather than answer a
      // silently shortened dump.
      result = false;
      break;
    }
    switch (TraceCopyDescriptor(in, out, path, joined)) {
      case TraceCopyResult::kCopied:
        break;
      case TraceCopyResult::kWriteFailed:
        TraceReportFileError("Failed to append '%s' to '%s'\n", path.c_str(), joined.c_str());
        result = false;
        break;
      case TraceCopyResult::kReadFailed:
        result = false;
        break;
    }
    TraceCloseFile(in);
    TraceRemovePath(path);
    if (fWriteMeta) TraceRemovePath(folder + metaFileName(index));
  }
  return result;
}

bool ZIVTraceFileCollection::describe(const std::string& folder, const std::string& header) {
  std::string text = header;
  bool described = true;
  for (uint32_t index = fMovedFirst; index != fMovedEnd && described; ++index) {
    const std::string metaPath = folder + metaFileName(index);
    int fd = TraceOpenFile(metaPath, O_RDONLY, false, 0);
    if (fd < 0) {
      TraceReportFileError("File %s appears to have disappeared\n", metaPath.c_str());
      described = false;
      break;
    }
    std::string meta;
    char buffer[256];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || meta.size() > 1024) break;
      meta.append(buffer, static_cast<size_t>(n));
    }
    TraceCloseFile(fd);
    size_t next = 0;
    const std::string stamp = firstLine(meta, 0, &next, 63);
    const std::string size = firstLine(meta, next, &next, 63);
    const std::string name = dataFileName(index);
    text += "File: " + name + "\nStarting From: " + stamp + "\nSize (Bytes): " + size + "\n";
    TraceRemovePath(metaPath);
    described = TraceChmodPath(folder + name, 0644);
  }
  bool written = writeTextFile(folder + kTraceInfoFileName, text, "Failed to open '%s' to write info file\n",
                               "Failed to write to '%s' \n");
  return described && written;
}
