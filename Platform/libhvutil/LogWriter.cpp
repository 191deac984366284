/*
 * Supplies empty defaults, so a writer without configuration adds no keys.
 */
#include "Platform/libhvutil/LogWriter.h"

namespace hvu {

LogWriter::~LogWriter() = default;

void LogWriter::getSimpleConfig(TsMutableDictionaryRef) const {}

void LogWriter::getFullConfig(TsMutableDictionaryRef) const {}

}  // namespace hvu
