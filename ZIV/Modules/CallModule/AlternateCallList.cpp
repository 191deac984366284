#include "ZIV/Modules/CallModule/AlternateCallList.h"

#include "Platform/libquorse/QrsMutex.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/TraceFacades.h"

namespace {

QrsMutex& listLock() {
  static QrsMutex* lock = new QrsMutex("Alternate CallList Lock");  // never destroyed
  return *lock;
}

void dumpTheList() { AlternateCallList::getInstance().dumpState(); }

const bool kBound = (bindAlternateCallListDump(&dumpTheList), true);

}  // namespace

AlternateCallList& AlternateCallList::getInstance() {
  static AlternateCallList* list = new AlternateCallList;  // never destroyed
  return *list;
}

void AlternateCallList::dumpState() const {
  (void)kBound;
  hvu::StaticLogger log = makeNamedLogger("AlternateCallList");
  QrsMutex::Guard held(listLock());
  HVU_LOG(log, 40, "Current call count=%lu", static_cast<unsigned long>(callCount()));
  HVU_LOG(log, 40, "Total providers: [%lu]", 0ul);
}

void AlternateCallList::endAllCalls() { fEndAllCallsCount.fetch_add(1); }
bool AlternateCallList::hasVideoCall() const { return fHasVideoCallForTesting.load(); }
void AlternateCallList::setHasVideoCallForTesting(bool video) { fHasVideoCallForTesting.store(video); }
int AlternateCallList::endAllCallsCountForTesting() const { return fEndAllCallsCount.load(); }
