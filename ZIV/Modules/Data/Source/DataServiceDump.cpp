// The data service's state dump, its main debugging aid: section order and line forms are
// fixed, since people read and compare them. Also the state-cache update line.
#include <algorithm>

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataConnectionTetheringManager.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"
#include "ZIV/Source/Common/LogValueForms.h"

// Runs straight through on the calling thread instead of posting to the queue, and writes nothing
// once shutdown has begun. The connections, drivers, collocations and shared objects print
// themselves first; the cached values follow as one block under fStateCacheLock.
void DataServiceController::dump() {
  if (fShuttingDown) return;
  const hvu::StaticLogger log = makeNamedLogger("DATA:");
  HVU_LOG(log, 40, "========================== Begin Dump Data Service ==========================");
  HVU_LOG(log, 40, "%s:", fName.c_str());
  HVU_LOG(log, 40, "fTetheringAssertion = %s", asString(fTetheringAssertion.load()));
  HVU_LOG(log, 40, "-------------------------- Data Connections --------------------------");
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
    // An empty slot still gets a line, so the position in the section keeps matching the
    // connection type.
    if (DataConnectionInterface* c = connection(type)) {
      c->dump();
    } else {
      HVU_LOG(log, 40, "**Null DataConnection**");
    }
  }
  if (fQMIDataDriver) {
    fQMIDataDriver->dump();
  } else {
    HVU_LOG(log, 40, "**No QMIDataDriver**");
  }
  if (fTechDataDriver) {
    fTechDataDriver->dump();
  } else {
    HVU_LOG(log, 40, "**No TechDataDriver**");
  }
  HVU_LOG(log, 40, "-------------------------- Data Collocations --------------------------");
  // The count is read once, and an index below it may still give null, hence the check on each.
  const int32_t collocations = getDataCollocationCount();
  for (int32_t i = 0; i < collocations; ++i) {
    if (DataCollocationInterface* c = getDataCollocation(i)) {
      c->dump();
    } else {
      HVU_LOG(log, 40, "**Null DataCollocation**");
    }
  }
  HVU_LOG(log, 40, "-------------------------- Other Objects --------------------------");
  DataConnectionTetheringManager::instance().dump();
  DataTimer::dumpAll();
  OstrelPDPConfig::instance()->dump();
  {
    // Taken only after the other objects have dumped themselves, so none of their dump calls runs
    // with this lock held. It stays held to the last row, so the availability list and both caches
    // come from the same moment, not from either side of a refresh.
    QrsMutex::Guard held(fStateCacheLock);
    HVU_LOG(log, 40, "========================== Connections availability ==========================");
    // The index is the connection type. An empty list leaves just the heading.
    for (size_t type = 0; type < fConnectionAvailability.size(); ++type) {
      const DataConnectionAvailability& entry = fConnectionAvailability[type];
      HVU_LOG(log, 40, "%-43s: %s (%d, %s)", asString(static_cast<DataConnectionType>(type)),
              asString(entry.fAvailable), static_cast<int>(entry.fCode),
              ZIVErrorString(static_cast<ZIVError>(entry.fCode)));
    }
    HVU_LOG(log, 40, "========================== State Cache ==========================");
    // The recalculation runs under this lock: no update is ever pending while we read.
    HVU_LOG(log, 40,
            "stateCacheUpdatePending = %s, fCachedDormancyMask=%x, fLastInternetActivationError=%d, "
            "fRadioModuleCreated=%s",
            asString(false), fCachedDormancyMask, static_cast<int>(fLastInternetActivationError),
            asString(fRadioModuleCreated));
    HVU_LOG(log, 40, "fIsInCall = %s, fIsInCallHandoverBlocked=%s", asString(fIsInCall),
            asString(fIsInCallHandoverBlocked.load()));
    for (size_t i = 0; i < fContextStateCache.size(); ++i) {
      const ContextState& row = fContextStateCache[i];
      // The families are stored as plain integers; the number beside the name keeps the exact
      // value readable.
      HVU_LOG(log, 40, "Context %d: familyActive=%s(%d), familyAvailable=%s(%d), active=%s", static_cast<int>(i),
              asString(static_cast<DataProtocolFamily>(row.fFamilyActive)), static_cast<int>(row.fFamilyActive),
              asString(static_cast<DataProtocolFamily>(row.fFamilyAvailable)), static_cast<int>(row.fFamilyAvailable),
              asString(row.fActive));
      // Ten of the sixteen stored words are printed, and num tells how many the status really had.
      // The order matches logStateCacheUpdate, so a change here belongs there too.
      const auto& w = row.fDataStatus;
      HVU_LOG(log, 40,
              "    pdp=%d state=%d dataAtt=%d ind=%d roam=%d mask=%s(0x%x) tech=%d IPf=%d override=%d p9=%d (num=%d)",
              w[0], w[1], w[2], w[3], w[4], connectionMaskToString(static_cast<uint32_t>(w[5])).c_str(),
              static_cast<uint32_t>(w[5]), w[6], w[7], w[8], w[9], static_cast<int>(row.fDataStatusCount));
    }
    for (size_t type = 0; type < fConnectionStateCache.size(); ++type) {
      const ConnectionState& row = fConnectionStateCache[type];
      // An idByMask of -1 is also what a row holds before its first refresh.
      HVU_LOG(log, 40,
              "%s: idByMask=%d, configuredByMask[BB]=%s, configuredByMask[iW]=%s, activeByMask=%s, networkActive=%s",
              asString(static_cast<DataConnectionType>(type)), row.fIdByMask, asString(row.fConfiguredBB),
              asString(row.fConfiguredTech), asString(row.fActiveByMask), asString(row.fNetworkActive));
      // This id is cached separately from idByMask, so the two may differ. The row's fActiveOver,
      // fCurrentInterface and fWaitForBringUpComplete are not printed.
      HVU_LOG(log, 40, "    activeAndIdByConnection:  id=%d, active=%s, transportType=%s", row.fActiveAndIdId,
              asString(row.fActiveAndIdActive), asString(row.fTransportType));
    }
  }
  HVU_LOG(log, 40, "========================== Dump Data Service End ==========================");
}

