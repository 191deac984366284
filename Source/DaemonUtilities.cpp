#include "Source/DaemonUtilities.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsBundle.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/Tessaline/TsUser.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Platform/libhvutil/Logger.h"

using hvu::ts::TsSharedRef;

namespace {

// ---------------------------------------------------------------------------------------------
// User accounts.

struct UserAccount {
  char* home = nullptr;  // owned for the life of the process
  TsStringRef name = nullptr;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

void resolveUserAccount(UserAccount& account, const char* name) {
  account.name = static_cast<TsStringRef>(TsRetain(TsStringGetConstant(name)));
  TsSharedRef<const TsURL*> url = TsSharedRef<const TsURL*>::adopt(TsCopyHomeDirectoryURLForUser(account.name));
  if (url) {
    auto path = TsSharedRef<TsStringRef>::adopt(TsURLCopyFileSystemPath(url));
    if (path) {
      account.home = _TsStringGetOrCreateCString(kTsAllocatorDefault, path, nullptr, nullptr,
                                                 kTsStringEncodingUTF8);
    }
  }
  char stack[32];
  size_t length = sizeof stack;
  char* converted = _TsStringGetOrCreateCString(kTsAllocatorDefault, account.name, stack, &length,
                                                kTsStringEncodingUTF8);
  passwd entry{};
  passwd* found = nullptr;
  char scratch[4096];
  if (getpwnam_r(converted, &entry, scratch, sizeof scratch, &found) == 0 && found) {
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
  }
  if (converted != stack) TsAllocatorDeallocate(kTsAllocatorDefault, converted);
}

UserAccount& mobileAccount() {
  static UserAccount account;
  static std::once_flag once;
  std::call_once(once, [] { resolveUserAccount(account, kMobileUserName); });
  return account;
}

UserAccount& wirelessAccount() {
  static UserAccount account;
  static std::once_flag once;
  std::call_once(once, [] { resolveUserAccount(account, kWirelessUserName); });
  return account;
}

// ---------------------------------------------------------------------------------------------
// Build type.

struct BuildType {
  bool internal = false;
  bool carrier = false;
  bool vendor = false;
};

BuildType evaluateBuildType() {
  BuildType t;
  const TsTypeRef names[] = {TSSTR("InternalBuild"), TSSTR("CarrierInstallCapability"), TSSTR("ReleaseType")};
  auto questions = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(names, 3));
  if (!questions) return t;
  auto answers = TsSharedRef<TsDictionaryRef>::adopt(QdCopyMultipleAnswers(questions));
  if (!answers) return t;
  TsTypeRef carrier = TsDictionaryGetValueForKey(answers, "CarrierInstallCapability");
  if (TsGetTypeID(carrier) == kTsTypeIDBoolean) t.carrier = TsBooleanGetValue(static_cast<TsBooleanRef>(carrier));
  TsTypeRef internal = TsDictionaryGetValueForKey(answers, "InternalBuild");
  if (TsGetTypeID(internal) == kTsTypeIDBoolean) t.internal = TsBooleanGetValue(static_cast<TsBooleanRef>(internal));
  if (!t.internal) {
    TsTypeRef release = TsDictionaryGetValueForKey(answers, "ReleaseType");
    if (TsGetTypeID(release) == kTsTypeIDString) {
      std::string_view r = TsStringGetView(static_cast<TsStringRef>(release));
      if (r == "Desense") {
        t.internal = true;
      } else if (r == "Vendor") {
        t.vendor = true;
      }
    }
  }
  return t;
}

std::mutex gBuildTypeLock;
std::optional<BuildType> gBuildType;  // none: not read yet (or forgotten by a test)

BuildType buildType() {
  std::lock_guard<std::mutex> lock(gBuildTypeLock);
  if (!gBuildType) gBuildType = evaluateBuildType();
  return *gBuildType;
}

// The bytes of `s` in `encoding`, up to the first character that has no form in it (ASCII and
// Latin-1 are one byte a character).
std::string encodedPrefix(TsStringRef s, TsStringEncoding encoding) {
  if (encoding == kTsStringEncodingUTF8) return std::string(TsStringGetView(s));
  const uint32_t limit = encoding == kTsStringEncodingASCII ? 0x7f : 0xff;
  std::string out;
  for (TsIndex i = 0, n = TsStringGetLength(s); i < n; ++i) {
    uint32_t cp = TsStringGetCharacterAtIndex(s, i);
    if (cp > limit) break;
    out.push_back(static_cast<char>(cp));
  }
  return out;
}

constexpr int kBundleAttempts = 5;
constexpr useconds_t kBundleRetryMicros = 100;

}  // namespace

