# The IMS command driver against the fake IMS daemon, a NAS service and a recording delegate.
wd_test(ims_call_driver_tests SOURCES IMSCallCommandDriverTests.cpp DEPS wd_daemon)
if(TARGET ims_call_driver_tests)
  add_dependencies(ims_call_driver_tests fake_sipvale)
endif()
# A dial from a client's request through the real call controller to the fake IMS daemon and back.
wd_test(ims_call_end_to_end_tests SOURCES IMSCallEndToEndTests.cpp ../Source/Rest/RestTestSupport.cpp DEPS wd_daemon)
if(TARGET ims_call_end_to_end_tests)
  add_dependencies(ims_call_end_to_end_tests fake_sipvale restctl)
endif()
