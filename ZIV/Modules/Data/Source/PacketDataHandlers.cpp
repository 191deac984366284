#include "ZIV/Modules/Data/Source/PacketDataHandlers.h"

#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Assertions/DataAssertions.h"
#include "Source/Assertions/VVMAssertion.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierBundles/RoamingHandler.h"
#include "Source/DaemonUtilities.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

using namespace handler_values;

constexpr uint32_t kMaskPacketData = 0x200;
constexpr uint32_t kMaskDormancy = 0x1000;
constexpr uint32_t kMaskDataRegistration = 0x2200;
constexpr uint32_t kMaskCellularSwitch = 0x3200;
constexpr uint32_t kMaskTetheringEditing = 0x8020;
constexpr uint32_t kInternetMask = 0x1;
constexpr uint32_t kNattKeepAliveDefault = 110;
constexpr uint32_t kRegisteredHome = 4;
constexpr uint32_t kRegisteredRoaming = 5;
constexpr size_t kMaxStatusWords = 16;
// The client framework's error numbers (its platform's, not Linux's).
constexpr int64_t kPosixErrorNotSupported = 45;
constexpr int64_t kPosixErrorInvalidArgument = 22;

constexpr uint32_t kZivModulePkt = 9;  // "pkt"
#define PKT_LOG(...) HVU_LOG(makeModuleLogger(kZivModulePkt), 40, __VA_ARGS__)

const char* kIndexKey = "kPacketContextIdentifer";  // spelled so by the client framework

int32_t contextCount() { return static_cast<int32_t>(getProductConfiguration().pdpContextCount()); }
bool validContext(int32_t index) { return index >= 0 && index < contextCount(); }

// "Client [<name>] via vemo:<request>", the requester the data service logs.
std::string requester(const vemo::dict& request, const char* name) {
  std::string client = WdVemoServer::getClientNameForMessage(request);
  if (client.empty()) client = "<unknown>";
  return "Client [" + client + "] via vemo:" + name;
}

std::string holderName(const vemo::dict& request, const char* fallback = "<unknown>") {
  vemo::object v = request.get_value("kAssertionName");
  return v.isString() ? v.stringValue() : std::string(fallback);
}

// The holder name of an assertion request, or nothing when it is longer than a holder name may
// be: such a request is refused ("kPosixError" 22, when it has a reply) before the name is
// logged or stored.
std::optional<std::string> boundedHolderName(const vemo::dict& request, vemo::dict* reply,
                                             const char* fallback = "<unknown>") {
  std::string name = holderName(request, fallback);
  if (WdVemoAssertionBase::isClientNameAllowed(name)) return name;
  PKT_LOG("Refusing an assertion for a kAssertionName of %zu bytes (at most %zu)", name.size(),
          WdVemoAssertionBase::kMaxClientNameBytes);
  if (reply) setInt(*reply, "kPosixError", kPosixErrorInvalidArgument);
  return std::nullopt;
}

hvu::ts::TsTypeSharedRef carrierValue(const char* key) {
  return hvu::ts::TsTypeSharedRef::adopt(
      carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), TsStringGetConstant(key), nullptr, false));
}

// ---- request 1

