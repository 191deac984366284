# Daemon core: where the device is for Wi-Fi calling. The Wi-Fi calling location manager (its
# own location bundle, authorised only while VoWiFi is on) and the location-based country
# determination, which turns one fix into a civic address through the mobile helper.
wd_subsystem_sources(wd_core SOURCES HvLocationBasedCountryDetermination.cpp HvWifiLocationManager.cpp
                     HEADERS ../Includes/HvLocationBasedCountryDetermination.h ../Includes/HvWifiLocationManager.h
                     DEPS hvutil dispatch tessaline meridane wd_base)
