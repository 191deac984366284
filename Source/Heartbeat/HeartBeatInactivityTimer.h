#pragma once
// The mobile helper's heartbeat: on while an over-the-air activation or an OMA-DM session runs,
// off again when they end or when nothing renewed it for the time asked.

#include "Helper/Shared/Client/WdHelper.h"

// Switches the heartbeat on (enable and seconds > 0: the one-shot inactivity timer is armed for
// that long, a later call moves the deadline) or off (anything else: the timer is disarmed). The
// radio's fast dormancy and the state sent to the helper follow on the heartbeat queue
// "com.vorlane.otaheartbeat.client", in call order; the queued work holds its own reference to
// the helper, so the caller may drop its reference at once. When the timer fires, the heartbeat
// is switched off through a new helper connection. Does nothing (and makes no queue) when no
// radio module is loaded.
void setHeartBeatInactivityTimer(WdHelperRef helper, bool enable, unsigned seconds);

namespace heartbeat::testing {
// Whether the heartbeat queue exists yet.
bool queueMade();
// Returns once everything queued on the heartbeat queue so far has run (at once without one).
void drain();
}  // namespace heartbeat::testing
