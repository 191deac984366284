#pragma once
// The SMS service object behind the SMS facade, and the record of one outgoing piece it sends.
// The facade reaches the service only through these operations; an implementation registers
// itself through a facade built on it (sms::Controller).

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/SMS/Source/SmsAppDelegate.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsModel.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsTextEncoding.h"

namespace sms {

// One piece of an outgoing text; it travels as a message of its own.
struct SendModel {
  std::string fText;
  std::string fAddress;
  std::string fThird;
  uint8_t fSendFlag = 0;
  uint32_t fMessageId = 0;
  TextEncoding fEncoding = kUnknown;
  int32_t fSendValue = -1;
  uint16_t fAttempts = 0;
  uint32_t fReference = 0;
  bool fPending = true;
  bool fSent = false;
  // Keeps the result's receiver alive until the outcome is reported.
  boost::shared_ptr<AppDelegate> fDelegate;
};

class Service {
 public:
  virtual ~Service() = default;
  // An empty model of an outgoing message, or null.
  virtual std::shared_ptr<Model> createOutgoingModel() = 0;
  virtual void setMessageDatabaseFull(bool full) = 0;
  virtual void setCellBroadcastEnabled(bool enabled) = 0;
  virtual bool isCellBroadcastEnabled() = 0;
  virtual TextEncoding getDefaultTextEncoding() = 0;
  virtual void sendMessages(const std::vector<std::shared_ptr<SendModel>>& pieces) = 0;
  virtual void setTestMode(bool on) = 0;
  // The cell broadcast side (a service deriving from CellBroadcastService forwards to it): push
  // the configuration again, and deliver a test broadcast. Nothing by default.
  virtual void pushCellBroadcastConfiguration() {}
  virtual void injectCellBroadcastMessage(const std::string& text) { (void)text; }
  // The list of alert types for a client (the cell broadcast configuration's), or null.
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> copyCellBroadcastAlertTypes() { return nullptr; }
  // Delivers the PDU (hexadecimal text) as if it had come from the network; false when the
  // service has no receive path for it (the facade then only reports it).
  virtual bool simulateSmsReceived(const std::string& pduHex) {
    (void)pduHex;
    return false;
  }
  // Readiness: false by default.
  virtual bool isServiceCenterAddressAvailable() { return false; }
  virtual bool isSmsOverImsAvailable() { return false; }
  virtual bool isSmsServiceOnline() { return false; }
  virtual bool getSmsReadyState() { return false; }
};

}  // namespace sms
