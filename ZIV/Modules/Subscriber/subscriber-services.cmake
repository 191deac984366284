# Base library: the subscriber side's stand-ins that the carrier-settings requests ask (a slot's
# SIM state, the SIM model's ICCID, the embedded-SIM provisioning interface).
wd_subsystem_sources(wd_base SOURCES SubscriberServices.cpp DEPS dispatch)
