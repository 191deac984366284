#include "ZIV/Source/BatteryMeasurementModel.h"

BatteryMeasurementModel::~BatteryMeasurementModel() = default;

void BatteryMeasurementModel::setBatteryId(char id) {
  std::lock_guard<std::mutex> lock(fLock);
  fBatteryId = id;
}

void BatteryMeasurementModel::setPowerSourceInfo(int32_t state, int32_t amperage) {
  std::lock_guard<std::mutex> lock(fLock);
  fPowerSource.state = state;
  fPowerSource.amperage = amperage;
  ++fPowerSource.reports;
}

char BatteryMeasurementModel::getBatteryId() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fBatteryId;
}

BatteryMeasurementModel::PowerSourceInfo BatteryMeasurementModel::getPowerSourceInfo() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fPowerSource;
}

int64_t BatteryMeasurementModel::getBatteryCapacity() { return 0; }

bool BatteryMeasurementModel::isBatteryLow() { return false; }

bool BatteryMeasurementModel::getTemperature(int32_t, int32_t&, int32_t&) { return false; }

void BatteryMeasurementModel::setTemperatureFilter(int64_t, int32_t) {}

void BatteryMeasurementModel::setMaxTemperature(int32_t) {}

void BatteryMeasurementModel::setPeriodicTemperatureUpdate(int32_t) {}
