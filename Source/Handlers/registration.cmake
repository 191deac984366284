# Client servers: the registration and telephony-capability requests.
wd_subsystem_sources(wd_clientservers SOURCES RegistrationHandlers.cpp HEADERS Halvessa.h HandlerValues.h
                     DEPS vemo tessaline wd_core wd_logging wd_base)
