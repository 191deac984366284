# Daemon core: the system observer (display, lock, battery saver, Wi-Fi and internet, starts
# since boot).
wd_subsystem_sources(wd_core SOURCES SystemObserver.cpp DEPS hvutil hvutil_rest wd_base confluxa)
