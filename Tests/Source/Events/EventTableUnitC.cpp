// One of several units that include the whole event table: each reports the addresses it sees.

#include "Source/Events/Events.h"
#include "Tests/Source/Events/EventTableUnits.h"

namespace {
// A subscription made by this unit's own static initialiser: the event must already exist.
int gStaticConnections = [] {
  event::significantTimeChange.connect([] { ++eventTableStaticCalls(); });
  return 1;
}();
}  // namespace

EventTableView eventTableUnitC() {
  return {&event::dumpState,          &event::call::start,  &event::call::end,
          &event::debug::start,       &event::debug::end,   &event::entitlement_changed,
          &event::entitlement_changed_kw, &gZIVNotificationsIn, &gZIVNotificationsOut,
          gStaticConnections};
}
