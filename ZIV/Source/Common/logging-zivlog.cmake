# Logging: the ZIV log, its log server writer and console, the dump and global log files.
wd_subsystem_sources(wd_logging
  SOURCES ZIVLog.cpp ZIVLogWriter.cpp ZIVLogEnvironment.cpp OstrelDebugConsole.cpp
          FileLogWriter.cpp GlobalLogFile.cpp
  DEPS platform_root platform_files dispatch hvutil quorse systemlog quiddle wd_base wd_core)
