# Daemon core: the radio-module accessor, the platform glue beside it and the product
# configuration.
wd_subsystem_sources(wd_core SOURCES RadioModuleAccessor.cpp PlatformGlue.cpp ProductConfiguration.cpp
  DEPS quiddle dispatch helvar tessaline wd_base)
