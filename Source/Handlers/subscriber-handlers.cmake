# Radio module: the subscriber requests. They read the SIM model, the subscriber interface and
# the subscriber MCC/MNC, and push their authentication results to the requesting client, so
# they belong to the radio library rather than the client servers.
wd_subsystem_sources(wd_radio SOURCES SubscriberHandlers.cpp DEPS vemo tessaline wd_clientservers wd_core wd_base)
