#include "entitlements/SubscriberTransactionElement.h"

#include <cstring>

#include "Platform/Tessaline/TsConvert.h"

namespace entitlements {

namespace {

using namespace hvu::ts;

constexpr const char* kActionKey = "action-name";
constexpr const char* kRequestIdKey = "request-id";

bool isMaskedKey(std::string_view key) {
  for (const char* masked : kMaskedProtocolKeys) {
    if (key == masked) return true;
  }
  return false;
}

// Bodies come from outside: a deep nesting is cut rather than followed without end.
constexpr int kMaximumDepth = 64;

TsTypeSharedRef maskedCopy(TsTypeRef value, int depth) {
  if (depth > kMaximumDepth) return TsTypeSharedRef(TsStringGetConstant("..."));
  switch (TsGetTypeID(value)) {
    case kTsTypeIDDictionary: {
      auto out = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      TsDictionaryApply(static_cast<TsDictionaryRef>(value), [&](TsStringRef key, TsTypeRef item) {
        if (isMaskedKey(TsStringGetView(key))) {
          TsDictionarySetValue(out.get(), key, TsStringGetConstant(kMaskedValue));
        } else {
          TsDictionarySetValue(out.get(), key, maskedCopy(item, depth + 1).get());
        }
      });
      return TsTypeSharedRef(out);
    }
    case kTsTypeIDArray: {
      auto out = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
      TsArrayApply(static_cast<TsArrayRef>(value),
                   [&](TsTypeRef item) { TsArrayAppendValue(out.get(), maskedCopy(item, depth + 1).get()); });
      return TsTypeSharedRef(out);
    }
    default:
      return TsTypeSharedRef(value);
  }
}

}  // namespace

TsTypeSharedRef copyMaskedForLog(TsTypeRef value) { return value ? maskedCopy(value, 0) : TsTypeSharedRef(); }

std::string maskedDescription(TsTypeRef value) { return TsDescription(copyMaskedForLog(value).get()); }

SubscriberRequestTransactionElement::SubscriberRequestTransactionElement()
    : fInfo(TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable())) {}

std::shared_ptr<SubscriberRequestTransactionElement> SubscriberRequestTransactionElement::requestWithAction(
    const std::string& action, int32_t identifier) {
  std::shared_ptr<SubscriberRequestTransactionElement> element(new SubscriberRequestTransactionElement);
  if (!element->setAction(action)) return nullptr;
  element->setIdentifier(identifier);
  return element;
}

std::string SubscriberRequestTransactionElement::action() const {
  std::string out;
  convert_copy(static_cast<TsDictionaryRef>(fInfo.get()), kActionKey, out);
  return out;
}

bool SubscriberRequestTransactionElement::setAction(const std::string& action) {
  auto text = makeTsStringFromStdString(action);
  if (!text) return false;
  TsDictionarySetValueForKey(fInfo.get(), kActionKey, text.get());
  return true;
}

std::optional<int32_t> SubscriberRequestTransactionElement::identifier() const {
  int32_t out = 0;
  if (!convert_copy(static_cast<TsDictionaryRef>(fInfo.get()), kRequestIdKey, out)) return std::nullopt;
  return out;
}

void SubscriberRequestTransactionElement::setIdentifier(int32_t identifier) {
  TsDictionarySetValueForKey(fInfo.get(), kRequestIdKey, makeTsNumber(identifier).get());
}

bool SubscriberRequestTransactionElement::setPayload(const std::string& payload) {
  auto text = makeTsStringFromStdString(payload);
  if (!text) return false;
  TsDictionarySetValueForKey(fInfo.get(), "payload", text.get());
  return true;
}

bool SubscriberRequestTransactionElement::matchContent(TsDictionaryRef content) const {
  auto copy = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(fInfo.get()));
  for (const char* key : {"payload", kActionKey, kRequestIdKey, "response-id"}) {
    TsDictionaryRemoveValue(copy.get(), TsStringGetConstant(key));
  }
  return TsEqual(copy.get(), content);
}

std::string SubscriberRequestTransactionElement::description() const {
  return "Type: Request, Info: " + maskedDescription(fInfo.get());
}

}  // namespace entitlements
