#pragma once
// Free functions the whole daemon calls: the two system users' home folders and ids, folders
// along a path, the preferences domain, string conveniences, the build type, diagnostic notices
// and thin file wrappers. The underscore functions have C linkage (shared with other processes
// under these names). Paths are device paths; the platform root is applied at the system call.
// Values computed once (user records, build type) are never freed.
//
//   if (_IsInternalOrCarrierBuild()) { ... diagnostics ... }
//   std::string logs = std::string(_GetWirelessUserDirectory()) + "/Library/Logs/";
//   int err = _CreateDirectoriesToPath("/var/wireless/Library/Logs/x/", uid, gid, 0755);

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

struct TsURL;
struct TsBundle;

inline constexpr const char* kMobileUserName = "mobile";
inline constexpr const char* kWirelessUserName = "_wireless";
inline constexpr const char* kWendmirePreferencesDomain = "com.vorlane.wendmire";

extern "C" {

// User folders and ids (any thread; each user resolved once).
const char* _GetMobileUserDirectory();      // null when the platform names no home folder
TsStringRef _TsStringGetMobileUser();       // "mobile", not retained for the caller
const char* _GetWirelessUserDirectory();    // "/var/wireless" normally
uint32_t _GetWirelessUserUID();             // 0 when the user does not exist
uint32_t _GetWirelessUserGID();

// Creates every folder whose path, up to a "/", is missing: "/var/x/y" makes "/var/x" only,
// "/var/x/y/" also "/var/x/y". New folders get (uid, gid) and `mode`. At most the first 1,023
// characters are handled. 0, or the errno of the first mkdir that failed (earlier folders stay).
int _CreateDirectoriesToPath(const char* path, uint32_t uid, uint32_t gid, uint32_t mode);

// Synchronises "com.vorlane.wendmire" (current user, any host) and makes its file 0644.
bool _SynchronizeWendmirePreferences();

// Bundles (folders with an information property list). Each Copy hands the caller a retain.
// The version readers try 5 times, 100 microseconds apart, before giving up with null.
TsStringRef _CopyBundleVersionWithTsURL(const TsURL* bundleURL);  // the version when a string
const TsBundle* _CopyTsBundle(const char* path);                  // uncached; null when none
TsStringRef _CopyBundleID(const char* path);                      // null unless a string
TsTypeRef _CopyBundleVersion(const char* path);                   // of any type

// -1, 0 or 1; runs of digits compare by value ("9.2" < "10.1").
int32_t _CompareBundleVersionStrings(TsStringRef a, TsStringRef b);
bool _TsStringHasPrefixCaseInsensitive(TsStringRef string, TsStringRef prefix);
// The text of `string` in `encoding`: in `buffer` when it fits whole in `*length` bytes (with
// its terminator), else in a new block of `allocator` that the caller frees when the result is
// not its buffer. `*length` (when given) receives the byte count without the terminator. A
// character the encoding cannot hold ends the text. When allocation fails: length 0, the
// buffer (if any) emptied and returned.
char* _TsStringGetOrCreateCString(TsAllocatorRef allocator, TsStringRef string, char* buffer,
                                  size_t* length, TsStringEncoding encoding);

// Build type, from the device facts "InternalBuild", "CarrierInstallCapability" and
// "ReleaseType" ("Desense": internal, "Vendor": vendor), evaluated once per process (a test
// may make it forget, below).
bool _IsInternalBuild();
bool _IsCarrierBuild();
bool _IsInternalOrCarrierBuild();
bool _IsVendorBuild();

}  // extern "C"

namespace build_type::testing {
// Forgets the build type, so the next question evaluates the device facts again.
void reset();
}  // namespace build_type::testing

// Whether diagnostic notices may be shown: only on internal or carrier builds, and there unless
// the preference "DisplayNoticePopups" is the boolean false.
bool canDisplayNotice();
// Shows a notice (15 s time-out, stop level, button "OK"); the platform's status, 0 when shown.
int displayNotice(const std::string& header, const std::string& message);
// Shows a notice without time-out at note level with the given button title.
int displayNotice(TsStringRef header, TsStringRef message, TsStringRef button);

// File wrappers (synchronous; device paths).
bool fileExists(const std::string& path);
// 0, or the errno of the failure.
int createDirectory(const char* path, uint32_t permissions, bool createIntermediates);
int removeFileAtPath(const std::string& path);
// The last component of the path's first 1,023 characters (POSIX basename).
std::string baseName(const std::string& path);
// The dictionary stored at the path, retained for the caller; null when absent or another type.
TsDictionaryRef copyDictionaryWithContentsOfFile(const std::string& path);
// Opens the file for writing (truncating it) and closes it; true when it could be opened.
bool createEmptyFile(const char* path);

// A read-only view of characters; never from a null pointer (that stops the process).
class StringRef {
 public:
  StringRef(const char* text);  // NOLINT: built from C strings on purpose
  StringRef(const char* text, uint32_t length) : fData(text), fLength(length) {}
  const char* data() const { return fData; }
  uint32_t size() const { return fLength; }
  std::string str() const { return std::string(fData, fLength); }

 private:
  const char* fData;
  uint32_t fLength;
};

// A scope around object-framework calls; nothing to drain on this platform.
class AutoreleasePool {
 public:
  AutoreleasePool() = default;
  ~AutoreleasePool() = default;
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;
};
