#pragma once
// The process-wide SMS facade, as far as the daemon core calls it. No SMS subsystem exists yet,
// so there is no facade: instance() gives none unless a test installs one. Lower subsystems ask
// whether SMS over IMS is available through the base library's query, which this unit binds.

#include <memory>
#include <string>

namespace sms {

class Controller {
 public:
  virtual ~Controller() = default;

  // The facade, or null while none exists.
  static std::shared_ptr<Controller> instance();

  // Delivers the PDU (raw bytes) as if it had come from the network.
  virtual void simulateSmsReceived(const std::string& pdu) = 0;
  // Whether SMS can go over IMS now; the base answers false.
  virtual bool isSmsOverImsAvailable();

  // Installs `controller` as the facade (null removes it).
  static void setInstanceForTesting(std::shared_ptr<Controller> controller);
};

}  // namespace sms
