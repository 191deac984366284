#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"

#include <sys/stat.h>

#include "Platform/Root/PlatformRoot.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

TraceModuleExtreme::TraceModuleExtreme(ZIVPersistentProperties* store)
    : hvu::concurrency::Monitor(kTraceModuleMonitorName), fStore(store) {
  // "DIAG" and "Zrk" have names but are not addressed through the module.
  for (int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 9}) fTraceNames[traceNameFor(kind)] = kind;
}

TraceModuleExtreme::~TraceModuleExtreme() {
  for (auto& [kind, trace] : fTraces) trace.reset();
  fTraces.clear();
  fSettings.reset();
}

bool TraceModuleExtreme::init(const TraceModuleConfiguration& configuration) {
  fLogsFolder = configuration.fLogsFolder;
  fScratchFolder = TraceFolderPath(configuration.fScratchFolder);
  fSnapshotFolder = TraceFolderPath(configuration.fSnapshotFolder);
  fWorkspaceFolder = TraceFolderPath(configuration.fWorkspaceFolder);
  fSettings = std::make_unique<PersistentPropertyTraceSettings>(fStore);
  // Only when there is one: its absence is the ordinary case, not a failure to log.
  struct stat status {};
  if (::lstat(plat::path(kTraceDumpMarkerPath).c_str(), &status) == 0) TraceRemovePath(kTraceDumpMarkerPath);
  return true;
}

Trace* TraceModuleExtreme::findTrace(const std::string& name) const {
  auto kind = fTraceNames.find(name);
  if (kind == fTraceNames.end()) return nullptr;
  auto trace = fTraces.find(kind->second);
  return trace == fTraces.end() ? nullptr : trace->second.get();
}

bool TraceModuleExtreme::hasTrace(const std::string& name) const { return findTrace(name) != nullptr; }

bool TraceModuleExtreme::addTrace(std::unique_ptr<Trace> trace) {
  const int32_t kind = trace->getKind();
  return fTraces.emplace(kind, std::move(trace)).second;
}
