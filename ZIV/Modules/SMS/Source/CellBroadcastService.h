#pragma once
// The cell broadcast side of an SMS service object: it pushes the configuration of the
// switched-on alert types to the baseband's messaging service (3GPP ranges, then 3GPP2 entries)
// and activates it per message mode, remembering the last activation and which modes confirmed
// it. An SMS service object derives from it (it is the base behaviour of sms::Service) and gives
// the driver once it has one.
//
//   service->setDriver(driver);
//   service->pushCellBroadcastConfiguration();   // on the service's queue
//
// Runs on the service's queue; the driver's confirmations come back through
// confirmActivation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"
#include "ZIV/Modules/SMS/Source/CellBroadcastConfig.h"
#include "ZIV/Modules/SMS/Source/SmsService.h"

namespace sms {

// The baseband messaging service as the cell broadcast code drives it.
class MessagingServiceDriver {
 public:
  virtual ~MessagingServiceDriver() = default;
  virtual void sendConfiguration3gpp(const std::vector<CellBroadcastConfig::Range3gpp>& ranges) = 0;
  virtual void sendConfiguration3gpp2(const std::vector<CellBroadcastConfig::Entry3gpp2>& entries) = 0;
  // Message mode 0 (3GPP2) or 1 (3GPP).
  virtual void activateBroadcast(int mode, bool activate) = 0;
  virtual void injectBroadcast(const std::string& text) = 0;
};

class CellBroadcastService : public Service, public hvu::SharedLoggable<CellBroadcastService> {
 public:
  ~CellBroadcastService() override;

  void setDriver(std::shared_ptr<MessagingServiceDriver> driver);
  void setWmsReady(bool ready);
  void setServiceCenterAddress(const ZIVPhoneNumber& address);
  void setSmsOverImsAvailable(bool available);
  void setSmsServiceOnline(bool online);
  void setSmsReadyState(bool ready);
  // The baseband confirmed the last activation of `mode`.
  void confirmActivation(int mode);

  // Posted to the service's queue.
  void pushCellBroadcastConfiguration() override;
  void injectCellBroadcastMessage(const std::string& text) override;
  hvu::ts::TsSharedRef<TsDictionaryRef> copyCellBroadcastAlertTypes() override;
  // Decodes the PDU as a received message and posts its delivery (id -1).
  bool simulateSmsReceived(const std::string& pduHex) override;

  // Read on the service's queue.
  bool isServiceCenterAddressAvailable() override;
  bool isSmsOverImsAvailable() override;
  bool isSmsServiceOnline() override;
  bool getSmsReadyState() override;

  // Whether cell broadcast should be on: the service's cell broadcast switch.
  virtual bool wantsCellBroadcastActivation() { return isCellBroadcastEnabled(); }

 protected:
  CellBroadcastService();
  // The service's own delivery of a received message; nothing here.
  virtual void deliverReceivedMessage_sync(const std::shared_ptr<GSMModel>& model) {
    assertSynchronized();
    (void)model;
  }

 private:
  void push_sync();
  void activate_sync(bool activate);

  std::shared_ptr<MessagingServiceDriver> fDriver;
  bool fWmsReady = false;
  std::optional<bool> fLastActivation;
  bool fConfirmed[2] = {false, false};
  ZIVPhoneNumber fServiceCenter;
  bool fSmsOverIms = false;
  bool fSmsServiceOnline = false;
  bool fSmsReady = false;
};

}  // namespace sms
