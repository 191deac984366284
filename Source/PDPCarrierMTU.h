#pragma once
// The MTU of a PDP context's interface, from the carrier's "MTU" items (domain
// "com.vorlane.carrier.data", the default bundle behind it): an array of dictionaries
// {"size": MTU, "technology-mask": BundleTechMask}, the first item matching the current data mode
// wins.
//
//   uint32_t mtu = pdp::getMTU(kLTE);   // 1450 unless the carrier gives one for LTE
//
// Lines go to "DATA:pdp:fetchCarrierMTU" and "DATA:pdp:getMTU" at level 40.

#include <cstdint>

#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

namespace pdp {

inline constexpr uint32_t kDefaultMTU = 1450;
// IPv4 needs 68 on a link (the root helper refuses less); the largest an interface takes.
inline constexpr int32_t kMinMTU = 68;
inline constexpr int32_t kMaxMTU = 65535;

// The "size" of the first item whose "technology-mask" serves `dataMode` (keHRPD: the eHRPD bit;
// otherwise a wireless technology shared with the data mode's); 0 when none does or the carrier
// gives no items.
int32_t fetchCarrierMTU(DataMode dataMode);
// fetchCarrierMTU, with kDefaultMTU in place of a value outside kMinMTU to kMaxMTU (0 included).
uint32_t getMTU(DataMode dataMode);

}  // namespace pdp
