# Logging: ZIV assertions and their library hooks, the AT-command library's log translator.
wd_subsystem_sources(wd_logging
  SOURCES ZIVAssert.cpp ZIVLogTranslator.cpp
  DEPS systemlog quorse garnet hvutil dispatch)
