#pragma once
// JSON forms of values, for people and tests (vemoctl) and for the policy file.
//
//   null, true/false, strings, arrays     as themselves
//   JSON objects                          dictionaries, key order kept
//   integers                              int64; above the int64 range, uint64
//   numbers with a fraction or exponent   double
//   {"$uint64": 5} or {"$uint64": "5"}    uint64
//   {"$double": 2}                        double (printed doubles always carry a fraction)
//   {"$date": 1700000000.5}               date, seconds since 1970-01-01 UTC
//   {"$data": "AAEC"}                     data, base64
//   {"$uuid": "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}
//   {"$fd": 0}                            a file descriptor: on input, a descriptor of the
//                                         process to send (duplicated); printed as the number it
//                                         has in the printing process
//   {"$endpoint": 3}                      an endpoint: on input, a descriptor of an endpoint
//                                         socket; printed as the number of its descriptor
//   {"$dict": {...}}                      a dictionary whose only key starts with "$"
//   {"$error": "..."}                     printed for error objects (not accepted on input)

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Vemo/VemoObject.h"

namespace vemo {

// The null object and a reason on malformed JSON or a malformed special form.
object fromJson(std::string_view text, std::string* error = nullptr);
// One line, no blanks. Connections print as {"$connection": "<name>"}.
std::string toJson(const object& value);

// Base64 (RFC 4648) with padding; empty for no bytes.
std::string base64Encode(const std::vector<uint8_t>& in);
// Strict base64 (RFC 4648, with padding): false, and `out` unspecified, on any other text.
bool base64Decode(const std::string& in, std::vector<uint8_t>& out);

}  // namespace vemo
