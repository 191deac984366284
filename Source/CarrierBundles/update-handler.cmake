# Carrier bundles: the over-the-air update check and the unpacking of its archives (libarchive).
find_package(LibArchive REQUIRED GLOBAL)
wd_subsystem_sources(wd_carrier SOURCES CarrierBundleUpdateHandler.cpp BundleArchive.cpp
                     DEPS wd_base wd_core wd_logging platform_files platform_root quiddle hvutil tessaline
                          LibArchive::LibArchive)
