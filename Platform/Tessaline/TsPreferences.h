#pragma once
// Per-domain preferences, one property-list file per (domain, user, host):
//   any host:     "<home>/Library/Preferences/<domain>.plist"
//   current host: "<home>/Library/Preferences/ByHost/<domain>.<host name>.plist"
//   any user:     "/Library/Preferences/<domain>.plist"
// where <home> is the user's home folder by the rule of TsUser.h, under the platform root.
//
//   using namespace hvu::ts;
//   auto v = TsTypeSharedRef::adopt(TsPreferencesCopyValue(TSSTR("Modem"), TSSTR("com.vorlane.wendmire"),
//                                                          kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
//   TsPreferencesSetValue(TSSTR("Modem"), path, domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
//   TsPreferencesSetValue(TSSTR("IMSI"), nullptr, domain, ...);   // null removes the key
//   TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);  // to disk
//
// Values are cached in the process and served from memory; a domain's file is read on first use
// and again at every synchronize. Set and remove change the cache at once and reach the file at
// the next synchronize, which re-reads the file under a lock shared with other processes and
// applies only the keys this process changed, so two processes writing one domain lose nothing.
// A synchronize that fails drops this process's unwritten changes of the domain (the cache shows
// the file as last seen), so a change reported as not written is never stored later.
// The file is replaced atomically and synced before synchronize answers true. Every function
// may be called from any thread.
//
// A domain file holds at most kTsPreferencesMaxDomainBytes, the most the reader takes: a
// synchronize whose changes would make it larger refuses them (false, logged), drops them from the
// cache and leaves the file as it was. A file too large or not a property-list dictionary when
// it is read is kept beside it as "<file>.unreadable-<UTC time>" (logged once) and the domain
// starts empty; nothing is deleted. The first use of a domain in a process removes the temporary
// files that writers killed before their rename left beside it.
//
// A null user means the current user, a null host any host (kTsPreferencesCurrentUser and
// kTsPreferencesAnyHost). A domain or user name that would leave the preferences folder ("..",
// "/") is refused with a log line. Values must be property-list values; they are stored as
// immutable deep copies.

#include <cstddef>
#include <string>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

inline constexpr size_t kTsPreferencesMaxDomainBytes = 16u << 20;

extern const TsStringRef kTsPreferencesCurrentUser;
extern const TsStringRef kTsPreferencesAnyUser;
extern const TsStringRef kTsPreferencesCurrentHost;
extern const TsStringRef kTsPreferencesAnyHost;
extern const TsStringRef kTsPreferencesAnyApplication;  // the domain ".GlobalPreferences"

TsPropertyListRef TsPreferencesCopyValue(TsStringRef key, TsStringRef applicationID, TsStringRef userName,
                                         TsStringRef hostName);
// The values of `keys` (every key when null) that are present.
TsDictionaryRef TsPreferencesCopyMultiple(TsArrayRef keys, TsStringRef applicationID, TsStringRef userName,
                                          TsStringRef hostName);
TsArrayRef TsPreferencesCopyKeyList(TsStringRef applicationID, TsStringRef userName, TsStringRef hostName);
void TsPreferencesSetValue(TsStringRef key, TsPropertyListRef value, TsStringRef applicationID, TsStringRef userName,
                           TsStringRef hostName);
void TsPreferencesSetMultiple(TsDictionaryRef keysToSet, TsArrayRef keysToRemove, TsStringRef applicationID,
                              TsStringRef userName, TsStringRef hostName);
// True when the file was read (a missing file counts) and, if this process had changes, written
// and synced; false when it could not be, or the changes were refused for the size limit.
bool TsPreferencesSynchronize(TsStringRef applicationID, TsStringRef userName, TsStringRef hostName);

// Removes the domain's file ("rm" of a file or link; a folder only when it is empty) under the
// same locks as a synchronize, then drops the process's cached values and unwritten changes of
// the domain; the keys of `keysToKeep` (null: none) that the domain held are written back to a
// new file (a failure there is logged). 0 when the file is gone or was missing, else the
// removal's error number, and the domain stays as it was. EINVAL for a refused domain.
int TsPreferencesRemoveDomainFile(TsStringRef applicationID, TsStringRef userName, TsStringRef hostName,
                                  TsArrayRef keysToKeep);

// The current user on any host.
TsPropertyListRef TsPreferencesCopyAppValue(TsStringRef key, TsStringRef applicationID);
void TsPreferencesSetAppValue(TsStringRef key, TsPropertyListRef value, TsStringRef applicationID);
bool TsPreferencesAppSynchronize(TsStringRef applicationID);

// Registers a domain that holds secrets: from now on each synchronize that writes its files (any
// user, any host) gives them mode 0600, also when an older file had another mode. Other domains'
// files are made 0644 and keep the mode they have.
void TsPreferencesRegisterPrivateDomain(const std::string& applicationID);

// The device path of a domain's file; empty when the domain, user or host is refused.
std::string TsPreferencesFilePath(TsStringRef applicationID, TsStringRef userName, TsStringRef hostName);

namespace ts::testing {
// Forgets every cached domain, as a new process would start (tests that change the platform root).
void resetPreferencesCache();
}  // namespace ts::testing
