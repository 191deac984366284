# Daemon core: the sender of ZIV notifications and the adapters that bind them to named events.
wd_subsystem_sources(wd_core SOURCES ZIVNotificationSender.cpp ZIVEventAdapters.cpp
                     EventSenderAdapter.cpp DEPS hvutil wd_base)
