# Daemon core: preference domains, device-management overrides, visual-voicemail switches, the
# keychain cache and the carrier-bundle developer key.
wd_subsystem_sources(wd_core SOURCES PreferenceHelpers.cpp
                     DEPS platform_security platform_files tessaline)