extern "C" {

const char* _GetMobileUserDirectory() { return mobileAccount().home; }

TsStringRef _TsStringGetMobileUser() { return mobileAccount().name; }

const char* _GetWirelessUserDirectory() { return wirelessAccount().home; }

uint32_t _GetWirelessUserUID() { return wirelessAccount().uid; }

uint32_t _GetWirelessUserGID() { return wirelessAccount().gid; }

int _CreateDirectoriesToPath(const char* path, uint32_t uid, uint32_t gid, uint32_t mode) {
  if (path == nullptr) return EINVAL;
  char prefix[1024] = {};
  for (size_t i = 0; i < 1023 && path[i] != '\0'; ++i) {
    prefix[i] = path[i];
    if (path[i] != '/') continue;
    const std::string host = plat::path(prefix);
    struct stat st{};
    if (::stat(host.c_str(), &st) == 0) continue;
    if (::mkdir(host.c_str(), 0777) != 0) return errno;
    if (::chown(host.c_str(), uid, gid) != 0) { /* ignored, as the mode change below */ }
    ::chmod(host.c_str(), mode);
  }
  return 0;
}

bool _SynchronizeWendmirePreferences() {
  auto domain = TSSTR("com.vorlane.wendmire");
  bool synced = TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  if (const char* home = _GetWirelessUserDirectory()) {
    char file[1024];
    std::snprintf(file, sizeof file, "%s/Library/Preferences/%s.plist", home, kWendmirePreferencesDomain);
    ::chmod(plat::path(file).c_str(), 0644);
  }
  return synced;
}

TsStringRef _CopyBundleVersionWithTsURL(const TsURL* bundleURL) {
  if (bundleURL == nullptr) return nullptr;
  for (int attempt = 0; attempt < kBundleAttempts; ++attempt) {
    auto bundle = TsSharedRef<TsBundleRef>::adopt(TsBundleCreate(bundleURL));
    if (!bundle) return nullptr;
    TsTypeRef version = TsBundleGetValueForInfoDictionaryKey(bundle, TSSTR(kTsBundleVersionKey));
    if (TsGetTypeID(version) == kTsTypeIDString) return static_cast<TsStringRef>(TsRetain(version));
    bundle.reset();
    ::usleep(kBundleRetryMicros);
  }
  return nullptr;
}

const TsBundle* _CopyTsBundle(const char* path) {
  if (path == nullptr) return nullptr;
  auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(path, kTsStringEncodingUTF8));
  if (!text) return nullptr;
  auto url = TsSharedRef<const TsURL*>::adopt(TsURLCreateWithFileSystemPath(TsStringGetView(text), true));
  if (!url) return nullptr;
  return TsBundleCreate(url);
}

TsStringRef _CopyBundleID(const char* path) {
  auto bundle = TsSharedRef<TsBundleRef>::adopt(_CopyTsBundle(path));
  if (!bundle) return nullptr;
  TsTypeRef id = TsBundleGetValueForInfoDictionaryKey(bundle, TSSTR(kTsBundleIdentifierKey));
  return TsGetTypeID(id) == kTsTypeIDString ? static_cast<TsStringRef>(TsRetain(id)) : nullptr;
}

TsTypeRef _CopyBundleVersion(const char* path) {
  for (int attempt = 0; attempt < kBundleAttempts; ++attempt) {
    auto bundle = TsSharedRef<TsBundleRef>::adopt(_CopyTsBundle(path));
    if (!bundle) return nullptr;
    if (TsTypeRef version = TsBundleGetValueForInfoDictionaryKey(bundle, TSSTR(kTsBundleVersionKey))) {
      return TsRetain(version);
    }
    bundle.reset();
    ::usleep(kBundleRetryMicros);
  }
  return nullptr;
}

int32_t _CompareBundleVersionStrings(TsStringRef a, TsStringRef b) {
  return TsStringCompare(a, b, kTsCompareNumerically);
}

bool _TsStringHasPrefixCaseInsensitive(TsStringRef string, TsStringRef prefix) {
  return TsStringHasPrefix(string, prefix, kTsCompareCaseInsensitive | kTsCompareAnchored);
}

