#pragma once
// Whether the carrier settings let the APN validation of tethering be bypassed. Only a
// developer override answers yes; this system installs none, so the answer is no unless a test
// installs one.
//
//   if (shouldBypassAPNValidation()) { ... }

using APNValidationBypassOverride = bool (*)();

bool shouldBypassAPNValidation();
// Null removes the override.
void installAPNValidationBypassOverride(APNValidationBypassOverride override);
