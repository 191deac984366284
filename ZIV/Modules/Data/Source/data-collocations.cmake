# Packet data connections: the data collocations (one per PDP context index), their factory and
# their two variants.
wd_subsystem_sources(wd_data SOURCES DataCollocationCommon.cpp DataCollocationVariants.cpp
  DataCollocationCommonOnline.cpp DataCollocationCommonMetrics.cpp DataCollocationStatus.cpp
  HEADERS ../Includes/DataCollocationCommon.h
  DEPS wd_base wd_core wd_logging vemo hvutil kmdmetrics numbrel)
