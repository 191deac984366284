# Radio module: the packet-data managers' creation, which system init calls once.
wd_subsystem_sources(wd_radio SOURCES PDPManagers.cpp HEADERS PDPManagers.h)