uint32_t cellularAccountReset() {
  PKT_LOG("Calling server_HvGetResetCellularAccountSettingsIsAllowed()");
  if (!modelMaskContains(kMaskDataRegistration)) return 0;
  if (isRatOutsideCDMA() && !useAPNValuesFromOMADM()) return 0;
  if (getProductConfiguration().fCellularAccountResetBlocked) return 0;
  bool expired = false;
  if (auto plan = getCellularDataPlanManager()) {
    expired = plan->isPlanExpired();
  } else {
    DataServiceInterface* data = getDataServiceInterface();
    expired = data && data->getLastInternetActivateError() != 0;
    PKT_LOG("%s: Querying data plan expired from lastActivateError: %d", "kPacketGetProperty", expired ? 1 : 0);
  }
  if (!expired) return 0;
  ZIVRadioModule* radio = getRadioModule();
  auto registration = radio ? radio->getRegistrationModel() : nullptr;
  const uint32_t status = registration ? registration->getRegistrationStatus() : 0;
  return status == kRegisteredHome || status == kRegisteredRoaming ? 1 : 0;
}

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  ZIVRadioModule* radio = getRadioModule();
  auto plan = getCellularDataPlanManager();
  if (request.contains("kPacketContextCount")) {
    uint32_t count = 0;
    if (modelMaskContains(kMaskPacketData)) {
      count = static_cast<uint32_t>(contextCount());
      PKT_LOG("Getting %s of type %s with result %lu", "kPacketGetProperty", "kPacketContextCount",
              static_cast<unsigned long>(count));
    }
    setUInt32(reply, "kPacketContextCount", count);
  } else if (request.contains("kPacketDormancy")) {
    const bool on = modelMaskContains(kMaskDormancy) && radio && radio->isFastDormancySupportEnabled();
    setUInt32(reply, "kPacketDormancy", on ? 1 : 0);
  } else if (request.contains("kEnableCellularData")) {
    bool on = false;
    if (modelMaskContains(kMaskDormancy)) {
      PKT_LOG("Calling server_HvGetCellularDataIsEnabled()");
      on = radio && radio->getCellularDataIsEnabledByUser();
    }
    setUInt32(reply, "kEnableCellularData", on ? 1 : 0);
  } else if (request.contains("kCellularDataHideIndicator")) {
    bool hide = false;
    if (modelMaskContains(kMaskDormancy) && plan) {
      PKT_LOG("Calling server_HvServerConnectionHideDataIndicator()");
      hide = plan->shouldHideDataIndicator();
    }
    setUInt32(reply, "kCellularDataHideIndicator", hide ? 1 : 0);
  } else if (request.contains("kCellularDataHideRatIndicator")) {
    bool hide = false;
    if (modelMaskContains(kMaskDormancy) && plan) {
      PKT_LOG("Calling server_HvServerConnectionHideRatIndicator()");
      hide = plan->shouldHideRatIndicator();
    }
    setUInt32(reply, "kCellularDataHideRatIndicator", hide ? 1 : 0);
  } else if (request.contains("kCellularDataDisallow")) {
    bool blocked = false;
    if (isRadioModuleLoaded()) {
      PKT_LOG("Calling server_HvGetCellularDataIsDisallowed()");
      blocked = DataBlocked();
    }
    setUInt32(reply, "kCellularDataDisallow", blocked ? 1 : 0);
  } else if (request.contains("kDataRoaming")) {
    setUInt32(reply, "kDataRoaming", modelMaskContains(kMaskDataRegistration) ? 1 : 0);
  } else if (request.contains("kTetheringEditing")) {
    uint32_t answer = 0;
    if (modelMaskContains(kMaskTetheringEditing)) {
      PKT_LOG("Calling server_HvIsTetheringEditingSupported()");
      if (getProductConfiguration().fSupportsTetheringEditing) answer = isMandatoryVerifyBundle() ? 1 : 0;
    }
    setUInt32(reply, "kTetheringEditing", answer);
  } else if (request.contains("kCellularAccountReset")) {
    setUInt32(reply, "kCellularAccountReset", cellularAccountReset());
  } else if (request.contains("kMTU")) {
    int32_t mtu = 0;
    if (modelMaskContains(kMaskPacketData)) {
      if (ZIVPDPManager* manager = getPDPManager(0)) mtu = manager->getMTU();
    }
    setUInt32(reply, "kMTU", static_cast<uint32_t>(mtu));
  } else if (request.contains("kEULocalBreakOutAvailable")) {
    auto storage = getEULBOAPNStorage();
    setBool(reply, "kEULocalBreakOutAvailable", storage && storage->isAllowed());
  } else if (request.contains("kEULocalBreakOutEnabled")) {
    auto storage = getEULBOAPNStorage();
    setBool(reply, "kEULocalBreakOutEnabled", storage && storage->isEnabled());
  }
}

// ---- queries

