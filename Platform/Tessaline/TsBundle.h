#pragma once
// Bundles: a folder with an information property list ("Info.plist", or "Contents/Info.plist")
// and resources, localized in "<language>.lproj" folders.
//
//   auto url = TsURLSharedRef::adopt(TsURLCreateWithFileSystemPath(path, true));
//   auto b = TsSharedRef<TsBundleRef>::adopt(TsBundleCreate(url));   // uncached, null if no folder
//   TsStringRef id = TsBundleGetIdentifier(b);                       // "TsBundleIdentifier"
//   TsTypeRef version = TsBundleGetValueForInfoDictionaryKey(b, TSSTR(kTsBundleVersionKey));
//   auto locs = TsArraySharedRef::adopt(TsBundleCopyBundleLocalizations(b));       // {"en", "fr"}
//   auto best = TsArraySharedRef::adopt(TsBundleCopyLocalizationsForPreferences(locs, preferred));
//   auto table = TsURLSharedRef::adopt(TsBundleCopyResourceURLForLocalization(b, TSSTR("CBMessage"),
//                                          TSSTR("strings"), nullptr, firstOf(best)));
//   TsBundleRef fw = TsBundleGetBundleWithIdentifier(TSSTR("com.vorlane.halvessa")); // borrowed
//
// Paths are device paths (mapped under the platform root). Look-up by identifier searches
// "/System/Library/Frameworks", "/System/Library/PrivateFrameworks" and the folders added with
// TsBundleAddSearchFolder, one level deep, for "*.framework" and "*.bundle" folders.

#include <string_view>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"

struct TsBundle;
using TsBundleRef = const TsBundle*;

inline constexpr const char* kTsBundleIdentifierKey = "TsBundleIdentifier";
inline constexpr const char* kTsBundleVersionKey = "TsBundleVersion";
inline constexpr const char* kTsBundleNameKey = "TsBundleName";
inline constexpr const char* kTsBundleDevelopmentRegionKey = "TsBundleDevelopmentRegion";

TsTypeID TsBundleGetTypeID();
TsBundleRef TsBundleCreate(TsURLRef folderURL);
TsBundleRef TsBundleCreateWithPath(std::string_view deviceFolder);
TsBundleRef TsBundleGetBundleWithIdentifier(TsStringRef identifier);
void TsBundleAddSearchFolder(std::string_view deviceFolder);

TsURLRef TsBundleCopyBundleURL(TsBundleRef bundle);
TsDictionaryRef TsBundleGetInfoDictionary(TsBundleRef bundle);  // empty when there is none
TsTypeRef TsBundleGetValueForInfoDictionaryKey(TsBundleRef bundle, TsStringRef key);
TsStringRef TsBundleGetIdentifier(TsBundleRef bundle);  // null when absent or not a string

// The names of the bundle's "*.lproj" folders, sorted.
TsArrayRef TsBundleCopyBundleLocalizations(TsBundleRef bundle);
// The localizations that suit the preferred languages, best first: for each preferred language
// in order, an exact match, then one of the same language ("en" for "en-GB"). Without any match
// (or without preferences) the development region, "en" or "English", or the first one.
TsArrayRef TsBundleCopyLocalizationsForPreferences(TsArrayRef localizations, TsArrayRef preferences);
// "<name>.<type>" in the bundle's resources (its top folder, or "Contents/Resources"), in the
// sub-folder when given, inside "<localization>.lproj" when a localization is given (the plain
// search also looks in the best localization); null when no such file exists.
TsURLRef TsBundleCopyResourceURL(TsBundleRef bundle, TsStringRef name, TsStringRef type, TsStringRef subFolder);
TsURLRef TsBundleCopyResourceURLForLocalization(TsBundleRef bundle, TsStringRef name, TsStringRef type,
                                                TsStringRef subFolder, TsStringRef localization);

// A language identifier in canonical form: "en_gb" -> "en-GB", "zh-hans" -> "zh-Hans",
// "English" -> "en"; null for an empty or malformed one.
TsStringRef TsLocaleCreateCanonicalLanguageIdentifierFromString(TsStringRef identifier);
