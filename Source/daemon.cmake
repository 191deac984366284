# Daemon core: the service manager and the start-up of the Wendmire program, with the stand-ins
# of the start-up helpers it calls.
wd_subsystem_sources(wd_core
  SOURCES ServiceManager.cpp WendmireMain.cpp SystemInit.cpp LoggingProfileCallback.cpp
  DEPS dispatch hvutil tessaline systemlog vemo quorse platform_root
       wd_logging wd_clientservers wd_call)

wd_program(Wendmire SOURCES main.cpp DEPS wd_core)
