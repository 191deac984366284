# Call control: the screening of dialled strings (provisioning, device-management, metrics and
# hidden service codes, the carrier's disallowed prefixes, the regulatory page code).
wd_subsystem_sources(wd_call
  SOURCES DialStringScreening.cpp
  HEADERS DialStringScreening.h
  DEPS hardel platform_security tessaline hvutil wd_base wd_core wd_carrier wd_logging)
