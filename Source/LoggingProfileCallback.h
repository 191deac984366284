#pragma once
// The metrics service's logging profile: a dictionary of texts that switches and sizes the ZIV
// log trace ("ZIVLog") and the DIAG trace, or asks the radio module for a dump.
//
//   {"enableZIV": "true", "zivSize": "512"}       ZIV log trace on, 512 of history; DIAG off
//   {"dump": "true", "reason": "stall"}           a dump only; neither trace changes
//   {"enableDIAG": "true", "diagSize": "1024"}    DIAG on with its views; ZIV log trace off
//
// Only the exact text "true" turns a flag on; a missing key or a value that is not a string keeps
// its default. Lines go to "misc" at level 40. No state is kept.

#include <string>

#include "Platform/Tessaline/TsDictionary.h"

// Registered by main as the metrics connection's logging-profile callback.
void handleLoggingProfileCallback(TsDictionaryRef profile);

// True only when the key holds the string "true".
bool readProfileFlag(TsDictionaryRef profile, const char* key);
// `text` becomes the key's string; unchanged when the key is missing or holds another type.
void readProfileString(TsDictionaryRef profile, const char* key, std::string& text);

void applyZivLoggingProfile(bool enableZiv, const std::string& zivSize, bool dump, const std::string& reason,
                            bool terminate);
void applyDiagLoggingProfile(bool dump, bool enableDiag, const std::string& diagSize, const std::string& logView,
                             const std::string& msgView, const std::string& evtView,
                             const std::string& generatePlaintext, const std::string& enabledDuringSleep,
                             const std::string& stallInterval, const std::string& stallBehavior,
                             const std::string& snapshotDelay);
