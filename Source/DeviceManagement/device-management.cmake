# Device management: whether the carrier uses OMA-DM, and the OMA-DM local store of values that
# sessions delivered (kept in the credential store).
wd_subsystem_sources(wd_carrier SOURCES DMManager.cpp OMADMLocalStore.cpp HEADERS DMManager.h OMADMLocalStore.h
                     DEPS wd_core wd_base tessaline hvutil)
