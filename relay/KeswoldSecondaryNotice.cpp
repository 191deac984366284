// The secondary's one-time "cannot activate" notice and the emergency numbers the primary relays.

#include "relay/KeswoldSecondaryControl.h"
