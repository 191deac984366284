// The metrics service's logging profile, applied to a radio module double that records its
// trace calls in order (installed through the accessor's test seam).
#include "Source/LoggingProfileCallback.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

// The shared radio double, its trace operations recorded in a list of their own.
class TraceRecordingRadio final : public wdtest::FakeRadioModule {
 public:
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(fLock);
    return std::exchange(fCalls, {});
  }

  void requestDumpState(const char* reason, bool terminate, int32_t, int32_t) override {
    add(std::string("requestDumpState ") + (reason ? reason : "(null)") + " " + (terminate ? "1" : "0"));
  }
  bool setTraceEnabled(const std::string& trace, bool on) override {
    add("setTraceEnabled " + trace + " " + (on ? "1" : "0"));
    return true;
  }
  bool setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) override {
    add("setTraceProperty " + trace + " " + key + " " + value);
    return true;
  }

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> lock(fLock);
    fCalls.push_back(std::move(call));
  }
  std::mutex fLock;
  std::vector<std::string> fCalls;
};

TraceRecordingRadio& radio() {
  static TraceRecordingRadio* r = [] {
    auto* made = new TraceRecordingRadio;  // as long as the process, as the real module
    installRadioModuleForTesting(made);
    return made;
  }();
  return *r;
}

TsDictionarySharedRef profile(const std::map<std::string, TsTypeRef>& entries) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  for (const auto& [k, v] : entries) TsDictionarySetValueForKey(d, k, v);
  return TsDictionarySharedRef::adopt(d);
}

const std::vector<std::string> kZivOff = {"setTraceEnabled ZIVLog 0", "setTraceProperty ZIVLog enableGlobalLogging false",
                                          "setTraceProperty ZIVLog history -1"};
const std::vector<std::string> kDiagOff = {"setTraceEnabled DIAG 0", "setTraceProperty DIAG history -1"};

