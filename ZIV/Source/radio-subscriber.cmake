# Radio module: the subscriber's MCC and MNC of each carrier bundle, and the SIM authentication
# for IMS system determination.
wd_subsystem_sources(wd_radio SOURCES SubscriberUtility.cpp SDAuthenticationManager.cpp
  DEPS hvutil tessaline dispatch wd_base wd_core)
