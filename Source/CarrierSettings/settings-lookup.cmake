# Carrier settings: the look-up of every subsystem by domain and key.
wd_subsystem_sources(wd_carrier SOURCES CarrierSettings.cpp HEADERS CarrierSettings.h
                     DEPS wd_base wd_clientservers hvutil hvutil_rest tessaline)