// The caller must supply at least min(count, 16) readable words in status, and as many in
// oldStatus when the two counts are equal.
void DataServiceController::logStateCacheUpdate(int32_t contextIndex, const int32_t* status, uint32_t count,
                                                const int32_t* oldStatus, uint32_t oldCount) {
  // Bounds both the comparison and the copy to the size of w. With a count of 20, 16 words are
  // handled while num still prints 20.
  const uint32_t words = std::min<uint32_t>(count, 16);
  // The counts are compared first, so oldStatus is read only when it is as long as status. Going
  // from 8 words to 10 logs even if the first 8 match; two empty statuses log nothing. A change in
  // words 10 to 15 also logs, although the line does not show them.
  if (count == oldCount && std::equal(status, status + words, oldStatus)) return;
  // Zero-filled because the line always prints ten words: with a count of 7, w[7] to w[9] print as
  // 0.
  int32_t w[16] = {};
  std::copy(status, status + words, w);
  HVU_LOG(logger("updateDataStatusCache_sync"), 40,
          "updateStateCache_sync: pdp_id=%d  pdp=%d state=%d dataAtt=%d ind=%d roam=%d mask=%s(0x%x) tech=%d IPf=%d "
          "override=%d p9=%d (num=%d)",
          static_cast<int>(contextIndex), w[0], w[1], w[2], w[3], w[4],
          connectionMaskToString(static_cast<uint32_t>(w[5])).c_str(), static_cast<uint32_t>(w[5]), w[6], w[7], w[8],
          w[9], static_cast<int>(count));
}
