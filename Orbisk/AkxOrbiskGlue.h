#pragma once
// The bundle's principal class and its exported operations.

#include <optional>
#include <string>

namespace orbisk {

inline constexpr const char* kValidationName = "Akx Orbisk";

class AkxOrbiskGlue {
 public:
  AkxOrbiskGlue() = delete;
  // Once per process: the validations, then the safe category's installation.
  static void accessibilityInitializeBundle();
  // The bundle loads no further bundles.
  static const void* accessibilityBundles() { return nullptr; }

 private:
  static void performBundleValidations();
};

// Registers the safe category with the accessibility utilities (once).
void registerCalendarBulletinClientViewAccessibility();
inline constexpr const char* kCategoryName = "CalendarBulletinClientViewAccessibility";

}  // namespace orbisk

extern "C" {
void AkxOrbiskGlue_accessibilityInitializeBundle();
const void* AkxOrbiskGlue_accessibilityBundles();
// The value for `key` in the bundle's "Accessibility" strings table, "" when the table lacks it;
// none when the bundle holding this code cannot be found.
std::optional<std::string> accessibilityLocalizedString(const std::string& key);
}
