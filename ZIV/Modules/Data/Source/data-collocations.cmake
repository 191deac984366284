# Packet data connections: the data collocations (one per PDP context index), their factory and
# their two variants.
wd_subsystem_sources(wd_data SOURCES DataCollocationCommon.cpp DataCollocationVariants.cpp
  HEADERS ../Includes/DataCollocationCommon.h
  DEPS wd_base wd_core vemo hvutil numbrel)
