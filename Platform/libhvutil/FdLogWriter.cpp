#include "Platform/libhvutil/FdLogWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Platform/libhvutil/CappedLogFile.h"

namespace hvu {

std::shared_ptr<FdLogWriter> FdLogWriter::create(int fd, bool owned) {
  return std::make_shared<FdLogWriter>(fd, owned);
}

std::shared_ptr<FdLogWriter> FdLogWriter::createForFile(const std::string& hostPath) {
  auto file = CappedLogFile::open(hostPath, CappedLogFile::limitsFromEnvironment());
  if (!file) return nullptr;
  return std::make_shared<FdLogWriter>(std::move(file));
}

FdLogWriter::FdLogWriter(int fd, bool owned) : fFd(fd), fOwned(owned) {}
FdLogWriter::FdLogWriter(std::unique_ptr<CappedLogFile> file) : fFd(-1), fOwned(false), fFile(std::move(file)) {}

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
  if (fFd < 0 && !fFile) return;
  std::string line = formatLine(message);
  writeOut(line.data(), line.size());
}

void FdLogWriter::writeOut(const char* data, size_t length) {
  if (fFile) {
    fFile->write(data, length);
    return;
  }
  const char* p = data;
  size_t left = length;
  while (left > 0) {
    ssize_t n = ::write(fFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace hvu
