#pragma once
// The network configuration store's preferences sessions: a client reads one preferences file
// and hears when it changes.
//
//   QcxPreferencesRef prefs = QcxPreferencesCreate("com.example:client", "com.vorlane.radios.plist");
//   QcxPreferencesSetCallback(prefs, &changed, context);      // changed(prefs, flags, context)
//   QcxPreferencesScheduleWithRunLoop(prefs, ts::RunLoop::current());
//   QcxPreferencesSynchronize(prefs);                          // re-reads the file
//   auto v = TsTypeSharedRef::adopt(QcxPreferencesCopyValue(prefs, TSSTR("AirplaneMode")));
//   QcxPreferencesUnscheduleFromRunLoop(prefs, loop);
//   QcxPreferencesRelease(prefs);
//
// A preferences file "<name>.plist" is the any-user preferences domain "<name>" of TsPreferences
// (`<root>/Library/Preferences/<name>.plist`). A session without a file is the store's own
// file, kQcxStorePreferencesPath, with its network sets and services (QcxNetworkConfiguration.h).
//
// Change notification: TsPreferences has none, so a scheduled session watches the file's folder
// (inotify; the folder is made when missing) for the file being written, renamed in or out, or
// removed, and calls the callback on the run loop's thread with kQcxPreferencesNotifyCommit |
// kQcxPreferencesNotifyApply. A session is used from one thread at a time; its callback runs
// only on the run loop it is scheduled on, and never after unschedule.

#include <cstdint>
#include <string>

#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsString.h"

struct QcxPreferences;
inline constexpr const char* kQcxStorePreferencesPath = "/var/db/confluxa/preferences.plist";
using QcxPreferencesRef = QcxPreferences*;

inline constexpr uint32_t kQcxPreferencesNotifyCommit = 0x1;
inline constexpr uint32_t kQcxPreferencesNotifyApply = 0x2;

using QcxPreferencesCallback = void (*)(QcxPreferencesRef prefs, uint32_t notificationType, void* info);

// Null for an empty client name or a file name that is not "<domain>.plist" of an acceptable
// domain; a null file name is the store's own file.
QcxPreferencesRef QcxPreferencesCreate(const char* clientName, const char* prefsID);
// Replaces the callback (null removes it); true.
bool QcxPreferencesSetCallback(QcxPreferencesRef prefs, QcxPreferencesCallback callback, void* info);
// Starts watching on `loop`; false when the folder cannot be watched or the session is already
// scheduled on another loop.
bool QcxPreferencesScheduleWithRunLoop(QcxPreferencesRef prefs, ts::RunLoop* loop);
// Stops watching; false when the session is not scheduled on `loop`.
bool QcxPreferencesUnscheduleFromRunLoop(QcxPreferencesRef prefs, ts::RunLoop* loop);
// Re-reads the file (TsPreferencesSynchronize); false when it could not be read.
bool QcxPreferencesSynchronize(QcxPreferencesRef prefs);
// The value of `key` as last read, owned by the caller; null when absent.
TsPropertyListRef QcxPreferencesCopyValue(QcxPreferencesRef prefs, TsStringRef key);
// Unschedules (when still scheduled) and frees the session. Null is allowed.
void QcxPreferencesRelease(QcxPreferencesRef prefs);

// The client name and the device path of the session's file (tests and logs).
std::string QcxPreferencesGetClientName(QcxPreferencesRef prefs);
std::string QcxPreferencesGetFilePath(QcxPreferencesRef prefs);
