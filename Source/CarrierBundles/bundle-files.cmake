# Carrier bundles: file utilities, bundle-name parsing, the signature checks, bundle files with
# their links, matching, the overlay steps, the ICCID cache and the update check (a stand-in).
wd_subsystem_sources(wd_carrier SOURCES BundleFileUtilities.cpp BundleNameParsing.cpp BundleSignature.cpp
                             CarrierBundleOverlay.cpp BundleFile.cpp BundleMatching.cpp SIMOverlay.cpp
                             StagedInstall.cpp ICCIDCache.cpp CarrierBundleUpdateHandler.cpp BundleDictionary.cpp
                             CarrierBundleManager.cpp CarrierBundleServer.cpp
                     DEPS wd_base wd_core platform_security platform_files platform_root systemlog tessaline)
