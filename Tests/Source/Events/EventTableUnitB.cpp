// One of three units that include the whole event table (see EventTableUnitBody.h).
#define EVENT_TABLE_UNIT eventTableUnitB
#include "Tests/Source/Events/EventTableUnitBody.h"
