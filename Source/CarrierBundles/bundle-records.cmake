# Base library: the records the bundle handler hands out through its interface, and their
# printed forms.
wd_subsystem_sources(wd_base SOURCES BundleRecords.cpp HEADERS BundleRecords.h)