void handleContextName(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kMaskPacketData)) return;
  int32_t index = request.contains(kIndexKey) ? int32Arg(request, kIndexKey) : -1;
  if (request.contains("kPacketServiceType")) {
    if (DataServiceInterface* data = getDataServiceInterface()) {
      index = data->getIdByMask(static_cast<uint32_t>(int32Arg(request, "kPacketServiceType")));
    }
  }
  std::string name;
  if (pdpInterfaceName(index, name)) {
    PKT_LOG("%s: %s PDP Context %d name is %s", "kPacketContextName", kIndexKey, index, name.c_str());
    setString(reply, "kPacketContextName", name);
  } else {
    PKT_LOG(" Getting PDP Context %d name not possible returning name is invalid", index);
  }
}

void handleGetActiveById(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kMaskPacketData) || !request.contains(kIndexKey)) return;
  PKT_LOG("Calling server_HvGetPacketContextActive()");
  DataServiceInterface* data = getDataServiceInterface();
  if (!data) return;
  setUInt32(reply, "kPacketStatus", data->getActiveById(int32Arg(request, kIndexKey)) ? 1 : 0);
}

void handleGetActiveByService(const vemo::dict& request, vemo::dict& reply) {
  int32_t index = -1;
  bool active = false;
  DataContextType type = kDataContextUnknown;
  if (modelMaskContains(kMaskPacketData)) {
    if (DataServiceInterface* data = getDataServiceInterface()) {
      data->getActiveAndIdByMask(static_cast<uint32_t>(int32Arg(request, "kPacketServiceType")), index, active, type);
    }
    PKT_LOG("Calling server_HvGetPacketContextActiveByType(): context id is %d", index);
  }
  setInt32(reply, kIndexKey, index);
  setUInt32(reply, "kPacketStatus", active ? 1 : 0);
  setUInt32(reply, "kPacketContextType", static_cast<uint32_t>(type));
}

void handleGetDataServiceAvailability(const vemo::dict&, vemo::dict& reply) {
  if (!modelMaskContains(kMaskPacketData)) return;
  PKT_LOG("Calling server_HvServerConnectionGetDataServiceAvailability");
  vemo::array names;
  if (DataServiceInterface* data = getDataServiceInterface()) {
    const std::vector<DataConnectionAvailability> list = data->getDataServiceAvailability();
    for (size_t type = 0; type < list.size() && type < kDataConnectionTotal; ++type) {
      if (list[type].fAvailable) names.append(vemo::makeString(kHvDataConnectionServiceTypeFromIndex(type)));
    }
  }
  vemo::dict services;
  services.set_value(kHvRegistrationDataConnectionServices, names);
  reply.set_value("kDataServiceAvailability", services);
}

void handleServiceOverPublicInternet(const vemo::dict& request, vemo::dict& reply) {
  bool answer = true;
  if (modelMaskContains(kMaskPacketData)) {
    const uint32_t mask = static_cast<uint32_t>(int32Arg(request, "kPacketServiceType"));
    int64_t allowed = 0;
    auto value = hvu::ts::cast<TsNumberRef>(carrierValue("AllowedServicesTypeMaskOnInternet"));
    if (value) TsNumberGetInt64(value.get(), &allowed);
    answer = (mask & static_cast<uint32_t>(allowed)) != 0;
    PKT_LOG("Calling _HvServerConnectionIsServiceOverPublicInternet for %d, with result %d", static_cast<int>(mask),
            answer ? 1 : 0);
  }
  setBool(reply, "kDataServiceOverPublicInternet", answer);
}

void handleNattKeepAlive(const vemo::dict&, vemo::dict& reply) {
  uint32_t interval = kNattKeepAliveDefault;
  if (modelMaskContains(kMaskPacketData)) {
    int64_t value = 0;
    auto number = hvu::ts::cast<TsNumberRef>(carrierValue("NATTKeepAliveIntervalOverCell"));
    if (number && TsNumberGetInt64(number.get(), &value)) interval = static_cast<uint32_t>(value);
    PKT_LOG("Calling _HvServerConnectionGetNATTKeepAliveOverCell,  with result %d", static_cast<int>(interval));
  }
  setUInt32(reply, "kNATTKeepAliveOverCell", interval);
}

