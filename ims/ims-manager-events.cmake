# The IMS registration manager's handlers of the daemon's named events.
wd_subsystem_sources(wd_ims SOURCES SystemDeterminationManagerEvents.cpp
                     DEPS hvutil tessaline kmdmetrics wd_base wd_core wd_logging wd_radio)
