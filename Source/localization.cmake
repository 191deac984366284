# Daemon core: localised texts from the carrier and framework bundles, and the device language.
wd_subsystem_sources(wd_core SOURCES LocalizationHandler.cpp HEADERS LocalizationHandler.h
                     DEPS tessaline hvutil dispatch wd_base)
