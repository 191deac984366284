# Packet data platform integration: the inter-RAT controller, which
# DataiRatControllerInterface::create makes wherever this library is linked, and its client of
# the wireless coexistence manager.
wd_subsystem_sources(wd_dataplatform
  SOURCES DataiRatController.cpp DataiRatControllerBase.cpp DataiRatClient.cpp IRatMessage.cpp
  HEADERS DataiRatController.h DataiRatControllerBase.h DataiRatClient.h DataiRatClientHandler.h IRatMessage.h
  DEPS vemo dispatch hvutil wd_base wd_core wd_data)
