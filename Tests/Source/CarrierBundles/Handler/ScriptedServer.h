#pragma once
// A bundle server for the handler's tests: it keeps every request and answers from a script,
// with the helpers that build criteria and bundle replies.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"

namespace wdtest {

using hvu::ts::TsSharedRef;
using Dict = TsSharedRef<TsDictionaryRef>;

inline Dict criteria(std::initializer_list<std::pair<const char*, const char*>> fields) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : fields) TsDictionarySetValueForKey(d, k, hvu::ts::makeTsStringFromStdString(v));
  return Dict(d.get());
}

inline std::string json(TsDictionaryRef d) { return d ? vemo::toJson(hvu::ts_to_vemo(d)) : "none"; }

// Equal dictionaries, whatever the key order; `sent` is a request's value.
inline ::testing::AssertionResult same(const vemo::object& sent, TsDictionaryRef expected) {
  auto got = TsSharedRef<TsTypeRef>::adopt(vemo::bridge(sent));
  if ((!got && !expected) || (got && expected && TsEqual(got.get(), expected))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << vemo::toJson(sent) << " is not " << json(expected);
}
inline ::testing::AssertionResult same(TsDictionaryRef got, TsDictionaryRef expected) {
  return same(hvu::ts_to_vemo(got), expected);
}

// One bundle as the server describes it.
inline vemo::dict bundleReply(const std::string& name, const std::string& carrierFile = "",
                              BundleTechnologyType tech = kBundleTechnologySimBased) {
  vemo::dict d;
  d.set_value(kNameOfBundleKey, vemo::makeString(name));
  d.set_value(kBundleIdentifierKey, vemo::makeString("com.vorlane." + name));
  d.set_value(kMatchedPathKey, vemo::makeString("/m/" + name));
  d.set_value(kResolvedPathKey, vemo::makeString("/r/" + name));
  d.set_value(kBundleVersionKey, vemo::makeString("1.0"));
  d.set_value(kLinkingPathKey, vemo::makeString("/l/" + name));
  d.set_value(kPrefFileKey, vemo::makeString("/p/" + name));
  d.set_value(kCarrierFilePathNameKey, vemo::makeString(carrierFile));
  d.set_value(kBundleTechnologyTypeKey, vemo::makeInt64(tech));
  return d;
}

// The server behind the handler: every request is kept; replies come from `reply`, by default
// the initialise answer, a bundle named after the type with the change set for that type, and
// look-ups answering `lookupName`.
class ScriptedServer final : public BundleCommandServer {
 public:
  using Reply = std::function<vemo::object(const vemo::dict&)>;

  vemo::object handleCommand(const vemo::dict& request) override {
    Reply r;
    {
      std::lock_guard<std::mutex> lock(fLock);
      fRequests.push_back(vemo::dict(request.copy()));
      r = fReply;
    }
    return r ? r(request) : standard(request);
  }
  std::vector<vemo::dict> requests(const std::string& command) const {
    std::lock_guard<std::mutex> lock(fLock);
    std::vector<vemo::dict> out;
    for (const auto& r : fRequests)
      if (r.getString(kBundleCommandKey) == command) out.push_back(r);
    return out;
  }
  // The types of the match requests, in order.
  std::vector<int64_t> matchedTypes() const {
    std::vector<int64_t> out;
    for (const auto& r : requests("kMatchBundle")) out.push_back(r.getInt64(kBundleTypeKey));
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(fLock);
    fRequests.clear();
  }
  void setReply(Reply reply) {
    std::lock_guard<std::mutex> lock(fLock);
    fReply = std::move(reply);
  }
  void setChange(BundleType type, BundleChangeType change) {
    std::lock_guard<std::mutex> lock(fLock);
    fChanges[type] = change;
  }
  void setInitialized(vemo::dict reply) {
    std::lock_guard<std::mutex> lock(fLock);
    fInitialized = std::move(reply);
  }
  void setLookupName(const std::string& name) {
    std::lock_guard<std::mutex> lock(fLock);
    fLookupName = name;
  }
  // Look-ups answer the bundle `names` gives for the request's criteria (the empty name: none).
  using LookupScript = std::function<std::string(const vemo::dict& criteria)>;
  void setLookups(LookupScript names) {
    std::lock_guard<std::mutex> lock(fLock);
    fLookups = std::move(names);
  }

 private:
  vemo::object standard(const vemo::dict& request) {
    std::lock_guard<std::mutex> lock(fLock);
    const std::string command = request.getString(kBundleCommandKey);
    if (command == "kInitialize") return fInitialized;
    const auto type = static_cast<BundleType>(request.getInt64(kBundleTypeKey));
    if (command == "kLookupBundle") {
      if (!fLookups) return bundleReply(fLookupName);
      const std::string name = fLookups(request.getDict(kMatchingCriteriaKey));
      return name.empty() ? vemo::object(vemo::dict()) : vemo::object(bundleReply(name));
    }
    if (command != "kMatchBundle") return {};
    std::string base = asString(type);
    base = base.substr(base.find("::k") + 3);
    std::string file = base;
    for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    vemo::dict reply = bundleReply(base + ".bundle", "/bundles/" + file + ".plist",
                                   type == BundleType::kDefault ? kBundleTechnologyTypeUnknown : kBundleTechnologySimBased);
    reply.set_value(kBundleMatchResultKey, vemo::makeInt64(fChanges[type]));
    return reply;
  }

  mutable std::mutex fLock;
  std::vector<vemo::dict> fRequests;
  Reply fReply;
  std::map<BundleType, BundleChangeType> fChanges;
  vemo::dict fInitialized;
  std::string fLookupName = "Lookup.bundle";
  LookupScript fLookups;
};

}  // namespace wdtest
