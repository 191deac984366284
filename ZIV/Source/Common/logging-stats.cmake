# Logging: the daily statistics file.
wd_subsystem_sources(wd_logging SOURCES ZIVStatsLog.cpp HEADERS ZIVStatsLog.h
  DEPS platform_root platform_files quorse tessaline hvutil wd_base wd_core)
