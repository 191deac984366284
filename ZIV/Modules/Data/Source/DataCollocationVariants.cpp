// The two collocation variants: with a baseband the PDP manager of the index does the work on
// the interface (each operation tolerates a missing manager); without one nothing is touched.
#include <mutex>

#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/DataContext.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

// --- with a baseband ---------------------------------------------------------------------------

DataCollocation::DataCollocation(int32_t pdpId, const hvu::concurrency::Monitor& parent)
    : DataCollocationCommon(pdpId, parent, "BB") {}

DataCollocation::~DataCollocation() = default;

IPAddress DataCollocation::getContextAddress(DataProtocolFamily family) {
  for (DataCollocationObserver* o : fDataCollocationObservers) {
    if (o->getContextState(family) == kDataContextStateActive) return o->getIPAddress(family);
  }
  return {};
}

IPAddress DataCollocation::getInterfaceAddress(DataProtocolFamily family) {
  ZIVPDPManager* manager = getPDPManager(fPdpId);
  return manager ? manager->getContextAddress(family) : IPAddress();
}

void DataCollocation::setProtocolAvailable(const std::string& reason) {
  if (ZIVPDPManager* manager = getPDPManager(fPdpId)) {
    manager->setProtocolAvailability(static_cast<int32_t>(getAvailableProtocolMask()), reason);
  }
}

std::string DataCollocation::getInterfaceName() { return fPdpId < 0 ? "" : "pdp_ip" + std::to_string(fPdpId); }

bool DataCollocation::getisDataAttached() {
  logEmpty("getisDataAttached");
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> model = radio ? radio->getRegistrationModel() : nullptr;
  return model && model->isDataAttached();
}

void DataCollocation::getStatistics(uint32_t& out, uint32_t& in, uint32_t& c3, uint32_t& c4) {
  logEmpty("getStatistics");
  if (ZIVPDPManager* manager = getPDPManager(fPdpId)) manager->getStatistics(out, in, c3, c4);
}

void DataCollocation::goOffline(DataProtocolFamily family) {
  logEmpty("goOffline");
  if (ZIVPDPManager* manager = getPDPManager(fPdpId)) manager->goOffline(family);
}

bool DataCollocation::goOnline(DataCollocationObserver& observer, DataProtocolFamily family, bool resume) {
  logEmpty("goOnline");
  ZIVPDPManager* manager = getPDPManager(fPdpId);
  if (!manager) return false;
  // The baseband interface learns its IPv6 address itself.
  const bool noAddress = family == kDataProtocolFamilyIPv6 && observer.getContextType() != kDataContextTech;
  const IPAddress address = noAddress ? IPAddress() : observer.getIPAddress(family);
  return manager->goOnline(address, observer.getDNS1Address(family), observer.getDNS2Address(family), family, resume);
}

bool DataCollocation::refreshIPv6() {
  logEmpty("refreshIPv6");
  ZIVPDPManager* manager = getPDPManager(fPdpId);
  return manager && manager->refreshIPv6();
}

bool DataCollocation::refreshDNS(DataCollocationObserver& observer, DataProtocolFamily family) {
  logEmpty("refreshDNS");
  ZIVPDPManager* manager = getPDPManager(fPdpId);
  return manager && manager->refreshDNS(family, observer.getDNS1Address(family), observer.getDNS2Address(family));
}

// --- without a baseband ------------------------------------------------------------------------

namespace {

std::mutex gLinkReaderLock;
NoBBDataCollocation::LinkReader gLinkReader;

int readLink(const std::string& name, numbrel::InterfaceStats* out) {
  NoBBDataCollocation::LinkReader reader;
  {
    std::lock_guard<std::mutex> held(gLinkReaderLock);
    reader = gLinkReader;
  }
  return reader ? reader(name, out) : numbrel::copyInterfaceStatsByName(name, out);
}

}  // namespace

void NoBBDataCollocation::setLinkReaderForTesting(LinkReader reader) {
  std::lock_guard<std::mutex> held(gLinkReaderLock);
  gLinkReader = std::move(reader);
}

NoBBDataCollocation::NoBBDataCollocation(int32_t pdpId, const hvu::concurrency::Monitor& parent)
    : DataCollocationCommon(pdpId, parent, "NoBB") {
  logEmpty("NoBBDataCollocation");
}

NoBBDataCollocation::~NoBBDataCollocation() = default;

IPAddress NoBBDataCollocation::getContextAddress(DataProtocolFamily) {
  logEmpty("getContextAddress");
  return {};
}

IPAddress NoBBDataCollocation::getInterfaceAddress(DataProtocolFamily) {
  logEmpty("getInterfaceAddress");
  return {};
}

void NoBBDataCollocation::setProtocolAvailable(const std::string&) { logEmpty("setProtocolAvailable"); }

// The Wi-Fi data path owns the tunnel's interface and the engine names it: the tech context's
// name once it has one, so that the idle counts and "$pdp" name the real link.
std::string NoBBDataCollocation::getInterfaceName() {
  if (DataContext* tech = getDataContext(kDataContextTech)) {
    std::string name = tech->getInterfaceName();
    if (!name.empty()) return name;
  }
  return "ipsec" + std::to_string(fPdpId);
}

bool NoBBDataCollocation::getisDataAttached() {
  logEmpty("getisDataAttached");
  return false;
}

// The tunnel's kernel counts, in the PDP manager's order, so that the inactivity check sees real
// traffic; no link reads as idle (all 0). The check compares 32-bit values: the low halves.
void NoBBDataCollocation::getStatistics(uint32_t& out, uint32_t& in, uint32_t& c3, uint32_t& c4) {
  logEmpty("getStatistics");
  numbrel::InterfaceStats link;
  if (readLink(getInterfaceName(), &link) != 0) link = numbrel::InterfaceStats();
  out = static_cast<uint32_t>(link.txPackets);
  in = static_cast<uint32_t>(link.rxPackets);
  c3 = static_cast<uint32_t>(link.txBytes);
  c4 = static_cast<uint32_t>(link.rxBytes);
}

void NoBBDataCollocation::goOffline(DataProtocolFamily) { logEmpty("goOffline"); }

bool NoBBDataCollocation::goOnline(DataCollocationObserver& observer, DataProtocolFamily family, bool) {
  logEmpty("goOnline");
  event::IPv6ServiceUp(fPdpId, observer.getIPAddress(family));
  return true;
}

bool NoBBDataCollocation::refreshIPv6() {
  logEmpty("refreshIPv6");
  return true;
}

bool NoBBDataCollocation::refreshDNS(DataCollocationObserver&, DataProtocolFamily) {
  logEmpty("refreshDNS");
  return true;
}
