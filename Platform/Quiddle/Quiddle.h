#pragma once
// Device facts: answers to property questions ("ProductType", "BuildVersion", "InternalBuild",
// ...), read once per process from the device description file, a property-list dictionary at
// the device path "/etc/quiddle/DeviceDescription.plist" (under the platform root). A question
// the file does not answer, or every question when the file is missing or broken (logged once),
// gets the answer of a customer build of the wearable (QdDefaultAnswers).
//
//   auto type = hvu::ts::TsTypeSharedRef::adopt(QdCopyAnswer(TSSTR("ProductType")));
//   auto many = hvu::ts::TsDictionarySharedRef::adopt(QdCopyMultipleAnswers(questions));
//   std::string build = quiddle::copyString("BuildVersion");   // "" when not a string
//
// A checked-in copy of the defaults for a local run: Platform/Quiddle/DeviceDescription.plist.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

// The answer, retained for the caller; null when the question has none.
TsPropertyListRef QdCopyAnswer(TsStringRef question);
// Each question of the array that has an answer, with it; null when `questions` is not an array.
TsDictionaryRef QdCopyMultipleAnswers(TsArrayRef questions);
// The built-in answers of a customer build (borrowed, immortal).
TsDictionaryRef QdDefaultAnswers();

namespace quiddle {

inline constexpr const char* kDeviceDescriptionFile = "/etc/quiddle/DeviceDescription.plist";

std::string copyString(std::string_view question);      // "" unless the answer is a string
std::optional<bool> copyBool(std::string_view question);  // none unless it is a boolean

// Forgets what was read, so the next question reads the device description again (the file
// changed: a new device name, announced as "com.vorlane.gatehold.devicenamechanged"). Safe beside
// readers on other threads: a question being answered keeps the answers it started with.
void reread();

namespace testing {
// Forgets what was read, so the next question reads the file again.
void reset();
}  // namespace testing

}  // namespace quiddle
