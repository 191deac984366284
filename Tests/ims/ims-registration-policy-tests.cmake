# The registration policy's decisions over recorded actions.
wd_test(ims_registration_policy_tests SOURCES SDRegistrationPolicyTests.cpp DEPS wd_ims)
