#pragma once
// Packet-data events.

#include <string>
#include <vector>

#include "Source/Events/EventLogger.h"
#include "Source/Events/TsReferences.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/Common/ZIVError.h"

// The strings of a "proxyUpdate" dictionary, those in arrays included, in the dictionary's order.
std::vector<std::string> proxyAddresses(TsDictionaryRef proxies);
// A proxy dictionary of the addresses, as one array under "pcscf".
hvu::ts::TsSharedRef<TsDictionaryRef> makeProxyDictionary(const std::vector<std::string>& addresses);

namespace event {
inline EventLogger<void(int, ZIVError, int, IPFamily)>
    pdpContextActivateError{"pdpContextActivateError"};
inline EventLogger<void(int, packet::State, int, bool, IPFamily)>
    pdpContextStateChange{"pdpContextStateChange"};
inline EventLogger<void(int, packet::State, int, std::vector<DataModeConnectionMask>, unsigned long long)>
    pdpDataContextState{"pdpDataContextState"};
inline EventLogger<void(unsigned long long, bool)> updateImsPref{"updateImsPref"};
inline EventLogger<void(int, int)> ApplicationIDUpdate{"ApplicationIDUpdate"};
// The proxy dictionary, the mask of the connections on the settings and their context type.
inline EventLogger<void(hvu::ts::TsSharedRef<TsDictionaryRef>, int, DataContextType)> proxyUpdate{"proxyUpdate"};
inline EventLogger<void(bool)> cellularDataPrefChanged{"cellularDataPrefChanged"};
inline EventLogger<void(bool, DataMode)> bearerAvailable{"bearerAvailable"};
inline EventLogger<void()> dataServiceConfigRefreshed{"dataServiceConfigRefreshed"};
inline EventLogger<void(hvu::ts::TsSharedRef<TsDictionaryRef>)> QoSEventReport{"QoSEventReport"};
inline EventLogger<void(int)> pdpContextActiveCountChanged{"pdpContextActiveCountChanged"};
inline EventLogger<void(int)>
    pdpContextActiveCountChangediWLAN{"pdpContextActiveCountChangediWLAN"};
inline EventLogger<void(bool, const std::string&)>
    recalculateConnectionAvailability{"recalculateConnectionAvailability"};
inline EventLogger<void(bool, std::vector<DataConnectionAvailability>)>
    connectionAvailability{"connectionAvailability"};
inline EventLogger<void()> OstrelPdpReady{"OstrelPdpReady"};
inline EventLogger<void(RFBandType)> RFBandTypeChanged{"RFBandTypeChanged"};
}  // namespace event
