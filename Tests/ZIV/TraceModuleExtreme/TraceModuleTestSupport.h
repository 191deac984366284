#pragma once
// For the trace module's tests: a temporary platform root with the daemon's log server (so the
// lines of every logger reach both the ZIV log and the test's recorder), the process's
// persistent store, a build type chosen before anything reads it, and the module of this device
// with the folders the radio module gives it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Quiddle/Quiddle.h"
#include "Source/HvLogServer.h"
#include "Tests/Support/Files.h"
#include "Tests/ZIV/TraceModuleExtreme/TraceTestSupport.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"
#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

namespace tracetest {

inline const std::string kHome = "/var/wireless";
inline const std::string kScratch = kHome + "/Library/Logs/HalvessaTraceScratch/";
inline const std::string kSnapshots = kHome + "/Library/Logs/Wreckfile/Baseband/";
inline const std::string kWorkspace = kHome + "/Library/Logs/HalvessaTrace/";

inline TraceModuleConfiguration deviceConfiguration() {
  TraceModuleConfiguration c;
  c.fLogsFolder = kHome + "/Library/Logs/";
  c.fScratchFolder = kScratch;
  c.fSnapshotFolder = kSnapshots;
  c.fWorkspaceFolder = kWorkspace;
  return c;
}

class ModuleTest : public TraceTest {
 protected:
  // Before anything reads the build type or the device facts (once per process). By default a
  // customer build whose product type names no device family: no radio module (and so no second
  // trace module on the same folders) is made when a state dump asks for one.
  virtual void prepareRoot() { writeDeviceFacts(""); }

  void SetUp() override {
    std::filesystem::create_directories(fRoot(kHome + "/Library/Preferences"));
    prepareRoot();
    fDaemonServer = HvLogServer::getInstance();
    fDaemonServer->addWriter(fRecorder);
    hvu::LogServer::setDefault(fDaemonServer);
  }
  void TearDown() override {
    fModule.reset();
    // The logging profile runs on a global queue after init; let it end inside this root.
    if (fMadeModule) waitForSystemLog("handleTelephonyLoggingProfileForTolmar");
    fDaemonServer->removeWriter(fRecorder);
  }

  void writeDeviceFacts(const std::string& entries, const std::string& productType = "Bench1,1") {
    std::filesystem::create_directories(std::filesystem::path(fRoot(quiddle::kDeviceDescriptionFile)).parent_path());
    std::ofstream(fRoot(quiddle::kDeviceDescriptionFile))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "<key>ProductType</key><string>" << productType << "</string></dict></plist>\n";
  }
  void makeInternalBuild() { writeDeviceFacts("<key>InternalBuild</key><true/>"); }

  TraceModuleExtreme& makeModule() {
    fModule.reset(TraceModuleExtreme::create(deviceConfiguration()));
    fMadeModule = true;
    return *fModule;
  }
  ZIVLogTrace& ziv() { return *static_cast<ZIVLogTrace*>(fModule->findTrace("ZIVLog")); }
  bool set(const std::string& key, const std::string& value, const std::string& trace = "ZIVLog") {
    return fModule->setProperty(trace, key, value, true);
  }
  std::string get(const std::string& key, const std::string& trace = "ZIVLog") {
    std::string value = "<none>";
    fModule->getProperty(trace, key, value);
    return value;
  }

  std::string zivdata() const { return wdtest::readFile(fRoot(kHome + "/Library/Preferences/zivdata")); }
  std::string systemLog() const { return wdtest::readFile(fRoot("/var/log/system.log")); }
  bool waitForSystemLog(const std::string& part) const {
    return waitUntil([&] { return systemLog().find(part) != std::string::npos; });
  }
  bool exists(const std::string& device) const {
    struct stat st {};
    return ::lstat(fRoot(device).c_str(), &st) == 0;
  }
  std::vector<std::string> namesIn(const std::string& device) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fRoot(device), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Lines of every logger holding `part`, texts only.
  size_t countLines(const std::string& part) const {
    size_t n = 0;
    for (const Line& l : fRecorder->lines()) n += l.text.find(part) != std::string::npos;
    return n;
  }

  std::shared_ptr<HvLogServer> fDaemonServer;
  std::unique_ptr<TraceModuleExtreme> fModule;
  bool fMadeModule = false;
};

}  // namespace tracetest
