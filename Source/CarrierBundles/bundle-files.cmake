# Carrier bundles: file utilities, bundle-name parsing, the signature checks, overlay names and
# bundle files with their links.
wd_subsystem_sources(wd_carrier SOURCES BundleFileUtilities.cpp BundleNameParsing.cpp BundleSignature.cpp
                             CarrierBundleOverlay.cpp BundleFile.cpp BundleMatching.cpp SIMOverlay.cpp
                     DEPS wd_base wd_core platform_security platform_files platform_root systemlog tessaline)
