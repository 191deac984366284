/*
 * Looks up display strings in the .strings tables of bundles and tracks the device language.
 * Public methods pass their work to execute() or executeSync(), and the _sync methods assert that
 * they run there, which is what protects fPreferredLanguages, fDeviceLanguage and fTables without
 * a lock. A look-up loads its table on first use and keeps it in fTables; a change of language or
 * default bundle reloads every kept table. initialize_sync() reads the language list at the start,
 * and languageChangedCallback() leads to a fresh read each time it is called.
 */
#include "Source/LocalizationHandler.h"

#include <atomic>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsBundle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsStringsFile.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/LocalizationEvents.h"

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsSharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;
using hvu::ts::TsURLSharedRef;

namespace {

// Free functions log on the handler's domain.
hvu::StaticLogger localLogger() { return makeNamedLogger("local"); }

std::string text(TsStringRef s) { return s ? std::string(TsStringGetView(s)) : std::string(); }

TsStringSharedRef makeString(const std::string& s) { return TsStringSharedRef::adopt(TsStringCreateWithStdString(s)); }

std::string frameworkBundlePath() {
  // The path is empty when the framework bundle or its URL cannot be found; look-ups against it
  // then fail without loading. The bundle comes from a Get call and is not adopted, unlike the
  // Copy results.
  TsBundleRef framework = TsBundleGetBundleWithIdentifier(TSSTR(kLocalizationFrameworkBundleId));
  if (!framework) return {};
  auto url = TsURLSharedRef::adopt(TsBundleCopyBundleURL(framework));
  auto path = TsStringSharedRef::adopt(url ? TsURLCopyFileSystemPath(url) : nullptr);
  return text(path);
}

}  // namespace

std::string extractDeviceLanguage(TsArrayRef languages) {
  hvu::StaticLogger log = localLogger();
  if (!languages) {
    HVU_LOG(log, 80, "Language list provided is invalid");
    return {};
  }
  if (TsArrayGetCount(languages) == 0) {
    HVU_LOG(log, 80, "No languages in the list");
    return {};
  }
  TsStringRef first = hvu::ts::as<TsStringRef>(TsArrayGetValueAtIndex(languages, 0));
  auto canonical =
      TsStringSharedRef::adopt(first ? TsLocaleCreateCanonicalLanguageIdentifierFromString(first) : nullptr);
  if (!canonical) {
    HVU_LOG(log, 80, "Failed to extract the canonical language identifier");
    return {};
  }
  std::string id = text(canonical);
  if (id.empty()) {
    HVU_LOG(log, 80, "Empty language retrieved");
    return {};
  }
  // Cuts at the first hyphen: "zh-Hant-TW" gives "zh". Without one, find() returns npos and the
  // whole id is kept, as with "fr".
  return id.substr(0, id.find('-'));
}

TsArraySharedRef copyPreferredLanguages() {
  TsTypeSharedRef value;
  WdHelperRef helper = WdMobileHelperCreate();
  if (helper) {
    TsPropertyListRef raw = nullptr;
    WdHelperResult r = WdMobileHelperCopyPreference(helper.get(), kTsPreferencesAnyApplication,
                                                    TSSTR("VorlaneLanguages"), &raw);
    // Adopted before the result is checked, so a value handed back along with a failure is still
    // released, and is still used if it is set.
    value = TsTypeSharedRef::adopt(raw);
    if (!WdHelperSucceeded(r)) HVU_LOG(localLogger(), 80, "Unable to read preferences");
  }
  if (!value) {
    HVU_LOG(localLogger(), 80, "Invalid language list received");
    return nullptr;
  }
  // Built without adopt(), since `value` owns the first reference and drops it on return. A value
  // that is not an array gives a null list with no log line.
  return TsArraySharedRef(hvu::ts::as<TsArrayRef>(value.get()));
}

// Moves the work from the notifying thread to the handler's own context. The block holds a raw
// pointer, so the handler must live until it has run. LanguageChangedStandin.cpp defines the same
// function, so one binary can link only one of them.
void languageChangedCallback(TsNotificationCenterRef, void*, TsStringRef, const void*, TsDictionaryRef) {
  HVU_LOG(localLogger(), 40, "Received call back that language has changed in the system");
  std::shared_ptr<LocalizationHandler> handler = LocalizationHandler::instance();
  handler->execute([raw = handler.get()] { raw->handleLanguageChanged_sync(); });
}

