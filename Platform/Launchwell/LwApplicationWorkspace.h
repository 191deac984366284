#pragma once
// The application workspace: asks the application that handles a URL to open it. This device has
// no settings application (nor any other that takes URLs), so every open is logged, kept for
// tests and answered false.
//
//   LwApplicationWorkspace::defaultWorkspace().openSensitiveURL(url);

#include <string>
#include <vector>

#include "Platform/Tessaline/TsURL.h"

class LwApplicationWorkspace {
 public:
  static LwApplicationWorkspace& defaultWorkspace();
  // A URL of a settings page (a sensitive URL), opened without options. True when an
  // application took it; false for a null URL and on this device.
  bool openSensitiveURL(TsURLRef url);

 private:
  LwApplicationWorkspace() = default;
};

namespace lw::testing {
// The URLs asked for, oldest first; clearing forgets them.
std::vector<std::string> openedURLs();
void clearOpenedURLs();
}  // namespace lw::testing