void handleInterfaceFamilyStatus(const vemo::dict& request, vemo::dict& reply) {
  uint32_t active = UINT32_MAX;
  uint32_t available = UINT32_MAX;
  if (modelMaskContains(kMaskPacketData)) {
    const int32_t index = int32Arg(request, kIndexKey);
    if (DataServiceInterface* data = getDataServiceInterface()) {
      active = data->getContextFamilyActive(index);
      available = data->getContextFamilyAvailable(index);
      PKT_LOG("kPacketGetInterfaceFamilyStatus: active 0x%x and available 0x%x for PDP %d", active, available, index);
    } else {
      PKT_LOG("DataService not found");
    }
  }
  setUInt32(reply, "kPacketDataFamilyActive", active);
  setUInt32(reply, "kPacketDataFamilyAvailable", available);
}

void handleStatisticsById(const vemo::dict& request, vemo::dict& reply) {
  uint32_t upPackets = 0, downPackets = 0, upBytes = 0, downBytes = 0;
  if (modelMaskContains(kMaskPacketData)) {
    PKT_LOG("Calling server_HvGetPacketContextStatistics()");
    getPacketContextStatistics(int32Arg(request, kIndexKey), upPackets, downPackets, upBytes, downBytes);
  }
  setUInt32(reply, "kPacketDataUplinkPackets", upPackets);
  setUInt32(reply, "kPacketDataDownlinkPackets", downPackets);
  setUInt32(reply, "kPacketDataUplinkBytes", upBytes);
  setUInt32(reply, "kPacketDataDownlinkBytes", downBytes);
}

void handleGetDataStatus(const vemo::dict& request, vemo::dict& reply) {
  if (!request.contains(kIndexKey)) return;
  vemo::array words;
  if (modelMaskContains(kMaskDataRegistration)) {
    PKT_LOG("Calling server_HvGetDataStatus()");
    if (DataServiceInterface* data = getDataServiceInterface()) {
      DataStatusWords status = {};
      uint32_t count = data->getDataStatusById(int32Arg(request, kIndexKey), status);
      if (count > kMaxStatusWords) count = kMaxStatusWords;
      for (uint32_t i = 0; i < count; ++i) words.append(vemo::makeInt64(status[i]));
    } else {
      PKT_LOG("DataService not found");
    }
  }
  reply.set_value("kGetDataStatusInfo", words);
}

// ---- control

void handleVVMEventPush(const vemo::dict& request) {
  const int32_t count = request.contains("kVVMEventPushCount") ? int32Arg(request, "kVVMEventPushCount") : 1;
  manualVVMEventPush(count);
}

void handleAccountReset(const vemo::dict&) { PhoneServicesInterface::getInstance()->handleNimbrelAccountReset(); }

void handleSetActiveById(const vemo::dict& request) {
  if (!modelMaskContains(kMaskPacketData)) return;
  PKT_LOG("CALL TO OBSOLETE API PacketSetActiveById");
  if (!request.contains(kIndexKey)) return;
  const int32_t index = int32Arg(request, kIndexKey);
  if (!validContext(index)) {
    PKT_LOG("Invalid PDP Context %d specified", index);
    return;
  }
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->setContextActiveById(index, statusArg(request, "kPacketStatus"), kDataProtocolFamilyAny,
                               requester(request, "kPacketSetActiveById"));
  }
}

void handleSetActiveByService(const vemo::dict& request) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const uint32_t mask = static_cast<uint32_t>(int32Arg(request, "kPacketServiceType"));
  PKT_LOG("Calling server_HvSetPacketContextActiveByType() = %d", static_cast<int>(mask));
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->setConnectionActive(mask, statusArg(request, "kPacketStatus"), kDataProtocolFamilyAny,
                              requester(request, "kPacketSetActiveByService"));
  }
}

DataProtocolFamily familyArg(const vemo::dict& request) {
  return static_cast<DataProtocolFamily>(static_cast<uint32_t>(intArg(request, "kPacketDataFamily")));
}

