# Packet data connections: the data service controller, the data timers, and the stand-ins of
# what the controller drives before the subsystems behind it exist.
wd_subsystem_sources(wd_data SOURCES DataServiceController.cpp DataServiceQos.cpp DataServiceShutdown.cpp
          DataServiceSettings.cpp DataServiceDump.cpp DataTimer.cpp DataStandIns.cpp DataServiceStatus.cpp
          PhoneNumberRegistrationNotification.cpp
  HEADERS DataServiceController.h ../Includes/DataTimer.h
          ../Includes/DataConnectionInterface.h ../Includes/DataDriver.h ../Includes/DataCollocationInterface.h
          ../Includes/DataiRatControllerInterface.h ../Includes/iWLANPolicyInterface.h
          ../Includes/PDPManagerRegistry.h ../Includes/DataStandIns.h ../Includes/TechKeepAliveInterface.h
          ../Includes/PhoneNumberRegistrationNotification.h
  DEPS wd_base wd_core wd_logging wd_clientservers vemo)
