# Carrier bundles: the bundle enumerations and names that named events and metrics print.
wd_subsystem_sources(wd_carrier SOURCES BundleTypes.cpp)
