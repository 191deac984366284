#pragma once
// The emergency-number store of a device that relays through its paired phone: it also takes
// the list that the user's cloud account supplies, and only the default, cloud and test lists.

#include "ZIV/Modules/CallModule/EmergencyNumbers.h"

class NimbrelEmergencyNumbers : public EmergencyNumbers {
 public:
  static std::shared_ptr<NimbrelEmergencyNumbers> createWithDefaults(std::vector<std::string> defaults);

  ~NimbrelEmergencyNumbers() override;

  // Accepts kDefault, kNimbrel and kTest; any other type is refused with a log line.
  void setEmergencyNumbers(EmergencyNumbersListType type, const std::vector<std::string>& entries,
                           bool notify) override;

 protected:
  explicit NimbrelEmergencyNumbers(std::vector<std::string> defaultNumbers);
};
