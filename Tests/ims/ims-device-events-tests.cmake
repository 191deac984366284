# The IMS registration manager following the device's TTY, low power, radio, subscription,
# carrier-bundle and logging events, against the fake IMS daemon where the daemon must hear them.
wd_test(ims_device_events_tests SOURCES SDDeviceEventsTests.cpp ../Source/Rest/RestTestSupport.cpp
        DEPS wd_ims wd_relay wd_daemon kmdmetrics)
if(TARGET ims_device_events_tests)
  add_dependencies(ims_device_events_tests fake_sipvale)
endif()
