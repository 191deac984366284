wd_test(ims_connectivity_hv_tests SOURCES IMSConnectivityHelperHvTests.cpp DEPS wd_ims wd_relay)
wd_test(ims_connectivity_wifi_tests SOURCES IMSConnectivityHelperWifiTests.cpp ../Source/Rest/RestTestSupport.cpp
        DEPS wd_ims wd_relay wd_daemon)
