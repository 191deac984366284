# Call control: the emergency-number store (lists, matching with the carrier's exceptions, the
# local emergency number, export and dump).
wd_subsystem_sources(wd_call SOURCES EmergencyNumbers.cpp DEPS hvutil tessaline wd_base wd_core wd_carrier)
