# The IMS command driver, bound as the maker of call control's IMSCommandDriver: the IMS daemon's
# readiness and the call events, the call table and capabilities, the IMS call status report to
# the baseband's NAS service, the dial path, and AT-command mode (the baseband call agent's driver).
wd_subsystem_sources(wd_ims SOURCES IMSCallCommandDriver.cpp
                     DEPS hvutil tessaline vemo quorse kmdmetrics wd_base wd_core wd_logging wd_call wd_radio)
