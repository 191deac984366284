# Daemon core: the service manager and the logging-profile callback.
wd_subsystem_sources(wd_core SOURCES ServiceManager.cpp LoggingProfileCallback.cpp
  DEPS dispatch hvutil tessaline wd_base)

# Program layer: the start-up of the Wendmire program (it creates objects of every subsystem).
wd_subsystem_sources(wd_daemon SOURCES WendmireMain.cpp SystemInit.cpp NotificationDispatch.cpp
  DEPS dispatch hvutil tessaline systemlog vemo quorse platform_root hardel
       wd_base wd_core wd_logging wd_clientservers wd_carrier wd_radio wd_data wd_dataplatform wd_call wd_sms wd_mms wd_ims wd_wifi wd_entitlements wd_relay)

wd_program(Wendmire SOURCES main.cpp DEPS wd_daemon)
