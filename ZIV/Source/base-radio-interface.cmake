# Base library: the radio-module interface that every subsystem calls through the accessor, and
# the radio-module types that named events carry.
wd_subsystem_sources(wd_base SOURCES ZIVRadioModule.cpp BatteryMeasurementModel.cpp HEADERS RadioModuleEventTypes.h)
