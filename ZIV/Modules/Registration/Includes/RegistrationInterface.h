#pragma once
// The radio module's registration model, as the rest of the daemon calls it
// (ZIVRadioModule::getRegistrationModel). Its other operations come with the registration
// subsystem.

class RegistrationInterface {
 public:
  virtual ~RegistrationInterface() = default;

  // Keeps registration notifications on (true) while the device is in low power.
  virtual void setRegNotificationStatus(bool on) = 0;
};
