# Call control: the user's actions on calls and the clean-up of finished ones, the calls the
# network offers (waiting calls, the swap at the maximum, caller id, the incoming-call filter)
# and the request handlers' small queries.
wd_subsystem_sources(wd_call SOURCES CallControllerActions.cpp CallControllerIncoming.cpp
  DEPS hvutil tessaline sievra wd_base wd_core)
