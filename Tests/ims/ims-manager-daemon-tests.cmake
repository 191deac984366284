# The IMS registration manager end to end: the fake IMS daemon, the in-process servers, the fake
# radio module and recording connectivity helpers; its timers on virtual time.
wd_test(ims_manager_daemon_tests SOURCES SystemDeterminationManagerDaemonTests.cpp ../Source/Rest/RestTestSupport.cpp
        DEPS wd_ims wd_relay wd_daemon kmdmetrics)
if(TARGET ims_manager_daemon_tests)
  add_dependencies(ims_manager_daemon_tests fake_sipvale)
endif()
