# Carrier bundles: file utilities, bundle-name parsing, the signature checks, bundle files with
# their links, matching, the overlay steps, the ICCID cache, the bundle manager and server, the
# SID and equivalent-bundle table files and the emergency-only countries.
wd_subsystem_sources(wd_carrier SOURCES BundleFileUtilities.cpp BundleNameParsing.cpp BundleSignature.cpp
                             CarrierBundleOverlay.cpp BundleFile.cpp BundleMatching.cpp SIMOverlay.cpp
                             StagedInstall.cpp ICCIDCache.cpp BundleDictionary.cpp
                             CarrierBundleManager.cpp CarrierBundleServer.cpp
                             BundleTables.cpp CarrierBundleSOSHandler.cpp
                     DEPS wd_base wd_core platform_security platform_files platform_root systemlog tessaline)
# Base library: the roaming handler that the settings requests (and later subsystems) ask.
wd_subsystem_sources(wd_base SOURCES RoamingHandler.cpp DEPS hvutil)
