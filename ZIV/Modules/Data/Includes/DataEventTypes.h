#pragma once
// Packet-data types that the daemon's named events carry. The packet-data subsystem fills in
// their behaviour; the values here are fixed.

#include <cstdint>
#include <string>
#include <vector>

#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/Common/IPAddress.h"

// Which path a data context runs on.
enum DataContextType : uint32_t {
  kDataContextBB = 0,       // the cellular baseband path
  kDataContextTech = 1,     // the Wi-Fi path over the tunnel to the carrier's gateway
  kDataContextUnknown = 2,  // no context
};

// "kDataContextBB", "kDataContextTech", "kDataContextUnknown"; "Unknown DataContextType" above 2.
const char* asString(DataContextType type);

namespace packet {
// The packet state of a context, 0 to 3; 2 is the state of an activated context.
enum State : int32_t {};
}  // namespace packet

// IP families of an activation, as bits: 1 IPv4, 2 IPv6, 3 both.
enum IPFamily : int32_t {
  kIPFamilyIPv4 = 1,
  kIPFamilyIPv6 = 2,
  kIPFamilyIPv4v6 = 3,
};

// The connection-type mask of the contexts that run in one data mode.
struct DataModeConnectionMask {
  DataMode fDataMode = kDataModeUnknown;
  uint32_t fConnectionMask = 0;
};

// Whether one connection type can be activated now, and the reason code when it cannot.
struct DataConnectionAvailability {
  bool fAvailable = true;
  int32_t fCode = 0;
};
// The list as event lines write it: "{ t(0), f(4)}" (available or not, and the code).
std::string asString(const std::vector<DataConnectionAvailability>& list);

// The address a packet-data context serves.
using ZIVPacketAddress = IPAddress;
