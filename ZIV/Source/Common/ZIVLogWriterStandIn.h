#pragma once
// The log server's writer into the ZIV log. Until the ZIV log's writer exists this gives none;
// then it returns ZIVLogWriter::create().

#include "Platform/libhvutil/LogWriter.h"

hvu::LogWriterPtr createZIVLogWriterForLogServer();
