# Phone-services relay: the interface of the transports that keep relay records in step.
wd_subsystem_sources(wd_relay HEADERS CallServicesSyncBase.h DEPS tessaline dispatch)
