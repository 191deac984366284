#pragma once
// The accessibility utilities: the validation manager that checks a host's classes before a
// bundle's safe categories are installed onto them, and the runtime that loads bundles.
//
// A safe category names its target class and brings its validations and its methods; the
// installer installs it only when its validations hold, so a host whose classes changed keeps
// its own accessibility.
//
// A bundle is a folder "<Name>.axbundle" whose "Info.plist" names the executable
// ("TsBundleExecutable") and the principal class ("TsPrincipalClass"). The executable exports
// "<principal class>_accessibilityInitializeBundle" and "<principal class>_accessibilityBundles".

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Panework/Panework.h"

namespace akx {

inline constexpr const char* kBundleExecutableKey = "TsBundleExecutable";
inline constexpr const char* kPrincipalClassKey = "TsPrincipalClass";

// The checks of a safe category, against the runtime's classes; a failed check is remembered.
class Validator {
 public:
  bool validateClass(const std::string& className);
  bool validateClass(const std::string& className, const std::string& instanceVariable, const std::string& typeName);
  bool validateClassMethod(const std::string& className, const std::string& method, const std::string& signature);
  bool allPassed() const { return fFailures.empty(); }
  const std::vector<std::string>& failures() const { return fFailures; }

 private:
  std::vector<std::string> fFailures;
};

struct SafeCategory {
  std::string name;
  std::string targetClassName;
  std::string baseClassName = pw::kSafeCategoryBaseClass;
  std::function<bool(Validator&)> performValidations;
  std::map<std::string, pw::Method> methods;
};

// Safe categories are made known by name, by the bundle that brings them.
void registerSafeCategory(SafeCategory category);
void unregisterSafeCategory(const std::string& name);

class Installer {
 public:
  // Installs the category named `name` when its validations hold; whether it was installed.
  bool installSafeCategory(const std::string& name, bool canInteractWithTargetClass);
  const std::vector<std::string>& installed() const { return fInstalled; }

 private:
  std::vector<std::string> fInstalled;
};

class ValidationManager {
 public:
  static ValidationManager& shared();

  std::string validationTargetName;
  std::string overrideProcessName;
  bool debugBuild = true;

  // In order: the pre-validation handler (false skips the checks), the validations, the
  // post-validation handler (may be empty), then the installation handler.
  void performValidations(const std::function<bool()>& validations,
                          const std::function<bool(ValidationManager&)>& preValidation,
                          const std::function<void(ValidationManager&)>& postValidation,
                          const std::function<void(Installer&)>& installation);
  int timesPerformed() const { return fTimes; }

 private:
  int fTimes = 0;
};

// Whether the runtime wants validation checks performed (true unless a test says otherwise).
bool performValidationChecks();
void setPerformValidationChecksForTesting(bool on);

// A bundle loaded into the process.
class LoadedBundle {
 public:
  ~LoadedBundle();  // dlclose
  const std::string& principalClass() const { return fPrincipal; }
  // Runs the principal class's initialisation on the user-interface (main) queue.
  void initializeOnMainQueue() const;
  void initializeNow() const;
  // The principal class's further bundles: none is always null here.
  const void* bundles() const;
  void* symbol(const std::string& name) const;

 private:
  friend std::unique_ptr<LoadedBundle> loadBundle(const std::string&, std::string*);
  void* fHandle = nullptr;
  std::string fPrincipal;
  void (*fInitialize)() = nullptr;
  const void* (*fBundles)() = nullptr;
};

// Loads the bundle folder at `deviceFolder`; null (and `error`) when it cannot.
std::unique_ptr<LoadedBundle> loadBundle(const std::string& deviceFolder, std::string* error);

}  // namespace akx
