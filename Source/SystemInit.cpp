#include "Source/SystemInit.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

// Stand-ins until the platform start-up helpers are built: no radio module, no power observer
// thread, nothing to power off. A test makes a step fail by naming it in WD_STANDIN_FAIL
// ("systemInit", "startPowerObserver"), to reach main's failed-start paths.

namespace {

bool standInFails(std::string_view step) {
  const char* fail = std::getenv("WD_STANDIN_FAIL");
  if (!fail) return false;
  std::string_view list(fail);
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (list.substr(start, comma - start) == step) return true;
    start = comma + 1;
  }
  return false;
}

bool gRadioModuleLoaded = false;

}  // namespace

bool systemInit(const char*, const char*, bool) { return !standInFails("systemInit"); }

bool isRadioModuleLoaded() { return gRadioModuleLoaded; }

bool startPowerObserver() { return !standInFails("startPowerObserver"); }

bool stopPowerObserver() { return true; }

void powerOffModem() {}
