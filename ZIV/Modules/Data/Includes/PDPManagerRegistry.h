#pragma once
// The PDP managers by context index (made once at start-up, never freed) and the packet-data
// functions the data service, the client requests and other subsystems share. Every function
// may be called from any queue.
//
//   createPDPManagersOnce();                        // system init
//   if (ZIVPDPManager* manager = getPDPManager(0)) manager->setInterfaceRank(true);

#include <cstdint>
#include <memory>
#include <string>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Source/Common/IPAddress.h"

// Whether a PDP context's network interface may be used (isAvailable).
enum PDPInterfaceStatus : int32_t {
  kPDPInterfaceStatusUnknown = 0,
  kPDPInterfaceStatusAvailable = 1,
  kPDPInterfaceStatusUnavailable = 2,
};

// A PDP context's network interface, as the packet-data subsystem drives it (one manager per
// PDP context index, made by the packet-data platform's maker).
class ZIVPDPManager {
 public:
  virtual ~ZIVPDPManager() = default;
  // True when the family (1 IPv4 or 2 IPv6) is online; `resume` selects the last known MTU.
  virtual bool goOnline(const IPAddress& address, const IPAddress& dns1, const IPAddress& dns2,
                        DataProtocolFamily family, bool resume) = 0;
  virtual void goOffline(DataProtocolFamily family) = 0;
  virtual void updateStatistics() = 0;
  virtual PDPInterfaceStatus isAvailable() = 0;
  virtual void setProtocolAvailability(int32_t family, const std::string& reason) = 0;
  // Uplink packets, downlink packets, uplink bytes, downlink bytes.
  virtual void getStatistics(uint32_t& packetsSent, uint32_t& packetsReceived, uint32_t& bytesSent,
                             uint32_t& bytesReceived) = 0;
  virtual bool refreshIPv6() = 0;
  virtual bool refreshDNS(DataProtocolFamily family, const IPAddress& dns1, const IPAddress& dns2) = 0;

  // Records the source's vote and republishes the combined availability.
  virtual void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) = 0;
  // True: the default primary rank; false: "never".
  virtual void setInterfaceRank(bool isDefault) = 0;
  virtual int32_t getMTU() = 0;
  // The interface's address for the family while it is online, else an empty address.
  virtual IPAddress getContextAddress(DataProtocolFamily family) = 0;
  // Rewrites the interface's service entry (forced when the APN list changed); with
  // `dataModeKnown` it first records `dataMode`.
  virtual bool updateServiceEntry(bool apnListChanged, bool dataModeKnown, int32_t dataMode) = 0;
  virtual void dump() = 0;
};

// Makes the manager of one PDP context index (isPrimary for index 0 only). The packet-data
// platform binds its maker; unbound, a stand-in makes managers that log on "pdp.cfg" and record
// each call (PacketDataStandIns.h).
using PDPManagerMaker = ZIVPDPManager* (*)(bool isPrimary, int32_t unit);
void bindPDPManagerMaker(PDPManagerMaker maker);

// createPDPManagers, once per process.
void createPDPManagersOnce();
// One manager per PDP context index, published together; then fires "OstrelPdpReady".
void createPDPManagers();
// The manager of the index, or null (logs "getPDPManager: no PDP Manager or invalid context %d
// specified" outside 0 to the PDP context count minus 1 and before the managers exist).
ZIVPDPManager* getPDPManager(int32_t index);
// Takes both families of every manager offline, so no link of a context outlives the daemon's
// stop ("StopTelephony").
void takePDPManagersOffline();
// The radio module's cellular-data switch (false without a radio module).
bool isCellularDataEnabled();
// The "DisallowCellularDataConnections" preference, read on internal and carrier builds only;
// the last value read (false at first) otherwise.
bool DataBlocked();
// A client's "kCellularDataDisallow": the cached flag on every build, also written to the
// preference on internal and carrier builds; true when it wrote the preference.
bool setDataBlocked(bool blocked);
// The interface counters of the index's manager; four zeros without packet data or a manager.
void getPacketContextStatistics(int32_t index, uint32_t& uplinkPackets, uint32_t& downlinkPackets,
                                uint32_t& uplinkBytes, uint32_t& downlinkBytes);
// False only on a packet-data radio whose registration answers a CDMA access technology.
bool isRatOutsideCDMA();
// After the user switched cellular data: throttling re-initialised, the data service, the event
// "cellularDataPrefChanged" and the entitlements told, and every context deactivated when off.
void handleCellularDataEnabledChanged(bool enabled);

// The optional cellular data-plan controller; none exists in this system.
class DataPlanController;
DataPlanController* getDataPlanController();

namespace pdp_manager_registry::testing {
// Destroys the managers and forgets them (and the installed addresses), so createPDPManagers
// makes new ones.
void reset();
// What the stand-in manager of the unit answers to getContextAddress for the family (an empty
// address until set).
void setStandInContextAddress(int32_t unit, DataProtocolFamily family, const IPAddress& address);
}  // namespace pdp_manager_registry::testing
