# Wi-Fi data path: the data settings of the tunnel's contexts and the IKE configuration of one
# activation, built from the merged tech settings.
wd_subsystem_sources(wd_wifi SOURCES TechIkeSettings.cpp TechDataSettings.cpp
                     HEADERS ../Includes/TechIkeSettings.h ../Includes/TechDataSettings.h
                     DEPS tessaline hvutil wd_base wd_core wd_data)
# Wi-Fi data path: the tech data driver (bound as the data service's Wi-Fi driver wherever this
# library is linked), its contexts' interface and their stand-in until the tunnel's context exists;
# it resolves the ePDG's name over the tunnel's interface (TsNetwork).
wd_subsystem_sources(wd_wifi SOURCES TechDataDriver.cpp TechDataContextStandIn.cpp
                     HEADERS TechDataDriver.h ../Includes/TechDataDriverInterface.h
                             ../Includes/TechDataContextInterface.h
                     DEPS hvutil vemo tsnetwork wd_base wd_core wd_clientservers wd_data wd_dataplatform)
# Wi-Fi data path: the tunnel's data context, bound as TechDataContext::create, on the tunnel
# services of the network extension framework (Nethrel); the Wi-Fi link's MTU from the kernel.
wd_subsystem_sources(wd_wifi SOURCES IWLANDataContext.cpp HEADERS IWLANDataContext.h
                     DEPS tessaline hvutil nethrel numbrel wd_base wd_core wd_logging wd_data)
# Wi-Fi data path: the tunnel's context moving between Wi-Fi and cellular (MOBIKE, hand-over) and
# following the platform around it (Wi-Fi, low power, keep-alive probes, policy, suspend, dump).
wd_subsystem_sources(wd_wifi SOURCES IWLANDataContextMobility.cpp IWLANDataContextPower.cpp
                     DEPS tessaline hvutil nethrel wd_base wd_core wd_logging wd_data)
# Wi-Fi data path: the keep-alive controller (bound as the data service's keep-alive controller
# wherever this library is linked) and its schedulers, on the persistent-connection manager and
# the Wi-Fi manager.
wd_subsystem_sources(wd_wifi SOURCES TechKeepAliveController.cpp TechKeepAliveScheduler.cpp
                     HEADERS TechKeepAliveController.h TechKeepAliveScheduler.h
                     DEPS tessaline confluxa tenacor skeinwave hvutil wd_base wd_core wd_data)
# Wi-Fi data path: the tunnel engine's system operations over the root helper, and the tunnel
# interface's service in the network configuration store.
wd_subsystem_sources(wd_wifi SOURCES TechEngineSystem.cpp HEADERS TechEngineSystem.h
                     DEPS wd_core nethrel confluxa tessaline)
