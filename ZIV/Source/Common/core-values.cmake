# Daemon core: the timer service, the SIM toolkit interface, alert notices, client events and
# permissions of message senders.
wd_subsystem_sources(wd_core
  SOURCES HvTimerService.cpp SimToolkitInterface.cpp MessageSenderCapability.cpp
          AlertNotification.cpp ClientEventNotification.cpp
  DEPS dispatch hvutil tessaline vemo wd_base)
