# The manager's handlers of the network, proxies, the IMS PDN's moves, Wi-Fi, the country, its
# metrics and the dump, against the fake IMS daemon.
wd_test(ims_network_events_tests SOURCES SDNetworkEventsTests.cpp ../Source/Rest/RestTestSupport.cpp
        DEPS wd_ims wd_relay wd_daemon kmdmetrics)
if(TARGET ims_network_events_tests)
  add_dependencies(ims_network_events_tests fake_sipvale)
endif()
