# Base library: the Wi-Fi calling country determination's civic address, a stand-in that only
# keeps the last address until the Wi-Fi subsystem exists.
wd_subsystem_sources(wd_base SOURCES HvLocationBasedCountryDetermination.cpp
                     HEADERS ../Includes/HvLocationBasedCountryDetermination.h DEPS hvutil dispatch)
