#include "Source/Rest/PlistResource.h"

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Rest/RestMessage.h"

using hvu::ts::TsSharedRef;

namespace {

constexpr int64_t kInvalidArgument = 22;  // EINVAL

// Why the domain file could not keep `value` exactly, or empty: a value without a property-list
// counterpart (a null inside a container, a UUID, a descriptor), or one its XML form cannot hold
// (a NUL character, a date with a fraction of a second). Such a set is refused before anything
// is stored, rather than answered true and changed on disk.
std::string whyNotStorable(const vemo::object& value, int depth = 0) {
  if (depth > 512) return "nested too deep";
  switch (value.type()) {
    case vemo::Type::kBool:
    case vemo::Type::kInt64:
    case vemo::Type::kUInt64:
    case vemo::Type::kDouble:
    case vemo::Type::kDate:
    case vemo::Type::kString:
    case vemo::Type::kData:
      return {};
    case vemo::Type::kArray: {
      vemo::array a(value);
      for (size_t i = 0; i < a.size(); ++i) {
        std::string why = whyNotStorable(a.at(i), depth + 1);
        if (!why.empty()) return why;
      }
      return {};
    }
    case vemo::Type::kDictionary: {
      std::string why;
      vemo::dict(value).forEach([&](const std::string&, const vemo::object& v) {
        why = whyNotStorable(v, depth + 1);
        return why.empty();
      });
      return why;
    }
    default:
      return std::string("a ") + vemo::typeName(value.type()) + " has no property-list form";
  }
}

}  // namespace

SimpleSetterRestContext::SimpleSetterRestContext(vemo::dict message) : DictRestResourceContext(std::move(message)) {}
SimpleSetterRestContext::~SimpleSetterRestContext() = default;

bool SimpleSetterRestContext::reply(const vemo::object& value) {
  fReply = value;
  return true;
}
vemo::object SimpleSetterRestContext::makeAutoReplyValue() { return vemo::object(); }
bool SimpleSetterRestContext::sendNotify(const hvu::RestConnectionRef&, const std::string&, const std::string&,
                                         const vemo::object&) {
  return true;
}
bool SimpleSetterRestContext::sendGet(const hvu::RestConnectionRef&, const std::string&, const std::string&,
                                      const vemo::object&, const hvu::RestAnswerSlot&) {
  return true;
}
bool SimpleSetterRestContext::forward(const std::string&) { return false; }
hvu::RestConnectionRef SimpleSetterRestContext::getAuthorRecord() { return nullptr; }

PlistResource::PlistResource(std::string domain)
    : fDomain(std::move(domain)), fInner(std::make_shared<hvu::PropertyRestResource>(true)) {
  auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(fDomain));
  auto stored = TsSharedRef<TsDictionaryRef>::adopt(
      TsPreferencesCopyMultiple(nullptr, name, kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  TsDictionaryApply(stored, [&](TsStringRef key, TsTypeRef value) {
    std::string k(TsStringGetView(key));
    SimpleSetterRestContext context(
        hvu::rest::createRestMessage(hvu::rest::kSet, hvu::rest::kInternalAuthor, k, hvu::ts_to_vemo(value)));
    fInner->handleMessage(context, k);
  });
}

PlistResource::~PlistResource() = default;

bool PlistResource::handleMessage(hvu::DictRestResourceContext& context, const std::string& path) {
  if (hvu::rest::parseOperation(context.getOperation()) != hvu::rest::Operation::kSet) {
    return fInner->handleMessage(context, path);
  }
  const std::string key = hvu::rest::keyForPath(path);
  const vemo::object value = context.getValue();
  if (!key.empty() && !value.isNull()) {
    std::string why = whyNotStorable(value);
    auto plist = TsSharedRef<TsPropertyListRef>::adopt(why.empty() ? vemo::bridge(value) : nullptr);
    if (why.empty()) TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(plist.get(), kTsPropertyListXMLFormat, &why));
    if (!why.empty()) {
      HVU_LOG(hvu::StaticLogger("rest"), 70, "PlistResource: refused a value for key %s of %s: %s", key.c_str(),
              fDomain.c_str(), why.c_str());
      vemo::dict refused;
      refused.set_value("kPosixError", vemo::makeInt64(kInvalidArgument));
      if (!context.makeAutoReplyValue().isNull() || !context.getRawAuthorConnection().isConnection()) {
        context.reply(refused);
      }
      return true;
    }
  }
  // A set is stored in the domain file first: the node takes the value, tells its observers and
  // acknowledges only once the file is written and synced, so an acknowledged value survives a
  // crash and a refused one is neither kept nor announced.
  if (!RestResource::handleMessage(context, path)) {
    if (!context.makeAutoReplyValue().isNull() || !context.getRawAuthorConnection().isConnection()) {
      context.reply(vemo::makeBool(false));
    }
    return true;
  }
  return fInner->handleMessage(context, path);
}

void PlistResource::connectionClosed(const hvu::RestConnectionRef& record) { fInner->connectionClosed(record); }

bool PlistResource::handleSet(hvu::DictRestResourceContext& context, const std::string& path) {
  std::string key = hvu::rest::keyForPath(path);
  if (key.empty()) return true;  // the node itself holds no value of its own: the inner node answers
  auto value = TsSharedRef<TsPropertyListRef>::adopt(vemo::bridge(context.getValue()));
  auto domain = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(fDomain));
  auto k = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
  TsPreferencesSetValue(k, value, domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  if (!TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost)) {
    HVU_LOG(hvu::StaticLogger("rest"), 80, "PlistResource: could not write %s for key %s", fDomain.c_str(),
            key.c_str());
    return false;
  }
  return true;
}
