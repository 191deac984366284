// The body of each test unit of the event table (EventTableUnitA.cpp ...): every unit includes
// the whole table, subscribes from its own static initialiser and reports the addresses it sees.
// Included once per unit, with EVENT_TABLE_UNIT naming the unit's report function.

#include "Source/Events/Events.h"
#include "Tests/Source/Events/EventTableUnits.h"

namespace {
// A subscription made by this unit's own static initialiser: the event must already exist.
int gStaticConnections = [] {
  event::significantTimeChange.connect([] { ++eventTableStaticCalls(); });
  return 1;
}();
}  // namespace

EventTableView EVENT_TABLE_UNIT() {
  return {&event::dumpState,          &event::call::start,  &event::call::end,
          &event::debug::start,       &event::debug::end,   &event::entitlement_changed,
          &event::entitlement_changed_kw, &gZIVNotificationsIn, &gZIVNotificationsOut,
          gStaticConnections};
}
