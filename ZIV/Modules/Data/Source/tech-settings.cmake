# Daemon core: the carrier's Wi-Fi calling tech settings, which the settings requests below the
# Wi-Fi data path read.
wd_subsystem_sources(wd_core SOURCES TechSettings.cpp HEADERS ../Includes/TechSettings.h
  DEPS wd_base tessaline platform_root platform_files)
