#pragma once
// The SMS library's message center model, the process-wide MessageCenterModel. Only what the
// daemon calls exists so far: the two send outcomes, the WAP push entry of the test utility
// plug-in and the MMS settings reset (no MMS settings are kept here yet).

#include <cstdint>
#include <memory>
#include <string>

#include "Source/Base/SettingsServices.h"

class SmsMessageCenterModel : public MessageCenterModel {
 public:
  // Installs the model unless one is there (system init does, when the capabilities ask for a
  // message center); MessageCenterModel::getInstance reaches it.
  static void create();

  void resetMmsSettings(dispatch::GroupHold hold) override;
  void smsSent(uint32_t messageId) override;
  void smsSendFailed(uint32_t messageId, uint32_t error, uint32_t modemError) override;
  // Nothing decodes pushes yet: the push is logged as undecodable and dropped.
  void handleWapPush(const std::string& push, uint32_t value) override;
};
