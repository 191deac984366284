#include "ZIV/TraceModuleExtreme/Trace.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Support/Files.h"
#include "Tests/ZIV/TraceModuleExtreme/TraceTestSupport.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/PlatformSpecific/ZIVFlatFileNvpStore.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"
#include "ZIV/TraceModuleExtreme/TraceNames.h"
#include "ZIV/TraceModuleExtreme/TraceSettings.h"

namespace {

using wdtest::readFile;
using wdtest::writeFile;

// The smallest concrete kind; records its destruction.
class TestTrace : public DumpingTrace {
 public:
  explicit TestTrace(std::vector<int32_t>* destroyed = nullptr) : fDestroyed(destroyed) {}
  ~TestTrace() override {
    if (fDestroyed) fDestroyed->push_back(getKind());
  }
  void snapshot(const TraceSnapshotInfo&) override {}
  void dumpState() override {}
  bool setProperty(const std::string&, const std::string&) override { return false; }
  bool getProperty(const std::string&, std::string&) override { return false; }
  const QrsMutex& mutex() const { return fMutex; }

 private:
  std::vector<int32_t>* fDestroyed;
};

class TestModule : public TraceModuleExtreme {
 public:
  using TraceModuleExtreme::TraceModuleExtreme;
  TestTrace* add(int32_t kind, std::vector<int32_t>* destroyed = nullptr) {
    auto trace = std::make_unique<TestTrace>(destroyed);
    TestTrace* raw = trace.get();
    if (!trace->init(kind, TraceModuleConfiguration{}, this) || !addTrace(std::move(trace))) return nullptr;
    return raw;
  }
};

TraceModuleConfiguration configuration() {
  TraceModuleConfiguration c;
  c.fLogsFolder = "/var/wireless/Library/Logs/";
  c.fScratchFolder = "/var/wireless/Library/Logs/HalvessaTraceScratch";
  c.fSnapshotFolder = "/var/wireless/Library/Logs/Wreckfile/Baseband/";
  c.fWorkspaceFolder = "/var/wireless/Library/Logs/HalvessaTrace/";
  return c;
}

TEST(TraceNames, EveryKindHasItsNameAndOtherNumbersStopTheProcess) {
  const char* expected[] = {"Sondrel",       "Dravik", "CoreDump",     "Mux",       "DIAG", "ZLMCoreDump",
                            "USBTracerDump", "ZIVLog", "TelephonyLog", "BBMetaLog", "Zrk"};
  for (int32_t kind = 0; kind < 11; ++kind) EXPECT_STREQ(traceNameFor(kind), expected[kind]) << kind;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(traceNameFor(11), "Assertion failure: \\( kind >= 0 && kind < kTraceKindCount \\)");
  EXPECT_DEATH(traceNameFor(-1), "Assertion failure: \\( kind >= 0 && kind < kTraceKindCount \\)");
}

class TraceBase : public tracetest::TraceTest {
 protected:
  TraceBase() {
    fModule.init(configuration());
    fTrace = fModule.add(7);
  }
  std::string zivdata() const { return readFile(fPath); }

