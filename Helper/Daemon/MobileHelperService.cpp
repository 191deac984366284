#include "Helper/Daemon/MobileHelperService.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "Helper/Daemon/HelperFiles.h"
#include "Helper/Daemon/HelperLog.h"
#include "Helper/Daemon/HelperPaths.h"
#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace wdhelperd {
namespace {

using namespace wdhelper;
using hvu::ts::TsDataSharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr size_t kMaxTokenStoreBytes = 1024 * 1024;
constexpr const char* kTokenStoreFile = "VoicemailTokens.plist";

// A preferences domain is one file name of the preferences folder; of the names that begin with
// a dot only the any-application domain (the user's global preferences).
bool isDomainName(std::string_view domain) {
  if (domain == TsStringGetView(kTsPreferencesAnyApplication)) return true;
  if (domain.empty() || domain.front() == '.' || domain.size() > 200) return false;
  for (char c : domain) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A folder of an operation that is a link (or not a folder) somewhere on the way is refused.
int32_t folderFailureCode(int err) { return err == ELOOP || err == ENOTDIR ? kHelperRefused : kHelperFailed; }

class MobileHelperService final : public HelperService {
 public:
  const char* serviceName() const override { return "com.vorlane.wendmire.mobile-helper"; }
  const char* logName() const override { return "mobile-helper"; }

  // Temporary copies of the token store that a helper killed before its rename left behind.
  void start() override {
    OpenFolder folder;
    std::string why;
    if (!openOperationFolder(tokenFolder(), false, 0, &folder, &why)) return;
    std::vector<std::string> removed;
    plat::files::removeStaleTemporaries(plat::files::At::in(folder.fd(), "."),
                                        {plat::files::temporaryPatternFor(kTokenStoreFile)}, &removed);
    for (const std::string& name : removed) logLine(logName(), "removed the stale temporary file %s", name.c_str());
  }

  void handle(hipc::Message& request, hipc::Message* reply) override {
    switch (request.id()) {
      case kMobileClearVoicemailTokenId:
        return clearVoicemailToken(request, reply);
      case kMobileClearAllVoicemailTokensId:
        return clearAllVoicemailTokens(request, reply);
      case kMobileSetVoicemailTokenId:
        return setVoicemailToken(request, reply);
      case kMobileCopyVoicemailTokenId:
        return copyVoicemailToken(request, reply, false);
      case kMobileCopyDefaultVoicemailTokenId:
        return copyVoicemailToken(request, reply, true);
      case kMobileSetPreferenceId:
        return setPreference(request, reply);
      case kMobileCopyPreferenceId:
      case kMobileCopyPreference2Id:
        return copyPreference(request, reply);
      case kMobileEstablishBundleLinkId:
        return establishBundleLink(request, reply);
      case kMobileRemoveBundleId:
        return removeBundle(request, reply);
      case kMobileSendHeartbeatStateId:
        return heartbeat(request, reply);
      case kMobileInstallFileId:
        return installFile(request, reply);
      case kMobileSendPathRequestId:
        return copyLogs(request, reply);
      case kMobileRequestCivicInfoId:
        return requestCivicInfo(request, reply);
      case kMobileCopyCountryCodeId:
        return copyCountryCode(request, reply);
      case kMobileSetTelephonyLoggingId:
        return setTelephonyLogging(request, reply);
      default:
        logLine(logName(), "request %d: no such operation", request.id());
        answerCode(request, kMigBadId, reply);
    }
  }

 private:
  // ---------------------------------------------------------------------------------------
  // Voicemail tokens: one dictionary, readable by the mobile user only. The empty key holds the
  // default token.

  std::string tokenFolder() const { return mobileHome() + "/Library/Wendmire"; }

  // 0, or the code to answer: a link on the way is refused, anything else failed.
  int32_t openTokenFolder(OpenFolder* folder) {
    std::string why;
    int err = 0;
    if (openOperationFolder(tokenFolder(), true, 0700, folder, &why, &err)) return 0;
    logLine(logName(), "voicemail tokens: no folder: %s", why.c_str());
    return folderFailureCode(err);
  }

  // The stored tokens (empty when there are none yet); false when the store cannot be read.
  bool loadTokens(const OpenFolder& folder, hvu::ts::TsMutableDictionarySharedRef* out) {
    std::vector<uint8_t> bytes;
    int err = readFileAt(folder.fd(), kTokenStoreFile, kMaxTokenStoreBytes, &bytes);
    if (err == ENOENT) {
      *out = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      return true;
    }
    if (err != 0) {
      logLine(logName(), "voicemail tokens: cannot read the store: %s", std::strerror(err));
      return false;
    }
    std::string error;
    auto dict = hvu::ts::adoptCast<TsMutableDictionaryRef>(TsPropertyListCreateWithBytes(
        bytes.data(), bytes.size(), kTsPropertyListMutableContainers, nullptr, &error));
    if (!dict) {
      logLine(logName(), "voicemail tokens: the store is broken (%s); starting a new one", error.c_str());
      dict = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    }
    *out = std::move(dict);
    return true;
  }

  bool storeTokens(const OpenFolder& folder, TsDictionaryRef tokens) {
    std::string error;
    auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(tokens, kTsPropertyListBinaryFormat, &error));
    if (!data) return false;
    int err = writeFileAt(folder.fd(), kTokenStoreFile, TsDataGetBytePtr(data), TsDataGetLength(data), 0600);
    if (err != 0) logLine(logName(), "voicemail tokens: cannot write the store: %s", std::strerror(err));
    return err == 0;
  }

  template <typename Change>
  void changeTokens(const hipc::Message& request, hipc::Message* reply, Change&& change) {
    std::lock_guard<std::mutex> lock(fTokenLock);
    OpenFolder folder;
    hvu::ts::TsMutableDictionarySharedRef tokens;
    if (int32_t code = openTokenFolder(&folder); code != 0) return answerCode(request, code, reply);
    if (!loadTokens(folder, &tokens)) return answerCode(request, kHelperFailed, reply);
    change(tokens.get());
    answerCode(request, storeTokens(folder, tokens) ? 0 : kHelperFailed, reply);
  }

  void clearVoicemailToken(hipc::Message& request, hipc::Message* reply) {
    NameRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.name)) return refuseUnterminated(*this, request, "key", reply);
    auto key = TsStringSharedRef::adopt(TsStringCreateWithCString(in.name));
    if (!key) return refuseText(request, "key", reply);
    changeTokens(request, reply, [&](TsMutableDictionaryRef tokens) { TsDictionaryRemoveValue(tokens, key); });
  }

  void clearAllVoicemailTokens(hipc::Message& request, hipc::Message* reply) {
    EmptyRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    changeTokens(request, reply, [](TsMutableDictionaryRef tokens) { TsDictionaryRemoveAllValues(tokens); });
  }

  void setVoicemailToken(hipc::Message& request, hipc::Message* reply) {
    SetVoicemailTokenRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.key)) return refuseUnterminated(*this, request, "key", reply);
    if (!isTerminated(in.token)) return refuseUnterminated(*this, request, "token", reply);
    auto key = TsStringSharedRef::adopt(TsStringCreateWithCString(in.key));
    auto token = TsStringSharedRef::adopt(TsStringCreateWithCString(in.token));
    if (!key || !token) return refuseText(request, key ? "token" : "key", reply);
    changeTokens(request, reply, [&](TsMutableDictionaryRef tokens) { TsDictionarySetValue(tokens, key, token); });
  }

  void copyVoicemailToken(hipc::Message& request, hipc::Message* reply, bool defaultToken) {
    std::string key;
    if (defaultToken) {
      EmptyRequest in{};
      if (!decode(*this, request, &in, reply)) return;
    } else {
      NameRequest in{};
      if (!decode(*this, request, &in, reply)) return;
      if (!isTerminated(in.name)) return refuseUnterminated(*this, request, "key", reply);
      key = in.name;
    }
    std::lock_guard<std::mutex> lock(fTokenLock);
    OpenFolder folder;
    hvu::ts::TsMutableDictionarySharedRef tokens;
    if (int32_t code = openTokenFolder(&folder); code != 0) return answerCode(request, code, reply);
    if (!loadTokens(folder, &tokens)) return answerCode(request, kHelperFailed, reply);
    std::string token;
    if (!hvu::ts::convert_copy(TsDictionaryGetValueForKey(tokens, key), token)) {
      answerCode(request, kHelperNotFound, reply);
      return;
    }
    TokenReply out{};
    out.ndr = kNdrRecord;
    std::strncpy(out.token, token.c_str(), sizeof out.token - 1);
    answer(request, out, reply);
  }

  void refuseText(const hipc::Message& request, const char* field, hipc::Message* reply) {
    logLine(logName(), "request %d: refused: the %s field is not UTF-8 text", request.id(), field);
    answerCode(request, kHelperInvalidArgument, reply);
  }

  // ---------------------------------------------------------------------------------------
  // Preferences of the mobile user.

  void setPreference(hipc::Message& request, hipc::Message* reply) {
    SetPreferenceRequest in{};
    if (!decode(*this, request, &in, reply, true)) return;
    if (!checkDataBlock(*this, request, in.descriptorCount, in.data, in.dataLength, reply)) return;
    if (!isTerminated(in.domain)) return refuseUnterminated(*this, request, "domain", reply);
    if (!isTerminated(in.key)) return refuseUnterminated(*this, request, "key", reply);
    if (!isDomainName(in.domain)) return refuseDomain(request, in.domain, reply);
    auto domain = TsStringSharedRef::adopt(TsStringCreateWithCString(in.domain));
    auto key = TsStringSharedRef::adopt(TsStringCreateWithCString(in.key));
    if (!key || TsStringGetLength(key) == 0) return refuseText(request, "key", reply);
    const std::vector<uint8_t>& block = request.dataBlocks[0];
    TsTypeSharedRef value;
    if (block.size() != 1) {  // one byte stands for "no value": remove the key
      std::string error;
      value = TsTypeSharedRef::adopt(
          TsPropertyListCreateWithBytes(block.data(), block.size(), kTsPropertyListImmutable, nullptr, &error));
      if (!value) {
        logLine(logName(), "set preference %s/%s: refused: the value is not a property list (%s)", in.domain,
                in.key, error.c_str());
        answerCode(request, kHelperInvalidArgument, reply);
        return;
      }
    }
    std::lock_guard<std::mutex> lock(fPreferencesLock);
    if (!checkPreferencesFolder(request, true, reply)) return;
    TsPreferencesSetValue(key, value, domain, mobileUser(), kTsPreferencesAnyHost);
    if (!TsPreferencesSynchronize(domain, mobileUser(), kTsPreferencesAnyHost)) {
      logLine(logName(), "set preference %s/%s: the domain could not be written", in.domain, in.key);
      answerCode(request, kHelperFailed, reply);
      return;
    }
    answerCode(request, 0, reply);
  }

  void copyPreference(hipc::Message& request, hipc::Message* reply) {
    CopyPreferenceRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.domain)) return refuseUnterminated(*this, request, "domain", reply);
    if (!isTerminated(in.key)) return refuseUnterminated(*this, request, "key", reply);
    if (!isDomainName(in.domain)) return refuseDomain(request, in.domain, reply);
    auto domain = TsStringSharedRef::adopt(TsStringCreateWithCString(in.domain));
    auto key = TsStringSharedRef::adopt(TsStringCreateWithCString(in.key));
    if (!key) return refuseText(request, "key", reply);
    TsTypeSharedRef value;
    {
      std::lock_guard<std::mutex> lock(fPreferencesLock);
      if (!checkPreferencesFolder(request, false, reply)) return;
      TsPreferencesSynchronize(domain, mobileUser(), kTsPreferencesAnyHost);  // other writers' changes
      value = TsTypeSharedRef::adopt(TsPreferencesCopyValue(key, domain, mobileUser(), kTsPreferencesAnyHost));
    }
    std::vector<uint8_t> bytes;
    if (value) {  // an absent key answers an empty block
      auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(value, kTsPropertyListBinaryFormat, nullptr));
      if (!data) {
        answerCode(request, kHelperFailed, reply);
        return;
      }
      bytes.assign(TsDataGetBytePtr(data), TsDataGetBytePtr(data) + TsDataGetLength(data));
    }
    answerDataBlock(request, std::move(bytes), reply);
  }

  void refuseDomain(const hipc::Message& request, const char* domain, hipc::Message* reply) {
    logLine(logName(), "request %d: refusing preferences domain \"%s\": not a domain name", request.id(), domain);
    answerCode(request, kHelperRefused, reply);
  }

  static TsStringRef mobileUser() { return TSSTR("mobile"); }
  std::string preferencesFolder() const { return mobileHome() + "/Library/Preferences"; }

  // The preferences layer works with paths, not descriptors: its folder is checked for links the
  // whole way down first (made when a write needs it; a missing one is simply empty for a read).
  bool checkPreferencesFolder(const hipc::Message& request, bool create, hipc::Message* reply) {
    OpenFolder folder;
    std::string why;
    int err = 0;
    if (openOperationFolder(preferencesFolder(), create, 0, &folder, &why, &err) || (!create && err == ENOENT)) {
      return true;
    }
    logLine(logName(), "request %d: no preferences folder: %s", request.id(), why.c_str());
    answerCode(request, folderFailureCode(err), reply);
    return false;
  }

  // ---------------------------------------------------------------------------------------
  // Carrier-bundle links and files.

  std::vector<AllowedFolder> linkFolders() const {
    return {{mobileHome() + "/Library", false}, {mobileHome() + "/Library/Preferences", false}};
  }
  std::string bundleFolder() const { return mobileHome() + "/Library/Carrier Bundles"; }
  // The system's bundle tree and the mobile user's (which holds the overlays too).
  std::vector<AllowedFolder> bundleTrees() const {
    return {{"/System/Library/Carrier Bundles", true}, {bundleFolder(), true}};
  }

  // Names in the link folders that operations use as folders of their own: a link there would
  // steer those operations (a link is never followed by them, but it would make them refuse).
  bool isOperationFolderName(const ResolvedPath& link) const {
    std::string why;
    if (isInside(link, {{mobileHome() + "/Library", false}}, &why)) {
      for (const char* name : {"Wendmire", "Preferences", "Logs", "Carrier Bundles"}) {
        if (link.name() == name) return true;
      }
    }
    return isInside(link, {{preferencesFolder(), false}}, &why) && link.name() == "ByHost";
  }

  // A bundle link points into a bundle tree (the system's or the mobile user's, which holds the
  // overlays too), named without dot components.
  bool isBundleTarget(std::string_view target) const {
    std::string_view rest;
    for (const AllowedFolder& tree : bundleTrees()) {
      const std::string prefix = tree.devicePath + "/";
      if (target.substr(0, prefix.size()) == prefix) rest = target.substr(prefix.size());
    }
    if (rest.empty()) return false;
    size_t pos = 0;
    while (pos <= rest.size()) {
      size_t next = rest.find('/', pos);
      if (next == std::string_view::npos) next = rest.size();
      std::string_view part = rest.substr(pos, next - pos);
      if (part == "." || part == "..") return false;
      pos = next + 1;
    }
    return true;
  }

  void refusePath(const hipc::Message& request, const char* what, const char* path, const std::string& why,
                  hipc::Message* reply) {
    logLine(logName(), "%s: refusing path \"%s\": %s", what, path, why.c_str());
    answerCode(request, kHelperRefused, reply);
  }

  void establishBundleLink(hipc::Message& request, hipc::Message* reply) {
    EstablishBundleLinkRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.target)) return refuseUnterminated(*this, request, "target", reply);
    if (!isTerminated(in.link)) return refuseUnterminated(*this, request, "link", reply);
    if (!isTerminated(in.domain)) return refuseUnterminated(*this, request, "domain", reply);
    if (in.target[0] == '\0') {
      logLine(logName(), "establish bundle link: refused: no target");
      answerCode(request, kHelperInvalidArgument, reply);
      return;
    }
    if (!isBundleTarget(in.target)) {
      return refusePath(request, "establish bundle link", in.target, "the target is not in a bundle tree", reply);
    }
    std::string why;
    if (!reachesInside(in.target, bundleTrees(), &why)) {
      return refusePath(request, "establish bundle link", in.target, "the target leaves the bundle trees: " + why,
                        reply);
    }
    ResolvedPath link;
    if (!resolveUnfollowed(in.link, &link, &why) || !isInside(link, linkFolders(), &why)) {
      return refusePath(request, "establish bundle link", in.link, why, reply);
    }
    if (isOperationFolderName(link)) {
      return refusePath(request, "establish bundle link", in.link, "the name is a folder of another operation", reply);
    }
    struct stat st{};
    if (::fstatat(link.parentFd(), link.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode) &&
        !S_ISREG(st.st_mode)) {
      return refusePath(request, "establish bundle link", in.link, "something other than a link or file is there",
                        reply);
    }
    // A new link beside the old one, renamed over it: the name never goes missing. Under a
    // platform root the link holds the target relative to its folder, so it stays inside the root.
    const std::string text = plat::linkTextFor(in.link, in.target);
    if (text.empty()) return refusePath(request, "establish bundle link", in.link, "no link text for it", reply);
    if (int err = plat::files::replaceWithSymlink(plat::files::At::in(link.parentFd(), link.name()), text);
        err != 0) {
      logLine(logName(), "establish bundle link %s: %s", in.link, std::strerror(err));
      answerCode(request, kHelperFailed, reply);
      return;
    }
    logLine(logName(), "linked %s -> %s%s%s", in.link, in.target, in.domain[0] ? " for domain " : "", in.domain);
    answerCode(request, 0, reply);
  }

  void removeBundle(hipc::Message& request, hipc::Message* reply) {
    RemoveBundleRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.path)) return refuseUnterminated(*this, request, "path", reply);
    if (!isTerminated(in.domain)) return refuseUnterminated(*this, request, "domain", reply);
    ResolvedPath path;
    std::string why;
    if (!resolveUnfollowed(in.path, &path, &why)) return refusePath(request, "remove bundle", in.path, why, reply);
    bool inBundles = isInside(path, {{bundleFolder(), true}}, &why);
    bool inLinks = !inBundles && isInside(path, linkFolders(), &why);
    if (!inBundles && !inLinks) return refusePath(request, "remove bundle", in.path, why, reply);
    struct stat st{};
    if (::fstatat(path.parentFd(), path.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      logLine(logName(), "remove bundle %s: %s", in.path, std::strerror(errno));
      answerCode(request, errno == ENOENT ? kHelperNotFound : kHelperFailed, reply);
      return;
    }
    // Beside the bundle tree only the links themselves may go.
    if (inLinks && !S_ISLNK(st.st_mode)) {
      return refusePath(request, "remove bundle", in.path, "only links are removed there", reply);
    }
    int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;  // a folder must be emptied first
    if (::unlinkat(path.parentFd(), path.name().c_str(), flags) != 0) {
      logLine(logName(), "remove bundle %s: %s", in.path, std::strerror(errno));
      answerCode(request, kHelperFailed, reply);
      return;
    }
    logLine(logName(), "removed %s", in.path);
    answerCode(request, 0, reply);
  }

  void installFile(hipc::Message& request, hipc::Message* reply) {
    InstallFileRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.sourceFolder)) return refuseUnterminated(*this, request, "source folder", reply);
    if (!isTerminated(in.destinationFolder)) return refuseUnterminated(*this, request, "destination folder", reply);
    if (!isTerminated(in.fileName)) return refuseUnterminated(*this, request, "file name", reply);
    FlagReply out{};
    out.ndr = kNdrRecord;
    if (!isPlainName(in.fileName)) {
      refusePath(request, "install file", in.fileName, "not a file name", reply);
      return;
    }
    const std::vector<AllowedFolder> sources = {{wirelessHome() + "/Library", false}};
    const std::vector<AllowedFolder> destinations = {
        {"/tmp", false}, {bundleFolder() + "/Overlay", false}, {bundleFolder() + "/ICCIDCache", false}};
    OpenFolder from, to;
    std::string why;
    for (const auto& d : destinations) openOperationFolder(d.devicePath, true, 0, &to, &why);
    if (!resolveFolder(in.sourceFolder, &from, &why) || !isAllowedFolder(from, sources, &why)) {
      return refusePath(request, "install file", in.sourceFolder, why, reply);
    }
    if (!resolveFolder(in.destinationFolder, &to, &why) || !isAllowedFolder(to, destinations, &why)) {
      return refusePath(request, "install file", in.destinationFolder, why, reply);
    }
    int err = copyFileAt(from.fd(), in.fileName, to.fd(), in.fileName, 0644);
    if (err != 0) {
      logLine(logName(), "install file %s from %s to %s: %s", in.fileName, in.sourceFolder, in.destinationFolder,
              std::strerror(err));
    } else {
      logLine(logName(), "installed %s from %s to %s", in.fileName, in.sourceFolder, in.destinationFolder);
    }
    out.flag = err == 0 ? 1 : 0;
    answer(request, out, reply);
  }

  void copyLogs(hipc::Message& request, hipc::Message* reply) {
    NameRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.name)) return refuseUnterminated(*this, request, "path", reply);
    OpenFolder from;
    std::string why;
    if (!resolveFolder(in.name, &from, &why) ||
        !isAllowedFolder(from, {{wirelessHome() + "/Library/Logs", true}}, &why) ||
        from.realPath() == realFolder(wirelessHome() + "/Library/Logs")) {
      if (why.empty()) why = "the logs folder itself is not copied";
      return refusePath(request, "copy logs", in.name, why, reply);
    }
    const std::string destination = mobileHome() + "/Library/Logs/Wendmire";
    OpenFolder to;
    int folderErr = 0;
    if (!openOperationFolder(destination, true, 0, &to, &why, &folderErr)) {
      logLine(logName(), "copy logs: no folder %s: %s", destination.c_str(), why.c_str());
      answerCode(request, folderFailureCode(folderErr), reply);
      return;
    }
    std::string name = from.realPath().substr(from.realPath().rfind('/') + 1);
    int err = copyTreeAt(from.fd(), ".", to.fd(), name);
    if (err != 0) logLine(logName(), "copy logs %s: %s", in.name, std::strerror(err));
    FlagReply out{};
    out.ndr = kNdrRecord;
    out.flag = err == 0 ? 1 : 0;
    answer(request, out, reply);
  }

  // ---------------------------------------------------------------------------------------
  // The rest.

  void heartbeat(hipc::Message& request, hipc::Message* reply) {
    ValueRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    logLine(logName(), "heartbeat state %d", in.value & 0xFF);
    answerCode(request, 0, reply);
  }

  void requestCivicInfo(hipc::Message& request, hipc::Message* reply) {
    CivicInfoRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    logLine(logName(), "civic information: not supported on this system (no location service)");
    answerCode(request, kHelperNotSupported, reply);
  }

  void copyCountryCode(hipc::Message& request, hipc::Message* reply) {
    EmptyRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    logLine(logName(), "country code: not supported on this system (no location service)");
    answerCode(request, kHelperNotSupported, reply);
  }

  void setTelephonyLogging(hipc::Message& request, hipc::Message* reply) {
    ValueRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    logLine(logName(), "telephony logging %d: not supported on this system", in.value);
    answerCode(request, kHelperNotSupported, reply);
  }

  std::mutex fTokenLock;
  std::mutex fPreferencesLock;
};

}  // namespace

std::unique_ptr<HelperService> makeMobileHelperService() { return std::make_unique<MobileHelperService>(); }

}  // namespace wdhelperd
