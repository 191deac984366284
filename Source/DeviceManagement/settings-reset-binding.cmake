# Device management: the binding of the settings requests' erase and reset services.
wd_subsystem_sources(wd_carrier SOURCES DMSettingsResetBinding.cpp DEPS wd_base dispatch tessaline)
