#pragma once
// The carrier as device management sees it: carrier files loaded into the process's carrier
// settings under a temporary platform root.

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Root/PlatformRoot.h"
#include "Source/CarrierSettings/CarrierSettings.h"

namespace dmtest {

// A property-list file holding `body` (the XML inside <plist>).
inline std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Loads a carrier file holding the dictionary body `dictBody` for `domain` and waits until it is in.
inline void loadCarrierFile(const std::string& dictBody, const std::string& domain = kCarrierSettingsCarrierDomain) {
  static int serial = 0;
  const std::string device = "/bundles/" + domain + "-" + std::to_string(++serial) + ".plist";
  const std::string host = plat::path(device);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::trunc) << plist("<dict>" + dictBody + "</dict>");
  auto settings = CarrierSettings::instance();
  settings->loadPreferenceFile(domain, device);
  settings->executeSync([] {});
}

// A carrier that uses OMA-DM.
inline void useOMADM(const std::string& dmBody = "") {
  loadCarrierFile("<key>DeviceManagement</key><dict>" + dmBody + "</dict>");
}

}  // namespace dmtest
