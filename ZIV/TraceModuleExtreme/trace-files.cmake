# Logging and tracing: trace files in memory, their background writer, trace times, and the
# trace file utilities with their error report (the utilities' source is listed with the
# shutdown marker; these are the platform layers they stand on).
wd_subsystem_sources(wd_logging
  SOURCES OstrelTraceFile.cpp TraceFileWriter.cpp TraceTime.cpp
  DEPS platform_files quorse tessaline systemlog wd_base)