char* _TsStringGetOrCreateCString(TsAllocatorRef allocator, TsStringRef string, char* buffer,
                                  size_t* length, TsStringEncoding encoding) {
  if (buffer && length && *length > 0 && string &&
      TsStringGetCString(string, buffer, *length, encoding)) {
    *length = std::strlen(buffer);
    return buffer;
  }
  std::string bytes = string ? encodedPrefix(string, encoding) : std::string();
  char* block = static_cast<char*>(TsAllocatorAllocate(allocator, bytes.size() + 1));
  if (block == nullptr) {
    if (length) *length = 0;
    if (buffer) buffer[0] = '\0';
    return buffer;
  }
  std::memcpy(block, bytes.data(), bytes.size());
  block[bytes.size()] = '\0';
  if (length) *length = bytes.size();
  return block;
}

bool _IsInternalBuild() { return buildType().internal; }

bool _IsCarrierBuild() { return buildType().carrier; }

bool _IsInternalOrCarrierBuild() {
  const BuildType type = buildType();
  return type.internal || type.carrier;
}

bool _IsVendorBuild() { return buildType().vendor; }

}  // extern "C"

namespace build_type::testing {
void reset() {
  std::lock_guard<std::mutex> lock(gBuildTypeLock);
  gBuildType.reset();
}
}  // namespace build_type::testing

bool canDisplayNotice() {
  if (!_IsInternalOrCarrierBuild()) return false;
  auto value = TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyValue(
      TSSTR("DisplayNoticePopups"), TSSTR("com.vorlane.wendmire"), kTsPreferencesCurrentUser,
      kTsPreferencesAnyHost));
  if (TsGetTypeID(value) != kTsTypeIDBoolean) return true;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(value.get()));
}

int displayNotice(const std::string& header, const std::string& message) {
  auto h = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(header));
  auto m = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(message));
  return TsUserNotificationDisplayNotice(15, kTsUserNotificationStopAlertLevel, nullptr, nullptr, nullptr,
                                         h, m, TSSTR("OK"));
}

int displayNotice(TsStringRef header, TsStringRef message, TsStringRef button) {
  return TsUserNotificationDisplayNotice(0, kTsUserNotificationNoteAlertLevel, nullptr, nullptr, nullptr,
                                         header, message, button);
}

// ---------------------------------------------------------------------------------------------
// File wrappers.

bool fileExists(const std::string& path) {
  struct stat st{};
  return ::stat(plat::path(path).c_str(), &st) == 0;
}

int createDirectory(const char* path, uint32_t permissions, bool createIntermediates) {
  if (path == nullptr) return EINVAL;
  std::string device(path);
  if (createIntermediates) {
    std::string withSlash = device.empty() || device.back() == '/' ? device : device + "/";
    struct stat st{};
    if (::stat(plat::path(device).c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
    // Each missing folder gets the permissions, as one made by hand would.
    int err = _CreateDirectoriesToPath(withSlash.c_str(), ::getuid(), ::getgid(), permissions);
    return err;
  }
  if (::mkdir(plat::path(device).c_str(), permissions) != 0) return errno;
  ::chmod(plat::path(device).c_str(), permissions);
  return 0;
}

int removeFileAtPath(const std::string& path) {
  const std::string host = plat::path(path);
  struct stat st{};
  if (::lstat(host.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return ::rmdir(host.c_str()) == 0 ? 0 : errno;
  return ::unlink(host.c_str()) == 0 ? 0 : errno;
}

std::string baseName(const std::string& path) {
  char buffer[1024] = {};
  std::strncpy(buffer, path.c_str(), 1023);
  return ::basename(buffer);  // the POSIX form (libgen.h): it may change the buffer
}

TsDictionaryRef copyDictionaryWithContentsOfFile(const std::string& path) {
  if (!fileExists(path)) return nullptr;
  auto value = TsSharedRef<TsTypeRef>::adopt(
      TsPropertyListCreateFromFile(path, kTsPropertyListImmutable, nullptr, nullptr));
  if (TsGetTypeID(value) != kTsTypeIDDictionary) return nullptr;
  return static_cast<TsDictionaryRef>(value.release());
}

bool createEmptyFile(const char* path) {
  if (path == nullptr) return false;
  FILE* f = std::fopen(plat::path(path).c_str(), "w");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

StringRef::StringRef(const char* text) : fData(text), fLength(0) {
  if (text == nullptr) {
    std::fprintf(stderr, "StringRef cannot be built from a NULL argument\n");
    std::abort();
  }
  fLength = static_cast<uint32_t>(std::strlen(text));
}
