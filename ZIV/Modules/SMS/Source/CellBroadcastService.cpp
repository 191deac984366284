#include "ZIV/Modules/SMS/Source/CellBroadcastService.h"

#include "Source/ProductConfiguration.h"
#include "ZIV/Source/Common/SmsPduDecoder.h"

namespace sms {

CellBroadcastService::CellBroadcastService()
    : SharedLoggable(dispatch::createSerialQueue("sms::CellBroadcastService"), "sms::CellBroadcastService", "sms") {}

CellBroadcastService::~CellBroadcastService() = default;

void CellBroadcastService::setDriver(std::shared_ptr<MessagingServiceDriver> driver) {
  executeSync([this, driver] { fDriver = driver; });
}

void CellBroadcastService::setWmsReady(bool ready) {
  executeSync([this, ready] { fWmsReady = ready; });
}

void CellBroadcastService::setServiceCenterAddress(const ZIVPhoneNumber& address) {
  executeSync([this, address] { fServiceCenter = address; });
}

void CellBroadcastService::setSmsOverImsAvailable(bool available) {
  executeSync([this, available] { fSmsOverIms = available; });
}

void CellBroadcastService::setSmsServiceOnline(bool online) {
  executeSync([this, online] { fSmsServiceOnline = online; });
}

void CellBroadcastService::setSmsReadyState(bool ready) {
  executeSync([this, ready] { fSmsReady = ready; });
}

bool CellBroadcastService::isServiceCenterAddressAvailable() {
  HVU_LOG(fLogger, 40, "Received a call to check if Service Center Address is Available");
  const bool available = executeSync([this] { return !fServiceCenter.getDialString().empty(); });
  HVU_LOG(fLogger, 40, "Service Center Address availability %d", available ? 1 : 0);
  return available;
}

bool CellBroadcastService::isSmsOverImsAvailable() {
  return executeSync([this] { return fSmsOverIms; });
}

bool CellBroadcastService::isSmsServiceOnline() {
  return executeSync([this] { return fSmsServiceOnline; });
}

bool CellBroadcastService::getSmsReadyState() {
  return executeSync([this] { return fSmsReady; });
}

hvu::ts::TsSharedRef<TsDictionaryRef> CellBroadcastService::copyCellBroadcastAlertTypes() {
  return CellBroadcastConfig::getInstance()->copyAlertTypesForClient();
}

bool CellBroadcastService::simulateSmsReceived(const std::string& pduHex) {
  auto decoder = std::make_shared<SmsPduDecoder>();
  if (!decoder->decode(pduHex.c_str(), true)) {
    HVU_LOG(fLogger, 40, "Failed to decode the sms pdu for simulation");
    return true;
  }
  auto model = std::make_shared<GSMModel>(-1, decoder, 0);
  execute([this, model] {
    deliverReceivedMessage_sync(model);
    HVU_LOG(fLogger, 40, "Simulated sms received");
  });
  return true;
}

void CellBroadcastService::confirmActivation(int mode) {
  execute([this, mode] {
    if (mode == 0 || mode == 1) fConfirmed[mode] = true;
  });
}

void CellBroadcastService::pushCellBroadcastConfiguration() {
  execute([this] { push_sync(); });
}

void CellBroadcastService::injectCellBroadcastMessage(const std::string& text) {
  if (!CellBroadcastConfig::getInstance()->isCmasSupported()) {
    HVU_LOG(fLogger, 40, "Inject Cell Broadcast: Device does not support CMAS");
    return;
  }
  execute([this, text] {
    if (fDriver) {
      fDriver->injectBroadcast(text);
    } else {
      HVU_LOG(fLogger, 40, "Transport not ready");
    }
  });
}

void CellBroadcastService::push_sync() {
  assertSynchronized();
  const ProductConfiguration& product = getProductConfiguration();
  if (!product.fSupportsCellBroadcast) {
    HVU_LOG(fLogger, 40, "Device inherently does not support cell broadcast, not pushing any configuration");
    return;
  }
  if (product.fWmsReadyIndication && !fWmsReady) {
    HVU_LOG(fLogger, 40, "WMS ready indication is supported but WMS service state is not ready");
    return;
  }
  std::vector<CellBroadcastConfig::Range3gpp> ranges;
  std::vector<CellBroadcastConfig::Entry3gpp2> entries;
  if (CellBroadcastConfig::getInstance()->readCmasConfiguration(ranges, entries)) {
    if (fDriver) {
      fDriver->sendConfiguration3gpp(ranges);
      fDriver->sendConfiguration3gpp2(entries);
    }
    activate_sync(wantsCellBroadcastActivation());
  } else {
    HVU_LOG(fLogger, 40, "Deactivating the CMAS as could not read the config from operator bundle");
    activate_sync(false);
  }
}

void CellBroadcastService::activate_sync(bool activate) {
  assertSynchronized();
  if (fConfirmed[0] && fConfirmed[1] && fLastActivation == activate) {
    HVU_LOG(fLogger, 40, "Activation (%d) has been done before", activate ? 1 : 0);
    return;
  }
  HVU_LOG(fLogger, 40, "Going ahead and issuing activation (%d) request to baseband", activate ? 1 : 0);
  fLastActivation = activate;
  fConfirmed[0] = fConfirmed[1] = false;
  if (!fDriver) {
    HVU_LOG(fLogger, 40, "WMS Driver is not yet available");
    return;
  }
  fDriver->activateBroadcast(1, activate);
  fDriver->activateBroadcast(0, activate);
}

}  // namespace sms