void handleSetProtocolActiveByInterface(const vemo::dict& request) {
  if (!modelMaskContains(kMaskPacketData)) return;
  PKT_LOG("CALL TO OBSOLETE API PacketSetProtocolActiveByInterface");
  const int32_t index = int32Arg(request, kIndexKey);
  if (!validContext(index)) {
    PKT_LOG("server_HvSetPacketProtocolActiveByInterface: Invalid PDP Context %d specified", index);
    return;
  }
  const DataProtocolFamily family = familyArg(request);
  PKT_LOG("Calling setContextActiveById, protocols 0x%x", static_cast<unsigned>(family));
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->setContextActiveById(index, statusArg(request, "kPacketStatus"), family,
                               requester(request, "kPacketSetProtocolActiveByInterface"));
  }
}

void handleSetProtocolActiveByService(const vemo::dict& request) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const uint32_t mask = static_cast<uint32_t>(int32Arg(request, "kPacketServiceType"));
  const DataProtocolFamily family = familyArg(request);
  PKT_LOG("Calling server_HvSetPacketProtocolActiveByType, protocols 0x%x", static_cast<unsigned>(family));
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->setConnectionActive(mask, statusArg(request, "kPacketStatus"), family,
                              requester(request, "kPacketSetProtocolActiveByService"));
  }
}

void handleResetStatisticsById(const vemo::dict& request) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const int32_t index = int32Arg(request, kIndexKey);
  if (ZIVPDPManager* manager = validContext(index) ? getPDPManager(index) : nullptr) {
    manager->updateStatistics();
  } else {
    PKT_LOG("Invalid PDP Context %d specified", index);
  }
}

void handleResetSettingsById(const vemo::dict& request) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const int32_t index = int32Arg(request, kIndexKey);
  if (index == -1) OstrelPDPConfig::instance()->refresh(nullptr);
  PKT_LOG("Wendmire told to reset the settings for APN");
  if (index != -1 && index != 0) return;
  ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kSettingsbyId, index == -1, -1, false);
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->deactivateAllContexts(DataContextDeactivateReason::kDataContextDeactivateResetSettingsByID, false);
  }
}

void setCellularDataDisallowed(bool blocked) {
  PKT_LOG("Calling server_HvSetCellularDataIsDisallowed()");
  if (blocked == DataBlocked()) return;
  if (setDataBlocked(blocked)) {
    PKT_LOG("Setting data blocked to [%s] in the Wendmire pref file", blocked ? "YES" : "NO");
  }
  event::recalculateConnectionAvailability(false, "Data Block change");
  DataServiceInterface* data = getDataServiceInterface();
  if (!data) return;
  if (!blocked) {
    data->setInterfaceAvailabilityForAll(InterfaceAvailabilitySource::kDataDisabledButton, true);
    data->reInitThrottleTimer("due to kCellularDataDisallow", -1, true);
  } else {
    data->setInterfaceAvailabilityForAll(InterfaceAvailabilitySource::kDataDisabledButton, false);
    data->deactivateAllContexts(DataContextDeactivateReason::kDataContextDeactivateCellularDataOff, true);
  }
}

void handleSetProperty(const vemo::dict& request) {
  ZIVRadioModule* radio = getRadioModule();
  if (request.contains("kPacketForceDormancy")) {
    if (!modelMaskContains(kMaskDormancy)) return;
    PKT_LOG("client request to force dormancy");
    if (radio) radio->forceFastDormancyAfterDelay();
  } else if (request.contains("kPacketDormancy")) {
    if (!modelMaskContains(kMaskDormancy)) return;
    const bool on = statusArg(request, "kPacketDormancy");
    PKT_LOG("client request to enable dormancy %s", on ? "TRUE" : "FALSE");
    if (radio) radio->enableFastDormancySupport(on, true);
  } else if (request.contains("kEnableCellularData")) {
    if (!modelMaskContains(kMaskCellularSwitch)) return;
    PKT_LOG("Calling server_HvSetCellularDataIsEnabled()");
    const bool on = statusArg(request, "kEnableCellularData");
    if (!radio || on == radio->getCellularDataIsEnabledByUser()) return;
    if (DataServiceInterface* data = getDataServiceInterface()) {
      data->setInterfaceAvailabilityForAll(InterfaceAvailabilitySource::kDataEnabled, false);
    }
    radio->setCellularDataIsEnabled(on, true);
    handleCellularDataEnabledChanged(on);
  } else if (request.contains("kCellularDataDisallow")) {
    if (!isRadioModuleLoaded()) return;
    setCellularDataDisallowed(statusArg(request, "kCellularDataDisallow"));
  } else if (request.contains("kDataRoaming")) {
    if (!modelMaskContains(kMaskDataRegistration)) return;
    RoamingHandler::getInstance()->setDataRoamingEnabled(boolArg(request, "kDataRoaming"));
  } else if (request.contains("kEULocalBreakOutEnabled")) {
    const bool on = statusArg(request, "kEULocalBreakOutEnabled");
    PKT_LOG("client request: EU LBO set to %s", on ? "TRUE" : "FALSE");
    auto storage = getEULBOAPNStorage();
    if (storage && storage->setEnabled(on)) {
      ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kEULocalBreakOutEnabled, true, -1, false);
    }
  }
}

