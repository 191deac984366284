# The registration policy's stateless rules.
wd_test(ims_registration_rules_tests SOURCES SDRegistrationRulesTests.cpp DEPS wd_ims)
