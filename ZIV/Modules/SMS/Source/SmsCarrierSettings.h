#pragma once
// The carrier's SMS settings, read afresh from "com.vorlane.carrier" at each call, and the
// destination-address prefix rules. Every missing, empty or mistyped setting reads as its
// default; nothing here fails.
//
//   convertEmojiCodePoints(body, false);  // public -> private, when the carrier asks for it
//   applyOutgoingSmsPrefix(destination);  // "+1..." -> "1..." under a local prefix of 1

#include <optional>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"

// "SMSSettings"/"SupportsEMS" (default true).
bool supportsEms();
// "SMSSettings"/"SupportsEMSOnC2K" (default true) while the radio reports a CDMA technology;
// true on every other technology and without a radio module.
bool supportsEmsOnCurrentRat();
// "EnableSMSReplyAddress" (default false).
bool isSmsReplyAddressEnabled();
// "SMSSizeInBytesSentAsMMSInstead": the byte size above which a text goes as MMS, 0 when absent,
// not a number or below 1.
int getSmsSizeInBytesSentAsMms();
// "SMSEncoding", a platform string-encoding number; all bits set when absent.
unsigned long getSmsEncodingSetting();

// "PhoneNumberRegistrationGatewayAddress": the string, or one element of an array at random.
std::optional<std::string> copyPnrGatewayAddress();
bool isPnrGatewayAddress(const std::string& destination);

// Maps the emoji code points of `text` between the public ones and the carrier's private ones
// when "ConvertPublicEmojiCodePointsToPrivate" is exactly true; otherwise, or when the text
// cannot be converted, leaves it unchanged.
void convertEmojiCodePoints(std::string& text, bool privateToPublic);

// The MMS address of a number: HvPhoneNumber's encoded string, empty when there is none.
std::string copyHvPhoneNumberEncodedString(const std::string& digits);

// "SMSSettings"/"OutgoingSMSPrefix" and its keys (retained dictionary, or null).
TsDictionaryRef copyOutgoingSmsPrefixSettings();
std::string getOutgoingSmsPrefix(bool local);  // "Local" or "International", empty by default
std::string getLocalPrefixOverride();
bool requiresPlusSignForLocalOverride();
unsigned long getHomeCountryNumberLength();  // 10 by default
unsigned long getIntlNumberLength();         // 10 by default

// Rewrites `destination` by the carrier's outgoing prefix rules.
void applyOutgoingSmsPrefix(std::string& destination);
