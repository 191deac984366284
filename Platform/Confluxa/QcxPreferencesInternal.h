#pragma once
// The preferences session's fields, shared by the session and the store-file operations.

#include <sys/stat.h>

#include <string>

#include "Platform/Confluxa/QcxPreferences.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

struct QcxPreferences {
  std::string clientName;
  TsStringRef domain = nullptr;  // interned: lives as long as the process; null for the store's file
  std::string devicePath;        // the file
  std::string fileName;          // its last component, which the watch filters on
  QcxPreferencesCallback callback = nullptr;
  void* info = nullptr;
  ts::RunLoop* loop = nullptr;
  int watchFd = -1;

  // The store's own file only: the document as read (and changed since), what was read, the lock.
  bool storeFile = false;
  hvu::ts::TsSharedRef<TsMutableDictionaryRef> document;
  bool haveRead = false;
  struct stat readStatus {};
  bool fileExisted = false;
  int lockFd = -1;
};

namespace confluxa::detail {
// The store's own file session's re-read; false when the file exists but cannot be read.
bool synchronizeStoreFile(QcxPreferencesRef prefs);
void releaseStoreFile(QcxPreferencesRef prefs);
TsPropertyListRef copyStoreFileValue(QcxPreferencesRef prefs, TsStringRef key);
}  // namespace confluxa::detail
