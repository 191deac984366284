#pragma once
// The process-wide SMS facade. It holds the SMS service object and forwards to it; the send path
// cuts a text into independent messages when the network cannot concatenate. Nothing in the
// daemon registers a facade yet, so instance() gives none unless one is installed. Lower
// subsystems ask whether SMS over IMS is available through the base library's query, which this
// unit binds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Modules/SMS/Source/SmsService.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsTextEncoding.h"

class SmsSendOperationModel;

namespace sms {

// Cuts `text` (UTF-8) into pieces of at most `budget` units (the first `firstOverhead` less),
// preferring a cut just after `breakCharacter` unless what precedes it would fill less than
// 1/`minimumFillDivisor` of the piece. A character costs `unit` times its size in the encoding's
// own unit: septets of its GSM 7-bit table (2 for an extension character), UTF-16 units for
// kUcs2 and the others (2 outside the basic plane), octets of code page 949 for kKsc5601.
// The result is the pieces' lengths in UTF-8 bytes.
std::vector<size_t> splitAtSpaces(std::string_view text, long budget, long unit, TextEncoding encoding,
                                  long firstOverhead, char32_t breakCharacter, long minimumFillDivisor);

class Controller {
 public:
  explicit Controller(std::shared_ptr<Service> service = nullptr);
  virtual ~Controller() = default;

  // The facade, or null while none exists.
  static std::shared_ptr<Controller> instance();

  // Delivers the PDU (hexadecimal text) as if it had come from the network.
  virtual void simulateSmsReceived(const std::string& pduHex);
  // Whether SMS can go over IMS now, and the service's other readiness flags: the service's
  // answers, false without one.
  virtual bool isSmsOverImsAvailable();
  virtual bool isServiceCenterAddressAvailable();
  virtual bool isSmsServiceOnline();
  virtual bool getSmsReadyState();
  // Sends the message under the message id, as one or more records handed to the service;
  // whether it was accepted.
  virtual bool sendMessage(SmsSendOperationModel* model, uint32_t messageId);

  // Whether `body`, encoded as the service's default, takes more than `limit` octets; false
  // without a model.
  bool encodedMessageBodyExceedsSizeInBytes(const std::string& body, int limit);
  // The body's size in encoded characters and the split threshold; the outputs stay as they
  // are without a model.
  void getMessageSizeInEncodedCharactersAndSplitThreshold(const std::string& body, size_t& size, size_t& threshold);
  // The service's default text encoding (kUnknown without a service).
  TextEncoding getOperationModelParameter();
  void setMessageDatabaseFull(bool full);

  // Cell broadcast and the SMS testing mode: the base forwards the switch, its state, the test
  // mode, test broadcasts and the alert-type list to the service; with a service the alert-type
  // settings come from the cell broadcast configuration, and a set pushes it again.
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
  // The localized list of alert types ({"AlertTypes", "SwitchGroupTitle"}), or the null object.
  virtual vemo::object copyCellBroadcastAlertTypes();
  virtual void setSmsTestingMode(bool on);
  // Delivers the text as a received cell broadcast.
  virtual void injectCellBroadcastMessage(const std::string& message);

  // Installs `controller` as the facade (null removes it).
  static void setInstanceForTesting(std::shared_ptr<Controller> controller);

 private:
  // A model of `body` in the default encoding, asked for its size and threshold; null without
  // one.
  std::shared_ptr<Model> sizeModel(const std::string& body, size_t& size, size_t& threshold);

  std::shared_ptr<Service> fService;
};

}  // namespace sms
