# The registration dictionaries by identity source, carrier format, build type and access.
wd_test(ims_registration_params_tests SOURCES SDRegistrationParamsTests.cpp DEPS wd_ims wd_relay)
