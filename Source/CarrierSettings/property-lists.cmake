# Carrier settings: property lists read from files and fetched over HTTP.
wd_subsystem_sources(wd_carrier SOURCES PropertyListLoading.cpp HEADERS PropertyListLoading.h
                     DEPS wd_base platform_http hvutil tessaline)
