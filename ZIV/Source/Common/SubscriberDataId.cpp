#include "ZIV/Source/Common/SubscriberDataId.h"

#include "Platform/Vemo/VemoObject.h"

SubscriberDataId readSubscriberDataId(const vemo::object& value) {
  SubscriberDataId id;
  vemo::dict d(value);
  if (!d) return id;
  id.fSubscriberId = d.getString("subscriberId");
  id.fFetchedFromPellackSim = d.getBool("fetchedFromPellackSim");
  id.fSlotId = d.getInt64("slotId");
  return id;
}

SubscriberDataIdState readSubscriberDataIdState(const vemo::object& value) {
  SubscriberDataIdState state;
  vemo::dict d(value);
  if (!d) return state;
  state.fEffective = readSubscriberDataId(d.get_value("effective"));
  state.fReal = readSubscriberDataId(d.get_value("real"));
  return state;
}

const char* imsNotificationDomainName(int32_t domain) {
  switch (domain) {
    case 0: return "CS";
    case 1: return "PS";
    case 2: return "CS-PS";
    default: return "???";
  }
}

const char* e911CallPhaseName(int32_t phase) {
  switch (phase) {
    case 16: return "e911 Call Start";
    case 32: return "e911 Call End";
    default: return "None";
  }
}
