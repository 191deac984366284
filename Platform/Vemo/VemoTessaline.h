#pragma once
// Conversions between Tessaline property lists and message values.
//
//   string, boolean, data, array      as themselves
//   number                            int64 (uint64 above the int64 range), double for reals
//   date                              date (Tessaline counts from 2001, messages from 1970)
//   dictionary                        dictionary, in the Tessaline dictionary's own key order
//   UUID                              uuid (to Tessaline: 16 bytes of data, a property list has
//                                     no UUID)
//
// Values without a counterpart (URLs, bundles; descriptors, endpoints, connections, errors) are
// left out of containers and give null at the top.

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Vemo/VemoObject.h"

namespace hvu {
// The equal message value; the null object for null or an object without a counterpart.
vemo::object ts_to_vemo(TsPropertyListRef plist);
}  // namespace hvu

namespace vemo {
// The equal property list, owned by the caller (one retain); null for the null object and
// values without a counterpart.
TsPropertyListRef bridge(const object& value);
}  // namespace vemo
