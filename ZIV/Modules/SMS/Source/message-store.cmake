# MMS library: the message spool, which stores and restores message operations.
wd_subsystem_sources(wd_mms SOURCES MessageStore.cpp)
