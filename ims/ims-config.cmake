# The IMS configuration look-up behind CopyIMSConfigValue, the registration policy's carrier
# values and the VoLTE switch.
wd_subsystem_sources(wd_ims SOURCES IMSConfig.cpp HEADERS IMSConfig.h
                     DEPS tessaline wd_base wd_core wd_logging wd_carrier wd_call)
