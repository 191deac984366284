# Daemon core: the model mask that system init fills (only the mask and its test so far).
wd_subsystem_sources(wd_core SOURCES ModelMask.cpp)
