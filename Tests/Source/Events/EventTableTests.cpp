// The event table: one object per event for the whole process, whatever the number of units
// that include it; events are told apart by object, not by name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Events/CallEvents.h"
#include "Source/Events/DebugCallEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Tests/Source/Events/EventTableUnits.h"

int& eventTableStaticCalls() {
  static int calls = 0;
  return calls;
}

namespace {

bool sameView(const EventTableView& a, const EventTableView& b) {
  return a.dumpState == b.dumpState && a.callStart == b.callStart && a.callEnd == b.callEnd &&
         a.debugStart == b.debugStart && a.debugEnd == b.debugEnd &&
         a.entitlementChanged == b.entitlementChanged &&
         a.entitlementChangedKw == b.entitlementChangedKw && a.notificationsIn == b.notificationsIn &&
         a.notificationsOut == b.notificationsOut;
}

TEST(EventTable, EveryUnitSeesTheSameObjects) {
  const EventTableView a = eventTableUnitA(), b = eventTableUnitB(), c = eventTableUnitC();
  EXPECT_TRUE(sameView(a, b));
  EXPECT_TRUE(sameView(b, c));
  EXPECT_EQ(a.dumpState, &event::dumpState);  // and so does this unit
  EXPECT_EQ(a.callStart, &event::call::start);
}

TEST(EventTable, StaticInitialisersOfEveryUnitCanSubscribe) {
  const int before = eventTableStaticCalls();
  event::significantTimeChange();
  EXPECT_EQ(eventTableStaticCalls() - before, 3);  // one slot per unit, each connected once
}

TEST(EventTable, StartAndEndExistTwiceAsFourIndependentEvents) {
  const std::vector<const void*> objects = {&event::call::start, &event::call::end,
                                            &event::debug::start, &event::debug::end};
  for (size_t i = 0; i < objects.size(); ++i)
    for (size_t j = i + 1; j < objects.size(); ++j) EXPECT_NE(objects[i], objects[j]);
  EXPECT_STREQ(event::call::start.getName(), "start");
  EXPECT_STREQ(event::debug::start.getName(), "start");
  EXPECT_STREQ(event::call::end.getName(), "end");
  EXPECT_STREQ(event::debug::end.getName(), "end");

  int callStarts = 0;
  auto c = event::call::start.connect([&](callList::SignalingMode, PhoneNumberType) { ++callStarts; });
  event::debug::start(callList::IMS, PhoneNumberType::Normal);
  event::debug::end(callList::IMS, PhoneNumberType::Normal);
  event::call::end(callList::CS, PhoneNumberType::Normal);
  EXPECT_EQ(callStarts, 0);
  event::call::start(callList::CS, PhoneNumberType::Normal);
  EXPECT_EQ(callStarts, 1);
  c.disconnect();
}

TEST(EventTable, RelayFormsOfEntitlementEventsAreIndependent) {
  EXPECT_NE(static_cast<const void*>(&event::entitlement_changed),
            static_cast<const void*>(&event::entitlement_changed_kw));
  EXPECT_STREQ(event::entitlement_changed_kw.getName(), "entitlement_changed_kw");
  int plain = 0;
  auto c = event::refreshEntitlementCache.connect([&] { ++plain; });
  event::refreshEntitlementCache_kw();
  EXPECT_EQ(plain, 0);
  event::refreshEntitlementCache();
  EXPECT_EQ(plain, 1);
  c.disconnect();
}

}  // namespace
