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



inline void makeFolder(const std::string& hostPath) {
  std::string partial;
  for (size_t i = 1; i <= hostPath.size(); ++i) {
    if (i == hostPath.size() || hostPath[i] == '/') ::mkdir(hostPath.substr(0, i).c_str(), 0755);
  }
}

}  // namespace tstest
