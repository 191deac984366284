#pragma once
// The data-settings update interface: what the attach-APN and device-management requests would
// hand a baseband's data settings (carrier files, the attach APN, erases, the network-settings
// reset). This system has no baseband, so the process-wide slot is never filled and
// `instance` answers none; every caller skips its step then.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/Tessaline/TsSharedRef.h"

class DataSettingsUpdateInterface {
 public:
  virtual ~DataSettingsUpdateInterface() = default;

  virtual void sendCarrierFile(int32_t type, const std::string& path) = 0;
  virtual void sendLinedUpFiles(std::function<void()> done) = 0;
  virtual uint64_t getAttachAPNGeneration() = 0;
  // None or empty clears them.
  virtual void setAttachAPNSettings(TsDictionaryRef settings) = 0;
  virtual hvu::ts::TsDictionarySharedRef copyAttachAPNSettings() = 0;
  virtual uint64_t getAttachAPNMode() = 0;
  virtual void onAttachAPNSettingsPushed(std::function<void()> done) = 0;
  // 6 SFP, 1 EFS, 7 everything.
  virtual void eraseBasebandSettings(int32_t code) = 0;
  virtual void resetNetworkSettings(dispatch::GroupHold hold) = 0;

  // Always none here.
  static std::shared_ptr<DataSettingsUpdateInterface> instance();
};
