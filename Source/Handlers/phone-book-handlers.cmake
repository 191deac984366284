# Radio module: the phone-book requests. They call the radio module's phone-book model, so they
# belong to the radio library rather than the client servers.
wd_subsystem_sources(wd_radio SOURCES PhoneBookHandlers.cpp DEPS vemo wd_core wd_base)
