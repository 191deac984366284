# The IMS registration manager's handlers of the registered network, proxies, the IMS PDN's
# moves, Wi-Fi and the state dump; its country of origination; its registration-time and VoLTE
# switch metrics.
wd_subsystem_sources(wd_ims SOURCES SDNetworkEvents.cpp SDCountry.cpp SDRegistrationMetrics.cpp
                     DEPS hvutil tessaline kmdmetrics wd_base wd_core wd_logging wd_radio)
