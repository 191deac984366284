#pragma once
// User-visible texts in the device's language, from the ".strings" tables of bundles: first the
// default carrier bundle's, then the telephony framework bundle's ("com.vorlane.halvessa"). The
// handler also follows the device language: read from the mobile user's preferred languages at
// start and again on each language change, and published with the events "languageAvailable"
// and "languageChanged".
//
//   auto l10n = LocalizationHandler::instance();
//   auto title = l10n->copyLocalizedString(TSSTR(kLocalizationTableAlertDialog), TSSTR("OK"), TSSTR("OK"));
//   auto text = l10n->localizeWithDefaultBundle(TSSTR("CBMessage"), key, true);  // the key when missing
//
// Every public operation runs on the queue "LocalizationHandler" and waits for its result, so
// none may be called from that queue. Results are owned references, or null. Tables stay loaded
// once read and are read again when the language or the default carrier bundle changes. A table
// file is a property list or the ".strings" text form (Platform/Tessaline/TsStringsFile.h).
// Logs on "local" (level 20 lines included by default).

#include <map>
#include <memory>
#include <string>

#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/CarrierBundles/BundleChangeType.h"

inline constexpr const char* kLocalizationFrameworkBundleId = "com.vorlane.halvessa";
// The tables other parts of the daemon ask for.
inline constexpr const char* kLocalizationTableAlertDialog = "AlertDialog";
inline constexpr const char* kLocalizationTableOtasp = "Otasp";
inline constexpr const char* kLocalizationTableCarriers = "Carriers";
inline constexpr const char* kLocalizationTableCarrier = "carrier";
inline constexpr const char* kLocalizationTableCellBroadcast = "CellBroadcast";
inline constexpr const char* kLocalizationTableCBMessage = "CBMessage";  // also the last resort
// The platform notification of a language change.
inline constexpr const char* kLanguageChangedNotification = "com.vorlane.language.changed";

// One table of one bundle, ordered by path and then name.
struct LocalizationTableId {
  std::string fBundlePath;
  std::string fTableName;

  bool operator<(const LocalizationTableId& other) const {
    return fBundlePath != other.fBundlePath ? fBundlePath < other.fBundlePath : fTableName < other.fTableName;
  }
  // "<path>-<table>".
  std::string description() const { return fBundlePath + "-" + fTableName; }
};

// The primary language subtag of the list's first entry ("en-GB" -> "en", "zh-Hans" -> "zh");
// empty, with a line on "local", when there is none.
std::string extractDeviceLanguage(TsArrayRef languages);
// The mobile user's "VorlaneLanguages" of the any-application domain, through the mobile
// helper; null (logged) when it cannot be read, null without a line when it is not an array.
hvu::ts::TsArraySharedRef copyPreferredLanguages();

// The platform center's callback for kLanguageChangedNotification: posts the re-read of the
// languages to the handler (creating it when needed).
void languageChangedCallback(TsNotificationCenterRef center, void* observer, TsStringRef name, const void* object,
                             TsDictionaryRef userInfo);

class LocalizationHandler
    : public hvu::SharedLoggable<LocalizationHandler>,
      public hvu::Singleton<LocalizationHandler, LocalizationHandler, hvu::PthreadMutexGuardPolicy<LocalizationHandler>> {
 public:
  // The singleton's creator; also a fresh handler for tests. Its initialisation is posted: calls
  // made before it ran wait behind it.
  static std::shared_ptr<LocalizationHandler> create();
  ~LocalizationHandler() override;

  static const char* getName() { return "Localization Handler"; }

  // The key's text in that table of that bundle folder (a device path); with
  // `returnKeyWhenMissing` the key itself when there is none, else null.
  hvu::ts::TsStringSharedRef localize(TsStringRef bundlePath, TsStringRef table, TsStringRef key,
                                      bool returnKeyWhenMissing);
  hvu::ts::TsStringSharedRef localizeWithDefaultBundle(TsStringRef table, TsStringRef key, bool returnKeyWhenMissing);
  // Null ("Cannot locate the bundle") when no bundle has the identifier.
  hvu::ts::TsStringSharedRef localizeWithBundleIdentifier(TsStringRef bundleId, TsStringRef table, TsStringRef key,
                                                          bool returnKeyWhenMissing);
  // The carrier bundle's table, the framework's table, the framework's "CBMessage", then
  // `defaultText` (may be null). `table` may be null: only the last two steps then.
  hvu::ts::TsStringSharedRef copyLocalizedString(TsStringRef table, TsStringRef key, TsStringRef defaultText);
  // A copy of the dictionary with its string values (nested dictionaries too) looked up in the
  // default carrier bundle's table; other values stay.
  hvu::ts::TsDictionarySharedRef localizeDictionaryWithDefaultBundle(TsStringRef table, TsDictionaryRef dictionary,
                                                                     bool returnKeyWhenMissing);

  // The device language now ("en"), empty when none is known.
  std::string getDeviceLanguage();

 private:
  friend void languageChangedCallback(TsNotificationCenterRef, void*, TsStringRef, const void*, TsDictionaryRef);

  LocalizationHandler();
  void initialize_sync();
  void setPreferredLanguages_sync(hvu::ts::TsArraySharedRef languages);
  void handleLanguageChanged_sync();
  void handleDefaultBundleChanged_sync(BundleChangeType type);
  void reloadAllTables_sync();
  hvu::ts::TsDictionarySharedRef loadTable_sync(const std::string& bundlePath, const std::string& table);
  hvu::ts::TsStringSharedRef lookup_sync(const std::string& bundlePath, const std::string& table, TsStringRef key,
                                         bool returnKeyWhenMissing);
  hvu::ts::TsDictionarySharedRef localizeDictionary_sync(const std::string& bundlePath, const std::string& table,
                                                         TsDictionaryRef dictionary, bool returnKeyWhenMissing);

  std::map<LocalizationTableId, hvu::ts::TsDictionarySharedRef> fTables;  // null after a failed reload
  hvu::ts::TsArraySharedRef fPreferredLanguages;
  std::string fDeviceLanguage;
};

