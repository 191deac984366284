#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"

#include <optional>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/EmojiCodePoints.h"
#include "Source/Base/UpwardFacades.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"

namespace {

// A top-level carrier value that is exactly boolean true.
bool carrierFlagIsTrue(TsStringRef key) {
  TsTypeRef value = carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), key, nullptr, false);
  const bool on = value == kTsBooleanTrue;
  TsRelease(value);
  return on;
}

}  // namespace

void convertEmojiCodePoints(std::string& text, bool privateToPublic) {
  constexpr const char* kKey = "ConvertPublicEmojiCodePointsToPrivate";
  const char* from = privateToPublic ? "private" : "public";
  if (!carrierFlagIsTrue(TSSTR("ConvertPublicEmojiCodePointsToPrivate"))) {
    mmsLog(0, "Carrier bundle not set up to do code point conversion, keeping the codepoint as %s", from);
    return;
  }
  mmsLog(0, "Carrier bundle has %s, converting %s: %s", kKey,
         privateToPublic ? "private -> public" : "public -> private", text.c_str());
  std::optional<std::string> converted =
      hvu::emoji::transform(text, privateToPublic ? hvu::emoji::kPrivateToPublic : hvu::emoji::kPublicToPrivate);
  if (!converted) {
    mmsLog(0, "Unable to create mutable conversion string");
    return;
  }
  text = std::move(*converted);
  mmsLog(0, "Properly converted the codepoints to: %s", text.c_str());
}
