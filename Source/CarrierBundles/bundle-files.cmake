# Carrier bundles: file utilities, bundle-name parsing and the signature checks.
wd_subsystem_sources(wd_carrier SOURCES BundleFileUtilities.cpp BundleNameParsing.cpp BundleSignature.cpp
                     DEPS wd_base wd_core platform_security platform_files platform_root systemlog tessaline)
