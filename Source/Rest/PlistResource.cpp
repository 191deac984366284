#include "Source/Rest/PlistResource.h"

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Rest/RestMessage.h"

using hvu::ts::TsSharedRef;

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
