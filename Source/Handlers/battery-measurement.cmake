# Client servers: the battery measurement requests.
wd_subsystem_sources(wd_clientservers SOURCES BatteryMeasurementHandlers.cpp HEADERS BatteryMeasurementHandlers.h
                     DEPS vemo wd_core wd_logging wd_base)
