# The system-determination manager's own entry points.
wd_test(ims_manager_tests SOURCES SystemDeterminationManagerTests.cpp DEPS wd_ims wd_relay)
