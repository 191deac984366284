#pragma once
// The mobile helper's heartbeat: on while an over-the-air activation or an OMA-DM session runs.

#include "Helper/Shared/Client/WdHelper.h"

// Switches the heartbeat on (enable and seconds > 0: the inactivity timer is armed for that
// long) or off. Does nothing when no radio module is loaded.
void setHeartBeatInactivityTimer(WdHelper* helper, bool enable, unsigned seconds);