void handleQosRequest(const vemo::dict& request, vemo::dict& reply) {
  if (!request.contains("kQOSInfo")) return;
  int32_t flow = -1;
  if (modelMaskContains(kMaskPacketData)) {
    PKT_LOG("server_HvRequestQos");
    if (DataServiceInterface* data = getDataServiceInterface()) {
      // The asking connection owns the flow: it goes when the client does.
      if (data->requestQos(kInternetMask, dictArg(request, "kQOSInfo"), flow, request.remoteConnection()) != 0) {
        flow = -1;
      }
    }
  }
  setUInt32(reply, "kQOSRequest", static_cast<uint32_t>(flow));
}

void handleQosRelease(const vemo::dict& request) {
  if (!request.contains("kQOSInfo") || !modelMaskContains(kMaskPacketData)) return;
  PKT_LOG("server_HvReleaseQos");
  // The sending connection may release only a flow it holds.
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->releaseQos(int32Arg(request, "kQOSInfo"), request.remoteConnection());
  }
}

void handlePacketFilter(const vemo::dict& request) {
  if (!request.contains("kPacketFilterStatus") || !request.contains("kQOSInfo")) return;
  if (!modelMaskContains(kMaskPacketData)) return;
  PKT_LOG("server_HvSetPacketNotificationFilter");
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->setPacketNotificationFilter(kInternetMask, statusArg(request, "kPacketFilterStatus"),
                                      dictArg(request, "kQOSInfo"));
  }
}

void handleDropIPPackets(const vemo::dict& request) {
  if (!request.contains("kQOSInfo") || !modelMaskContains(kMaskPacketData)) return;
  PKT_LOG("server_HvDropIPPackets");
  vemo::array packets(request.get_value("kQOSInfo"));
  if (packets.isNull()) return;
  if (DataServiceInterface* data = getDataServiceInterface()) data->dropIPPackets(kInternetMask, packets);
}

void handleUpdateQuality(const vemo::dict& request) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const bool good = statusArg(request, "kQosIndicator");
  const DataProtocolFamily family = familyArg(request);
  PKT_LOG("Calling setQuality, protocols 0x%x", static_cast<unsigned>(family));
  if (DataServiceInterface* data = getDataServiceInterface()) data->setQuality(kInternetMask, good, family);
}

// ---- assertions

void addAssertion(const std::string& assertion, const vemo::dict& request, const std::string& holder) {
  WdVemoServer::addAssertion(assertion, request.remoteConnection(), holder);
}

void handleCreateTethering(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kMaskPacketData) || !getProductConfiguration().fAllowsTetheringAssertion) return;
  const std::optional<std::string> held = boundedHolderName(request, &reply);
  if (!held) return;
  const std::string& name = *held;
  PKT_LOG("%s is adding a tethering assertion of type %d for PDP context %d", name.c_str(),
          int32Arg(request, "kPacketServiceType"), int32Arg(request, kIndexKey));
  addAssertion(TetheringAssertion::getName(), request, name);
  setBool(reply, "kDidSucceed", true);
}

