#pragma once
// Whole messages in log lines never carry secrets: PINs, passwords, tokens and credentials are
// replaced before the message is printed.

#include <string>
#include <string_view>

#include "Platform/Vemo/VemoObject.h"

// True for the keys whose values are secret: the known ones, and any key whose last word part
// (camel case, trailing digits ignored) is Password, Pin, Puk, Secret, Token or Credential, in
// the singular or plural. "kWatchdogPing" and "kSubscriberPinRetryCount" are not secret.
bool isSecretKey(std::string_view key);

// The description of `value` with the value of every secret key, at any depth, replaced by
// "<redacted>".
std::string redactedDescription(const vemo::object& value);
