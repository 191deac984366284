#include "ZIV/Modules/SMS/Source/MessagingLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "Platform/SystemLog/SystemLog.h"
#include "ZIV/Source/Common/ZIVLog.h"

namespace messaging::testing {
struct MmsLogCapture::Lines {
  std::mutex lock;
  std::vector<std::pair<int, std::string>> lines;
};

}  // namespace messaging::testing

namespace {

constexpr uint32_t kMmsModule = 4;  // "mms"

using Lines = messaging::testing::MmsLogCapture::Lines;

std::mutex gCaptureLock;
std::shared_ptr<Lines> gCapture;  // under gCaptureLock
std::atomic<bool> gCapturing{false};

std::shared_ptr<Lines> currentCapture() {
  if (!gCapturing.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> held(gCaptureLock);
  return gCapture;
}

void record(int level, const char* format, va_list args) {
  const std::shared_ptr<Lines> capture = currentCapture();
  if (!capture) return;
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(n));
  }
  std::lock_guard<std::mutex> held(capture->lock);
  capture->lines.emplace_back(level, std::move(text));
}

}  // namespace

void mmsLogV(int level, const char* format, va_list args) {
  if (level < 0 || level > 2) return;
  record(level, format, args);
  if (level == 0) {
    systemlog::vsyslog(LOG_NOTICE, format, args);
    return;
  }
  const std::string line = std::string(format) + "\n";
  ZIVLog::getInstance()->logModuleV(kMmsModule, line.c_str(), args);
}

void mmsLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  mmsLogV(level, format, args);
  va_end(args);
}

namespace messaging::testing {

MmsLogCapture::MmsLogCapture() : fLines(std::make_shared<Lines>()) {
  std::lock_guard<std::mutex> held(gCaptureLock);
  gCapture = fLines;
  gCapturing.store(true, std::memory_order_release);
}

MmsLogCapture::~MmsLogCapture() {
  std::lock_guard<std::mutex> held(gCaptureLock);
  if (gCapture == fLines) {
    gCapture.reset();
    gCapturing.store(false, std::memory_order_release);
  }
}

std::vector<std::pair<int, std::string>> MmsLogCapture::lines() const {
  std::lock_guard<std::mutex> held(fLines->lock);
  return fLines->lines;
}

bool MmsLogCapture::contains(std::string_view text) const {
  for (const auto& [level, line] : lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void MmsLogCapture::clear() {
  std::lock_guard<std::mutex> held(fLines->lock);
  fLines->lines.clear();
}

}  // namespace messaging::testing
