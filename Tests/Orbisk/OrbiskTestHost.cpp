// A stand-in for the calendar notification view's process: it defines the plug-in's classes
// (as the named variant has them), loads the accessibility bundle and prints what the screen
// reader would be given, one fact a line.
//
//   orbisk_test_host <bundle device folder> <variant>
//   orbisk_test_host --loose <host path of a bare copy of the executable>

#include <dlfcn.h>

#include <cstdio>
#include <optional>
#include <string>

#include "Platform/Assistrel/Assistrel.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Panework/Panework.h"

namespace {

using pw::Id;

int gOwnLayouts = 0;

std::shared_ptr<pw::PwLabel> label(std::optional<std::string> text) {
  auto l = std::make_shared<pw::PwLabel>();
  l->text = std::move(text);
  return l;
}

// The plug-in's classes; `variant` breaks one check.
void defineHostClasses(const std::string& variant) {
  pw::Runtime& rt = pw::Runtime::shared();
  if (variant != "no-pair-class") {
    pw::Class& pair = rt.defineClass("QmrlTextAndHeaderViewPair");
    pair.addInstanceVariable("_headerLabel", variant == "header-typed-array" ? "LtxArray" : "PwLabel");
    if (variant != "text-label-missing") pair.addInstanceVariable("_textLabel", "PwLabel");
  }
  pw::Class& view = rt.defineClass("QmrlBulletinClientView");
  view.addInstanceVariable("_titleTextAndHeader", variant == "title-typed-label" ? "PwLabel" : "QmrlTextAndHeaderViewPair");
  if (variant != "subtitle-missing") view.addInstanceVariable("_subtitleTextAndHeader", "QmrlTextAndHeaderViewPair");
  if (variant != "supplementary-missing" && variant != "unchecked-no-supplementary") {
    view.addInstanceVariable("_supplementaryTextAndHeaders", "LtxArray");
  }
  view.addMethod("layoutSubviews", variant == "layout-signature" ? "v@" : "v", [](pw::Object& self, const pw::Args&) {
    // The view's own layout: counted, and it sets the title's text the elements then read.
    ++gOwnLayouts;
    Id title = self.field("_titleTextAndHeader");
    if (auto header = pw::as<pw::PwLabel>(title ? title->field("_headerLabel") : nullptr)) {
      header->text = "laid out " + std::to_string(gOwnLayouts);
    }
    return Id();
  });
  view.addMethod("accessibilityElements", "@", [](pw::Object&, const pw::Args&) {
    auto own = std::make_shared<pw::LtxArray>();
    own->items.push_back(label("own"));
    return Id(own);
  });
}

Id pair(std::optional<std::string> header, std::optional<std::string> text) {
  Id p = pw::Runtime::shared().create("QmrlTextAndHeaderViewPair");
  if (!p) return nullptr;
  p->setField("_headerLabel", label(std::move(header)));
  p->setField("_textLabel", label(std::move(text)));
  return p;
}

Id view(Id title, Id subtitle, std::vector<Id> supplementary = {}, bool withArray = false) {
  Id v = pw::Runtime::shared().create("QmrlBulletinClientView");
  if (title) v->setField("_titleTextAndHeader", title);
  if (subtitle) v->setField("_subtitleTextAndHeader", subtitle);
  if (withArray || !supplementary.empty()) {
    auto array = std::make_shared<pw::LtxArray>();
    array->items = std::move(supplementary);
    v->setField("_supplementaryTextAndHeaders", array);
  }
  return v;
}

std::string describe(const Id& element, const Id& v) {
  if (auto l = pw::as<pw::PwLabel>(element)) return "label(" + l->text.value_or("") + ")";
  if (auto a = pw::as<pw::PaneAssistAggregateElement>(element)) {
    std::string out = a->container.lock() == v ? "aggregate[view](" : "aggregate[?](";
    for (size_t i = 0; i < a->representedElements.size(); ++i) {
      out += (i ? "," : "") + describe(a->representedElements[i], v);
    }
    return out + ")";
  }
  return "?";
}

std::string elementsOf(const Id& v) {
  auto array = pw::as<pw::LtxArray>(v->call("accessibilityElements"));
  if (!array) return "none";
  std::string out;
  for (const Id& e : array->items) out += (out.empty() ? "" : " ") + describe(e, v);
  return out.empty() ? "empty" : out;
}

int loose(const std::string& hostPath) {
  void* handle = ::dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::printf("dlopen failed: %s\n", ::dlerror());
    return 1;
  }
  using Localized = std::optional<std::string> (*)(const std::string&);
  auto localized = reinterpret_cast<Localized>(::dlsym(handle, "accessibilityLocalizedString"));
  const auto value = localized ? localized("TITLE") : std::nullopt;
  std::printf("string TITLE = %s\n", value ? value->c_str() : "(none)");
  ::dlclose(handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--loose") return loose(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: orbisk_test_host <bundle folder> <variant> | --loose <path>\n");
    return 2;
  }
  const std::string variant = argv[2];
  defineHostClasses(variant);
  if (variant == "unchecked-no-supplementary") akx::setPerformValidationChecksForTesting(false);

  std::string error;
  auto bundle = akx::loadBundle(argv[1], &error);
  if (!bundle) {
    std::printf("load failed: %s\n", error.c_str());
    return 1;
  }
  // Twice on the user-interface thread: the second does nothing.
  bundle->initializeOnMainQueue();
  bundle->initializeOnMainQueue();
  dispatch::drainMainQueue();
  const akx::ValidationManager& manager = akx::ValidationManager::shared();
  std::printf("validations %d\n", manager.timesPerformed());
  std::printf("names %s|%s|%s\n", manager.validationTargetName.c_str(), manager.overrideProcessName.c_str(),
              manager.debugBuild ? "debug" : "release");
  std::printf("bundles %s\n", bundle->bundles() ? "some" : "none");
  const pw::Class* target = pw::Runtime::shared().classNamed("QmrlBulletinClientView");
  std::printf("installed %d\n", target && target->ownMethod("_accessibilityReloadAccessibilityElements") ? 1 : 0);

  std::printf("case title-and-subtitle: %s\n",
              elementsOf(view(pair("Meeting", "10:00"), pair("Room 4", ""))).c_str());
  std::printf("case text-alone: %s\n", elementsOf(view(pair("", "x"), nullptr)).c_str());
  std::printf("case both-empty: %s\n", elementsOf(view(pair("", ""), pair(std::nullopt, std::nullopt))).c_str());
  std::printf("case supplementary: %s\n",
              elementsOf(view(pair("A", "1"), nullptr, {pair("B", "2"), pair("", "C")})).c_str());
  std::printf("case no-array: %s\n", elementsOf(view(pair("A", "1"), pair("S", "t"))).c_str());

  // The cache: built on the first request, kept until a layout, rebuilt after the view's own.
  Id v = view(pair("first", "1"), nullptr, {}, true);
  std::printf("cache before layout: %s\n", elementsOf(v).c_str());
  Id built = v->call("accessibilityElements");
  auto title = v->field("_titleTextAndHeader");
  if (auto text = pw::as<pw::PwLabel>(title ? title->field("_textLabel") : nullptr)) text->text = "2";
  std::printf("cache kept: %d\n", v->call("accessibilityElements") == built ? 1 : 0);
  v->call("layoutSubviews");
  std::printf("cache after layout: %s own layouts %d rebuilt %d\n", elementsOf(v).c_str(), gOwnLayouts,
              v->call("accessibilityElements") != built ? 1 : 0);

  using Localized = std::optional<std::string> (*)(const std::string&);
  auto localized = reinterpret_cast<Localized>(bundle->symbol("accessibilityLocalizedString"));
  for (const char* key : {"TITLE", "MISSING"}) {
    const auto value = localized ? localized(key) : std::nullopt;
    std::printf("string %s = %s\n", key, value ? ("\"" + *value + "\"").c_str() : "(none)");
  }
  // Objects of the host's classes are gone before the bundle goes.
  v.reset();
  title.reset();
  built.reset();
  bundle.reset();
  std::printf("closed\n");
  return 0;
}
