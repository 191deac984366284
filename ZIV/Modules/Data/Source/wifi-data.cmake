# Wi-Fi data path: the data settings of the tunnel's contexts and the IKE configuration of one
# activation, built from the merged tech settings.
wd_subsystem_sources(wd_wifi SOURCES TechIkeSettings.cpp TechDataSettings.cpp
                     HEADERS ../Includes/TechIkeSettings.h ../Includes/TechDataSettings.h
                     DEPS tessaline hvutil wd_base wd_core wd_data)
