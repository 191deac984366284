# Daemon core: radio enumeration names, cell records and the registered-network record.
wd_subsystem_sources(wd_core SOURCES RadioEnumerations.cpp CellInfo.cpp RegisteredNetworkInfo.cpp
                     DEPS tessaline hvutil)
