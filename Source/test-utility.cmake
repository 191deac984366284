# Daemon core: the loader of the optional test utility library.
wd_subsystem_sources(wd_core SOURCES HvTestUtil.cpp HEADERS HvTestUtil.h DEPS platform_root hvutil)
# MMS library: the daemon's call-backs of that library into the SMS facade and the message
# center, which both live there.
wd_subsystem_sources(wd_mms SOURCES TestUtilPlugin.cpp HEADERS TestUtilPlugin.h DEPS wd_base wd_core)