// ---- LocalizationHandler ----

LocalizationHandler::LocalizationHandler() : SharedLoggable("LocalizationHandler", "local", factoryLogServer()) {
  // Its look-up lines are level 20 and wanted by default.
  setInheritedLogLevel(20);
}

LocalizationHandler::~LocalizationHandler() = default;

std::shared_ptr<LocalizationHandler> LocalizationHandler::create() {
  std::shared_ptr<LocalizationHandler> handler = make_shared_ptr(new LocalizationHandler);
  handler->execute([raw = handler.get()] { raw->initialize_sync(); });
  return handler;
}

void LocalizationHandler::initialize_sync() {
  assertSynchronized();
  hvu::connect(*this, event::default_bundle_setup, &LocalizationHandler::handleDefaultBundleChanged_sync);
  setPreferredLanguages_sync(copyPreferredLanguages());
  HVU_LOG(fLogger, 40, "Current language on the device: %s", fDeviceLanguage.c_str());
  // Raised last, when fDeviceLanguage is set; the language may be empty if no usable list was
  // read.
  event::languageAvailable(fDeviceLanguage);
}

void LocalizationHandler::setPreferredLanguages_sync(TsArraySharedRef languages) {
  assertSynchronized();
  // The list must be stored first: extractDeviceLanguage() and the reload below both read it. A
  // null list is allowed and leaves fDeviceLanguage empty.
  fPreferredLanguages = std::move(languages);
  fDeviceLanguage = extractDeviceLanguage(fPreferredLanguages);
  HVU_LOG(fLogger, 40, "Language preferences have changed, new list of preferred languages: %s",
          TsDescription(fPreferredLanguages).c_str());
  reloadAllTables_sync();
}

void LocalizationHandler::handleLanguageChanged_sync() {
  assertSynchronized();
  setPreferredLanguages_sync(copyPreferredLanguages());
  HVU_LOG(fLogger, 40, "Language has changed, current language on the device: %s", fDeviceLanguage.c_str());
  // Sent after the reload, so listeners that look up strings get the new language. There is no
  // comparison with the old one, so the event is raised even if the language is unchanged.
  event::languageChanged(fDeviceLanguage);
}

void LocalizationHandler::handleDefaultBundleChanged_sync(BundleChangeType type) {
  assertSynchronized();
  if (type == kBundleChangeTypeNoChange) {
    HVU_LOG(fLogger, 40, "Default Bundle did not change, bailing out");
    return;
  }
  HVU_LOG(fLogger, 40, "Default bundle has changed, reloading localization tables");
  reloadAllTables_sync();
}

void LocalizationHandler::reloadAllTables_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Reloading all localization tables");
  // Assigns in place, so the ids stay and the iteration is undisturbed. A failed load leaves a
  // null table under its id; lookup_sync() then treats its keys as missing and does not load it
  // again before the next reload.
  for (auto& [id, table] : fTables) table = loadTable_sync(id.fBundlePath, id.fTableName);
}

