#include "ZIV/Source/Common/ZIVLogWriter.h"

#include "ZIV/Source/Common/ZIVLog.h"

std::shared_ptr<ZIVLogWriter> ZIVLogWriter::create() { return create(ZIVLog::getInstance()); }

std::shared_ptr<ZIVLogWriter> ZIVLogWriter::create(ZIVLog* log) {
  return make_shared_ptr(new ZIVLogWriter(log));
}

ZIVLogWriter::ZIVLogWriter(ZIVLog* log) : SharedSynchronizable("ZIVLogWriter"), fLog(log) {}

ZIVLogWriter::~ZIVLogWriter() = default;

void ZIVLogWriter::write(const hvu::LogMessage& message) { fLog->writeMessage(message); }

void ZIVLogWriter::flush() { fLog->flush(); }
