/*
 * Answers questions about the device from one cached dictionary, made of built-in defaults
 * overlaid with a property list file. The first question loads it and reread() drops it, so the
 * next question reads the file again. gLock covers loading and swapping the cache; lookups run
 * outside it on a reference of their own. The Qd copy functions return references the caller must
 * release, while the quiddle helpers return plain C++ values.
 */
#include "Platform/Quiddle/Quiddle.h"

#include <mutex>
#include <utility>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Logger.h"

#include <sys/stat.h>

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

TsDictionaryRef makeDefaults() {
  // A customer build of this device family. Keep Platform/Quiddle/DeviceDescription.plist equal.
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  // Consumes the caller's reference to `value`. That is why the shared boolean constants are
  // retained before being passed in: the release here balances it.
  auto set = [d](const char* key, TsTypeRef value) {
    TsDictionarySetValueForKey(d, key, value);
    TsRelease(value);
  };
  auto text = [](const char* s) -> TsTypeRef { return TsStringCreateWithCString(s); };
  set("HWModelStr", text("W42AP"));
  set("ProductType", text("Wristlet4,2"));
  set("ProductVersion", text("11.0"));
  set("BuildVersion", text("21S100"));
  set("ModelNumber", text("MW042"));
  set("RegionInfo", text("LL/A"));
  set("SerialNumber", text("W42Q00000000"));
  set("UserAssignedDeviceName", text("Wristlet"));
  set("InternalBuild", TsRetain(kTsBooleanFalse));
  set("CarrierInstallCapability", TsRetain(kTsBooleanFalse));
  set("wapi", TsRetain(kTsBooleanFalse));
  set("hw-encode-snapshots", TsRetain(kTsBooleanFalse));
  TsDictionaryRef frozen = TsDictionaryCreateCopy(d);
  TsRelease(d);
  return frozen;
}

TsDictionaryRef readAnswers() {
  const char* path = quiddle::kDeviceDescriptionFile;
  // Starting from the defaults means the file need only list what differs: one with just
  // ProductVersion changes that answer and leaves BuildVersion at "21S100".
  TsMutableDictionaryRef merged = TsDictionaryCreateMutableCopy(QdDefaultAnswers());
  hvu::StaticLogger log("quiddle");
  struct stat st{};
  // A missing file is normal and logged as a notice; one that exists but cannot be used is an
  // error. Both end with the defaults.
  if (::stat(plat::path(path).c_str(), &st) != 0) {
    log.log(hvu::kLogLevelNotice, "Quiddle: no device description at %s; using the defaults", path);
  } else {
    std::string error;
    TsTypeSharedRef file = TsTypeSharedRef::adopt(
        TsPropertyListCreateFromFile(path, kTsPropertyListImmutable, nullptr, &error));
    if (!file || TsGetTypeID(file) != kTsTypeIDDictionary) {
      log.log(hvu::kLogLevelError, "Quiddle: device description %s is %s; using the defaults", path,
              file ? "not a dictionary" : ("unreadable (" + error + ")").c_str());
    } else {
      TsDictionaryApply(static_cast<TsDictionaryRef>(file.get()),
                        [merged](TsStringRef key, TsTypeRef value) { TsDictionarySetValue(merged, key, value); });
    }
  }
  TsDictionaryRef frozen = TsDictionaryCreateCopy(merged);
  TsRelease(merged);
  return frozen;
}

std::mutex gLock;
TsDictionaryRef gAnswers = nullptr;  // the file's answers over the defaults; read once per reread

// The answers with a retain of the caller's own, taken under the lock: a reread on another
// thread drops only the cache's retain, never the storage a reader is still looking at.
TsDictionarySharedRef answers() {
  std::lock_guard<std::mutex> lock(gLock);
  // Loading under the lock means threads asking at the same time cause a single read of the file.
  if (!gAnswers) gAnswers = readAnswers();
  return TsDictionarySharedRef(gAnswers);
}

}  // namespace

TsDictionaryRef QdDefaultAnswers() {
  static TsDictionaryRef defaults = makeDefaults();  // never released
  return defaults;
}

TsPropertyListRef QdCopyAnswer(TsStringRef question) {
  if (TsGetTypeID(question) != kTsTypeIDString) return nullptr;
  TsDictionarySharedRef all = answers();
  // The answer gets its own retain before `all` lets go of the dictionary, so it outlives a
  // reread.
  return TsRetain(TsDictionaryGetValue(all, question));
}

TsDictionaryRef QdCopyMultipleAnswers(TsArrayRef questions) {
  if (TsGetTypeID(questions) != kTsTypeIDArray) return nullptr;
  TsDictionarySharedRef all = answers();
  TsMutableDictionaryRef out = TsDictionaryCreateMutable();
  TsArrayApply(questions, [&](TsTypeRef q) {
    if (TsGetTypeID(q) != kTsTypeIDString) return;
    TsTypeRef a = TsDictionaryGetValue(all, static_cast<TsStringRef>(q));
    // Questions without an answer are left out, so the result may have fewer entries than
    // `questions`.
    if (a) TsDictionarySetValue(out, static_cast<TsStringRef>(q), a);
  });
  TsDictionaryRef frozen = TsDictionaryCreateCopy(out);
  TsRelease(out);
  return frozen;
}

namespace quiddle {

std::string copyString(std::string_view question) {
  TsDictionarySharedRef all = answers();
  TsTypeRef a = TsDictionaryGetValueForKey(all, question);
  // An answer of another type reads like a missing one: "InternalBuild" holds a boolean and gives
  // "".
  if (TsGetTypeID(a) != kTsTypeIDString) return "";
  return std::string(TsStringGetView(static_cast<TsStringRef>(a)));
}

// Keeps "no" apart from "no answer": by default "InternalBuild" gives false, while "SerialNumber",
// a string, gives nullopt.
std::optional<bool> copyBool(std::string_view question) {
  TsDictionarySharedRef all = answers();
  TsTypeRef a = TsDictionaryGetValueForKey(all, question);
  if (TsGetTypeID(a) != kTsTypeIDBoolean) return std::nullopt;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(a));
}

void reread() {
  TsDictionaryRef dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Only the pointer swap needs the lock; the release follows outside it, so freeing a large
    // dictionary does not hold up other threads.
    dropped = std::exchange(gAnswers, nullptr);
  }
  TsRelease(dropped);  // frees them only when no reader holds them any more
}

namespace testing {
void reset() { reread(); }
}  // namespace testing

}  // namespace quiddle
