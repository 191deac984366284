# The IMS registration manager's handlers of the device's TTY, low power, radio, subscription and
# carrier-bundle events, and the IMS daemon's logging.
wd_subsystem_sources(wd_ims SOURCES SDDeviceEvents.cpp SDBundleAndLogging.cpp
                     DEPS hvutil tessaline wd_base wd_core wd_logging wd_radio)
