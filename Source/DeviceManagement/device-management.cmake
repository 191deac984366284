# Device management: whether the carrier uses OMA-DM, the OMA-DM manager, the OMA-DM local
# store of values that sessions delivered (kept in the credential store), the device-management
# requests and the packet-data stand-ins they use.
wd_subsystem_sources(wd_carrier
  SOURCES DMManager.cpp OMADMLocalStore.cpp DeviceManagementHandlers.cpp DMDataStandIns.cpp
  HEADERS DMManager.h OMADMLocalStore.h DeviceManagementHandlers.h DMDataStandIns.h
  DEPS wd_core wd_base tessaline hvutil helvar quorse dispatch vemo)