void handleCreateDormancySuspend(const vemo::dict& request) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const std::optional<std::string> held = boundedHolderName(request, nullptr);
  if (!held) return;
  const std::string& name = *held;
  PKT_LOG("%s is adding a fast dormancy suspend assertion", name.c_str());
  addAssertion(SuspendDormancyAssertion::getName(), request, name);
}

void handleCreateOTAActivation(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kMaskPacketData) || !getProductConfiguration().fAllowsOtaActivationAssertion) return;
  const std::optional<std::string> held = boundedHolderName(request, &reply);
  if (!held) return;
  const std::string& name = *held;
  PKT_LOG("%s is adding an OTA activation assertion", name.c_str());
  addAssertion(OTAActivationAssertion::getName(), request, name);
  setBool(reply, "kDidSucceed", true);
}

void handleCreatePDP(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const int32_t index = int32Arg(request, kIndexKey);
  if (!validContext(index)) {
    PKT_LOG("Invalid PDP Context %d specified", index);
    return;
  }
  const std::optional<std::string> held = boundedHolderName(request, &reply);
  if (!held) return;
  const std::string& name = *held;
  PKT_LOG("%s is forcing PDP context %d to be maintained", name.c_str(), index);
  addAssertion(PDPAssertion::getName(index), request, name);
  setBool(reply, "kDidSucceed", true);
}

void handleCreateVVM(const vemo::dict& request, vemo::dict& reply) {
  auto vvm = VVMAssertion::getInstance();
  if (!vvm || !vvm->isNeeded()) {
    setInt(reply, "kPosixError", kPosixErrorNotSupported);
    return;
  }
  if (const std::optional<std::string> name = boundedHolderName(request, &reply)) {
    addAssertion(VVMAssertion::getName(), request, *name);
  }
}

void handleCanCreateVVM(const vemo::dict&, vemo::dict& reply) {
  auto vvm = VVMAssertion::getInstance();
  setBool(reply, "kEnabled", vvm && vvm->isNeeded());
}

void handleCreateDataActivationPopup(const vemo::dict& request, vemo::dict& reply) {
  const std::optional<std::string> held = boundedHolderName(request, &reply);
  if (!held) return;
  const std::string& name = *held;
  PKT_LOG("%s is adding an Data Activation assertion\n", name.c_str());
  std::string category;
  vemo::array categories(request.get_value("kPacketCreateDataActivationPopupAssertionCategories"));
  for (size_t i = 0; !categories.isNull() && i < categories.size(); ++i) {
    vemo::object element = categories.at(i);
    if (element.isString()) category += element.stringValue();
  }
  PKT_LOG("%s is adding an Data Activation assertion for category %s\n", name.c_str(), category.c_str());
  addAssertion(DataActivationPopupAssertion::getName(), request, name);
  setBool(reply, "kDidSucceed", true);
}

void handleCopyAssertion(const vemo::dict& request, vemo::dict& reply) {
  if (!isRadioModuleLoaded() || !request.contains(kIndexKey)) return;
  const int32_t index = int32Arg(request, kIndexKey);
  if (!validContext(index)) {
    setInt(reply, "kPosixError", kPosixErrorInvalidArgument);
    return;
  }
  vemo::array names;
  for (const std::string& holder : PDPAssertion::copyHolders(index)) names.append(vemo::makeString(holder));
  reply.set_value("kPacketCopyAssertion", names);
}

void handleCreateHighSpeed(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const std::optional<std::string> held = boundedHolderName(request, &reply, "Unknown client");
  if (!held) return;
  const std::string& name = *held;
  PKT_LOG("%s is adding a high speed cellular data assertion", name.c_str());
  addAssertion(HighSpeedCellularDataAssertion::getName(), request, name);
  setBool(reply, "kDidSucceed", true);
}

void handleCreateHighPriority(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kMaskPacketData)) return;
  const std::optional<std::string> held = boundedHolderName(request, &reply, "Unknown client");
  if (!held) return;
  const std::string& name = *held;
  PKT_LOG("%s is adding a high priority cellular data assertion", name.c_str());
  addAssertion(HighPriorityCellularDataAssertion::getName(), request, name);
  setBool(reply, "kDidSucceed", true);
}

}  // namespace

