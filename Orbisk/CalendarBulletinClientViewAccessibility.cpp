// The safe category over the calendar notification view: each header is read together with its
// text, as one element.

#include <mutex>

#include "Orbisk/AkxOrbiskGlue.h"
#include "Platform/Assistrel/Assistrel.h"
#include "Platform/Panework/Panework.h"

namespace orbisk {
namespace {

constexpr const char* kTargetClass = "QmrlBulletinClientView";
constexpr const char* kPairClass = "QmrlTextAndHeaderViewPair";
// The element cache's key: the address is the bundle's own.
const char kCacheKey = 0;

bool hasText(const pw::Id& label) {
  auto l = pw::as<pw::PwLabel>(label);
  return l && l->text && !l->text->empty();
}

bool performValidations(akx::Validator& v) {
  return v.validateClass(kPairClass) && v.validateClass(kPairClass, "_headerLabel", "PwLabel") &&
         v.validateClass(kPairClass, "_textLabel", "PwLabel") &&
         v.validateClassMethod(kTargetClass, "layoutSubviews", "v") &&
         v.validateClass(kTargetClass, "_titleTextAndHeader", kPairClass) &&
         v.validateClass(kTargetClass, "_subtitleTextAndHeader", kPairClass) &&
         v.validateClass(kTargetClass, "_supplementaryTextAndHeaders", "LtxArray");
}

pw::Id reloadAccessibilityElements(pw::Object& self, const pw::Args&) {
  std::vector<pw::Id> pairs;
  const pw::Id view = self.shared_from_this();
  for (const char* key : {"_titleTextAndHeader", "_subtitleTextAndHeader"}) {
    if (pw::Id pair = pw::safeValueForKey(view, key)) pairs.push_back(pair);
  }
  if (auto more = pw::as<pw::LtxArray>(pw::safeValueForKey(view, "_supplementaryTextAndHeaders"))) {
    for (const pw::Id& pair : more->items) {
      if (pair) pairs.push_back(pair);
    }
  }
  auto elements = std::make_shared<pw::LtxArray>();
  for (const pw::Id& pair : pairs) {
    const pw::Id header = pw::safeValueForKey(pair, "_headerLabel");
    const pw::Id text = pw::safeValueForKey(pair, "_textLabel");
    if (hasText(header) && hasText(text)) {
      auto aggregate = std::make_shared<pw::PaneAssistAggregateElement>(view);
      aggregate->representedElements = {header, text};
      pw::safeAddObject(*elements, aggregate);
    } else {
      if (hasText(header)) pw::safeAddObject(*elements, header);
      if (hasText(text)) pw::safeAddObject(*elements, text);
    }
  }
  self.call("_accessibilitySetCachedAccessibilityElements:", {elements});
  return nullptr;
}

}  // namespace

void registerCalendarBulletinClientViewAccessibility() {
  akx::SafeCategory category;
  category.name = kCategoryName;
  category.targetClassName = kTargetClass;
  category.performValidations = performValidations;
  category.methods["_cachedAccessibilityElements"] = {
      "@", [](pw::Object& self, const pw::Args&) { return self.associated(&kCacheKey); }};
  category.methods["_accessibilitySetCachedAccessibilityElements:"] = {
      "v@", [](pw::Object& self, const pw::Args& args) {
        self.setAssociated(&kCacheKey, args.empty() ? nullptr : args[0]);
        return pw::Id();
      }};
  category.methods["_accessibilityReloadAccessibilityElements"] = {"v", reloadAccessibilityElements};
  category.methods["accessibilityElements"] = {"@", [](pw::Object& self, const pw::Args&) {
                                                 pw::Id cached = self.call("_cachedAccessibilityElements");
                                                 if (!cached) {
                                                   self.call("_accessibilityReloadAccessibilityElements");
                                                   cached = self.call("_cachedAccessibilityElements");
                                                 }
                                                 return cached;
                                               }};
  category.methods["layoutSubviews"] = {"v", [](pw::Object& self, const pw::Args&) {
                                          self.callOriginal("layoutSubviews");
                                          self.call("_accessibilityReloadAccessibilityElements");
                                          return pw::Id();
                                        }};
  akx::registerSafeCategory(std::move(category));
}

}  // namespace orbisk
