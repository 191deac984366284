#include "Platform/libhvutil/FdLogWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace hvu {

std::shared_ptr<FdLogWriter> FdLogWriter::create(int fd, bool owned) {
  return std::make_shared<FdLogWriter>(fd, owned);
}

std::shared_ptr<FdLogWriter> FdLogWriter::createForFile(const std::string& hostPath) {
  int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return create(fd, true);
}

FdLogWriter::FdLogWriter(int fd, bool owned) : fFd(fd), fOwned(owned) {}

FdLogWriter::~FdLogWriter() {
  if (fOwned && fFd >= 0) ::close(fFd);
}

std::string FdLogWriter::formatLine(const LogMessage& m) {
  char prefix[64];
  uint64_t ms = m.getTimestamp() / 1000000u;
  std::snprintf(prefix, sizeof prefix, "%llu.%03u [%c", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned>(ms % 1000), levelLetter(m.getLevel()));
  std::string line(prefix);
  if (m.getTag() != 0) {
    line.push_back('|');
    line += m.getTagText();
  }
  line += "] ";
  line += m.getName();
  line += ": ";
  const std::string& text = m.getText();
  line.append(text, 0, !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size());
  for (const std::string& item : m.getMetaData()) {
    line += " MD[[";
    line += item;
    line += "]]";
  }
  line.push_back('\n');
  return line;
}

void FdLogWriter::write(const LogMessage& message) {
  if (fFd < 0) return;
  std::string line = formatLine(message);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace hvu
