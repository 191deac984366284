#include "Source/Assertions/DataAssertions.h"

#include "Source/Events/ProvisioningEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

// Runs `call` with the data service, when there is one.
template <typename F>
void withDataService(F&& call) {
  if (DataServiceInterface* data = getDataServiceInterface()) call(*data);
}
template <typename F>
void withRadioModule(F&& call) {
  if (ZIVRadioModule* radio = getRadioModule()) call(*radio);
}
void setRegNotificationStatus(bool on) {
  withRadioModule([on](ZIVRadioModule& radio) {
    if (std::shared_ptr<RegistrationInterface> model = radio.getRegistrationModel()) model->setRegNotificationStatus(on);
  });
}

}  // namespace

// ---- reg

RegNotificationAssertion::RegNotificationAssertion() : WdVemoAssertion(getName(), "reg") {}
std::shared_ptr<RegNotificationAssertion> RegNotificationAssertion::create() { return makeShared(); }

bool RegNotificationAssertion::onAddition_sync(const vemo::object&, const std::string&) {
  assertSynchronized();
  setRegNotificationStatus(true);
  return true;
}
void RegNotificationAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s is releasing its registration notification assertion.", holder.fClientName.c_str());
}
void RegNotificationAssertion::onLastRemoval_sync() {
  assertSynchronized();
  setRegNotificationStatus(false);
}

// ---- tethering

TetheringAssertion::TetheringAssertion() : WdVemoAssertion(getName(), "pkt") {}
std::shared_ptr<TetheringAssertion> TetheringAssertion::create() {
  withDataService([](DataServiceInterface& data) {
    data.assertionUpdate(kAssertionMaskWirelessModemTraffic, false);
    data.reactivateAsserted("TetheringAssertion::create", false);
  });
  return makeShared();
}

bool TetheringAssertion::onAddition_sync(const vemo::object&, const std::string&) {
  assertSynchronized();
  withDataService([](DataServiceInterface& data) { data.setTetheringAssertion(true); });
  return true;
}
void TetheringAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s is releasing its tethering assertion.", holder.fClientName.c_str());
}
void TetheringAssertion::onLastRemoval_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "No more tethering assertion. Taking it down.");
  withDataService([](DataServiceInterface& data) {
    data.setTetheringAssertion(false);
    data.assertionUpdate(kAssertionMaskWirelessModemTraffic, true);
  });
}

// ---- suspend dormancy

SuspendDormancyAssertion::SuspendDormancyAssertion() : WdVemoAssertion(getName(), "pkt") {}
std::shared_ptr<SuspendDormancyAssertion> SuspendDormancyAssertion::create() { return makeShared(); }

bool SuspendDormancyAssertion::onAddition_sync(const vemo::object&, const std::string&) {
  assertSynchronized();
  withRadioModule([](ZIVRadioModule& radio) { radio.suspendFastDormancy(true); });
  return true;
}
void SuspendDormancyAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s is releasing its suspend dormancy assertion.", holder.fClientName.c_str());
}
void SuspendDormancyAssertion::onLastRemoval_sync() {
  assertSynchronized();
  ZIVRadioModule* radio = getRadioModule();
  if (radio) radio->suspendFastDormancy(false);
  HVU_LOG(fLogger, 40, "No more Fast Dormancy assertions are held, re-starting dormancy timer");
  if (radio) radio->restartFastDormancyTimer();
}

// ---- ota activation

OTAActivationAssertion::OTAActivationAssertion() : WdVemoAssertion(getName(), "pkt") {}
std::shared_ptr<OTAActivationAssertion> OTAActivationAssertion::create() { return makeShared(); }

bool OTAActivationAssertion::onAddition_sync(const vemo::object&, const std::string&) {
  assertSynchronized();
  event::otaActivationAssertionChanged(true);
  return true;
}
void OTAActivationAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s is releasing its OTA activation assertion.", holder.fClientName.c_str());
}
void OTAActivationAssertion::onLastRemoval_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "No more OTA Activation assertion. Taking it down");
  event::otaActivationAssertionChanged(false);
  withDataService([](DataServiceInterface& data) {
    data.setConnectionActive(kAssertionMaskOTAActivation, false, kDataProtocolFamilyAny, "OTA Activation assertion released");
  });
}

