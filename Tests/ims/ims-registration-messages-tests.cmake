# The registration dictionaries and the daemon's results as the policy reads them.
wd_test(ims_registration_messages_tests SOURCES SDRegistrationMessagesTests.cpp DEPS wd_ims)
