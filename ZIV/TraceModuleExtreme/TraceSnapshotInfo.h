#pragma once
// What every trace's snapshot gets: the snapshot's time, the path prefix its files take (the
// workspace folder followed by "log-bb-<stamp>"; each trace adds its own suffix), the reason
// given by the requester and whether the snapshot is a reset.

#include <string>

#include "ZIV/TraceModuleExtreme/TraceTime.h"

struct TraceSnapshotInfo {
  TraceTime fTime;
  std::string fPath;
  // Copied from the time record; read by nothing in this system.
  std::string fTimeText;
  bool fTimeValid = false;
  std::string fReason;
  bool fIsResetting = false;
};
