# Packet data connections: the HTTP request service's look-up of a service type's network
# interface, installed at static initialisation.
wd_subsystem_sources(wd_data SOURCES HttpServiceTypeBinding.cpp DEPS hvutil wd_base wd_core)
