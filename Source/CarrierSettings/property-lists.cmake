# Carrier settings: property lists read from files and fetched over HTTP.
wd_subsystem_sources(wd_carrier SOURCES PropertyListLoading.cpp
                     DEPS wd_core wd_logging platform_http hvutil tessaline)
