#include "Platform/Assistrel/Assistrel.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsBundle.h"
#include "Platform/Tessaline/TsSharedRef.h"

using hvu::ts::TsSharedRef;

namespace akx {
namespace {

std::mutex gMutex;
std::map<std::string, SafeCategory>& categories() {
  static auto* table = new std::map<std::string, SafeCategory>();
  return *table;
}
std::atomic<bool> gPerformChecks{true};

std::string stringFor(TsBundleRef bundle, const char* key) {
  auto value = hvu::ts::cast<TsStringRef>(TsBundleGetValueForInfoDictionaryKey(bundle, TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(key)).get()));
  return value ? std::string(TsStringGetView(value.get())) : std::string();
}

}  // namespace

bool Validator::validateClass(const std::string& className) {
  if (pw::Runtime::shared().classNamed(className)) return true;
  fFailures.push_back("no class " + className);
  return false;
}

bool Validator::validateClass(const std::string& className, const std::string& instanceVariable,
                              const std::string& typeName) {
  const pw::Class* c = pw::Runtime::shared().classNamed(className);
  const auto type = c ? c->instanceVariableType(instanceVariable) : std::nullopt;
  if (type && *type == typeName) return true;
  fFailures.push_back(className + " has no " + instanceVariable + " of " + typeName);
  return false;
}

bool Validator::validateClassMethod(const std::string& className, const std::string& method,
                                    const std::string& signature) {
  const pw::Class* c = pw::Runtime::shared().classNamed(className);
  const pw::Method* m = c ? c->instanceMethod(method) : nullptr;
  if (m && m->signature == signature) return true;
  fFailures.push_back(className + " has no " + method + " of " + signature);
  return false;
}

void registerSafeCategory(SafeCategory category) {
  std::lock_guard<std::mutex> lock(gMutex);
  pw::Runtime::shared().defineClass(category.name, category.baseClassName);
  categories()[category.name] = std::move(category);
}

void unregisterSafeCategory(const std::string& name) {
  std::lock_guard<std::mutex> lock(gMutex);
  categories().erase(name);
}

bool Installer::installSafeCategory(const std::string& name, bool canInteractWithTargetClass) {
  SafeCategory category;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = categories().find(name);
    if (it == categories().end()) return false;
    category = it->second;
  }
  if (!canInteractWithTargetClass) return false;
  if (performValidationChecks()) {
    Validator validator;
    if (!category.performValidations || !category.performValidations(validator) || !validator.allPassed()) {
      return false;
    }
  }
  if (!pw::Runtime::shared().installCategory(category.targetClassName, category.methods)) return false;
  fInstalled.push_back(name);
  return true;
}

ValidationManager& ValidationManager::shared() {
  static auto* manager = new ValidationManager();
  return *manager;
}

void ValidationManager::performValidations(const std::function<bool()>& validations,
                                           const std::function<bool(ValidationManager&)>& preValidation,
                                           const std::function<void(ValidationManager&)>& postValidation,
                                           const std::function<void(Installer&)>& installation) {
  ++fTimes;
  const bool check = preValidation ? preValidation(*this) : true;
  if (check && validations) validations();
  if (postValidation) postValidation(*this);
  Installer installer;
  if (installation) installation(installer);
}

bool performValidationChecks() { return gPerformChecks.load(); }
void setPerformValidationChecksForTesting(bool on) { gPerformChecks.store(on); }

LoadedBundle::~LoadedBundle() {
  if (fHandle) ::dlclose(fHandle);
}

void LoadedBundle::initializeNow() const {
  if (fInitialize) fInitialize();
}

void LoadedBundle::initializeOnMainQueue() const {
  auto initialize = fInitialize;
  dispatch::mainQueue()->async([initialize] {
    if (initialize) initialize();
  });
}

const void* LoadedBundle::bundles() const { return fBundles ? fBundles() : nullptr; }

void* LoadedBundle::symbol(const std::string& name) const { return fHandle ? ::dlsym(fHandle, name.c_str()) : nullptr; }

std::unique_ptr<LoadedBundle> loadBundle(const std::string& deviceFolder, std::string* error) {
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return nullptr;
  };
  auto bundle = hvu::ts::TsSharedRef<TsBundleRef>::adopt(TsBundleCreateWithPath(deviceFolder));
  if (!bundle) return fail("no bundle at " + deviceFolder);
  const std::string executable = stringFor(bundle.get(), kBundleExecutableKey);
  const std::string principal = stringFor(bundle.get(), kPrincipalClassKey);
  if (executable.empty() || principal.empty() || executable.find('/') != std::string::npos) {
    return fail("the bundle's Info.plist names no executable or principal class");
  }
  const std::string hostPath = plat::path(deviceFolder + "/" + executable);
  void* handle = ::dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(std::string("dlopen: ") + ::dlerror());
  std::unique_ptr<LoadedBundle> loaded(new LoadedBundle());
  loaded->fHandle = handle;
  loaded->fPrincipal = principal;
  loaded->fInitialize =
      reinterpret_cast<void (*)()>(::dlsym(handle, (principal + "_accessibilityInitializeBundle").c_str()));
  loaded->fBundles = reinterpret_cast<const void* (*)()>(::dlsym(handle, (principal + "_accessibilityBundles").c_str()));
  if (!loaded->fInitialize) return fail("the executable exports no " + principal + "_accessibilityInitializeBundle");
  return loaded;
}

}  // namespace akx
