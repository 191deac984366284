#include "ZIV/Modules/Data/Source/CellularDataPlanHandlers.h"

#include <optional>
#include <string>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataSettingsUpdateInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

std::shared_ptr<DataSettingsUpdateInterface> DataSettingsUpdateInterface::instance() { return nullptr; }

namespace {

using namespace handler_values;

constexpr uint32_t kMaskDataPlan = 0x2000;
constexpr uint32_t kMaskAccountNew = 0xA000;
constexpr uint32_t kMaskAccountURL = 0x1040;

constexpr uint32_t kZivModuleRm = 0;   // "rm"
constexpr uint32_t kZivModuleReg = 1;  // "reg"

void handleSetProperty(const vemo::dict& request) {
  if (!modelMaskContains(kMaskDataPlan) || !request.contains("kCDPAccountUpdate")) return;
  const bool successful = boolArg(request, "kCDPAccountUpdate");
  HVU_LOG(makeModuleLogger(kZivModuleReg), 40, "Cellular data plan was updated. Successful? %s",
          successful ? "yes" : "no");
  if (auto plan = getCellularDataPlanManager()) plan->updateAccount(successful);
}

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  if (request.contains("kCDPAccountNew")) {
    bool isNew = false;
    if (modelMaskContains(kMaskAccountNew)) {
      ZIVRadioModule* radio = getRadioModule();
      isNew = radio && radio->hasCellularDataBeenUsedForSubscriberIDs(radio->getSubscriberID());
    }
    setBool(reply, "kCDPAccountNew", isNew);
    return;
  }
  if (!request.contains("kCDPAccountURL") || !modelMaskContains(kMaskAccountURL)) return;
  auto plan = getCellularDataPlanManager();
  if (!plan) return;
  if (std::optional<std::string> url = plan->copyAccountURL()) setString(reply, "kCDPAccountURL", *url);
}

void handleDeviceInfo(const vemo::dict&, vemo::dict& reply) {
  if (!modelMaskContains(kMaskDataPlan)) return;
  ZIVRadioModule* radio = getRadioModule();
  auto info = hvu::ts::adoptCast<TsDictionaryRef>(radio ? radio->copyCellularDataPlanDeviceInfo() : nullptr);
  reply.set_value("kCDPDeviceInfo", info ? hvu::ts_to_vemo(info.get()) : vemo::makeNull());
}

void handleSetWebsheetVisibility(const vemo::dict& request) {
  if (!modelMaskContains(kMaskDataPlan) || !request.contains("kCDPSetWebsheetVisibility")) return;
  const int32_t visibility = int32Arg(request, "kCDPSetWebsheetVisibility");
  HVU_LOG(makeModuleLogger(kZivModuleRm), 40, "VEMO SetDataPlanWebSheetVisibility %d", visibility);
  if (auto plan = getCellularDataPlanManager()) plan->setWebsheetVisibility(visibility != 0);
}

}  // namespace

void installCellularDataPlanHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kCDPSetProperty", &handleSetProperty, kPermissionSpi);
  registry.addReplyHandler("kCDPGetProperty", &handleGetProperty, kPermissionSpi);
  registry.addReplyHandler("kCDPDeviceInfo", &handleDeviceInfo, kPermissionSpi);
  registry.addHandler("kCDPSetWebsheetVisibility", &handleSetWebsheetVisibility, kPermissionSpi);
}

namespace {
const bool kCellularDataPlanHandlersRegistered = registerRequestHandlerInstaller(&installCellularDataPlanHandlers);
}  // namespace
