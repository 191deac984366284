#pragma once
// Helpers shared by the Tessaline tests: a log capture and small file utilities.

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsLog.h"
#include "Tests/Support/Files.h"

namespace tstest {

using wdtest::readFile;
using wdtest::writeFile;

// Collects the Tessaline layer's log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    fPrevious = ts::setLogSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> lock(fLock);
      fLines.emplace_back(line);
    });
  }
  ~LogCapture() { ts::setLogSink(std::move(fPrevious)); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fLines;
  }
  bool contains(const std::string& part) const {
    for (const auto& l : lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(fLock);
    fLines.clear();
  }

 private:
  mutable std::mutex fLock;
  std::vector<std::string> fLines;
  ts::LogSink fPrevious;
};

// A binary property list assembled by hand: each object's bytes, in order, object 0 the root;
// references are one byte (up to 255 objects).
inline std::string assembleBinary(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  size_t table = out.size();
  const int offsetSize = table > 255 ? 2 : 1;
  for (size_t off : offsets) {
    if (offsetSize == 2) out += static_cast<char>(off >> 8);
    out += static_cast<char>(off & 0xff);
  }
  out.append(6, '\0');
  out += static_cast<char>(offsetSize);
  out += '\1';
  auto be8 = [&](uint64_t v) {
    for (int i = 7; i >= 0; --i) out += static_cast<char>((v >> (i * 8)) & 0xff);
  };
  be8(objects.size());
  be8(0);
  be8(table);
  return out;
}

inline void makeFolder(const std::string& hostPath) {
  std::string partial;
  for (size_t i = 1; i <= hostPath.size(); ++i) {
    if (i == hostPath.size() || hostPath[i] == '/') ::mkdir(hostPath.substr(0, i).c_str(), 0755);
  }
}

}  // namespace tstest
