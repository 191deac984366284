# MMS library: the data of the SMS message operations (they are message operations, which live
# there).
wd_subsystem_sources(wd_mms SOURCES SmsOperationModel.cpp)
