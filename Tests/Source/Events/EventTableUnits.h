#pragma once
// What each test unit of the event table sees.

struct EventTableView {
  const void* dumpState;
  const void* callStart;
  const void* callEnd;
  const void* debugStart;
  const void* debugEnd;
  const void* entitlementChanged;
  const void* entitlementChangedKw;
  const void* notificationsIn;
  const void* notificationsOut;
  int staticConnections;
};

EventTableView eventTableUnitA();
EventTableView eventTableUnitB();
EventTableView eventTableUnitC();

// Counts calls of the slots the units connected during static initialisation.
int& eventTableStaticCalls();
