# Base library: the carrier bundle's technology mask, its names and its wireless technologies.
wd_subsystem_sources(wd_base SOURCES BundleTechMask.cpp HEADERS ../Includes/BundleTechMask.h)
