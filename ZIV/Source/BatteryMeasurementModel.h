#pragma once
// The radio's battery model: what the power observer reports about the battery so the radio can
// weigh its power use. This form keeps the last reports; the radio-module subsystem acts on them.

#include <cstdint>
#include <mutex>

class BatteryMeasurementModel {
 public:
  virtual ~BatteryMeasurementModel();

  // The battery's identifier character (0 when unknown).
  virtual void setBatteryId(char id);
  // state: 0 unknown or not charging, 1 charging an aged battery, 2 charging a new one;
  // amperage in mA (negative while discharging).
  virtual void setPowerSourceInfo(int32_t state, int32_t amperage);

  char getBatteryId() const;
  struct PowerSourceInfo {
    int32_t state = 0;
    int32_t amperage = 0;
    uint32_t reports = 0;  // how many setPowerSourceInfo calls
  };
  PowerSourceInfo getPowerSourceInfo() const;

  // What the radio measures. This form measures nothing: no capacity, never low, no
  // temperature, and the settings go nowhere.
  virtual int64_t getBatteryCapacity();
  virtual bool isBatteryLow();
  // The filtered and raw temperature of a sensor; false (and both left alone) when unknown.
  virtual bool getTemperature(int32_t sensor, int32_t& filtered, int32_t& raw);
  virtual void setTemperatureFilter(int64_t sensor, int32_t decay);
  virtual void setMaxTemperature(int32_t limit);
  virtual void setPeriodicTemperatureUpdate(int32_t seconds);

 private:
  mutable std::mutex fLock;
  char fBatteryId = 0;
  PowerSourceInfo fPowerSource;
};
