# Base library: the embedded-SIM provisioning interface's holder (empty on this device), which the
# settings requests below the carrier library reach.
wd_subsystem_sources(wd_base HEADERS PellackInterface.h)
