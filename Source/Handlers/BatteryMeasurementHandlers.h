#pragma once
// The battery measurement requests ("spi"). The radio's battery model is asked only when the
// model mask has the battery bit (0x4); without it the fallbacks below answer. Each key present
// in a request is served, in this order:
//
//   "kBatteryMeasurementModelGetProperty" (reply)
//     "kBatteryMeasurementModelBatteryCapacity"  -> "kBatteryMeasurementModelBatteryCapacityValue"
//                                                   (null), "kBatteryMeasurementModelBatteryLow"
//     "kBatteryMeasurementModelTemperature"      with "kBatteryMeasurementModelTemperatureSensor"
//                                                -> "kBatteryMeasurementModelValid" (false),
//                                                   "...TemperatureFiltered", "...TemperatureRaw" (0)
//   "kBatteryMeasurementModelSetProperty" (no reply)
//     "kBatteryMeasurementModelTemperatureFilter"  "...TemperatureSensor", "...TemperatureDecay"
//     "kBatteryMeasurementModelMaxTemperature"     "...TemperatureMax"
//     "kBatteryMeasurementModelTemperatureUpdate"  "...TemperatureUpdateSeconds"
//
// Absent numbers are 0. The unit registers its installer itself at static initialisation; it logs
// on "reg".

#include "Source/Base/RequestHandlerRegistry.h"

void installBatteryMeasurementHandlers(RequestHandlerRegistry& registry);