  std::string fPath = fRoot.path() + "/zivdata";
  ZIVPersistentProperties fStore{std::make_unique<ZIVFlatFileNvpStore>(fPath)};
  TestModule fModule{&fStore};
  TestTrace* fTrace = nullptr;
};

TEST_F(TraceBase, ABoolIsStoredAsAHexNumberUnderTheTracesName) {
  ASSERT_NE(fTrace, nullptr);
  fTrace->setBoolProperty("fEnabled", true);
  EXPECT_EQ(zivdata(), "TraceModuleExtreme::ZIVLog:fEnabled=0x1\n");
  bool flag = false;
  EXPECT_TRUE(fTrace->getBoolProperty("fEnabled", flag));
  EXPECT_TRUE(flag);

  // Only exactly 1 reads as true.
  fTrace->setUIntProperty("fEnabled", 2);
  EXPECT_EQ(zivdata(), "TraceModuleExtreme::ZIVLog:fEnabled=0x2\n");
  flag = true;
  EXPECT_TRUE(fTrace->getBoolProperty("fEnabled", flag));
  EXPECT_FALSE(flag);

  fTrace->setBoolProperty("fEnabled", false);
  EXPECT_EQ(zivdata(), "TraceModuleExtreme::ZIVLog:fEnabled=0x0\n");
}

TEST_F(TraceBase, MissingSettingsLeaveTheCallersDefault) {
  uint32_t number = 77;
  EXPECT_FALSE(fTrace->getUIntProperty("fHistory", number));
  EXPECT_EQ(number, 77u);
  bool flag = true;
  EXPECT_FALSE(fTrace->getBoolProperty("fEnabled", flag));
  EXPECT_TRUE(flag);
  std::string text = "default";
  EXPECT_FALSE(fTrace->getStringProperty("KeepScratchLogs", text));
  EXPECT_EQ(text, "default");
}

TEST_F(TraceBase, TextAndNumbersRoundTripAndRemoveTakesTheKeyAway) {
  fTrace->setStringProperty("KeepScratchLogs", "true");
  fTrace->setUIntProperty("fHistory", 0x20);
  EXPECT_EQ(zivdata(), "TraceModuleExtreme::ZIVLog:KeepScratchLogs=true\nTraceModuleExtreme::ZIVLog:fHistory=0x20\n");
  std::string text;
  EXPECT_TRUE(fTrace->getStringProperty("KeepScratchLogs", text));
  EXPECT_EQ(text, "true");
  uint32_t number = 0;
  EXPECT_TRUE(fTrace->getUIntProperty("fHistory", number));
  EXPECT_EQ(number, 0x20u);

  fModule.getSettings()->remove("ZIVLog:KeepScratchLogs");
  EXPECT_EQ(zivdata(), "TraceModuleExtreme::ZIVLog:fHistory=0x20\n");
  EXPECT_FALSE(fTrace->getStringProperty("KeepScratchLogs", text));
}

TEST_F(TraceBase, ATraceKnowsItsKindModuleAndLock) {
  EXPECT_EQ(fTrace->getKind(), 7);
  EXPECT_STREQ(fTrace->getName(), "ZIVLog");
  EXPECT_EQ(fTrace->getModule(), &fModule);
  EXPECT_EQ(fTrace->mutex().getName(), "Trace");
  EXPECT_TRUE(startVbusForExternalTracing());
}

TEST_F(TraceBase, TheModuleFindsOnlyMappedNamesWithATrace) {
  EXPECT_FALSE(fModule.hasTrace("TelephonyLog"));  // mapped, but no trace of that kind yet
  for (int32_t kind = 0; kind < kTraceKindCount; ++kind) {
    if (kind != 7) {
      ASSERT_NE(fModule.add(kind), nullptr) << kind;
    }
  }
  EXPECT_EQ(fModule.add(7), nullptr);  // one trace per kind
  // "DIAG" (4) and "Zrk" (10) have traces here, yet are not addressed through the module.
  for (int32_t kind = 0; kind < kTraceKindCount; ++kind) {
    const bool mapped = kind != 4 && kind != 10;
    Trace* found = fModule.findTrace(traceNameFor(kind));
    EXPECT_EQ(found != nullptr, mapped) << kind;
    if (found) {
      EXPECT_EQ(found->getKind(), kind);
    }
    EXPECT_EQ(fModule.hasTrace(traceNameFor(kind)), mapped) << kind;
  }
  for (const char* name : {"ZIVLOG", "ziv", ""}) EXPECT_EQ(fModule.findTrace(name), nullptr) << name;
  EXPECT_EQ(fModule.findTrace("ZIVLog"), fTrace);
}

TEST_F(TraceBase, TheModuleKeepsItsFoldersEndingInASlash) {
  EXPECT_EQ(fModule.getName(), "TraceModuleExtreme");
  EXPECT_EQ(fModule.getScratchFolder(), "/var/wireless/Library/Logs/HalvessaTraceScratch/");
  EXPECT_EQ(fModule.getSnapshotFolder(), "/var/wireless/Library/Logs/Wreckfile/Baseband/");
  EXPECT_EQ(fModule.getWorkspaceFolder(), "/var/wireless/Library/Logs/HalvessaTrace/");
}

TEST_F(TraceBase, InitRemovesADumpMarkerOfAnEarlierRun) {
  std::filesystem::create_directories(fRoot("/tmp"));
  writeFile(fRoot("/tmp/Wendmire.dumping"), "");
  TestModule module(&fStore);
  EXPECT_TRUE(module.init(configuration()));
  EXPECT_FALSE(std::filesystem::exists(fRoot("/tmp/Wendmire.dumping")));
  // Without one there is nothing to remove and nothing to complain about.
  EXPECT_TRUE(module.init(configuration()));
  dispatch::globalQueue()->sync([] {});
  EXPECT_TRUE(linesWith("Failed to remove").empty());
}

TEST_F(TraceBase, TheModuleDeletesItsTracesInKindOrder) {
  std::vector<int32_t> destroyed;
  {
    TestModule module(&fStore);
    module.init(configuration());
    for (int32_t kind : {8, 2, 7}) module.add(kind, &destroyed);
  }
  EXPECT_EQ(destroyed, (std::vector<int32_t>{2, 7, 8}));
}

// Without a store of its own the module keeps settings in the daemon's "zivdata". The daemon's
// store is made once per process, so this runs in a child.
TEST(TraceBaseDaemonStore, SettingsGoToTheDaemonsZivdata) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/var/wireless/Library/Preferences"));
  pid_t child = ::fork();
  if (child == 0) {
    TestModule module;
    module.init(configuration());
    TestTrace* trace = module.add(8);
    trace->setBoolProperty("fEnabled", true);
    bool flag = false;
    ::_exit(trace->getBoolProperty("fEnabled", flag) && flag ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(root("/var/wireless/Library/Preferences/zivdata")),
            "TraceModuleExtreme::TelephonyLog:fEnabled=0x1\n");
}

}  // namespace
