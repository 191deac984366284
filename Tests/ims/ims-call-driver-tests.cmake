# The IMS command driver against the fake IMS daemon, a NAS service and a recording delegate.
wd_test(ims_call_driver_tests SOURCES IMSCallCommandDriverTests.cpp DEPS wd_daemon)
if(TARGET ims_call_driver_tests)
  add_dependencies(ims_call_driver_tests fake_sipvale)
endif()
