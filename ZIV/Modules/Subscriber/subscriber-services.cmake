# Base library: the subscriber interface, its slot and the call-through layer, and the stand-ins
# that the carrier-settings requests ask (the SIM model's ICCID, the embedded-SIM provisioning
# interface).
wd_subsystem_sources(wd_base SOURCES SubscriberServices.cpp HEADERS SubscriberInterface.h DEPS dispatch tessaline)