// ---- popup-suppression

DataActivationPopupAssertion::DataActivationPopupAssertion() : WdVemoAssertion(getName(), "pkt") {}
std::shared_ptr<DataActivationPopupAssertion> DataActivationPopupAssertion::create() { return makeShared(); }

bool DataActivationPopupAssertion::onAddition_sync(const vemo::object&, const std::string& clientName) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Add DataActivationPopupAssertion assertion for app %s", clientName.c_str());
  return true;
}
void DataActivationPopupAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Remove DataActivationPopupAssertion assertion for app %s", holder.fClientName.c_str());
}
void DataActivationPopupAssertion::onLastRemoval_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "No more DataActivationPopupAssertion assertion. Taking it down");
}

// ---- pdp <index>

PDPAssertion::PDPAssertion(int32_t contextIndex) : WdVemoAssertion(getName(contextIndex), "pkt"), fContextIndex(contextIndex) {}
std::shared_ptr<PDPAssertion> PDPAssertion::create(int32_t contextIndex) { return makeShared(contextIndex); }

std::vector<std::string> PDPAssertion::copyHolders(int32_t contextIndex) {
  return WdVemoServer::copyAssertionHolders(getName(contextIndex));
}

void PDPAssertion::updateDataService_sync(const std::function<void(DataServiceInterface&)>& change) const {
  assertSynchronized();
  withDataService([&](DataServiceInterface& data) {
    change(data);
    data.assertionUpdate(kAssertionMaskWirelessModemTraffic, false);
    data.assertionUpdate(kAssertionMaskInternet, false);
  });
}

// The data service is handed each change, so that it holds the list as it stands after it
// (with the client being added, without the entry being erased) at the cost of one name.
bool PDPAssertion::onAddition_sync(const vemo::object&, const std::string& clientName) {
  assertSynchronized();
  updateDataService_sync(
      [&](DataServiceInterface& data) { data.changeContextAssertions(fContextIndex, clientName, true); });
  withDataService([](DataServiceInterface& data) { data.reactivateAsserted("PDPAssertion::onAddition_sync", false); });
  return true;
}

void PDPAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s is releasing its assertion on PDP context %d.", holder.fClientName.c_str(), fContextIndex);
  updateDataService_sync(
      [&](DataServiceInterface& data) { data.changeContextAssertions(fContextIndex, holder.fClientName, false); });
}

void PDPAssertion::onLastRemoval_sync() {
  assertSynchronized();
  updateDataService_sync([&](DataServiceInterface& data) { data.setContextAssertions(fContextIndex, {}); });
}

// ---- high speed cellular data

HighSpeedCellularDataAssertion::HighSpeedCellularDataAssertion() : WdVemoAssertion(getName(), "pkt") {}
std::shared_ptr<HighSpeedCellularDataAssertion> HighSpeedCellularDataAssertion::create() { return makeShared(); }

bool HighSpeedCellularDataAssertion::onAddition_sync(const vemo::object&, const std::string&) {
  assertSynchronized();
  event::hscdAssertionAdded();
  return true;
}
void HighSpeedCellularDataAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s is releasing its high speed cellular data assertion.", holder.fClientName.c_str());
}
void HighSpeedCellularDataAssertion::onLastRemoval_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "No more high speed cellular data assertions.");
  event::hscdAssertionAllRemoved();
}

// ---- high priority cellular data

HighPriorityCellularDataAssertion::HighPriorityCellularDataAssertion() : WdVemoAssertion(getName(), "pkt") {}
std::shared_ptr<HighPriorityCellularDataAssertion> HighPriorityCellularDataAssertion::create() {
  return makeShared();
}

bool HighPriorityCellularDataAssertion::onAddition_sync(const vemo::object&, const std::string&) {
  assertSynchronized();
  if (holders_sync().empty()) {
    withDataService([](DataServiceInterface& data) { data.setHighPriorityCellularDataAssertion(true); });
  }
  return true;
}
void HighPriorityCellularDataAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s is releasing its high priority cellular data assertion.", holder.fClientName.c_str());
}
void HighPriorityCellularDataAssertion::onLastRemoval_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "No more high priority cellular data assertions.");
  withDataService([](DataServiceInterface& data) { data.setHighPriorityCellularDataAssertion(false); });
}
