#pragma once
// The result of a phone-number registration (a number signed by the carrier's entitlement
// server), pushed to clients as event 106 {"n", "s", "status", "v", "imsi"}.

#include <string>

struct PnrResponse {
  std::string fNumber;     // empty when the registration failed
  std::string fSignature;  // base64
  std::string fVersion;    // may be empty
  std::string fImsi;       // may be empty
};

// Pushes the response; an empty or undecodable signature, or one the header cannot be added to,
// is logged and pushes nothing.
void notifyPhoneNumberRegistrationResponse(const PnrResponse& response);
