#include "Source/Handlers/BatteryMeasurementHandlers.h"

#include <cstdint>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/BatteryMeasurementModel.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

using namespace handler_values;

constexpr uint32_t kMaskBatteryMeasurement = 0x4;

constexpr uint32_t kZivModuleReg = 1;  // "reg"
#define BATTERY_LOG(...) HVU_LOG(makeModuleLogger(kZivModuleReg), 40, __VA_ARGS__)

BatteryMeasurementModel* batteryModel() {
  if (!modelMaskContains(kMaskBatteryMeasurement)) return nullptr;
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getBatteryMeasurementModel() : nullptr;
}

int32_t int32Arg(const vemo::dict& request, const char* key) { return static_cast<int32_t>(intArg(request, key)); }

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  if (request.contains("kBatteryMeasurementModelBatteryCapacity")) {
    BATTERY_LOG(" ## server_HvGetBatteryCapacity");
    if (BatteryMeasurementModel* model = batteryModel()) {
      setInt(reply, "kBatteryMeasurementModelBatteryCapacityValue", model->getBatteryCapacity());
      setBool(reply, "kBatteryMeasurementModelBatteryLow", model->isBatteryLow());
    } else {
      reply.set_value("kBatteryMeasurementModelBatteryCapacityValue", vemo::makeNull());
      setBool(reply, "kBatteryMeasurementModelBatteryLow", false);
    }
  }
  if (request.contains("kBatteryMeasurementModelTemperature")) {
    BATTERY_LOG(" ## server_HvGetTemperature");
    const int32_t sensor = int32Arg(request, "kBatteryMeasurementModelTemperatureSensor");
    setBool(reply, "kBatteryMeasurementModelValid", false);
    setInt(reply, "kBatteryMeasurementModelTemperatureFiltered", 0);
    setInt(reply, "kBatteryMeasurementModelTemperatureRaw", 0);
    int32_t filtered = 0;
    int32_t raw = 0;
    BatteryMeasurementModel* model = batteryModel();
    if (model && model->getTemperature(sensor, filtered, raw)) {
      setBool(reply, "kBatteryMeasurementModelValid", true);
      setInt(reply, "kBatteryMeasurementModelTemperatureFiltered", filtered);
      setInt(reply, "kBatteryMeasurementModelTemperatureRaw", raw);
    }
  }
}

void handleSetProperty(const vemo::dict& request) {
  if (request.contains("kBatteryMeasurementModelTemperatureFilter")) {
    BATTERY_LOG("## server_HvSetTemperatureFilter");
    if (BatteryMeasurementModel* model = batteryModel()) {
      model->setTemperatureFilter(intArg(request, "kBatteryMeasurementModelTemperatureSensor"),
                                  int32Arg(request, "kBatteryMeasurementModelTemperatureDecay"));
    }
  }
  if (request.contains("kBatteryMeasurementModelMaxTemperature")) {
    BATTERY_LOG("## server_HvSetMaxTemperature");
    if (BatteryMeasurementModel* model = batteryModel()) {
      model->setMaxTemperature(int32Arg(request, "kBatteryMeasurementModelTemperatureMax"));
    }
  }
  if (request.contains("kBatteryMeasurementModelTemperatureUpdate")) {
    BATTERY_LOG("## server_HvSetPeriodicTemperatureUpdate");
    if (BatteryMeasurementModel* model = batteryModel()) {
      model->setPeriodicTemperatureUpdate(int32Arg(request, "kBatteryMeasurementModelTemperatureUpdateSeconds"));
    }
  }
}

const bool kRegistered = registerRequestHandlerInstaller(&installBatteryMeasurementHandlers);

}  // namespace

void installBatteryMeasurementHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addReplyHandler("kBatteryMeasurementModelGetProperty", &handleGetProperty, kPermissionSpi);
  registry.addHandler("kBatteryMeasurementModelSetProperty", &handleSetProperty, kPermissionSpi);
}
