#pragma once
// The registration model of a device without a cellular baseband: there is nothing to register,
// so its operations only say that they are not supported.

#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"

class NoBBRegistrationController final : public RegistrationInterface {
 public:
  void setRegNotificationStatus(bool on) override;
};
