#pragma once
// A carrier notification string, name?key=value;key=value, parsed into a typed dictionary: the
// visual-voicemail names (type 1), the data-plan names (type 2, whose booleans, dates and numbers
// are converted) and the phone-number registration names (type 3). A text of no known name, or a
// malformed one, is read as a URL instead (type 1 without a dictionary) when it reads as one.
//
//   NetworkNotification n("STATE?state=Active;server=host;port=143");
//   n.getType();                                   // 1
//   n.setValueForKey(value, "_timestamp", NetworkNotification::kTrackChanges);
//   n.notificationString();                        // rebuilt: "STATE?state=Active;...;_timestamp=..."
//
// A value object; nothing here logs a notification's text or values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsSharedRef.h"

class NetworkNotification {
 public:
  enum Type : int { kInvalid = 0, kVoicemail = 1, kDataPlan = 2, kRegistration = 3 };
  enum TrackChanges : int { kDoNotTrackChanges = 0, kTrackChanges = 1 };

  explicit NetworkNotification(std::string_view text);
  explicit NetworkNotification(TsStringRef text);

  Type getType() const { return fType; }
  // The name, when the text parsed as a known notification.
  std::optional<std::string> name() const;
  // The parsed values ("notification" = the name), or null.
  TsDictionaryRef parsedNotification() const { return fParsed.get(); }
  // Whether the text was read as a URL (then there is no dictionary).
  bool hasUrl() const { return fHasUrl; }
  // The received text, or the text rebuilt from the dictionary once a tracked change was made.
  std::string notificationString();
  // Stores `value` (text) under `key` in the form the type asks; false without a dictionary, or
  // when a data-plan value does not convert.
  bool setValueForKey(std::string_view value, std::string_view key, TrackChanges track);

  // Whether `text` reads as a URL reference: scheme optional, no blank, control or other
  // character outside a URI, every '%' followed by two hexadecimal digits.
  static bool readsAsUrl(std::string_view text);
  // The data-plan date form "MM:dd:yyyy:HH:mm:ss" in `zoneName`'s zone as seconds since 1970;
  // none when the text is not of that form.
  static std::optional<int64_t> parseDate(std::string_view text);
  // Forgets the zone the first date conversion fixed (tests).
  static void resetDateZoneForTesting();

 private:
  void parse();

  bool fTrackChanges = false;
  std::string fString;
  bool fHasUrl = false;
  Type fType = kInvalid;
  hvu::ts::TsSharedRef<TsMutableDictionaryRef> fParsed;
};
