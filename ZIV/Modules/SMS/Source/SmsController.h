#pragma once
// The process-wide SMS facade, as far as the daemon core calls it. No SMS subsystem exists yet,
// so there is no facade: instance() gives none unless a test installs one. Lower subsystems ask
// whether SMS over IMS is available through the base library's query, which this unit binds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Vemo/VemoObject.h"

class SmsSendOperationModel;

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
  // Sends the message under the message id; whether it was accepted. The base refuses.
  virtual bool sendMessage(SmsSendOperationModel* model, uint32_t messageId);

  // Cell broadcast and the SMS testing mode. The base keeps nothing: getters answer false or
  // nothing and setters change nothing.
  virtual void setCellBroadcastEnabled(bool enabled);
  virtual bool isCellBroadcastEnabled();
  struct CellBroadcastSetting {
    bool success = false;
    bool enabled = false;
  };
  // The setting of one alert type (none when the client named none).
  virtual CellBroadcastSetting getCellBroadcastSetting(const std::optional<std::string>& alertType);
  // Sets it and hands the configuration to the radio; whether that worked.
  virtual bool setCellBroadcastSetting(const std::optional<std::string>& alertType, bool enabled);
  // The list of alert types, or the null object.
  virtual vemo::object copyCellBroadcastAlertTypes();
  virtual void setSmsTestingMode(bool on);
  // Delivers the text as a received cell broadcast.
  virtual void injectCellBroadcastMessage(const std::string& message);

  // Installs `controller` as the facade (null removes it).
  static void setInstanceForTesting(std::shared_ptr<Controller> controller);
};

}  // namespace sms
