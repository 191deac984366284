#pragma once
// UUIDs: random (version 4) and parsed ones, with the RFC 4122 text form.
//
//   TsUUIDRef u = TsUUIDCreate();
//   TsStringRef text = TsUUIDCreateString(u);   // "1b4e28ba-2fa1-41d2-883f-0016d3cca427"
//   TsUUIDBytes raw = TsUUIDGetUUIDBytes(u);    // the 16 bytes, e.g. for a data value

#include <cstdint>
#include <string_view>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsString.h"

struct TsUUID;
using TsUUIDRef = const TsUUID*;

struct TsUUIDBytes {
  uint8_t byte[16];
};

TsTypeID TsUUIDGetTypeID();
TsUUIDRef TsUUIDCreate();  // random; null only when the system has no randomness to give
TsUUIDRef TsUUIDCreateFromUUIDBytes(const TsUUIDBytes& bytes);
// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case); null otherwise.
TsUUIDRef TsUUIDCreateFromString(std::string_view text);
TsUUIDBytes TsUUIDGetUUIDBytes(TsUUIDRef uuid);
TsStringRef TsUUIDCreateString(TsUUIDRef uuid);  // lower case
