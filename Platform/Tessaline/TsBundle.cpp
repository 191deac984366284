#include "Platform/Tessaline/TsBundle.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsObjectInternal.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

using hvu::ts::TsSharedRef;
using ts::detail::require;

struct TsBundle final : ts::detail::Object {
  TsBundle() : Object(kTsTypeIDBundle, false) {}
  ~TsBundle() override { TsRelease(fInfo); }
  bool equals(const Object& other) const override { return fFolder == static_cast<const TsBundle&>(other).fFolder; }
  size_t hash() const override { return std::hash<std::string>()(fFolder); }
  void describe(std::string& out, int) const override { out += "bundle " + fFolder; }

  std::string fFolder;     // device path, no trailing slash
  std::string fResources;  // device path of the resource folder
  TsDictionaryRef fInfo = nullptr;
};

namespace {

bool isFolder(const std::string& devicePath) {
  struct stat st {};
  return ::stat(plat::path(devicePath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& devicePath) {
  struct stat st {};
  return ::stat(plat::path(devicePath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> entries(const std::string& deviceFolder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(plat::path(deviceFolder).c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string text(TsStringRef s) { return s ? std::string(TsStringGetView(s)) : std::string(); }

const std::map<std::string, std::string>& legacyNames() {
  static const auto* m = new std::map<std::string, std::string>{
      {"english", "en"}, {"french", "fr"},   {"german", "de"}, {"spanish", "es"},
      {"italian", "it"}, {"japanese", "ja"}, {"dutch", "nl"},
  };
  return *m;
}

std::string canonical(std::string id) {
  std::replace(id.begin(), id.end(), '_', '-');
  std::string lower = id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto legacy = legacyNames().find(lower);
  if (legacy != legacyNames().end()) return legacy->second;
  std::string out;
  size_t start = 0, part = 0;
  while (start <= id.size()) {
    size_t end = id.find('-', start);
    if (end == std::string::npos) end = id.size();
    std::string p = id.substr(start, end - start);
    if (p.empty()) return {};
    for (char c : p) {
      if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    }
    for (auto& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (part > 0 && p.size() == 4 && std::isalpha(static_cast<unsigned char>(p[0]))) {
      p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));  // script
    } else if (part > 0 && p.size() == 2) {
      for (auto& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // region
    }
    out += (part ? "-" : "") + p;
    ++part;
    start = end + 1;
  }
  return out;
}

std::string language(const std::string& canonicalId) { return canonicalId.substr(0, canonicalId.find('-')); }

std::mutex& cacheLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<std::string>& searchFolders() {
  static auto* v = new std::vector<std::string>{"/System/Library/Frameworks", "/System/Library/PrivateFrameworks"};
  return *v;
}
std::map<std::string, TsBundleRef>& byIdentifier() {  // key: root + identifier; bundles retained
  static auto* m = new std::map<std::string, TsBundleRef>;
  return *m;
}

}  // namespace

TsTypeID TsBundleGetTypeID() { return kTsTypeIDBundle; }

TsBundleRef TsBundleCreateWithPath(std::string_view deviceFolder) {
  std::string folder(deviceFolder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || !isFolder(folder)) return nullptr;
  auto* b = new TsBundle;
  b->fFolder = folder;
  const bool contents = isFolder(folder + "/Contents");
  const std::string infoPath = contents ? folder + "/Contents/Info.plist" : folder + "/Info.plist";
  b->fResources = contents ? folder + "/Contents/Resources" : folder;
  if (isFile(infoPath)) b->fInfo = TsPropertyListCopyDictionaryFromFile(infoPath);  // broken: logged, empty
  if (!b->fInfo) b->fInfo = TsDictionaryCreate(nullptr, nullptr, 0);
  return b;
}

TsBundleRef TsBundleCreate(TsURLRef folderURL) {
  if (!folderURL) return nullptr;
  auto path = TsSharedRef<TsStringRef>::adopt(TsURLCopyFileSystemPath(folderURL));
  return path ? TsBundleCreateWithPath(TsStringGetView(path)) : nullptr;
}

void TsBundleAddSearchFolder(std::string_view deviceFolder) {
  std::lock_guard<std::mutex> guard(cacheLock());
  auto& v = searchFolders();
  if (std::find(v.begin(), v.end(), deviceFolder) == v.end()) v.emplace_back(deviceFolder);
}

TsBundleRef TsBundleGetBundleWithIdentifier(TsStringRef identifier) {
  if (!identifier) return nullptr;
  const std::string id = text(identifier);
  const std::string key = plat::root() + "\n" + id;
  std::lock_guard<std::mutex> guard(cacheLock());
  auto it = byIdentifier().find(key);
  if (it != byIdentifier().end() && isFolder(it->second->fFolder)) return it->second;
  for (const auto& folder : searchFolders()) {
    for (const auto& name : entries(folder)) {
      if (!endsWith(name, ".framework") && !endsWith(name, ".bundle")) continue;
      TsBundleRef b = TsBundleCreateWithPath(folder + "/" + name);
      if (b && text(TsBundleGetIdentifier(b)) == id) {
        if (it != byIdentifier().end()) TsRelease(it->second);
        byIdentifier()[key] = b;
        return b;
      }
      TsRelease(b);
    }
  }
  return nullptr;
}

TsURLRef TsBundleCopyBundleURL(TsBundleRef bundle) {
  require(bundle, kTsTypeIDBundle, __func__);
  return TsURLCreateWithFileSystemPath(bundle->fFolder, true);
}

TsDictionaryRef TsBundleGetInfoDictionary(TsBundleRef bundle) {
  require(bundle, kTsTypeIDBundle, __func__);
  return bundle->fInfo;
}

TsTypeRef TsBundleGetValueForInfoDictionaryKey(TsBundleRef bundle, TsStringRef key) {
  require(bundle, kTsTypeIDBundle, __func__);
  return TsDictionaryGetValue(bundle->fInfo, key);
}

TsStringRef TsBundleGetIdentifier(TsBundleRef bundle) {
  require(bundle, kTsTypeIDBundle, __func__);
  return hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(bundle->fInfo, kTsBundleIdentifierKey));
}

TsArrayRef TsBundleCopyBundleLocalizations(TsBundleRef bundle) {
  require(bundle, kTsTypeIDBundle, __func__);
  TsMutableArrayRef out = TsArrayCreateMutable();
  for (const auto& name : entries(bundle->fResources)) {
    if (endsWith(name, ".lproj") && name.size() > 6 && isFolder(bundle->fResources + "/" + name)) {
      TsStringRef s = TsStringCreateWithStdString(name.substr(0, name.size() - 6));
      if (s) TsArrayAppendValue(out, s);
      TsRelease(s);
    }
  }
  TsArrayRef frozen = TsArrayCreateCopy(out);
  TsRelease(out);
  return frozen;
}

TsArrayRef TsBundleCopyLocalizationsForPreferences(TsArrayRef localizations, TsArrayRef preferences) {
  std::vector<TsStringRef> locs;
  TsArrayApply(localizations, [&](TsTypeRef v) {
    if (auto s = hvu::ts::as<TsStringRef>(v)) locs.push_back(s);
  });
  TsMutableArrayRef out = TsArrayCreateMutable();
  auto add = [&](TsStringRef s) {
    if (!TsArrayContainsValue(out, s)) TsArrayAppendValue(out, s);
  };
  TsArrayApply(preferences, [&](TsTypeRef v) {
    auto p = hvu::ts::as<TsStringRef>(v);
    if (!p) return;
    std::string want = canonical(text(p));
    if (want.empty()) return;
    for (TsStringRef l : locs) {
      if (canonical(text(l)) == want) add(l);
    }
    for (TsStringRef l : locs) {
      if (language(canonical(text(l))) == language(want)) add(l);
    }
  });
  if (TsArrayGetCount(out) == 0 && !locs.empty()) {
    TsStringRef fallback = nullptr;
    for (const char* name : {"en", "English", "Base"}) {
      for (TsStringRef l : locs) {
        if (!fallback && text(l) == name) fallback = l;
      }
    }
    add(fallback ? fallback : locs.front());
  }
  TsArrayRef frozen = TsArrayCreateCopy(out);
  TsRelease(out);
  return frozen;
}

TsURLRef TsBundleCopyResourceURLForLocalization(TsBundleRef bundle, TsStringRef name, TsStringRef type,
                                                TsStringRef subFolder, TsStringRef localization) {
  require(bundle, kTsTypeIDBundle, __func__);
  if (!name) return nullptr;
  std::string file = text(name);
  if (type && TsStringGetUTF8Length(type)) file.append(".").append(text(type));
  if (file.find('/') != std::string::npos || file == "." || file == "..") return nullptr;
  std::string folder = bundle->fResources;
  if (localization) folder.append("/").append(text(localization)).append(".lproj");
  if (subFolder && TsStringGetUTF8Length(subFolder)) folder.append("/").append(text(subFolder));
  const std::string path = folder + "/" + file;
  if (path.find("/../") != std::string::npos || !isFile(path)) return nullptr;
  return TsURLCreateWithFileSystemPath(path, false);
}

TsURLRef TsBundleCopyResourceURL(TsBundleRef bundle, TsStringRef name, TsStringRef type, TsStringRef subFolder) {
  if (TsURLRef direct = TsBundleCopyResourceURLForLocalization(bundle, name, type, subFolder, nullptr)) return direct;
  auto locs = TsSharedRef<TsArrayRef>::adopt(TsBundleCopyBundleLocalizations(bundle));
  auto best = TsSharedRef<TsArrayRef>::adopt(TsBundleCopyLocalizationsForPreferences(locs, nullptr));
  auto first = hvu::ts::as<TsStringRef>(TsArrayGetCount(best) ? TsArrayGetValueAtIndex(best, 0) : nullptr);
  return first ? TsBundleCopyResourceURLForLocalization(bundle, name, type, subFolder, first) : nullptr;
}

TsStringRef TsLocaleCreateCanonicalLanguageIdentifierFromString(TsStringRef identifier) {
  if (!identifier) return nullptr;
  std::string c = canonical(text(identifier));
  return c.empty() ? nullptr : TsStringCreateWithStdString(c);
}
