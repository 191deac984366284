# Logging: the AT-command library's log translator.
wd_subsystem_sources(wd_logging SOURCES ZIVLogTranslator.cpp DEPS systemlog quorse hvutil dispatch)
