#include "Platform/libhvutil/LogMessage.h"

#include <time.h>

namespace hvu {

char levelLetter(LogLevel level) {
  switch (level) {
    case 10: return 'T';
    case 20: return 'D';
    case 40: return 'I';
    case 50: return 'N';
    case 70: return 'W';
    case 80: return 'E';
    case 100: return 'F';
    default: return '?';
  }
}

uint64_t Clock::now_in_nanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

LogMessage::LogMessage(uint64_t timestampNs, LogLevel level, uint64_t tag, std::string name,
                       std::string text, std::vector<std::string> metadata)
    : fTimestamp(timestampNs),
      fLevel(level),
      fTag(tag),
      fName(std::move(name)),
      fText(std::move(text)),
      fMetaData(std::move(metadata)) {}

std::string LogMessage::getTagText() const { return fTag == 0 ? std::string() : std::to_string(fTag); }

std::string LogMessage::describe() const {
  std::string out;
  out.reserve(fName.size() + fText.size() + 8);
  out.push_back(levelLetter(fLevel));
  out.push_back(' ');
  out += fName;
  out += ": ";
  out += fText;
  for (const std::string& item : fMetaData) {
    out += " MD[[";
    out += item;
    out += "]]";
  }
  return out;
}

}  // namespace hvu
