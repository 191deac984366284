#include "Source/LoggingProfileCallback.h"

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/TraceModuleExtreme/TraceNames.h"

namespace {

constexpr int32_t kZivLogTraceKind = 7;
constexpr int32_t kDiagTraceKind = 4;

hvu::StaticLogger misc() { return makeModuleLogger(kZivModuleMisc); }

}  // namespace

bool readProfileFlag(TsDictionaryRef profile, const char* key) {
  std::string text = "false";
  readProfileString(profile, key, text);
  return text == "true";
}

void readProfileString(TsDictionaryRef profile, const char* key, std::string& text) {
  if (TsStringRef s = hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(profile, key))) {
    text = std::string(TsStringGetView(s));
  }
}

void applyZivLoggingProfile(bool enableZiv, const std::string& zivSize, bool dump, const std::string& reason,
                            bool terminate) {
  ZIVRadioModule* radio = getRadioModule();
  if (dump) {
    HVU_LOG(misc(), 40, "Requested to DUMP logs");
    if (radio) radio->requestDumpState(reason.c_str(), terminate, 0, 0);
    return;
  }
  HVU_LOG(misc(), 40, "Requested to %sable ZIV logs", enableZiv ? "en" : "dis");
  if (!radio) return;
  const std::string trace = traceNameFor(kZivLogTraceKind);
  radio->setTraceEnabled(trace, enableZiv);
  radio->setTraceProperty(trace, "enableGlobalLogging", "false");
  radio->setTraceProperty(trace, "history", enableZiv ? zivSize : "-1");
}

void applyDiagLoggingProfile(bool dump, bool enableDiag, const std::string& diagSize, const std::string& logView,
                             const std::string& msgView, const std::string& evtView,
                             const std::string& generatePlaintext, const std::string& enabledDuringSleep,
                             const std::string& stallInterval, const std::string& stallBehavior,
                             const std::string& snapshotDelay) {
  if (dump) return;  // a dump request never changes the DIAG trace
  HVU_LOG(misc(), 40, "Kmd Log Callback: Requested to %s DIAG logging", enableDiag ? "enable" : "disable");
  ZIVRadioModule* radio = getRadioModule();
  if (!radio) return;
  const std::string trace = traceNameFor(kDiagTraceKind);
  radio->setTraceEnabled(trace, enableDiag);
  radio->setTraceProperty(trace, "history", enableDiag ? diagSize : "-1");
  if (!enableDiag) return;
  const std::pair<const char*, const std::string*> views[] = {
      {"log_view", &logView},
      {"message_view", &msgView},
      {"event_view", &evtView},
      {"generate_plaintext", &generatePlaintext},
      {"enabled_during_sleep", &enabledDuringSleep},
      {"stall_probe_interval", &stallInterval},
      {"stall_probe_behavior", &stallBehavior},
      {"stop_wait_time", &snapshotDelay},
  };
  for (const auto& [key, value] : views) radio->setTraceProperty(trace, key, *value);
}

void handleLoggingProfileCallback(TsDictionaryRef profile) {
  HVU_LOG(misc(), 40, "Toggling Wendmire logging because of Kmd callback");

  const bool enableZiv = readProfileFlag(profile, "enableZIV");
  std::string zivSize = "128";
  readProfileString(profile, "zivSize", zivSize);
  const bool dump = readProfileFlag(profile, "dump");
  std::string reason = "Dumping Wendmire logging because of Kmd Logging callback";
  readProfileString(profile, "reason", reason);
  const bool terminate = readProfileFlag(profile, "terminate");
  HVU_LOG(misc(), 40, "Kmd Log Dict - ZIV - (%d, %s, %d, %s, %d)", enableZiv, zivSize.c_str(), dump, reason.c_str(),
          terminate);
  applyZivLoggingProfile(enableZiv, zivSize, dump, reason, terminate);

  const bool enableDiag = readProfileFlag(profile, "enableDIAG");
  std::string diag[9] = {"256", "3", "3", "3", "false", "false", "60000", "0", "8"};
  const char* keys[9] = {"diagSize",           "logView",       "msgView",       "evtView",           "generatePlaintext",
                         "enabledDuringSleep", "stallInterval", "stallBehavior", "snapshotDelayTiime"};
  for (int i = 0; i < 9; ++i) readProfileString(profile, keys[i], diag[i]);
  HVU_LOG(misc(), 40, "Kmd Log Dict - DIAG - (%d, %s, %s, %s, %s, %s, %s, %s, %s, %s)", enableDiag, diag[0].c_str(),
          diag[1].c_str(), diag[2].c_str(), diag[3].c_str(), diag[4].c_str(), diag[5].c_str(), diag[6].c_str(),
          diag[7].c_str(), diag[8].c_str());
  applyDiagLoggingProfile(dump, enableDiag, diag[0], diag[1], diag[2], diag[3], diag[4], diag[5], diag[6], diag[7],
                          diag[8]);
}
