# The baseband call agent's QMI client in AT-command mode: its orders run on the IMS command driver.
wd_subsystem_sources(wd_call SOURCES TolvServiceDriver.cpp HEADERS TolvServiceDriver.h DEPS quorse garnet wd_base)
