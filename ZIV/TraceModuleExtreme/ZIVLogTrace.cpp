#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

#include "ZIV/Source/Common/FileLogWriter.h"

ZIVLogTrace::~ZIVLogTrace() = default;

void ZIVLogTrace::appendFromZIVLog(const char* bytes, size_t length) {
  std::lock_guard<std::mutex> held(fMutex);
  fHistory.append(bytes, length);
}

void ZIVLogTrace::copyHistoryTo(LogWriter& writer) {
  std::string copy = copyHistory();
  writer.writeRaw(copy.data(), copy.size());
}

std::string ZIVLogTrace::copyHistory() const {
  std::lock_guard<std::mutex> held(fMutex);
  return fHistory;
}