// Goes from the path to the bundle, to the localization that best fits fPreferredLanguages, to
// that localization's .strings file. Any failing step logs and returns null; storing the result in
// fTables is left to the callers.
TsDictionarySharedRef LocalizationHandler::loadTable_sync(const std::string& bundlePath, const std::string& table) {
  assertSynchronized();
  auto fail = [this](const char* why) {
    HVU_LOG(fLogger, 80, "%s", why);
    return TsDictionarySharedRef();
  };
  if (bundlePath.empty()) return fail("Given bundle path is not valid");
  if (table.empty()) return fail("Given localization table is not valid");
  HVU_LOG(fLogger, 40, "Loading the bundle at path: %s, and localization table: %s", bundlePath.c_str(),
          table.c_str());
  auto url = TsURLSharedRef::adopt(TsURLCreateWithFileSystemPath(bundlePath, true));
  if (!url) return fail("Creation of URL failed for bundle path");
  auto bundle = TsSharedRef<TsBundleRef>::adopt(TsBundleCreate(url));
  if (!bundle) return fail("Creating the bundle has failed for the bundle path");
  auto localizations = TsArraySharedRef::adopt(TsBundleCopyBundleLocalizations(bundle));
  if (!localizations) return fail("Failed to load the localizations present in the bundle path");
  // Without a language list the platform's choice stands: the development region, "en", or the first.
  auto preferred = TsArraySharedRef::adopt(TsBundleCopyLocalizationsForPreferences(localizations, fPreferredLanguages));
  if (!preferred) return fail("Failed to get the preferred localization bundle array");
  if (TsArrayGetCount(preferred) == 0) return fail("Preferred array contains no elements");
  // Only the best match is used: for a result of {"fr", "en"}, a table that cannot be found for
  // "fr" fails the load and "en" is not tried.
  TsStringRef best = hvu::ts::as<TsStringRef>(TsArrayGetValueAtIndex(preferred, 0));
  if (!best) return fail("First element in the preferred localization array is not a string");
  auto tableName = makeString(table);
  auto tableURL = TsURLSharedRef::adopt(
      TsBundleCopyResourceURLForLocalization(bundle, tableName, TSSTR("strings"), nullptr, best));
  if (!tableURL) return fail("Failed to copy URL for the .strings file");
  auto tablePath = TsStringSharedRef::adopt(TsURLCopyFileSystemPath(tableURL));
  std::string why;
  auto strings = TsDictionarySharedRef::adopt(TsStringsTableCopyDictionaryFromFile(text(tablePath), &why));
  if (!strings) {
    HVU_LOG(fLogger, 80, "Failed to load the strings file as a dictionary");
    HVU_LOG(fLogger, 40, "LocalizationHandler::loadTable: %s: %s", text(tablePath).c_str(), why.c_str());
    return nullptr;
  }
  HVU_LOG(fLogger, 20, "%s Strings Table: %s", table.c_str(), TsDescription(strings).c_str());
  return strings;
}

TsStringSharedRef LocalizationHandler::lookup_sync(const std::string& bundlePath, const std::string& table,
                                                   TsStringRef key, bool returnKeyWhenMissing) {
  assertSynchronized();
  TsStringSharedRef found;
  LocalizationTableId id{bundlePath, table};
  if (bundlePath.empty() || table.empty()) {
    HVU_LOG(fLogger, 80, "Localization ID is invalid, cannot localize the string");
  } else {
    auto entry = fTables.find(id);
    if (entry == fTables.end()) {
      HVU_LOG(fLogger, 20, "No localization table loaded for ID: %s, will try and load it", id.description().c_str());
      TsDictionarySharedRef loaded = loadTable_sync(bundlePath, table);
      if (loaded) {
        // Only a loaded table is added here, so an id whose first load failed is tried again at
        // the next look-up.
        entry = fTables.emplace(id, std::move(loaded)).first;
      } else {
        HVU_LOG(fLogger, 80, "Failed to load the localization strings table");
      }
    }
    if (entry != fTables.end() && entry->second && key) {
      found.reset(hvu::ts::as<TsStringRef>(TsDictionaryGetValue(entry->second, key)));
    }
  }
  // Reached for an invalid id, a failed load and a missing key alike. With key "OK" and no entry,
  // the caller gets "OK" if returnKeyWhenMissing is true and null otherwise.
  if (!found && returnKeyWhenMissing && key) {
    HVU_LOG(fLogger, 20, "Did not find the localization mapping, returning the given string itself: %s",
            text(key).c_str());
    found.reset(key);
  }
  if (found) {
    HVU_LOG(fLogger, 20, "Localized string for %s, and the result is: %s", text(key).c_str(), text(found).c_str());
  } else {
    HVU_LOG(fLogger, 20, "Localized string for %s, and the result is NULL", text(key).c_str());
  }
  return found;
}

TsStringSharedRef LocalizationHandler::localize(TsStringRef bundlePath, TsStringRef table, TsStringRef key,
                                                bool returnKeyWhenMissing) {
  // A null argument gives null even when returnKeyWhenMissing is set, while an empty path or table
  // passes on to lookup_sync() and can still return the key.
  if (!bundlePath || !table || !key) {
    HVU_LOG(fLogger, 80, "information provided is invalid");
    return nullptr;
  }
  return executeSync([&] { return lookup_sync(text(bundlePath), text(table), key, returnKeyWhenMissing); });
}

