# Packet data connections: so far only the packet-data controller's first form, which the radio
# module's start creates.
wd_subsystem_sources(wd_data SOURCES DataServiceController.cpp HEADERS DataServiceController.h
  DEPS wd_base wd_core)
