# Base library: radio enumeration names, cell records, the registered-network record and the MCC
# and MNC values.
wd_subsystem_sources(wd_base SOURCES RadioEnumerations.cpp CellInfo.cpp RegisteredNetworkInfo.cpp
                     MCCAndMNC.cpp DEPS tessaline hvutil)
