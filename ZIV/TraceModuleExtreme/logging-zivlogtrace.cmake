# Logging: the ZIV log's long-history sink.
wd_subsystem_sources(wd_logging SOURCES ZIVLogTrace.cpp)
