#pragma once
// The carrier's SMS settings, read afresh from "com.vorlane.carrier" at each call.
//
//   convertEmojiCodePoints(body, false);  // public -> private, when the carrier asks for it

#include <string>

// Maps the emoji code points of `text` between the public ones and the carrier's private ones
// when "ConvertPublicEmojiCodePointsToPrivate" is exactly true; otherwise, or when the text
// cannot be converted, leaves it unchanged.
void convertEmojiCodePoints(std::string& text, bool privateToPublic);
