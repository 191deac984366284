# The registration dictionaries: the identities (ISIM, USIM formats, relay, test preferences), the
# device identities, the services and the access-network information.
wd_subsystem_sources(wd_ims SOURCES SDRegistrationParams.cpp HEADERS SDRegistrationParams.h
                     DEPS tessaline wd_base wd_core wd_radio wd_data)
