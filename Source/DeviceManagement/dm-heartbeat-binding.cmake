# Program layer: the OMA-DM manager's heartbeat switch bound to the mobile helper's heartbeat.
wd_subsystem_sources(wd_daemon SOURCES DMHeartbeatBinding.cpp DEPS wd_carrier)