TsStringSharedRef LocalizationHandler::localizeWithDefaultBundle(TsStringRef table, TsStringRef key,
                                                                 bool returnKeyWhenMissing) {
  auto path = makeString(CarrierBundleInterface::getDefaultBundlePath());
  return localize(path, table, key, returnKeyWhenMissing);
}

TsStringSharedRef LocalizationHandler::localizeWithBundleIdentifier(TsStringRef bundleId, TsStringRef table,
                                                                    TsStringRef key, bool returnKeyWhenMissing) {
  // An unknown bundle gives null at once; returnKeyWhenMissing is not consulted.
  TsBundleRef bundle = bundleId ? TsBundleGetBundleWithIdentifier(bundleId) : nullptr;
  if (!bundle) {
    HVU_LOG(fLogger, 80, "Cannot locate the bundle");
    return nullptr;
  }
  auto url = TsURLSharedRef::adopt(TsBundleCopyBundleURL(bundle));
  auto path = TsStringSharedRef::adopt(url ? TsURLCopyFileSystemPath(url) : nullptr);
  return localize(path, table, key, returnKeyWhenMissing);
}

TsStringSharedRef LocalizationHandler::copyLocalizedString(TsStringRef table, TsStringRef key,
                                                           TsStringRef defaultText) {
  if (!key) {
    HVU_LOG(fLogger, 80, "key information provided is empty");
    return nullptr;
  }
  const std::string carrier = CarrierBundleInterface::getDefaultBundlePath();
  const std::string framework = frameworkBundlePath();
  const std::string tableName = text(table);
  // Tries the carrier table, then the same table in the framework, then the framework's
  // kLocalizationTableCBMessage. Each look-up passes false, because a returned key would look like
  // a hit and end the search. A null table skips straight to the third. All three run in one
  // block, so no reload comes between them.
  TsStringSharedRef found = executeSync([&] {
    TsStringSharedRef s;
    if (table && !carrier.empty()) s = lookup_sync(carrier, tableName, key, false);
    if (!s && table) s = lookup_sync(framework, tableName, key, false);
    if (!s) s = lookup_sync(framework, kLocalizationTableCBMessage, key, false);
    return s;
  });
  if (!found && defaultText) found.reset(defaultText);
  return found;
}

TsDictionarySharedRef LocalizationHandler::localizeDictionary_sync(const std::string& bundlePath,
                                                                   const std::string& table,
                                                                   TsDictionaryRef dictionary,
                                                                   bool returnKeyWhenMissing) {
  assertSynchronized();
  if (bundlePath.empty() || table.empty() || !dictionary) {
    HVU_LOG(fLogger, 80, "information provided provided is invalid");
    return nullptr;
  }
  // Changes go into a copy, so the dictionary being walked is not modified. Entries that are
  // neither strings nor dictionaries, such as numbers and arrays, stay as they are, and keys are
  // not translated.
  auto copy = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(dictionary));
  TsDictionaryApply(dictionary, [&](TsStringRef key, TsTypeRef value) {
    if (TsDictionaryRef nested = hvu::ts::as<TsDictionaryRef>(value)) {
      TsDictionarySharedRef localized = localizeDictionary_sync(bundlePath, table, nested, returnKeyWhenMissing);
      if (localized) TsDictionarySetValue(copy, key, localized);
    } else if (TsStringRef s = hvu::ts::as<TsStringRef>(value)) {
      // The string value itself is the look-up key. On a miss the copy already holds the original
      // text, so the result is the same whichever way returnKeyWhenMissing is set.
      TsStringSharedRef localized = lookup_sync(bundlePath, table, s, returnKeyWhenMissing);
      if (localized) TsDictionarySetValue(copy, key, localized);
    }
  });
  return TsDictionarySharedRef(copy.get());
}

TsDictionarySharedRef LocalizationHandler::localizeDictionaryWithDefaultBundle(TsStringRef table,
                                                                               TsDictionaryRef dictionary,
                                                                               bool returnKeyWhenMissing) {
  const std::string path = CarrierBundleInterface::getDefaultBundlePath();
  return executeSync([&] { return localizeDictionary_sync(path, text(table), dictionary, returnKeyWhenMissing); });
}

std::string LocalizationHandler::getDeviceLanguage() {
  // Copied inside the block, so no change of language can overlap the read.
  return executeSync([this] { return fDeviceLanguage; });
}