std::vector<std::string> diagOn(const std::string& history, const std::string& stopWait) {
  return {"setTraceEnabled DIAG 1",
          "setTraceProperty DIAG history " + history,
          "setTraceProperty DIAG log_view 3",
          "setTraceProperty DIAG message_view 3",
          "setTraceProperty DIAG event_view 3",
          "setTraceProperty DIAG generate_plaintext false",
          "setTraceProperty DIAG enabled_during_sleep false",
          "setTraceProperty DIAG stall_probe_interval 60000",
          "setTraceProperty DIAG stall_probe_behavior 0",
          "setTraceProperty DIAG stop_wait_time " + stopWait};
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LoggingProfile, EachProfileMakesItsTraceCallsInOrder) {
  wdtest::ScopedDefaultLogServer logs;
  radio();
  auto five = hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt32(5));
  struct Case {
    const char* name;
    TsDictionarySharedRef profile;
    std::vector<std::string> calls;
  } cases[] = {
      {"empty: both traces off", profile({}), join(kZivOff, kDiagOff)},
      {"dump alone", profile({{"dump", TSSTR("true")}}),
       {"requestDumpState Dumping Wendmire logging because of Kmd Logging callback 0"}},
      {"dump with a reason and termination, other keys ignored",
       profile({{"dump", TSSTR("true")}, {"reason", TSSTR("stall")}, {"terminate", TSSTR("true")},
                {"enableZIV", TSSTR("true")}, {"enableDIAG", TSSTR("true")}}),
       {"requestDumpState stall 1"}},
      {"TRUE is false", profile({{"enableZIV", TSSTR("TRUE")}}), join(kZivOff, kDiagOff)},
      {"1 is false", profile({{"enableZIV", TSSTR("1")}}), join(kZivOff, kDiagOff)},
      {"a boolean is false", profile({{"enableZIV", kTsBooleanTrue}}), join(kZivOff, kDiagOff)},
      {"ZIV on with its size",
       profile({{"enableZIV", TSSTR("true")}, {"zivSize", TSSTR("512")}}),
       join({"setTraceEnabled ZIVLog 1", "setTraceProperty ZIVLog enableGlobalLogging false",
             "setTraceProperty ZIVLog history 512"},
            kDiagOff)},
      {"a number keeps the default size",
       profile({{"enableZIV", TSSTR("true")}, {"zivSize", five}}),
       join({"setTraceEnabled ZIVLog 1", "setTraceProperty ZIVLog enableGlobalLogging false",
             "setTraceProperty ZIVLog history 128"},
            kDiagOff)},
      {"DIAG on alone: its defaults in order", profile({{"enableDIAG", TSSTR("true")}}),
       join(kZivOff, diagOn("256", "8"))},
      {"the delay key as spelled", profile({{"enableDIAG", TSSTR("true")}, {"snapshotDelayTiime", TSSTR("20")}}),
       join(kZivOff, diagOn("256", "20"))},
      {"the delay key spelled otherwise is not read",
       profile({{"enableDIAG", TSSTR("true")}, {"snapshotDelayTime", TSSTR("20")}, {"diagSize", TSSTR("1024")}}),
       join(kZivOff, diagOn("1024", "8"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    radio().take();
    handleLoggingProfileCallback(c.profile);
    EXPECT_EQ(radio().take(), c.calls);
  }
}

TEST(LoggingProfile, TheLinesShowTheValuesRead) {
  wdtest::ScopedDefaultLogServer logs;
  radio();
  handleLoggingProfileCallback(profile({}));
  EXPECT_EQ(logs.texts("misc"),
            (std::vector<std::string>{
                "Toggling Wendmire logging because of Kmd callback",
                "Kmd Log Dict - ZIV - (0, 128, 0, Dumping Wendmire logging because of Kmd Logging callback, 0)",
                "Requested to disable ZIV logs",
                "Kmd Log Dict - DIAG - (0, 256, 3, 3, 3, false, false, 60000, 0, 8)",
                "Kmd Log Callback: Requested to disable DIAG logging"}));
  logs.capture().clear();
  handleLoggingProfileCallback(profile({{"enableDIAG", TSSTR("true")}, {"enableZIV", TSSTR("true")},
                                        {"zivSize", TSSTR("64")}, {"logView", TSSTR("1")}}));
  EXPECT_TRUE(logs.has("misc", "Kmd Log Dict - ZIV - (1, 64, 0, Dumping Wendmire logging because of Kmd Logging "
                               "callback, 0)"));
  EXPECT_TRUE(logs.has("misc", "Requested to enable ZIV logs"));
  EXPECT_TRUE(logs.has("misc", "Kmd Log Dict - DIAG - (1, 256, 1, 3, 3, false, false, 60000, 0, 8)"));
  EXPECT_TRUE(logs.has("misc", "Kmd Log Callback: Requested to enable DIAG logging"));
  logs.capture().clear();
  handleLoggingProfileCallback(profile({{"dump", TSSTR("true")}}));
  EXPECT_TRUE(logs.has("misc", "Requested to DUMP logs"));
  EXPECT_FALSE(logs.has("misc", "Kmd Log Callback: Requested to disable DIAG logging"));
}

TEST(LoggingProfile, FlagsAndTextsReadOnlyStrings) {
  auto five = hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt32(5));
  auto p = profile({{"t", TSSTR("true")}, {"n", five}, {"s", TSSTR("text")}});
  EXPECT_TRUE(readProfileFlag(p, "t"));
  EXPECT_FALSE(readProfileFlag(p, "n"));
  EXPECT_FALSE(readProfileFlag(p, "s"));
  EXPECT_FALSE(readProfileFlag(p, "absent"));
  EXPECT_FALSE(readProfileFlag(nullptr, "t"));
  std::string text = "default";
  readProfileString(p, "n", text);
  EXPECT_EQ(text, "default");
  readProfileString(p, "absent", text);
  EXPECT_EQ(text, "default");
  readProfileString(p, "s", text);
  EXPECT_EQ(text, "text");
}

}  // namespace