void installPacketDataHandlers(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kPacketGetProperty", &handleGetProperty, kPermissionPublic);
  registry.addHandler("kVVMEventPush", &handleVVMEventPush, kPermissionSpi);
  registry.addHandler("kNimbrelAccountReset", &handleAccountReset, kPermissionSpi);
  registry.addReplyHandler("kPacketContextName", &handleContextName, kPermissionPublic);
  registry.addHandler("kPacketSetActiveById", &handleSetActiveById, kPermissionPublic);
  registry.addReplyHandler("kPacketGetActiveById", &handleGetActiveById, kPermissionPublic);
  registry.addHandler("kPacketSetActiveByService", &handleSetActiveByService, kPermissionPublic);
  registry.addReplyHandler("kPacketGetActiveByService", &handleGetActiveByService, kPermissionPublic);
  registry.addHandler("kPacketSetProtocolActiveByInterface", &handleSetProtocolActiveByInterface, kPermissionPublic);
  registry.addHandler("kPacketSetProtocolActiveByService", &handleSetProtocolActiveByService, kPermissionPublic);
  registry.addReplyHandler("kGetDataServiceAvailability", &handleGetDataServiceAvailability, kPermissionPublic);
  registry.addReplyHandler("kDataServiceOverPublicInternet", &handleServiceOverPublicInternet, kPermissionPublic);
  registry.addReplyHandler("kNATTKeepAliveOverCell", &handleNattKeepAlive, kPermissionPublic);
  registry.addReplyHandler("kPacketGetInterfaceFamilyStatus", &handleInterfaceFamilyStatus, kPermissionPublic);
  registry.addReplyHandler("kPacketStatisticsByID", &handleStatisticsById, kPermissionSpi);
  registry.addHandler("kPacketResetStatisticsByID", &handleResetStatisticsById, kPermissionSpi);
  registry.addHandler("kPacketResetSettingsByID", &handleResetSettingsById, kPermissionSpi);
  registry.addHandler("kPacketSetProperty", &handleSetProperty, kPermissionSpi);
  registry.addReplyHandler("kQOSRequest", &handleQosRequest, kPermissionPublic);
  registry.addReplyHandler("kPacketCreateTetheringAssertion", &handleCreateTethering, kPermissionSpi);
  registry.addHandler("kPacketCreateDormancySuspendAssertion", &handleCreateDormancySuspend, kPermissionSpi);
  registry.addReplyHandler("kPacketCreateOTAActivationAssertion", &handleCreateOTAActivation, kPermissionSpi);
  registry.addReplyHandler("kPacketCreatePDPAssertion", &handleCreatePDP, kPermissionPublic);
  registry.addReplyHandler("kPacketCreateVVMAssertion", &handleCreateVVM, kPermissionSpi);
  registry.addReplyHandler("kPacketCanCreateVVMAssertion", &handleCanCreateVVM, kPermissionSpi);
  registry.addReplyHandler("kPacketCreateDataActivationPopupAssertion", &handleCreateDataActivationPopup,
                           kPermissionSpi);
  registry.addHandler("kQOSRelease", &handleQosRelease, kPermissionPublic);
  registry.addHandler("kPacketFilter", &handlePacketFilter, kPermissionPublic);
  registry.addHandler("kDropIPPackets", &handleDropIPPackets, kPermissionPublic);
  registry.addReplyHandler("kGetDataStatus", &handleGetDataStatus, kPermissionPublic);
  registry.addReplyHandler("kPacketCopyAssertion", &handleCopyAssertion, kPermissionDataAssertion);
  registry.addReplyHandler("kPacketCreateHighSpeedCellularDataAssertion", &handleCreateHighSpeed, kPermissionSpi);
  registry.addReplyHandler("kPacketCreateHighPriorityCellularDataAssertion", &handleCreateHighPriority,
                           kPermissionSpi);
  registry.addHandler("kUpdateQualityOfService", &handleUpdateQuality, kPermissionPublic);
}

namespace {
const bool kPacketDataHandlersRegistered = registerRequestHandlerInstaller(&installPacketDataHandlers);
}  // namespace
