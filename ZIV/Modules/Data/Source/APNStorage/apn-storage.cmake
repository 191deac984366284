# Packet data platform integration: the tethering rule and the APN storages of the carrier
# bundle, the user's settings, EU local breakout and OMA-DM (the latter three bound below at
# static initialisation).
wd_subsystem_sources(wd_dataplatform
  SOURCES APNTethering.cpp APNStorageSupport.cpp CBAPNStorage.cpp UIAPNStorage.cpp EULBOAPNStorage.cpp OMADMAPNStorage.cpp Bindings.cpp
  HEADERS APNTethering.h APNStorageSupport.h CBAPNStorage.h UIAPNStorage.h EULBOAPNStorage.h OMADMAPNStorage.h
  DEPS vemo hvutil tessaline wd_base wd_core wd_logging wd_clientservers wd_carrier)
