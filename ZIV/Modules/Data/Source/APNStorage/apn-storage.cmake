# Packet data platform integration: the tethering rule, the APN storages of the carrier bundle,
# the user's settings, EU local breakout and OMA-DM, the managed cellular profile and the APN
# configuration merged from them (all but the carrier bundle's bound below at static
# initialisation).
wd_subsystem_sources(wd_dataplatform
  SOURCES APNTethering.cpp APNStorageSupport.cpp CBAPNStorage.cpp UIAPNStorage.cpp EULBOAPNStorage.cpp OMADMAPNStorage.cpp CellProfile.cpp PDPConfig.cpp Bindings.cpp
  HEADERS APNTethering.h APNStorageSupport.h CBAPNStorage.h UIAPNStorage.h EULBOAPNStorage.h OMADMAPNStorage.h CellProfile.h PDPConfig.h
  DEPS vemo hvutil tessaline wd_base wd_core wd_logging wd_clientservers wd_carrier confluxa)
