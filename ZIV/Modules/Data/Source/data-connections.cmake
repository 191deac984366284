# Packet data connections: the data connections (the shared rules, the factory and the fourteen
# subclasses), the data settings and data contexts they sit on, and the stand-ins of the
# network agents and the inter-RAT application types.
wd_subsystem_sources(wd_data
  SOURCES DataConnection.cpp DataConnectionDeactivation.cpp DataConnectionHandover.cpp DataConnectionAssertion.cpp
          DataConnectionInterface.cpp DataConnectionAgentStandIn.cpp DataiRatAppType.cpp
          DataSettings.cpp DataContext.cpp
          DataConnectionInternet.cpp
          DataConnectionVVM.cpp
          DataConnectionMMS.cpp
          DataConnectionWirelessModemTraffic.cpp
          DataConnectionWirelessModemAuthentication.cpp DataConnectionTetheringManager.cpp
          DataConnectionProvisioning.cpp
          DataConnectionOTAActivation.cpp
          DataConnectionOMADM.cpp
          DataConnectionInternalDataProbe.cpp
          DataConnectionIM.cpp
          DataConnectionEm.cpp
          DataConnectionBootstrap.cpp
          DataConnectionUT.cpp
          DataConnectionBootstrapRoamingInternetBypass.cpp
  HEADERS ../Includes/DataConnection.h ../Includes/DataConnectionAssertion.h
          ../Includes/DataConnectionInterface.h ../Includes/DataSettingsObserver.h
          ../Includes/DataConnectionAgentInterface.h ../Includes/DataiRatAppType.h ../Includes/DataSettings.h
          ../Includes/DataContextObserver.h ../Includes/DataContext.h ../Includes/DataContextInterface.h
          ../Includes/DataCollocationObserver.h
          ../Includes/DataConnectionInternet.h
          ../Includes/DataConnectionVVM.h
          ../Includes/DataConnectionMMS.h
          ../Includes/DataConnectionWirelessModemTraffic.h
          ../Includes/DataConnectionWirelessModemAuthentication.h ../Includes/DataConnectionTetheringManager.h
          ../Includes/DataConnectionProvisioning.h
          ../Includes/DataConnectionOTAActivation.h
          ../Includes/DataConnectionOMADM.h
          ../Includes/DataConnectionInternalDataProbe.h
          ../Includes/DataConnectionIM.h
          ../Includes/DataConnectionEm.h
          ../Includes/DataConnectionBootstrap.h
          ../Includes/DataConnectionUT.h
          ../Includes/DataConnectionBootstrapRoamingInternetBypass.h
  DEPS wd_base wd_core wd_carrier)
