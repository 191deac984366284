# Daemon core: the framework version string, ZIV notifications, their sender and the adapters
# that bind them to named events, and the numbered client events.
wd_subsystem_sources(wd_core SOURCES HvRootVersion.cpp ZIVNotificationHandler.cpp
                     ZIVNotificationSender.cpp ZIVEventAdapters.cpp ZIVEvent.cpp
                     EventSenderAdapter.cpp DEPS hvutil)
