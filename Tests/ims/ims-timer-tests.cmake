# The registration policy's one-shot timers on virtual time.
wd_test(ims_timer_tests SOURCES SDTimerTests.cpp DEPS wd_ims wd_core)
