#pragma once
// The one printer of relay records and messages for log lines: the value's description with
// every secret replaced by "********". Masked, wherever they sit in the value: the value of a key
// beginning "secret.", the "value" of a dictionary whose "cmd" is "individualSecret", and
// "masterToken", "last-expired-token" and the IKE "Password" and "Username". Every relay line that prints records or messages goes through here; a new
// secret key joins the list in RelayPrinter.cpp.
//
//   HVU_LOG(logger, 20, " Full sent message: %s", describeRelayValue(message).c_str());

#include <string>
#include <string_view>

#include "Platform/Tessaline/TsBase.h"

inline constexpr const char* kRelayMaskedValue = "********";

// The description of `value` (TsDescription's form) with the secrets masked.
std::string describeRelayValue(TsPropertyListRef value);
// True for a key whose value the printer masks ("secret.<id>", "masterToken", "Password", ...):
// a value read from under such a key is printed as kRelayMaskedValue.
bool isMaskedRelayKey(std::string_view key);
