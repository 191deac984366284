# Base library: user folders, folders along a path, preferences, build type, notices, file helpers.
wd_subsystem_sources(wd_base SOURCES DaemonUtilities.cpp
                     DEPS quiddle tessaline hvutil platform_root)
