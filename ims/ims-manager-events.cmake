# The IMS registration manager's handlers of the daemon's named events.
wd_subsystem_sources(wd_ims SOURCES SystemDeterminationManagerEvents.cpp DEPS hvutil tessaline wd_base wd_core wd_radio)
