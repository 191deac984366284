#include "ZIV/Source/Common/ZIVLogTranslator.h"

#include "Platform/libhvutil/Hex.h"
#include "Source/HvLogServer.h"

namespace {
constexpr hvu::LogLevel kLevel = hvu::kLogLevelInfo;
}

std::shared_ptr<ZIVLogTranslator> ZIVLogTranslator::create() {
  return std::make_shared<ZIVLogTranslator>(HvLogServer::getInstance());
}

ZIVLogTranslator::ZIVLogTranslator(hvu::LogServerPtr server)
    : fQueue(dispatch::createSerialQueue("ZIVLogTranslator")),
      fSend(hvu::Logger::create(fQueue, "ZIVLogTranslator", "send", server)),
      fRecv(hvu::Logger::create(fQueue, "ZIVLogTranslator", "recv", server)),
      fFlush(hvu::Logger::create(fQueue, "ZIVLogTranslator", "flush", server)),
      fDisp(hvu::Logger::create(fQueue, "ZIVLogTranslator", "disp", server)),
      fTimer(hvu::Logger::create(fQueue, "ZIVLogTranslator", "timer", server)),
      fRsp(hvu::Logger::create(fQueue, "ZIVLogTranslator", "rsp", server)) {}

ZIVLogTranslator::~ZIVLogTranslator() = default;

const hvu::Logger& ZIVLogTranslator::loggerFor(int kind) const {
  switch (kind) {
    case 0: return *fRecv;
    case 1: return *fSend;
    case 2: return *fFlush;
    case 3: return *fTimer;
    case 4: return *fRsp;
    default: return *fDisp;
  }
}

void ZIVLogTranslator::logFormattedWithTag(int kind, const char*, const char* format, va_list args) {
  logFormatted(kind, format, args);
}

void ZIVLogTranslator::logFormatted(int kind, const char* format, va_list args) {
  const hvu::Logger& log = loggerFor(kind);
  if (!log.enabled(kLevel)) return;
  log.forceLog(kLevel, hvu::LogMessageBuffer::vCreateWithFormat(format, args));
}

void ZIVLogTranslator::logData(int kind, const char* subName, const char* prefix, int,
                               const uint8_t* buffer, size_t start, size_t length) {
  const hvu::Logger& kindLogger = loggerFor(kind);
  auto line = [&] {
    std::string bytes = (buffer && start < length) ? hvu::hex(buffer + start, length - start) : "";
    return hvu::LogMessageBuffer::createWithFormat("%s [%s]", prefix ? prefix : "", bytes.c_str());
  };
  if (subName == nullptr || subName[0] == '\0') {
    if (kindLogger.enabled(kLevel)) kindLogger.forceLog(kLevel, line());
    return;
  }
  if (!kindLogger.enabled(kLevel)) return;
  hvu::StaticLogger sub(kindLogger.getName(), kindLogger.getLogDomain(), kindLogger.getServer());
  sub.setLogDomain(kindLogger.getLogDomain() + "." + subName);
  if (sub.enabled(kLevel)) sub.forceLog(kLevel, line());
}
