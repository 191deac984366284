# Daemon core: module controllers and the technology-switching protocol.
wd_subsystem_sources(wd_core SOURCES ModuleController.cpp HEADERS ModuleController.h
                     DEPS dispatch hvutil tessaline wd_base)
