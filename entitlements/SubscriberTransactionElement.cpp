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

SubscriberTransactionElement::SubscriberTransactionElement()
    : fInfo(TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable())) {}

namespace {
struct PlainElement : SubscriberTransactionElement {};
}  // namespace

std::shared_ptr<SubscriberTransactionElement> makeTransactionElement() { return std::make_shared<PlainElement>(); }

bool SubscriberTransactionElement::initWithAction(const std::string& action, int32_t identifier) {
  fInfo = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  if (!setAction(action)) return false;
  setIdentifier(identifier);
  return true;
}

void SubscriberTransactionElement::initWithInfo(TsDictionaryRef info) {
  fInfo = TsMutableDictionarySharedRef::adopt(info ? TsDictionaryCreateMutableCopy(info) : TsDictionaryCreateMutable());
}

std::shared_ptr<SubscriberRequestTransactionElement> SubscriberRequestTransactionElement::requestWithAction(
    const std::string& action, int32_t identifier) {
  std::shared_ptr<SubscriberRequestTransactionElement> element(new SubscriberRequestTransactionElement);
  if (!element->initRequestWithAction(action, identifier)) return nullptr;
  return element;
}

bool SubscriberRequestTransactionElement::initRequestWithAction(const std::string& action, int32_t identifier) {
  setType(kRequestType);
  bool ok = initWithAction(action, identifier);
  setType(kRequestType);
  return ok;
}

std::shared_ptr<SubscriberResponseTransactionElement> SubscriberResponseTransactionElement::responseWithInfo(
    TsDictionaryRef info) {
  std::shared_ptr<SubscriberResponseTransactionElement> element(new SubscriberResponseTransactionElement);
  element->initResponseWithInfo(info);
  return element;
}

void SubscriberResponseTransactionElement::initResponseWithInfo(TsDictionaryRef info) {
  initWithInfo(info);
  setType(kResponseType);
}

std::string SubscriberTransactionElement::action() const {
  std::string out;
  convert_copy(static_cast<TsDictionaryRef>(fInfo.get()), kActionKey, out);
  return out;
}

bool SubscriberTransactionElement::setAction(const std::string& action) {
  auto text = makeTsStringFromStdString(action);
  if (!text) return false;
  TsDictionarySetValueForKey(fInfo.get(), kActionKey, text.get());
  return true;
}

std::optional<int32_t> SubscriberTransactionElement::identifier() const {
  // Only an exact 32-bit value counts: 1.5 or 2^40 is no identifier.
  auto number = as<TsNumberRef>(TsDictionaryGetValueForKey(fInfo.get(), identifierKey()));
  int32_t out = 0;
  if (!number || !TsNumberGetInt32(number, &out)) return std::nullopt;
  return out;
}

void SubscriberTransactionElement::setIdentifier(int32_t identifier) {
  TsDictionarySetValueForKey(fInfo.get(), identifierKey(), makeTsNumber(identifier).get());
}

bool SubscriberTransactionElement::setPayload(const std::string& payload) {
  auto text = makeTsStringFromStdString(payload);
  if (!text) return false;
  TsDictionarySetValueForKey(fInfo.get(), "payload", text.get());
  return true;
}

bool SubscriberTransactionElement::matchContent(TsDictionaryRef content) const {
  auto copy = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(fInfo.get()));
  for (const char* key : {"payload", kActionKey, kRequestIdKey, "response-id"}) {
    TsDictionaryRemoveValue(copy.get(), TsStringGetConstant(key));
  }
  if (!content) return TsDictionaryGetCount(copy.get()) == 0;
  return TsEqual(copy.get(), content);
}

std::string SubscriberTransactionElement::description() const {
  return std::string("Type: ") + (fType == kRequestType ? "Request" : "Response") +
         ", Info: " + maskedDescription(fInfo.get());
}

}  // namespace entitlements
