# The IMS connectivity helpers: their interfaces, the cellular helper on the IMS PDN and the
# Wi-Fi helper.
wd_subsystem_sources(wd_ims SOURCES IMSConnectivityHelperHv.cpp IMSConnectivityHelperWifi.cpp
                     HEADERS IMSConnectivityHelperInterface.h IMSConnectivityHelperHv.h IMSConnectivityHelperWifi.h
                     DEPS hvutil tessaline vemo wd_base wd_core wd_data wd_dataplatform)
