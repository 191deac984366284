# Base library: the bundle enumerations and names that named events and metrics print.
wd_subsystem_sources(wd_base SOURCES BundleTypes.cpp HEADERS BundleChangeType.h)
