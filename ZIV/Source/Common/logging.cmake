# Logging: ZIV assertions and their library hooks, the AT-command library's log translator, and
# the log server's ZIV log writer hook.
wd_subsystem_sources(wd_logging
  SOURCES ZIVAssert.cpp ZIVLogTranslator.cpp ZIVLogWriterStandIn.cpp
  DEPS systemlog quorse garnet hvutil dispatch)
