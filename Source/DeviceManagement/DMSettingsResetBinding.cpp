// Binds what the settings requests' erases and network reset need of device management and the
// data-settings update interface, which sit above the request handlers.
#include "Source/Base/SettingsServices.h"
#include "Source/DeviceManagement/DMDataStandIns.h"
#include "Source/DeviceManagement/DMManager.h"

namespace {

class DeviceManagementResets final : public SettingsResetServices {
 public:
  bool usingOMADM() override { return ::usingOMADM(); }
  void resetCSIM() override { DMManager::resetCSIM(); }
  void setAttachAPNSettings(TsDictionaryRef settings) override { dm::data::setAttachAPNSettings(settings); }
  void onAttachAPNSettingsPushed(std::function<void()> done) override { dm::data::whenAttachAPNPushed(std::move(done)); }
  void eraseBasebandSettings(int32_t code) override { dm::data::eraseBasebandSettings(code); }
  void resetNetworkSettings(dispatch::GroupHold hold) override { dm::data::resetNetworkSettings(std::move(hold)); }
};

const bool kBound = [] {
  static auto* services = new DeviceManagementResets;  // never destroyed: reachable at exit
  SettingsResetServices::bind(services);
  return true;
}();

}  // namespace
