# The registration policy against the fake IMS daemon.
wd_test(ims_daemon_link_tests SOURCES SDImsDaemonLinkTests.cpp DEPS wd_ims)
if(TARGET ims_daemon_link_tests)
  add_dependencies(ims_daemon_link_tests fake_sipvale)
endif()
