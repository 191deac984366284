wd_test(ims_config_tests SOURCES IMSConfigTests.cpp DEPS wd_ims wd_relay)
