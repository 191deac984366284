#pragma once
// Whole messages in log lines never carry secrets: PINs, passwords, tokens and credentials are
// replaced before the message is printed.

#include <string>
#include <string_view>

#include "Platform/Vemo/VemoObject.h"

// True for the keys whose values are secret: the known ones, and any key that is, or whose last
// word part (camel case, trailing digits ignored) is, Password, Pin, Puk, Secret, Token or
// Credential, in the singular or plural and in any case: "password", "PASSWORD", "kApnPassword"
// and "passwords" are secret; "kPinned", "kWatchdogPing" and "kSubscriberPinRetryCount" are not.
bool isSecretKey(std::string_view key);

// The description of `value` with the value of every secret key, at any depth, replaced by
// "<redacted>".
std::string redactedDescription(const vemo::object& value);
