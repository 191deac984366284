#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/DataContext.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"

namespace {

constexpr uint64_t kThrottleTimeoutsSec[] = {30, 60, 120, 240, 480, 600};

std::string timerName(const DataTimer* timer) { return timer ? timer->getName() : "NULL"; }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

DataCollocationCommon::DataCollocationCommon(int32_t pdpId, const hvu::concurrency::Monitor& parent,
                                             const std::string& variantTag)
    : hvu::concurrency::Monitor(variantTag, &parent),
      fPdpId(pdpId),
      fLoggerName("DATA:Collocation_" + variantTag + ":" + std::to_string(pdpId)),
      fName("Collocation_" + variantTag + ":" + std::to_string(pdpId)),
      fInactivityTimeoutSec(pdpId == 0 ? 300 : 120) {}

DataCollocationCommon::~DataCollocationCommon() {
  deleteTimer(fInactivityTimer);
  deleteTimer(fThrottleTimer);
}

hvu::StaticLogger DataCollocationCommon::logger(const char* operation) const {
  return makeLogger(fLoggerName + ":" + operation);
}

void DataCollocationCommon::logEmpty(const char* operation) const { HVU_LOG(logger(operation), 40, "%s", ""); }

uint64_t DataCollocationCommon::throttleTimeoutSec(int32_t index) {
  const int32_t last = static_cast<int32_t>(std::size(kThrottleTimeoutsSec)) - 1;
  return kThrottleTimeoutsSec[std::clamp(index, 0, last)];
}

// --- family rules and combinations -------------------------------------------------------------

bool DataCollocationCommon::isObserverActive(const DataCollocationObserver& observer, DataProtocolFamily family) {
  switch (family) {
    case kDataProtocolFamilyIPv4:
      return observer.fIsActivatedV4;
    case kDataProtocolFamilyIPv6:
      return observer.fIsActivatedV6;
    case kDataProtocolFamilyAny:
    case kDataProtocolFamilyIPv4v6:
      return observer.fIsActivatedV4 || observer.fIsActivatedV6;
  }
  return false;
}

void DataCollocationCommon::markObserverActive(DataCollocationObserver& observer, DataProtocolFamily family,
                                               bool active) {
  if (family & kDataProtocolFamilyIPv4) observer.fIsActivatedV4 = active;
  if (family & kDataProtocolFamilyIPv6) observer.fIsActivatedV6 = active;
}

DataContextState DataCollocationCommon::highestState(DataProtocolFamily family) {
  uint32_t highest = kDataContextStateIdle;
  for (DataCollocationObserver* o : fDataCollocationObservers) {
    highest = std::max<uint32_t>(highest, o->getContextState(family));
  }
  return static_cast<DataContextState>(highest);
}

bool DataCollocationCommon::isAsserted() {
  bool asserted = false;
  for (DataCollocationObserver* o : fDataCollocationObservers) asserted = o->isAsserted() || asserted;
  return asserted;
}

bool DataCollocationCommon::hasPendingObserverWork() {
  bool pending = false;
  for (DataCollocationObserver* o : fDataCollocationObservers) pending = o->hasPendingWork() || pending;
  return pending;
}

uint32_t DataCollocationCommon::getAvailableProtocolMask() {
  uint32_t mask = 0;
  for (DataCollocationObserver* o : fDataCollocationObservers) mask |= o->getProtocolMask();
  return mask;
}

uint32_t DataCollocationCommon::getConnectionMask() {
  uint32_t mask = 0;
  for (DataCollocationObserver* o : fDataCollocationObservers) mask |= o->getConnectionMask();
  return mask;
}

bool DataCollocationCommon::isActive() { return highestState(kDataProtocolFamilyIPv4v6) == kDataContextStateActive; }

uint32_t DataCollocationCommon::getActiveIPFamilies() {
  const DataContextState highest = highestState(kDataProtocolFamilyIPv4v6);
  uint32_t families = 0;
  for (DataCollocationObserver* o : fDataCollocationObservers) {
    if (o->getContextState(kDataProtocolFamilyIPv4v6) == highest) families |= o->getActiveIPFamilies();
  }
  return families;
}

DataContext* DataCollocationCommon::getDataContext(DataContextType type) {
  for (DataCollocationObserver* o : fDataCollocationObservers) {
    if (o->getContextType() == type) return dynamic_cast<DataContext*>(o);
  }
  return nullptr;
}

// --- observers ---------------------------------------------------------------------------------

void DataCollocationCommon::registerObserver(DataCollocationObserver& observer) {
  hvu::StaticLogger log = logger("registerObserver");
  auto& set = fDataCollocationObservers;
  if (std::find(set.begin(), set.end(), &observer) != set.end()) {
    HVU_LOG(log, 40, "ERROR: %s already registered with us", observer.getName().c_str());
    return;
  }
  set.push_back(&observer);
  HVU_LOG(log, 40, "%s registered with us", observer.getName().c_str());
}

void DataCollocationCommon::unregisterObserver(DataCollocationObserver& observer) {
  hvu::StaticLogger log = logger("unregisterObserver");
  auto& set = fDataCollocationObservers;
  auto it = std::find(set.begin(), set.end(), &observer);
  if (it == set.end()) {
    HVU_LOG(log, 40, "ERROR: %s is not registered with us", observer.getName().c_str());
    return;
  }
  HVU_LOG(log, 40, "%s unregistered with us", observer.getName().c_str());
  set.erase(it);
}

std::shared_ptr<vemo::dict> DataCollocationCommon::copyContextInfo() {
  std::string apn;
  std::string ipv4;
  dispatch::Work block = [this, &apn, &ipv4] {
    DataCollocationObserver* chosen = nullptr;
    for (DataCollocationObserver* o : fDataCollocationObservers) {
      if (o->fIsActivatedV4) {
        chosen = o;
        break;
      }
    }
    if (!chosen && !fDataCollocationObservers.empty()) chosen = fDataCollocationObservers.front();
    if (chosen) {
      apn = chosen->getApnName();
      ipv4 = chosen->getIPAddress(kDataProtocolFamilyIPv4).toString();
    }
  };
  // A sync from a task that runs through the queue this one targets would never return: there
  // the collocation's work is already serialised with ours, so the block runs in place.
  dispatch::QueueRef root = getQueue();
  while (root->target()) root = root->target();
  if (root->isCurrent()) {
    block();
  } else {
    executeBlockAndWait(block);
  }
  vemo::object apnText = vemo::makeString(apn);
  vemo::object ipv4Text = vemo::makeString(ipv4);
  if (!apnText || !ipv4Text) return nullptr;
  auto info = std::make_shared<vemo::dict>();
  info->set_value("APN", apnText);
  info->set_value("IPv4", ipv4Text);
  return info;
}

void DataCollocationCommon::setAssertions(const std::vector<std::string>& assertions) {
  if (&assertions == &fAssertions) return;
  fAssertions = assertions;
}

void DataCollocationCommon::changeAssertion(const std::string& holder, bool added) {
  if (added) {
    fAssertions.push_back(holder);
    return;
  }
  auto it = std::find(fAssertions.begin(), fAssertions.end(), holder);
  if (it != fAssertions.end()) fAssertions.erase(it);
}

// --- data status -------------------------------------------------------------------------------

void DataCollocationCommon::fillDataStatus(int32_t (&status)[16]) {
  const DataContextState highest = highestState(kDataProtocolFamilyIPv4v6);
  status[0] = fPdpId;
  status[1] = highest == kDataContextStateDeactivating || highest == kDataContextStateActive ? 2 : 0;
  status[2] = 0;
  status[3] = 0;
  status[4] = 1;
  status[5] = static_cast<int32_t>(getConnectionMask());
  status[7] = static_cast<int32_t>(getActiveIPFamilies());
  status[8] = 0;
}

uint32_t DataCollocationCommon::getDataStatus(int32_t (&status)[16]) {
  fillDataStatus(status);
  return fillDataServiceStatus(status);
}

void DataCollocationCommon::zapDataStatusCache() {
  HVU_LOG(logger("zapDataStatusCache"), 40, "cache cleared");
  fDataStatusCacheCount = 0;
}

// --- lifecycle and dump ------------------------------------------------------------------------

void DataCollocationCommon::shutDownCollocation() {
  deleteTimer(fInactivityTimer);
  deleteTimer(fThrottleTimer);
  HVU_LOG(logger("shutDownCollocation"), 40, "shut down");
}

void DataCollocationCommon::dump() {
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  HVU_LOG(log, 40, "%s:", fName.c_str());
  HVU_LOG(log, 40, "\tfInactivityTimeoutSec=%llu, fStatistics(_in=%u, _out=%u)",
          static_cast<unsigned long long>(fInactivityTimeoutSec), fStatistics._in, fStatistics._out);
  HVU_LOG(log, 40, "\tfThrottleTimerArrayIndex=%d, throttleTimeoutSec=%llu", fThrottleTimerArrayIndex,
          static_cast<unsigned long long>(throttleTimeoutSec(fThrottleTimerArrayIndex)));
  HVU_LOG(log, 40, "\tfAsserted=%d, fAssertionGone=%d", fAsserted ? 1 : 0, fAssertionGone ? 1 : 0);
  HVU_LOG(log, 40, "\tfInactivityTimer=%s, fThrottleTimer=%s", timerName(fInactivityTimer).c_str(),
          timerName(fThrottleTimer).c_str());
  HVU_LOG(log, 40, "\tfCachedV4Status=%s, fCachedV6Status=%s", asString(fCachedV4Status), asString(fCachedV6Status));
  HVU_LOG(log, 40, "\tfAssertions(%s)", joined(fAssertions).c_str());
  std::vector<std::string> observers;
  for (DataCollocationObserver* o : fDataCollocationObservers) observers.push_back(o ? o->getName() : "NULL");
  HVU_LOG(log, 40, "\tfDataCollocationObservers(%s)", joined(observers).c_str());
  if (ZIVPDPManager* manager = getPDPManager(fPdpId)) manager->dump();
}

// --- the collocation list ----------------------------------------------------------------------

namespace {

using List = std::vector<DataCollocationCommon*>;

// Published once; read from any thread without a lock. Never freed while the daemon runs.
std::atomic<List*> gCollocations{nullptr};
std::mutex gFactoryLock;  // creation and test resets

data_collocations::testing::Maker& testMaker() {
  static auto* maker = new data_collocations::testing::Maker;  // never destroyed
  return *maker;
}

}  // namespace

void createDataCollocations(const hvu::concurrency::Monitor& parent) {
  std::lock_guard<std::mutex> held(gFactoryLock);
  if (gCollocations.load()) return;
  const ProductConfiguration& config = getProductConfiguration();
  const auto count = static_cast<int32_t>(config.pdpContextCount());
  if (count <= 0) return;
  auto* list = new List;
  for (int32_t i = 0; i < count; ++i) {
    if (testMaker()) {
      list->push_back(testMaker()(i, parent).release());
    } else if (config.fHasBaseband) {
      list->push_back(new DataCollocation(i, parent));
    } else {
      list->push_back(new NoBBDataCollocation(i, parent));
    }
  }
  gCollocations.store(list);
}

DataCollocationInterface* getDataCollocation(int32_t index) {
  const List* list = gCollocations.load();
  if (!list || index < 0 || static_cast<size_t>(index) >= list->size()) return nullptr;
  return (*list)[static_cast<size_t>(index)];
}

int32_t getDataCollocationCount() { return static_cast<int32_t>(getProductConfiguration().pdpContextCount()); }

void data_collocations::testing::reset(Maker maker) {
  std::lock_guard<std::mutex> held(gFactoryLock);
  if (List* list = gCollocations.exchange(nullptr)) {
    for (DataCollocationCommon* c : *list) delete c;
    delete list;
  }
  testMaker() = std::move(maker);
}
